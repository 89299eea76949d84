/*
 * Deletes a folder tree through directory descriptors while staying on the mount where the tree
 * starts. The top path's Place is taken once as `home` and passed down unchanged, and each entry
 * is compared with it before anything is done to that entry. removeEntries and removeEntry call
 * each other, one level of the tree per round, and share the `left` list that collects the mounts
 * they pass by. Removal errors are not reported: a folder that still holds something just fails to
 * go.
 */
#include "support/RemoveTree.h"

#include "common/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace vantrel::test {
namespace {

// Where an entry lies: its file system, its mount, and whether it is a mount's root.
struct Place {
    dev_t device = 0;
    // Empty when the kernel does not report mount ids; elsewhere() then relies on the device and
    // the mount-root flag.
    std::optional<std::uint64_t> mount;
    bool mountRoot = false;
    bool folder = false;
};

std::optional<Place> placeOf(int folder, const char* name) {
    struct statx info {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link is described as itself, so it counts as a
    // non-folder and is unlinked, and its target is not entered.
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MNT_ID,
                &info) != 0) {
        return std::nullopt;
    }
    Place place;
    place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    if ((info.stx_mask & STATX_MNT_ID) != 0) {
        place.mount = info.stx_mnt_id;
    }
    // The mask tells whether the kernel supports this attribute at all, so a clear bit alone would
    // not mean "not a mount root".
    place.mountRoot = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    place.folder = S_ISDIR(info.stx_mode);
    return place;
}

// True when `entry` lies on another mount than `home`, or is a mount point itself.
bool elsewhere(const Place& entry, const Place& home) {
    // A bind mount from the same file system can share device 8:1 with `home`, yet have mount id
    // 41 where `home` has 29.
    return entry.mountRoot || entry.device != home.device ||
           (entry.mount && home.mount && *entry.mount != *home.mount);
}

std::vector<std::string> entryNames(int folder) {
    std::vector<std::string> names;
    // closedir() closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's `folder` stays usable for unlinkat().
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        // Keeping ".." would lead the recursion up and out of the tree.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return names;
}

void removeEntries(int folder, const std::string& shown, const Place& home,
                   std::vector<std::string>& left);

void removeEntry(int folder, const std::string& name, const std::string& shown, const Place& home,
                 std::vector<std::string>& left) {
    const auto place = placeOf(folder, name.c_str());
    if (!place) {
        return;
    }
    // This test must come before the chmod and the open below, which would otherwise change or
    // enter the mounted folder.
    if (elsewhere(*place, home)) {
        left.push_back(shown);
        return;
    }
    if (!place->folder) {
        ::unlinkat(folder, name.c_str(), 0);
        return;
    }
    // A folder the test closed to itself is opened again so that its entries can go.
    ::fchmodat(folder, name.c_str(), S_IRWXU, 0);
    const FileDescriptor inner(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The folder is removed afterwards even if it could not be opened, which works when it is
    // empty. If a mount was left inside, that removal fails, and so the folders above it stay too.
    if (inner.valid()) {
        removeEntries(inner.get(), shown, home, left);
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

void removeEntries(int folder, const std::string& shown, const Place& home,
                   std::vector<std::string>& left) {
    for (const auto& name : entryNames(folder)) {
        // `shown` serves only for the returned list; the system calls use `folder` and `name`.
        removeEntry(folder, name, shown + "/" + name, home, left);
    }
}

}  // namespace

std::vector<std::string> removeTreeOnItsMount(const std::string& path) {
    std::vector<std::string> left;
    const auto home = placeOf(AT_FDCWD, path.c_str());
    if (!home) {
        return left;
    }
    if (home->mountRoot) {
        left.push_back(path);
        return left;
    }
    // A `path` that is a symbolic link ends here too: the link goes and its target stays.
    if (!home->folder) {
        ::unlink(path.c_str());
        return left;
    }
    const FileDescriptor top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.valid()) {
        removeEntries(top.get(), path, *home, left);
    }
    ::rmdir(path.c_str());
    return left;
}

}  // namespace vantrel::test
