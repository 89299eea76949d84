/*
 * Turns a port name into its canonical path, trying a remembered answer before the full realpath
 * walk. A remembered path counts only while the stored device and inode still match; otherwise
 * realpath decides, and its result overwrites the stale entry if it is a character device. The
 * mutex guards the map alone and is not held across a stat or realpath.
 */
#include "link/CanonicalPaths.h"

#include <climits>
#include <cstdlib>

namespace vantrel {
namespace {

bool sameFile(const struct stat& a, dev_t device, ino_t inode) {
    return a.st_dev == device && a.st_ino == inode;
}

}  // namespace

bool CanonicalPaths::resolve(const std::string& port, std::string& path, struct stat& info) {
    if (resolveKnown(port, path, info)) {
        return true;
    }
    char resolved[PATH_MAX];
    if (::realpath(port.c_str(), resolved) == nullptr) {
        return false;
    }
    path = resolved;
    if (::stat(resolved, &info) != 0) {
        return false;
    }
    if (S_ISCHR(info.st_mode)) {
        remember(port, path, info);
    }
    return true;
}

bool CanonicalPaths::resolveKnown(const std::string& port, std::string& path, struct stat& info) {
    Known known;
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        const auto found = known_.find(port);
        if (found == known_.end()) {
            return false;
        }
        // Copied so that the stats below run unlocked, while another thread may clear the map.
        known = found->second;
    }
    struct stat reached {};
    if (::stat(port.c_str(), &reached) != 0 || !sameFile(reached, known.device, known.inode)) {
        return false;
    }
    if (known.path == port) {
        info = reached;
    } else if (::stat(known.path.c_str(), &info) != 0 ||
               !sameFile(info, known.device, known.inode)) {
        return false;
    }
    path = std::move(known.path);
    return true;
}

void CanonicalPaths::remember(const std::string& port, const std::string& path,
                              const struct stat& info) {
    const std::lock_guard<std::mutex> guard(mutex_);
    // At 256 entries the whole map goes, which costs later calls only a fresh realpath.
    if (known_.size() >= kLimit) {
        known_.clear();
    }
    known_.insert_or_assign(port, Known{path, info.st_dev, info.st_ino});
}

}  // namespace vantrel
