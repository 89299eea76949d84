// Removing a test's folder never reaches through a mount below it: a bind mount of a folder on
// the same file system (same st_dev) and a tmpfs are both left in place and named.

#include "support/Isolation.h"
#include "support/RemoveTree.h"
#include "support/TempDir.h"

#include <sys/mount.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

void bindMount(const std::string& from, const std::string& to) {
    ASSERT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0)
        << from << ": " << std::strerror(errno);
}

void tmpfsAt(const std::string& to) {
    ASSERT_EQ(::mount("tmpfs", to.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
}

void unmount(const std::string& path) {
    EXPECT_EQ(::umount2(path.c_str(), MNT_DETACH), 0) << path << ": " << std::strerror(errno);
}

// A folder standing for the machine's /etc: what must survive every clean-up.
struct Machine {
    TempDir dir;
    Machine() {
        dir.write("group", "dialout:x:20:\n");
        dir.write("apt/sources.list", "deb x\n");
    }
    bool intact() const {
        return fs::exists(dir.path() + "/group") && fs::exists(dir.path() + "/apt/sources.list");
    }
};

TEST(RemoveTree, StaysOnItsMountAndNamesEveryMountBelow) {
    VANTREL_REQUIRE_ISOLATION();
    const Machine machine;
    const TempDir other;
    other.write("kept", "x");
    // Not a TempDir: the tree is removed by hand here, and its mounts outlive the first try.
    const std::string tree = other.mkdir("tree");
    const TempDir plain;
    plain.write("a/b/c", "1");
    plain.write("top", "2");
    fs::copy(plain.path(), tree, fs::copy_options::recursive);
    const std::string etc = other.mkdir("tree/a/etc");
    bindMount(machine.dir.path(), etc);
    const std::string ownTmpfs = other.mkdir("tree/scratch");
    tmpfsAt(ownTmpfs);
    other.write("tree/scratch/inside", "3");

    std::vector<std::string> left = removeTreeOnItsMount(tree);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{etc, ownTmpfs}));
    EXPECT_TRUE(machine.intact());
    EXPECT_TRUE(fs::exists(ownTmpfs + "/inside"));
    EXPECT_FALSE(fs::exists(tree + "/a/b"));
    EXPECT_FALSE(fs::exists(tree + "/top"));
    EXPECT_TRUE(fs::exists(other.path() + "/kept"));

    unmount(etc);
    unmount(ownTmpfs);
    EXPECT_TRUE(removeTreeOnItsMount(tree).empty());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(machine.intact());
}

TEST(RemoveTree, LeavesAFolderThatIsAMountWhole) {
    VANTREL_REQUIRE_ISOLATION();
    const Machine machine;
    const TempDir holder;
    const std::string etc = holder.mkdir("etc");
    bindMount(machine.dir.path(), etc);
    EXPECT_EQ(removeTreeOnItsMount(etc), std::vector<std::string>{etc});
    EXPECT_TRUE(machine.intact());
    unmount(etc);
}

// The old clean-up of the system-user tests: /etc bound into a test folder that then goes.
TEST(RemoveTree, TempDirFailsTheTestInsteadOfRemovingThroughABindMount) {
    VANTREL_REQUIRE_ISOLATION();
    const Machine machine;
    std::string etc;
    EXPECT_NONFATAL_FAILURE(
        {
            const TempDir holder;
            etc = holder.mkdir("etc");
            bindMount(machine.dir.path(), etc);
        },
        "another mount");
    EXPECT_TRUE(machine.intact());
    unmount(etc);
    EXPECT_TRUE(removeTreeOnItsMount(fs::path(etc).parent_path()).empty());
}

}  // namespace
}  // namespace vantrel::test
