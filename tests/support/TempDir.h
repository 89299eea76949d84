#pragma once

#include <string>

namespace vantrel::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away, but never across a mount below it (see removeTreeOnItsMount).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to path()/relative, creating the folders on the way; returns the path.
    std::string write(const std::string& relative, const std::string& content) const;
    // Creates path()/relative as a folder; returns its path.
    std::string mkdir(const std::string& relative) const;

  private:
    std::string path_;
};

}  // namespace vantrel::test
