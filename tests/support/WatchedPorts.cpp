/*
 * Builds a folder with one entry per kind of port, then records which entries get opened. The
 * constructor creates the entries and the table of expected outcomes, sets inotify watches on the
 * folder and its subfolder, and opens three entries itself to show that the watches work. After
 * that, opened() drains the inotify queue, so each call tells only of opens since the one before.
 * A failing system call during the setup throws, so no half-built folder reaches a test.
 */
#include "support/WatchedPorts.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantrel::test {
namespace {

// Reads errno, so the checked call must be the last one that can change it.
void require(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    require(::realpath(path.c_str(), buffer) != nullptr, "realpath " + path);
    return buffer;
}

std::string notSerial(const std::string& what) {
    return "Not a serial line: " + what;
}

FileDescriptor boundSocket(const std::string& path) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    require(fd.valid(), "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is not copied to, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    require(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
            "bind " + path);
    return fd;
}

}  // namespace

// The order matters: writing "file" opens it, which a watch set earlier would report, and the
// proof reads its own three opens back, so the queue is empty when a test begins.
WatchedPorts::WatchedPorts(const std::string& line) {
    create(line);
    watch();
    proveTheWatch();
}

// Members go in reverse order of declaration: both descriptors are closed before dir_ removes the
// folder.
WatchedPorts::~WatchedPorts() = default;

void WatchedPorts::create(const std::string& line) {
    const std::string folder = dir_.path() + "/";
    const std::string file = dir_.write("file", "not a line\n");
    require(::mkfifo((folder + "fifo").c_str(), 0600) == 0, "mkfifo");
    dir_.mkdir("folder");
    require(::symlink(file.c_str(), (folder + "link-to-file").c_str()) == 0, "symlink");
    socket_ = boundSocket(folder + "socket");
    const struct {
        const char* name;
        unsigned major;
        unsigned minor;
    } nodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"tty", 5, 0}, {"console", 5, 1}};
    for (const auto& node : nodes) {
        require(::mknod((folder + node.name).c_str(), S_IFCHR | 0600,
                        makedev(node.major, node.minor)) == 0,
                std::string("mknod ") + node.name);
    }
    // The link is resolved first, so the "pty" case names the slave device itself. That path lies
    // outside the watched folder.
    const std::string slave = resolved(line);
    require(::symlink(slave.c_str(), (folder + "link-to-pty").c_str()) == 0, "symlink to pty");
    // A link is expected to be judged by its target: "link-to-file" has the same reason as "file",
    // and "link-to-pty" opens like "pty".
    cases_ = {
        {"file", file, false, notSerial("a regular file")},
        {"fifo", folder + "fifo", false, notSerial("a FIFO")},
        {"folder", folder + "folder", false, "Is a directory"},
        {"link-to-file", folder + "link-to-file", false, notSerial("a regular file")},
        {"null", folder + "null", false, notSerial("character device 1:3 of no terminal driver")},
        {"zero", folder + "zero", false, notSerial("character device 1:5 of no terminal driver")},
        {"tty", folder + "tty", false,
         notSerial("a terminal of the driver /dev/tty, type system:/dev/tty")},
        {"console", folder + "console", false,
         notSerial("a terminal of the driver /dev/console, type system:console")},
        {"socket", folder + "socket", false, notSerial("a socket")},
        {"pty", slave, true, ""},
        {"link-to-pty", folder + "link-to-pty", true, ""},
    };
}

// The folder reports the opens of its entries; the subfolder is watched itself, since an open
// of a folder is reported to that folder's own watch.
void WatchedPorts::watch() {
    // Non-blocking, so that the read loop in opened() ends on an empty queue instead of waiting
    // for the next open.
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    require(inotify_.valid(), "inotify_init1");
    for (const std::string& folder : {dir_.path(), dir_.path() + "/folder"}) {
        const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), IN_OPEN);
        require(wd >= 0, "inotify_add_watch " + folder);
        // The subfolder's watch must be added last, since opened() recognises it by
        // folderWatches_.back().
        folderWatches_.push_back(wd);
    }
}

// An open of a file, a device node and the subfolder must be seen, or seeing no open would
// prove nothing (a folder on a file system that refuses device nodes, say).
void WatchedPorts::proveTheWatch() {
    for (const char* name : {"file", "null", "folder"}) {
        const int fd = ::open((dir_.path() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        require(fd >= 0, std::string("open ") + name);
        ::close(fd);
    }
    const std::vector<std::string> seen = opened();
    if (seen != std::vector<std::string>{"file", "null", "folder"}) {
        throw std::runtime_error("the watch on the port folder does not see every open");
    }
}

// The kernel may merge identical successive events that are still unread, so a name tells that an
// entry was opened, not how often.
std::vector<std::string> WatchedPorts::opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(inotify_.get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The subfolder's own watch tells its opens, whether or not the folder's does.
            if (event->wd == folderWatches_.back()) {
                names.emplace_back("folder");
            } else if (event->len > 0 && (event->mask & IN_ISDIR) == 0) {
                // Opening "folder" can also raise a named event on the parent's watch; IN_ISDIR
                // drops that one, so the open is not listed twice. Events without a name concern
                // the watched folder itself.
                names.emplace_back(event->name);
            }
            // Events vary in size, as len counts the name with its padding: "file" padded to 16
            // bytes after a 16-byte header puts the next event 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

}  // namespace vantrel::test
