#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace vantrel {

// Resolves ports to their canonical paths, every symbolic link followed, as realpath gives
// them. Resolving walks every component of the path with a system call each; a controller
// asks for the same few ports all day, so a port that resolved to a character device before is
// resolved again with a stat of the port and one of the path it resolved to: when both still
// reach the file they reached then, that path still names the file the port leads to. Anything
// else is resolved afresh, with realpath's own errors. Safe to use from any number of threads.
class CanonicalPaths {
  public:
    // The canonical path of `port` in `path` and its status in `info`. False with errno set
    // when the port does not resolve (`path` is left empty) or its path cannot be read.
    bool resolve(const std::string& port, std::string& path, struct stat& info);

  private:
    struct Known {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };

    bool resolveKnown(const std::string& port, std::string& path, struct stat& info);
    void remember(const std::string& port, const std::string& path, const struct stat& info);

    // More ports than any bus layout has; a client that names ever new ones starts it afresh.
    static constexpr std::size_t kLimit = 256;

    std::mutex mutex_;
    std::unordered_map<std::string, Known> known_;
};

}  // namespace vantrel
