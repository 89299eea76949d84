#include "support/Isolation.h"

#include "common/FileDescriptor.h"
#include "support/RemoveTree.h"
#include "support/UserNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct State {
    bool done = false;
    bool ok = false;
    bool chrooted = false;
    bool userNamespace = false;
    std::string failure = "isolation was not attempted";
};

State& state() {
    static State s;
    return s;
}

class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& what)
        : std::runtime_error(what + ": " + std::strerror(errno)) {}
};

using Fd = FileDescriptor;

std::string viaFd(int fd, const std::string& name = "") {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return name.empty() ? path : path + "/" + name;
}

// A fresh tmpfs, attached nowhere yet; the descriptor of its root.
Fd detachedTmpfs() {
    const Fd context(::fsopen("tmpfs", FSOPEN_CLOEXEC));
    if (context.get() < 0) {
        throw Failure("fsopen tmpfs");
    }
    if (::fsconfig(context.get(), FSCONFIG_SET_STRING, "mode", "0755", 0) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        throw Failure("fsconfig tmpfs");
    }
    Fd mount(::fsmount(context.get(), FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV));
    if (!mount.valid()) {
        throw Failure("fsmount tmpfs");
    }
    return mount;
}

void attach(const Fd& mount, const std::string& target) {
    if (::move_mount(mount.get(), "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        throw Failure("attach tmpfs over " + target);
    }
}

// A fresh tmpfs, attached over `target`; returns the descriptor of its root.
Fd attachTmpfs(const std::string& target) {
    Fd mount = detachedTmpfs();
    attach(mount, target);
    return mount;
}

// Makes the mount at `path` and every mount below it read-only.
void makeReadOnly(const std::string& path) {
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_RDONLY;
    if (::mount_setattr(AT_FDCWD, path.c_str(), AT_RECURSIVE, &attributes, sizeof attributes) !=
        0) {
        throw Failure("make " + path + " read-only");
    }
}

// Makes in the mirror (`into`) what stands for the entry `name` of the original (`from`): the
// same symbolic link, or the entry itself bound onto a placeholder of its kind, read-only if
// asked, so that nothing a test does there reaches the machine's files.
void mirrorEntry(int from, int into, const char* name, bool readOnly) {
    struct stat info {};
    if (::fstatat(from, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throw Failure(std::string("stat ") + name);
    }
    if (S_ISLNK(info.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(from, name, target.data(), target.size());
        if (length < 0 || ::symlinkat(target.substr(0, length).c_str(), into, name) != 0) {
            throw Failure(std::string("copy link ") + name);
        }
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::mkdirat(into, name, 0755) != 0) {
            throw Failure(std::string("mkdir placeholder ") + name);
        }
    } else {
        const Fd placeholder(::openat(into, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
        if (placeholder.get() < 0) {
            throw Failure(std::string("create placeholder ") + name);
        }
    }
    if (::mount(viaFd(from, name).c_str(), viaFd(into, name).c_str(), nullptr, MS_BIND | MS_REC,
                nullptr) != 0) {
        throw Failure(std::string("bind ") + name);
    }
    if (readOnly) {
        makeReadOnly(viaFd(into, name));
    }
}

void mirrorEntries(int from, int into, bool readOnly) {
    DIR* listing = ::fdopendir(::dup(from));
    if (listing == nullptr) {
        throw Failure("list the original folder");
    }
    try {
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                mirrorEntry(from, into, entry->d_name, readOnly);
            }
        }
    } catch (...) {
        ::closedir(listing);
        throw;
    }
    ::closedir(listing);
}

// `parent` exists and `child` does not: covers `parent` with a tmpfs that shows every entry of
// the original plus an empty `child`. Every entry is the original itself (bound, and read-only
// but below "/"), so the rest of the system reads no difference. For "/" the process then
// takes the mirror as its root.
void mirrorParentWithChild(const std::string& parent, const std::string& child) {
    const Fd original(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (original.get() < 0) {
        throw Failure("open " + parent);
    }
    const std::string cwd = fs::current_path().string();
    const Fd mirror(attachTmpfs(parent));
    try {
        // The entries of "/" stay writable: the tests write in /tmp and open ptys in /dev.
        mirrorEntries(original.get(), mirror.get(), parent != "/");
        if (::mkdirat(mirror.get(), child.c_str(), 0755) != 0) {
            throw Failure("mkdir " + child);
        }
        if (parent == "/") {
            if (::fchdir(mirror.get()) != 0 || ::chroot(".") != 0 || ::chdir(cwd.c_str()) != 0) {
                throw Failure("enter the mirrored root");
            }
        }
    } catch (...) {
        if (parent == "/") {
            // Back to the original root, in case the chroot had already happened.
            if (::fchdir(original.get()) == 0 && ::chroot(".") == 0) {
                std::error_code ignored;
                fs::current_path(cwd, ignored);
            }
        }
        ::umount2(viaFd(mirror.get()).c_str(), MNT_DETACH);
        throw;
    }
}

void makeEmptyFolder(const std::string& folder) {
    const fs::path path(folder);
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            throw Failure("tmpfs over " + folder);
        }
        return;
    }
    if (fs::exists(status)) {
        errno = ENOTDIR;
        throw Failure(folder + " exists and is not a folder");
    }
    const fs::path parent = path.parent_path();
    if (!fs::is_directory(parent)) {
        errno = ENOENT;
        throw Failure("parent of " + folder);
    }
    mirrorParentWithChild(parent.string(), path.filename().string());
}

// False when "/" is a folder inside a mount rather than a mount's root, as in a chroot.
bool rootIsMountPoint() {
    struct statx info {};
    if (::statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &info) != 0 ||
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
        return true;  // cannot tell: take "/" as it stands
    }
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The same folder: same device and inode.
bool sameFolder(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The root of the mount namespace, seen from a chroot. ".." stops at the process's root, so
// the root moves to a subfolder for the walk up from the old one, and then comes back.
int namespaceRoot() {
    const std::string cwd = fs::current_path().string();
    const Fd chrootRoot(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (chrootRoot.get() < 0 || ::chroot("/proc") != 0) {
        throw Failure("step out of the chroot");
    }
    int folder = ::dup(chrootRoot.get());
    for (int up = -1; folder >= 0; folder = up) {
        up = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0 || sameFolder(folder, up)) {
            ::close(up);
            break;
        }
        ::close(folder);
    }
    const int saved = errno;
    if (::fchdir(chrootRoot.get()) != 0 || ::chroot(".") != 0 || ::chdir(cwd.c_str()) != 0) {
        throw Failure("enter the chroot again");
    }
    errno = saved;
    if (folder < 0) {
        throw Failure("walk up to the root of the mount namespace");
    }
    return folder;
}

// Nothing mounted here may reach the original namespace. In a chroot "/" is no mount's root
// and cannot be made private itself: the whole namespace is, from its own root.
void makeMountsPrivate(bool chrooted) {
    if (!chrooted) {
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            throw Failure("make / private");
        }
        return;
    }
    const Fd root(namespaceRoot());
    if (::mount(nullptr, viaFd(root.get()).c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw Failure("make the mounts around the chroot private");
    }
}

// What a user can do when the kernel gives no user namespace.
const char* withoutUserNamespace(bool chrooted) {
    if (chrooted) {
        return " (no user namespace inside a chroot; run as root)";
    }
    if (::geteuid() == 0) {
        return " (no CAP_SYS_ADMIN, and user namespaces not allowed here; in a container, allow "
               "namespaces)";
    }
    return " (user namespaces not allowed here; run as root)";
}

// Root makes the namespaces directly. Anyone else first enters a user namespace, which grants
// the capabilities inside; the kernel refuses one in a chroot.
void enterUserNamespaceUnlessPrivileged(bool chrooted) {
    if (hasCapability(CAP_SYS_ADMIN)) {
        return;
    }
    try {
        enterUserNamespace();
        state().userNamespace = true;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(e.what() + std::string(withoutUserNamespace(chrooted)));
    }
}

void isolate(bool chrooted) {
    // The capabilities, the id maps and the mirrored folders are all reached through /proc,
    // which a fresh chroot may lack.
    if (::access("/proc/self/status", R_OK) != 0) {
        throw Failure("no /proc (mount -t proc proc /proc)");
    }
    enterUserNamespaceUnlessPrivileged(chrooted);
    if (::unshare(CLONE_NEWNET) != 0) {
        throw Failure("unshare(CLONE_NEWNET)");
    }
    bringLoopbackUp();
    if (::unshare(CLONE_NEWNS) != 0) {
        throw Failure("unshare(CLONE_NEWNS)");
    }
    makeMountsPrivate(chrooted);
    for (const auto& folder : isolatedFolders()) {
        makeEmptyFolder(folder);
    }
}

void requireIsolatedPath(const std::string& path) {
    if (!isolated()) {
        throw std::logic_error("not isolated (" + isolationFailure() + "), refusing to write " +
                               path);
    }
    const std::string normal = fs::path(path).lexically_normal().string();
    for (const auto& folder : isolatedFolders()) {
        if (normal.compare(0, folder.size() + 1, folder + "/") == 0) {
            return;
        }
    }
    throw std::logic_error(path + " lies outside the isolated folders");
}

}  // namespace

void bringLoopbackUp() {
    const Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        throw Failure("socket for lo");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0) {
        throw Failure("SIOCGIFFLAGS lo");
    }
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(sock.get(), SIOCSIFFLAGS, &request) != 0) {
        throw Failure("SIOCSIFFLAGS lo");
    }
}

void isolateProcess() {
    State& s = state();
    if (s.done) {
        return;
    }
    s.done = true;
    s.chrooted = !rootIsMountPoint();
    try {
        isolate(s.chrooted);
        s.ok = true;
        s.failure.clear();
    } catch (const std::exception& e) {
        s.ok = false;
        s.failure = e.what();
    }
}

bool isolated() {
    return state().ok;
}

bool isolateOrSay() {
    isolateProcess();
    if (!isolated()) {
        std::fprintf(stderr, "needs its own namespaces: %s\n", isolationFailure().c_str());
        return false;
    }
    return true;
}

const std::string& isolationFailure() {
    return state().failure;
}

bool startedInChroot() {
    return state().chrooted;
}

bool isolatedInUserNamespace() {
    return state().userNamespace;
}

bool rootOfTheMachine() {
    if (::geteuid() != 0 || state().userNamespace) {
        return false;
    }
    // Only the initial user namespace maps every id onto itself without a namespace of ours.
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295UL;
}

const std::vector<std::string>& isolatedFolders() {
    static const std::vector<std::string> folders{"/usr/share/vantrel", "/etc/vantrel", "/data"};
    return folders;
}

std::string writeIsolated(const std::string& path, const std::string& content) {
    requireIsolatedPath(path);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string mkdirIsolated(const std::string& path) {
    requireIsolatedPath(path + "/");
    fs::create_directories(path);
    return path;
}

void coverWithPrivateCopy(const std::string& folder) {
    if (!isolated()) {
        throw std::logic_error("not isolated (" + isolationFailure() + "), refusing to cover " +
                               folder);
    }
    const Fd copy = detachedTmpfs();
    fs::copy(folder, viaFd(copy.get()),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    attach(copy, folder);
}

void clearIsolatedFolders() {
    if (!isolated()) {
        return;
    }
    for (const auto& folder : isolatedFolders()) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto left = removeTreeOnItsMount(entry.path().string());
            if (!left.empty()) {
                throw std::logic_error("not clearing " + left.front() + ": another mount");
            }
        }
    }
}

}  // namespace vantrel::test
