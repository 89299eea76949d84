/*
 * Keeps the finds of a scan as a JSON array in one file and looks up connection strings in it by
 * number. Both saving and looking up throw when they fail, with a message that can be shown to the
 * user.
 */
#include "FindCache.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vantrel::ctl {

namespace fs = std::filesystem;

std::string FindCache::defaultPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Only an absolute path is taken; an unset, empty or relative XDG_CACHE_HOME falls through to
    // HOME.
    if (cache != nullptr && *cache == '/') {
        return std::string(cache) + "/vantrel-ctl/finds.json";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/.cache/vantrel-ctl/finds.json";
    }
    return "";
}

void FindCache::save(const Json::Value& finds) const {
    if (path_.empty()) {
        throw std::runtime_error("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
    }
    fs::create_directories(fs::path(path_).parent_path());
    // Written aside and renamed, so a reader never sees half a file.
    const std::string partial = path_ + ".new";
    {
        // The inner block closes the stream, and so writes out its buffer, before the file is
        // renamed.
        std::ofstream out(partial, std::ios::trunc);
        out << Json::writeString(Json::StreamWriterBuilder(), finds) << "\n";
        if (!out) {
            throw std::runtime_error("cannot write " + partial);
        }
    }
    fs::rename(partial, path_);
}

std::string FindCache::connectionOf(std::size_t number) const {
    std::ifstream in(path_);
    Json::Value finds;
    std::string errors;
    if (!in || !Json::parseFromStream(Json::CharReaderBuilder(), in, &finds, &errors) ||
        !finds.isArray()) {
        throw std::runtime_error("there is no find " + std::to_string(number) +
                                 ": no discover has kept its finds yet (" + path_ + ")");
    }
    // Find 3 is at index 2. For 0 the subtraction wraps to a huge value, but the test for 0 comes
    // first and refuses it before any element is read.
    const auto index = static_cast<Json::ArrayIndex>(number - 1);
    if (number == 0 || index >= finds.size() || !finds[index]["connectionParams"].isString()) {
        throw std::runtime_error("there is no find " + std::to_string(number) +
                                 ": the last discover kept " + std::to_string(finds.size()));
    }
    return finds[index]["connectionParams"].asString();
}

}  // namespace vantrel::ctl
