#pragma once

#include <json/value.h>

#include <string>

namespace vantrel::ctl {

// The finds of the last discover, kept between runs so that read and limit can take a find's
// number: $XDG_CACHE_HOME/vantrel-ctl/finds.json, else ~/.cache/vantrel-ctl/finds.json.
class FindCache {
  public:
    // The file of this user's environment; empty when neither variable is set.
    static std::string defaultPath();

    explicit FindCache(std::string path) : path_(std::move(path)) {}

    // Replaces the kept finds (an array as the service gave them). Throws std::runtime_error.
    void save(const Json::Value& finds) const;
    // The connection string of find `number` (1 for the first); throws std::runtime_error
    // with a message for the user when there is no such find.
    std::string connectionOf(std::size_t number) const;

  private:
    std::string path_;
};

}  // namespace vantrel::ctl
