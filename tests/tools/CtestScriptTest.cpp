// scripts/ctest.sh, which test.sh and CI run the suite with: a skipped test fails the run with
// one line that says why and how to run it, unless VANTREL_ALLOW_SKIPS=1 or the test needs root
// in an ordinary user's run. Runs CTest on a small test folder of its own.

#include "support/Isolation.h"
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

// A build folder as CTest sees one, with a passing, a failing and three skipping tests.
void writeTestFolder(const std::string& dir) {
    std::ofstream out(dir + "/CTestTestfile.cmake");
    out << "add_test(Passes /bin/true)\n"
        << "add_test(Fails /bin/false)\n"
        << skipping("Namespaces", "needs its own namespaces: unshare(CLONE_NEWNET): forced")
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
    bool asUser;  // run by an ordinary user instead of root
    int status;
    std::string line;      // the script's last line on stderr; empty: none
    std::string rootLine;  // its last line on stdout when tests needed root; empty: none
};

const std::string kRootSkip =
    "FAILED: 1 of 2 tests skipped, first Root: needs root to make device nodes (a user "
    "namespace cannot); run them as root; VANTREL_ALLOW_SKIPS=1 accepts skips";
const std::string kNamespacesSkip =
    "FAILED: 1 of 3 tests skipped, first Namespaces: needs its own namespaces: "
    "unshare(CLONE_NEWNET): forced; " +
    kNamespacesHow + "; VANTREL_ALLOW_SKIPS=1 accepts skips";
const std::string kRootLine =
    "1 test needs root and did not run: Root; run sudo scripts/test.sh to include them";

// An ordinary user is played by a user namespace of its own without a mapping for root, where
// `id -u` answers the overflow id and the files stay reachable as before. Without it the script
// runs as this process does: root of the machine, or an ordinary user's user namespace.
std::vector<std::string> scriptRun(const Case& c, const std::string& dir) {
    std::vector<std::string> command = {"-u", "VANTREL_ALLOW_SKIPS"};
    if (c.allowSkips) {
        command.emplace_back("VANTREL_ALLOW_SKIPS=1");
    }
    if (c.asUser) {
        command.insert(command.end(), {"/usr/bin/unshare", "--user"});
    }
    command.insert(command.end(), {"bash", kScript, dir, "-R", c.tests});
    return command;
}

void expectScriptRuns(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tests) + (c.allowSkips ? " allowed" : "") +
                     (c.asUser ? " as a user" : ""));
        const TempDir dir;
        writeTestFolder(dir.path());
        const ToolRun run = runTool(dir.path(), "/usr/bin/env", scriptRun(c, dir.path()));
        EXPECT_EQ(run.status, std::optional<int>(c.status)) << run.outText << run.errText;
        const std::string last = run.err.empty() ? "" : run.err.back();
        if (c.status == 8) {
            EXPECT_EQ(last.rfind("FAILED: 1 of 2 tests skipped, first Namespaces: ", 0), 0u)
                << run.errText;
        } else {
            EXPECT_EQ(last, c.line) << run.errText;
        }
        if (!c.rootLine.empty()) {
            EXPECT_EQ(run.out.empty() ? "" : run.out.back(), c.rootLine) << run.outText;
        } else {
            EXPECT_EQ(run.outText.find("root and did not run"), std::string::npos) << run.outText;
        }
    }
}

TEST(CtestScript, FailsOnASkipUnlessAllowedOrForRootInAnOrdinaryUsersRun) {
    VANTREL_REQUIRE_ISOLATION();
    const std::vector<Case> cases = {
        {"Passes", false, false, 0, "", ""},
        {"Passes|Namespaces", false, false, 1,
         "FAILED: 1 of 2 tests skipped, first Namespaces: needs its own namespaces: "
         "unshare(CLONE_NEWNET): forced; " +
             kNamespacesHow + "; VANTREL_ALLOW_SKIPS=1 accepts skips",
         ""},
        {"Passes|Namespaces", true, false, 0,
         "warning: 1 of 2 tests skipped, first Namespaces: needs its own namespaces: "
         "unshare(CLONE_NEWNET): forced; " +
             kNamespacesHow + " (allowed by VANTREL_ALLOW_SKIPS=1)",
         ""},
        {"Passes|InstalledTool", false, false, 1,
         "FAILED: 1 of 2 tests skipped, first InstalledTool: optional tool missing: /no/dpkg-deb "
         "(Debian package dpkg); scripts/install-deps.sh installs it; VANTREL_ALLOW_SKIPS=1 "
         "accepts skips",
         ""},
        // An ordinary user sees green, and which tests need root.
        {"Passes|Root", false, true, 0, "", kRootLine},
        {"Passes|Root|Namespaces", false, true, 1, kNamespacesSkip, kRootLine},
        {"Passes|InstalledTool", false, true, 1,
         "FAILED: 1 of 2 tests skipped, first InstalledTool: optional tool missing: /no/dpkg-deb "
         "(Debian package dpkg); scripts/install-deps.sh installs it; VANTREL_ALLOW_SKIPS=1 "
         "accepts skips",
         ""},
        // A failure keeps CTest's status; the skip is still told.
        {"Fails|Namespaces", false, false, 8, "", ""},
    };
    expectScriptRuns(cases);
}

// Root can run the tests that need root, so a skip of one is a failure there.
TEST(CtestScript, FailsOnARootOnlySkipWhenRunAsRoot) {
    VANTREL_REQUIRE_ISOLATION();
    VANTREL_REQUIRE_ROOT("to run the suite as root");
    expectScriptRuns({{"Passes|Root", false, false, 1, kRootSkip, ""}});
}

}  // namespace
}  // namespace vantrel::test
