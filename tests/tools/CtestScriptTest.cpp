// scripts/ctest.sh, which test.sh and CI run the suite with: a skipped test fails the run with
// one line that says why and how to run it, unless VANTREL_ALLOW_SKIPS=1 or the skip is for a
// tool the install script does not install. Runs CTest on a small test folder of its own.

#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

const std::string kScript = VANTREL_SOURCE_DIR "/scripts/ctest.sh";

// A test that prints what a skipping GoogleTest case prints, with `reason`.
std::string skipping(const std::string& name, const std::string& reason) {
    return "add_test(" + name + " /bin/sh -c \"printf 'x.cpp:1: Skipped\\\\n" + reason +
           "\\\\n[  SKIPPED ] " + name + " (0 ms)\\\\n'\")\n" + "set_tests_properties(" + name +
           " PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n";
}

// A build folder as CTest sees one, with a passing, a failing and four skipping tests.
void writeTestFolder(const std::string& dir) {
    std::ofstream out(dir + "/CTestTestfile.cmake");
    out << "add_test(Passes /bin/true)\n"
        << "add_test(Fails /bin/false)\n"
        << skipping("Namespaces", "needs its own namespaces: unshare(CLONE_NEWNET): forced")
        << skipping("UninstalledTool",
                    "optional tool missing: /usr/bin/frob (Debian package vantrel-no-such)")
        << skipping("InstalledTool", "optional tool missing: /no/dpkg-deb (Debian package dpkg)")
        << skipping("Root", "needs root to make device nodes (a user namespace cannot)");
}

const std::string kNamespacesHow =
    "run them as root, or as a user where user namespaces are allowed (sysctl "
    "user.max_user_namespaces above 0; in a chroot only root; in a container, one allowed to make "
    "namespaces)";

struct Case {
    const char* tests;  // CTest -R expression
    bool allowSkips;
    int status;
    std::string line;  // the script's last line on stderr; empty: none
};

TEST(CtestScript, FailsOnASkipUnlessAllowedOrForAToolItDoesNotInstall) {
    const std::vector<Case> cases = {
        {"Passes", false, 0, ""},
        {"Passes|Namespaces", false, 1,
         "FAILED: 1 of 2 tests skipped, first Namespaces: needs its own namespaces: "
         "unshare(CLONE_NEWNET): forced; " +
             kNamespacesHow + "; VANTREL_ALLOW_SKIPS=1 accepts skips"},
        {"Passes|Namespaces", true, 0,
         "warning: 1 of 2 tests skipped, first Namespaces: needs its own namespaces: "
         "unshare(CLONE_NEWNET): forced; " +
             kNamespacesHow + " (allowed by VANTREL_ALLOW_SKIPS=1)"},
        {"Passes|UninstalledTool", false, 0,
         "note: 1 test skipped for a tool that scripts/install-deps.sh does not install (first "
         "UninstalledTool: optional tool missing: /usr/bin/frob (Debian package "
         "vantrel-no-such))"},
        {"Passes|InstalledTool", false, 1,
         "FAILED: 1 of 2 tests skipped, first InstalledTool: optional tool missing: /no/dpkg-deb "
         "(Debian package dpkg); scripts/install-deps.sh installs it; VANTREL_ALLOW_SKIPS=1 "
         "accepts skips"},
        {"Passes|Root", false, 1,
         "FAILED: 1 of 2 tests skipped, first Root: needs root to make device nodes (a user "
         "namespace cannot); run them as root; VANTREL_ALLOW_SKIPS=1 accepts skips"},
        // A failure keeps CTest's status; the skip is still told.
        {"Fails|Namespaces", false, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tests) + (c.allowSkips ? " allowed" : ""));
        const TempDir dir;
        writeTestFolder(dir.path());
        std::vector<std::string> command = {"-u", "VANTREL_ALLOW_SKIPS"};
        if (c.allowSkips) {
            command.emplace_back("VANTREL_ALLOW_SKIPS=1");
        }
        command.insert(command.end(), {"bash", kScript, dir.path(), "-R", c.tests});
        const ToolRun run = runTool(dir.path(), "/usr/bin/env", command);
        EXPECT_EQ(run.status, std::optional<int>(c.status)) << run.outText << run.errText;
        const std::string last = run.err.empty() ? "" : run.err.back();
        if (c.status == 8) {
            EXPECT_EQ(last.rfind("FAILED: 1 of 2 tests skipped, first Namespaces: ", 0), 0u)
                << run.errText;
        } else {
            EXPECT_EQ(last, c.line) << run.errText;
        }
    }
}

}  // namespace
}  // namespace vantrel::test
