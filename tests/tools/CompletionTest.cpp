// The bash completion of vantrel-ctl, run by bash as it runs it at a Tab: the commands, each
// command's options, and the numbers of the finds that the last discover kept.

#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

const std::string kScript =
    std::string(VANTREL_SOURCE_DIR) + "/packaging/bash-completion/vantrel-ctl";

// What the completion offers for the command line `typed` (the cursor at its end), one word
// a line; the finds file is the one under `cache`.
std::string complete(const std::string& cache, const std::string& typed) {
    TempDir work;
    const ToolRun run = runTool(work.path(), "/usr/bin/env",
                                {"XDG_CACHE_HOME=" + cache, "bash", "--norc", "-c",
                                 "source \"$0\"; COMP_LINE=$1; COMP_POINT=${#1}; _vantrel_ctl; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                 kScript, typed});
    EXPECT_EQ(run.status, 0) << typed << "\n" << run.errText;
    EXPECT_EQ(run.errText, "") << typed;
    return run.outText;
}

TEST(CtlCompletion, OffersCommandsOptionsAndFinds) {
    TempDir cache;
    // Three finds, as vantrel-ctl writes them.
    cache.write("vantrel-ctl/finds.json",
                "[\n\t{\n\t\t\"connectionParams\" : \"modbusrtu://a\"\n\t},\n\t{\n\t\t"
                "\"connectionParams\" : \"modbusrtu://b\"\n\t},\n\t{\n\t\t\"connectionParams\" "
                ": \"modbusrtu://c\"\n\t}\n]\n");
    const std::string global = "--url\n--json\n--help\n--version\n";
    const std::pair<const char*, std::string> cases[] = {
        {"vantrel-ctl ", "models\ndiscover\nread\nlimit\nstatus\n"},
        {"vantrel-ctl st", "status\n"},
        {"vantrel-ctl --url http://gateway:8383 --json re", "read\n"},
        {"vantrel-ctl --", global},
        {"vantrel-ctl discover --", global + "--all\n"},
        {"vantrel-ctl read ", "1\n2\n3\n"},
        {"vantrel-ctl --json limit 2", "2\n"},
        {"vantrel-ctl read 1 --", global + "--block\n--all\n"},
        {"vantrel-ctl limit 1 60 --n", "--nominal\n"},
        {"vantrel-ctl limit 1 ", "\n"},       // PERCENT is the user's
        {"vantrel-ctl read --block ", "\n"},  // so is an option's value
        {"vantrel-ctl --url ", "\n"},
        {"vantrel-ctl models x", "\n"},
    };
    for (const auto& [typed, expected] : cases) {
        EXPECT_EQ(complete(cache.path(), typed), expected) << typed;
    }
    TempDir empty;  // no discover yet: no numbers
    EXPECT_EQ(complete(empty.path(), "vantrel-ctl read "), "\n");
}

}  // namespace
}  // namespace vantrel::test
