// scripts/etc-guard.sh, which scripts/ctest.sh runs around the suite as root: a manifest of a
// folder before, a comparison after, one line a changed path. Run here on a sandbox folder,
// never the machine's /etc.

#include "support/Isolation.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the guard script's record and compare commands on a small sandbox folder, with one change
// made between the two. Each case gives the change, the exit status expected from compare and the
// exact lines it should print. The sandbox is built anew for each case, so no change carries over
// to the next. The bind mount case needs the right to mount, which is why the test asks for
// isolation first.
const std::string kGuard = VANTREL_SOURCE_DIR "/scripts/etc-guard.sh";

ToolRun guard(const std::string& command, const std::string& etc, const std::string& manifest) {
    return runTool("/", "/bin/bash", {kGuard, command, etc, manifest});
}

// What the faulty clean-up did: /etc bound into a test's folder, then the folder removed.
void removeThroughABindMount(const std::string& etc) {
    const std::string holder = fs::path(etc).parent_path() / "holder";
    fs::create_directories(holder + "/etc");
    ASSERT_EQ(::mount(etc.c_str(), (holder + "/etc").c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    std::error_code ignored;
    // Deletes the contents through the mount, which empties the original folder. The mount point
    // itself is busy and cannot be removed, so an error is expected here, and a second pass is
    // needed after the unmount.
    fs::remove_all(holder, ignored);
    ::umount2((holder + "/etc").c_str(), MNT_DETACH);
    fs::remove_all(holder, ignored);
}

struct Case {
    const char* name;
    std::function<void(const std::string& etc)> change;
    int status;
    std::vector<std::string> lines;
};

TEST(EtcGuard, NamesEveryPathATestChangedAndNothingElse) {
    VANTREL_REQUIRE_ISOLATION();
    // Paths are reported relative to the guarded folder. A removed folder is listed along with its
    // contents, while a new file gives one line and no change for the folder that holds it. The
    // group case keeps the size the same, so a comparison of sizes would miss it.
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}, 0, {}},
        {"removed through a bind mount",
         removeThroughABindMount,
         1,
         {"removed: apt", "removed: apt/sources.list", "removed: group", "removed: os-release"}},
        {"same size, other content",
         [](const std::string& etc) { std::ofstream(etc + "/group") << "dialout:x:21:\n"; },
         1,
         {"changed: group"}},
        {"mode",
         [](const std::string& etc) { fs::permissions(etc + "/apt", fs::perms::owner_all); },
         1,
         {"changed: apt"}},
        {"link target",
         [](const std::string& etc) {
             // The old link has to go first, because create_symlink fails on a name that exists.
             fs::remove(etc + "/os-release");
             fs::create_symlink("../lib/other", etc + "/os-release");
         },
         1,
         {"changed: os-release"}},
        {"a new file",
         [](const std::string& etc) { std::ofstream(etc + "/apt/new.list") << ""; },
         1,
         {"added: apt/new.list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir sandbox;
        const std::string etc = sandbox.write("etc/group", "dialout:x:20:\n");
        // The write returned the path of the group file, so its parent is the folder to guard.
        const std::string folder = fs::path(etc).parent_path();
        sandbox.write("etc/apt/sources.list", "deb x\n");
        fs::create_symlink("../usr/lib/os-release", folder + "/os-release");
        // Lies beside the guarded folder, not in it, or it would show up as an added file.
        const std::string manifest = sandbox.path() + "/manifest";
        ASSERT_EQ(guard("record", folder, manifest).status, 0);

        c.change(folder);
        const ToolRun run = guard("compare", folder, manifest);
        EXPECT_EQ(run.status, c.status) << run.outText << run.errText;
        // The whole list is compared, so a surplus line fails as well as a missing one.
        EXPECT_EQ(run.out, c.lines) << run.outText;
        EXPECT_EQ(run.errText, "");
    }
}

}  // namespace
}  // namespace vantrel::test
