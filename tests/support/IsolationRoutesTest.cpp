// The isolation where users run the tests: as an ordinary user, as root in a chroot (where "/"
// is no mount's root) and as an ordinary user in a chroot. Each case runs this program's own
// Isolation tests in a child process started that way.

#include "common/FileDescriptor.h"
#include "support/ConsoleLines.h"
#include "support/Isolation.h"
#include "support/TempDir.h"
#include "support/UserNamespace.h"
#include "tools/ToolRun.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = VANTREL_BUILD_DIR;

void check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

// Puts a copy of the mounts at `from` (recursive, read-only if asked) at `to`.
void attachCopy(const std::string& from, const std::string& to, bool readOnly) {
    const FileDescriptor tree(
        ::open_tree(AT_FDCWD, from.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    check(tree.valid(), "copy the mounts at " + from);
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_RDONLY;
    check((!readOnly || ::mount_setattr(tree.get(), "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes,
                                        sizeof attributes) == 0) &&
              ::move_mount(tree.get(), "", AT_FDCWD, to.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0,
          "attach " + from + " at " + to);
}

// A tmpfs over `path`, detached with everything on it when the object goes away, so that
// removing the folder afterwards never reaches what was bound into it.
class OwnTmpfs {
  public:
    explicit OwnTmpfs(std::string path) : path_(std::move(path)) {
        check(::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID, "mode=0755") == 0,
              "tmpfs over " + path_);
    }
    ~OwnTmpfs() { ::umount2(path_.c_str(), MNT_DETACH); }
    OwnTmpfs(const OwnTmpfs&) = delete;
    OwnTmpfs& operator=(const OwnTmpfs&) = delete;

  private:
    std::string path_;
};

// A root to chroot into, made from this machine's system folders and the build (both
// read-only, the build at its own path), /proc and /dev/null. It is a plain folder on a tmpfs
// of its own, as a chroot usually is: "/" there is no mount's root. All of it is shared in
// this namespace, so that a mount made in a child's copy of it would show here unless the
// child made its mounts private.
class BuildRoot {
  public:
    explicit BuildRoot(const std::string& base) : top_(base), tmpfs_(base), root_(base + "/root") {
        fs::create_directory(root_);
        for (const char* name : {"usr", "etc", "bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
            placeSystemEntry(name);
        }
        fs::create_directories(root_ + kBuild);
        attachCopy(kBuild, root_ + kBuild, true);
        fs::create_directories(root_ + "/proc");
        attachCopy("/proc", root_ + "/proc", false);
        fs::create_directories(root_ + "/dev");
        std::ofstream(root_ + "/dev/null").close();
        attachCopy("/dev/null", root_ + "/dev/null", false);
        fs::create_directories(root_ + "/tmp");
        fs::permissions(root_ + "/tmp", fs::perms::all | fs::perms::sticky_bit);
        check(::mount(nullptr, top_.c_str(), nullptr, MS_SHARED | MS_REC, nullptr) == 0,
              "share " + top_);
    }

    const std::string& path() const { return root_; }

    // The mount points at or below the root, as this namespace sees them.
    std::set<std::string> mountPoints() const {
        std::ifstream in("/proc/self/mountinfo");
        std::set<std::string> points;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            fields >> id >> parent >> device >> root >> point;
            if (point.rfind(top_, 0) == 0) {
                points.insert(point);
            }
        }
        return points;
    }

  private:
    void placeSystemEntry(const std::string& name) {
        const fs::path original = "/" + name;
        const fs::path copy = root_ + "/" + name;
        std::error_code ignored;
        if (fs::is_symlink(original, ignored)) {
            fs::create_symlink(fs::read_symlink(original), copy);
        } else if (fs::is_directory(original, ignored)) {
            fs::create_directory(copy);
            attachCopy(original, copy, true);
        }
    }

    std::string top_;
    OwnTmpfs tmpfs_;
    std::string root_;
};

// "inside outside count" lines of this process's uid map.
std::string uidMap() {
    std::ifstream in("/proc/self/uid_map");
    std::ostringstream map;
    map << in.rdbuf();
    return map.str();
}

// True when uid 65534 exists in this namespace and this process may become it.
bool canBecomeNobody() {
    std::istringstream map(uidMap());
    unsigned long inside = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    bool mapped = false;
    while (map >> inside >> outside >> count) {
        mapped = mapped || (inside <= 65534 && 65534 - inside < count);
    }
    return mapped && hasCapability(CAP_SETUID);
}

// What starts the rest of a command line as an ordinary user: uid 65534, or where that uid
// does not exist, this uid without a single capability.
std::vector<std::string> asOrdinaryUser() {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--inh-caps=-all",
                                        "--bounding-set=-all"};
    if (canBecomeNobody()) {
        command.insert(command.end(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return command;
}

// The highest folder above the build that others may not enter; empty when there is none.
std::string closedFolderAboveTheBuild() {
    std::string folder;
    for (const auto& part : fs::path(kBuild).parent_path()) {
        folder = (fs::path(folder) / part).string();
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return folder;
        }
    }
    return "";
}

// While it lives, every user of this namespace reaches the build at its own path: a folder
// above it that is closed to others (a clone in a private temporary folder) is covered by an
// open tmpfs that holds only the way down to the build.
class OpenWayToTheBuild {
  public:
    OpenWayToTheBuild() {
        const std::string closed = closedFolderAboveTheBuild();
        if (closed.empty()) {
            return;
        }
        const FileDescriptor tree(::open_tree(AT_FDCWD, kBuild.c_str(),
                                              OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
        check(tree.valid(), "copy the mounts at " + kBuild);
        tmpfs_.emplace(closed);
        for (fs::path folder = kBuild; folder != closed; folder = folder.parent_path()) {
            fs::create_directories(folder);
            fs::permissions(folder,
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        check(::move_mount(tree.get(), "", AT_FDCWD, kBuild.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0,
              "attach the build at " + kBuild);
    }

  private:
    std::optional<OwnTmpfs> tmpfs_;
};

std::vector<std::string> inChroot(const BuildRoot& root, std::vector<std::string> command) {
    command.insert(command.begin(),
                   {"/usr/bin/env", "TMPDIR=/tmp", "/usr/sbin/chroot", root.path()});
    return command;
}

// This program's Isolation tests, run by `command` (a program and its first arguments).
ToolRun runIsolationTests(std::vector<std::string> command) {
    const TempDir work;
    fs::permissions(work.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Not /proc/self/exe: in a chroot it may name the binary as seen from outside.
    command.insert(command.end(),
                   {fs::absolute(program_invocation_name).string(), "--gtest_filter=Isolation.*"});
    const std::string program = command.front();
    command.erase(command.begin());
    return runTool(work.path(), program, command, std::chrono::minutes(2));
}

// The child's output for a failure message. CTest takes any output with GoogleTest's skip
// mark for a skip, even of a failed test, so the child's marks are shown in lower case.
std::string shown(const ToolRun& run) {
    std::string text = run.outText + run.errText;
    const std::string mark = "[  SKIPPED ]";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), "[  skipped ]");
    }
    return text;
}

void expectEveryIsolationTestRan(const ToolRun& run) {
    EXPECT_EQ(run.status, std::optional<int>(0)) << shown(run);
    for (const char* name :
         {"GivesEmptyPrivateFoldersAndKeepsTheRestOfTheSystem", "HasItsOwnLoopback"}) {
        EXPECT_EQ(linesStartingWith(run.out, std::string("[       OK ] Isolation.") + name).size(),
                  1u)
            << shown(run);
    }
    EXPECT_TRUE(linesStartingWith(run.out, "[  SKIPPED ]").empty()) << shown(run);
}

// Where the kernel gives no user namespace, the tests skip and say why.
void expectSkipped(const ToolRun& run, const std::string& reasonStart,
                   const std::string& reasonEnd = "") {
    EXPECT_EQ(run.status, std::optional<int>(0)) << shown(run);
    bool told = false;
    for (const auto& line : linesStartingWith(run.out, reasonStart)) {
        told = told ||
               (line.size() >= reasonEnd.size() &&
                line.compare(line.size() - reasonEnd.size(), reasonEnd.size(), reasonEnd) == 0);
    }
    EXPECT_TRUE(told) << shown(run);
    EXPECT_TRUE(linesStartingWith(run.out, "[       OK ]").empty()) << shown(run);
}

// Whether the kernel gives a user namespace to `command` (an ordinary user's start), asked
// of util-linux: a chroot, a container or a sysctl may refuse it.
bool kernelGivesAUserNamespace(std::vector<std::string> command) {
    command.insert(command.end(), {"/usr/bin/unshare", "--user", "--map-root-user", "true"});
    const std::string program = command.front();
    command.erase(command.begin());
    const TempDir work;
    return runTool(work.path(), program, command).status == std::optional<int>(0);
}

TEST(IsolationRoutes, AnOrdinaryUserEntersAUserNamespaceFirst) {
    VANTREL_REQUIRE_ISOLATION();
    std::optional<OpenWayToTheBuild> way;
    if (canBecomeNobody()) {
        way.emplace();
    }
    const std::vector<std::string> asUser = asOrdinaryUser();
    const ToolRun run = runIsolationTests(asUser);
    if (kernelGivesAUserNamespace(asUser)) {
        expectEveryIsolationTestRan(run);
    } else {
        expectSkipped(run, "needs its own namespaces: ");
    }
}

TEST(IsolationRoutes, RootInAChrootMakesTheMountsAroundItPrivate) {
    VANTREL_REQUIRE_ISOLATION();
    const TempDir base;
    const BuildRoot root(base.path());
    const std::set<std::string> before = root.mountPoints();
    expectEveryIsolationTestRan(runIsolationTests(inChroot(root, {})));
    EXPECT_EQ(root.mountPoints(), before);
}

// The kernel refuses a user namespace in a chroot.
TEST(IsolationRoutes, AnOrdinaryUserInAChrootSkipsWithTheReason) {
    VANTREL_REQUIRE_ISOLATION();
    const TempDir base;
    const BuildRoot root(base.path());
    expectSkipped(runIsolationTests(inChroot(root, asOrdinaryUser())),
                  "needs its own namespaces: unshare(CLONE_NEWUSER): ",
                  " (no user namespace inside a chroot; run as root)");
}

}  // namespace
}  // namespace vantrel::test
