#include "support/UserNamespace.h"

#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantrel::test {
namespace {

std::runtime_error failure(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

// "inside outside count" lines that map every id of this namespace onto itself.
std::string identityMap(const char* ownMap) {
    std::ifstream in(ownMap);
    std::ostringstream map;
    unsigned long inside = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    while (in >> inside >> outside >> count) {
        map << inside << ' ' << inside << ' ' << count << '\n';
    }
    return map.str();
}

// Writes `text` to /proc/<pid>/<name> in one write, as the kernel requires; 0 or the errno.
int writeProc(pid_t pid, const char* name, const std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return errno;
    }
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    return written < 0 ? errno : written == static_cast<ssize_t>(text.size()) ? 0 : EIO;
}

struct IdMaps {
    bool privileged;
    std::string uids;
    std::string gids;
};

IdMaps idMaps() {
    if (hasCapability(CAP_SETUID) && hasCapability(CAP_SETGID)) {
        return {true, identityMap("/proc/self/uid_map"), identityMap("/proc/self/gid_map")};
    }
    return {false, "0 " + std::to_string(::geteuid()) + " 1\n",
            "0 " + std::to_string(::getegid()) + " 1\n"};
}

// Runs in a child that stays in the original namespace: only from there may root map more
// than its own id. Waits until the parent has unshared, then writes its maps; exits with 0 or
// the errno of the failing write.
[[noreturn]] void writeMapsFor(pid_t parent, const IdMaps& maps, int go) {
    char byte = 0;
    int error = ::read(go, &byte, 1) == 1 ? 0 : ECANCELED;
    if (error == 0 && !maps.privileged) {
        // An unprivileged gid map is only accepted once setgroups is off for good.
        error = writeProc(parent, "setgroups", "deny");
    }
    if (error == 0) {
        error = writeProc(parent, "uid_map", maps.uids);
    }
    if (error == 0) {
        error = writeProc(parent, "gid_map", maps.gids);
    }
    ::_exit(error);
}

}  // namespace

bool hasCapability(int capability) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            const unsigned long long bits = std::stoull(line.substr(7), nullptr, 16);
            return ((bits >> capability) & 1U) != 0;
        }
    }
    return false;
}

void enterUserNamespace() {
    const IdMaps maps = idMaps();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw failure("pipe for the id maps", errno);
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    const pid_t parent = ::getpid();
    const pid_t writer = ::fork();
    if (writer < 0) {
        throw failure("fork the id map writer", errno);
    }
    if (writer == 0) {
        writeEnd.reset();
        writeMapsFor(parent, maps, readEnd.get());
    }
    readEnd.reset();
    const bool unshared = ::unshare(CLONE_NEWUSER) == 0;
    const int unshareError = errno;
    if (unshared) {
        (void)!::write(writeEnd.get(), "x", 1);
    }
    writeEnd.reset();  // without the byte, the writer gives up
    int status = 0;
    while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    if (!unshared) {
        throw failure("unshare(CLONE_NEWUSER)", unshareError);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw failure("write the id maps of the user namespace",
                      WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD);
    }
}

}  // namespace vantrel::test
