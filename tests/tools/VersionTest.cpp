// Every program answers --version with the one version of the build, and the version header
// is written from a git checkout and from a source tree without git alike.

#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

const std::string kBuild = VANTREL_BUILD_DIR;
const std::string kSource = VANTREL_SOURCE_DIR;

TEST(Version, EveryProgramPrintsTheSameVersion) {
    std::string first;
    for (const char* program :
         {"vantrel-modbusd", "vantrel-ctl", "vantrel-catalogue-check", "vantrel-rtu-sim"}) {
        TempDir work;
        const ToolRun run = runTool(work.path(), kBuild + "/" + program, {"--version"});
        EXPECT_EQ(run.status, 0) << program << run.errText;
        EXPECT_EQ(run.errText, "") << program;
        ASSERT_EQ(run.out.size(), 1u) << program << run.outText;
        const std::string prefix = std::string(program) + " ";
        ASSERT_EQ(run.out[0].rfind(prefix, 0), 0u) << run.out[0];
        const std::string version = run.out[0].substr(prefix.size());
        EXPECT_FALSE(version.empty()) << program;
        if (first.empty()) {
            first = version;
        }
        EXPECT_EQ(version, first) << program;
    }
}

// Runs a shell command in `dir`; true when it succeeded.
bool shell(const std::string& dir, const std::string& command) {
    const ToolRun run = runTool(dir, "/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, 0) << command << "\n" << run.outText << run.errText;
    return run.status == 0;
}

// The header cmake/BuildVersion.cmake writes for the source tree `source`.
std::string versionFor(const std::string& source) {
    TempDir out;
    const std::string header = out.path() + "/BuildVersion.h";
    const ToolRun run =
        runTool(out.path(), "/usr/bin/env",
                {"cmake", "-DSOURCE_DIR=" + source, "-DPROJECT_VERSION=9.8.7", "-DOUTPUT=" + header,
                 "-DGIT=/usr/bin/git", "-P", kSource + "/cmake/BuildVersion.cmake"});
    EXPECT_EQ(run.status, 0) << run.outText << run.errText;
    const std::string text = readText(header);
    const std::string marker = "#define VANTREL_BUILD_VERSION \"";
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        return "no version in: " + text;
    }
    const auto start = at + marker.size();
    return text.substr(start, text.find('"', start) - start);
}

const char* const kGit = "git -c user.name=t -c user.email=t@t.invalid -c init.defaultBranch=m ";

TEST(Version, ComesFromGitOnlyForTheSourceTreesOwnRepository) {
    TempDir tarball;  // an unpacked release: no .git anywhere above it in the temporary folder
    tarball.write("CMakeLists.txt", "");
    EXPECT_EQ(versionFor(tarball.path()), "9.8.7");

    TempDir repo;
    repo.write("CMakeLists.txt", "");
    ASSERT_TRUE(shell(repo.path(), std::string(kGit) + "init -q && " + kGit + "add . && " + kGit +
                                       "commit -qm one"));
    const std::string commit =
        runTool(repo.path(), "/usr/bin/git", {"rev-parse", "--short", "HEAD"}).out.at(0);
    EXPECT_EQ(versionFor(repo.path()), "9.8.7-g" + commit);
    repo.write("CMakeLists.txt", "changed");
    EXPECT_EQ(versionFor(repo.path()), "9.8.7-g" + commit + "-dirty");
    ASSERT_TRUE(shell(repo.path(), std::string(kGit) + "commit -qam two && " + kGit +
                                       "tag v9.8.7 && " + kGit +
                                       "commit -q --allow-empty -m three"));
    const std::string described = versionFor(repo.path());
    EXPECT_EQ(described.rfind("9.8.7-1-g", 0), 0u) << described;
    // A source tree unpacked inside another repository is a tarball all the same.
    repo.write("unpacked/CMakeLists.txt", "");
    EXPECT_EQ(versionFor(repo.path() + "/unpacked"), "9.8.7");
}

}  // namespace
}  // namespace vantrel::test
