// The installed daemon: its systemd unit is valid and sandboxed, the package's maintainer
// scripts make its system user and keep it, and the service runs as that user on a serial
// line of the group dialout.

#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/RequireTool.h"
#include "support/ServiceProcess.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// The build tree has to be built before these tests run, because the first test installs from it
// with cmake.
const std::string kBuild = VANTREL_BUILD_DIR;
const std::string kPackaging = std::string(VANTREL_SOURCE_DIR) + "/packaging";
// setpriv below takes this text both as the user and as the group, so the maintainer script has to
// make a group of the same name.
const char* const kUser = "vantrel-modbusd";

// The exposure figure of `systemd-analyze security --offline=yes`, or nothing.
std::optional<double> exposure(const std::string& text) {
    // The part up to the colon is the unit's name, so "Overall exposure level for a.service: 1.8"
    // gives 1.8. The figure must have a decimal point to match. The pattern is compiled once and
    // kept.
    static const std::regex figure("Overall exposure level for [^:]+: ([0-9]+\\.[0-9]+)");
    std::smatch match;
    if (!std::regex_search(text, match, figure)) {
        return std::nullopt;
    }
    return std::stod(match[1]);
}

// Installs the build into a throwaway prefix and judges the unit found there, so what is checked
// is the file as the install step writes it, not a source of it.
TEST(SystemUnit, VerifiesAndKeepsTheSandboxExposureAtMostTwo) {
    VANTREL_REQUIRE_TOOL("/usr/bin/systemd-analyze", "systemd");
    TempDir work;
    const std::string prefix = work.path() + "/prefix";
    const ToolRun install =
        runTool(work.path(), "/usr/bin/env", {"cmake", "--install", kBuild, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.outText << install.errText;
    const std::string unit = prefix + "/lib/systemd/system/vantrel-modbusd.service";

    const ToolRun verify = runTool(work.path(), "/usr/bin/systemd-analyze", {"verify", unit});
    EXPECT_EQ(verify.status, 0) << verify.outText << verify.errText;
    // systemd-analyze can warn about a unit, for example about a key it does not know, and still
    // exit with 0, so silence is required as well.
    EXPECT_EQ(verify.errText, "");

    const ToolRun security =
        runTool(work.path(), "/usr/bin/systemd-analyze", {"security", "--offline=yes", unit});
    // Both streams are searched, so it does not matter which one carries the figure. The exit
    // status is not looked at: a run that failed shows as a missing figure.
    const auto figure = exposure(security.outText + security.errText);
    ASSERT_TRUE(figure.has_value()) << security.outText << security.errText;
    EXPECT_LE(*figure, 2.0) << security.outText;

    const auto lines = splitLines(readText(unit));
    // The figure sums up many settings, so a unit could lose one of these and stay under the
    // limit. Exactly one is asked for because a second User= line would override the first.
    for (const char* line : {"User=vantrel-modbusd", "SupplementaryGroups=dialout",
                             "ProtectSystem=strict", "DevicePolicy=closed", "IPAddressDeny=any"}) {
        EXPECT_EQ(countLine(lines, line), 1u) << line;
    }
}

// Makes the group `name` exist in the private /etc, or not, whatever the machine has: minimal
// systems ship no dialout.
void setGroup(const std::string& name, bool present) {
    // Acts only when the wanted state differs from the present one: groupadd fails for a group
    // that exists and groupdel for one that does not.
    if ((::getgrnam(name.c_str()) != nullptr) == present) {
        return;
    }
    const ToolRun run = present ? runTool("/", "/usr/sbin/groupadd", {"--system", name})
                                : runTool("/", "/usr/sbin/groupdel", {name});
    // The status is empty when the tool was killed at its deadline. An empty optional is unequal
    // to 0, so that case throws too.
    if (run.status != 0) {
        throw std::runtime_error("group " + name + ": " + run.errText);
    }
}

// A test that needs root inside its own namespaces: it changes the user database and
// switches to another user. It runs against a private copy of /etc, so that adduser changes
// the copy and never the machine's user database, once with the group dialout and once
// without.
class SystemUser : public testing::TestWithParam<bool> {
  protected:
    // The order matters: the requirements are checked before anything is mounted, and /etc is
    // covered before setGroup, which would otherwise add or delete the group on the machine
    // itself.
    void SetUp() override {
        VANTREL_REQUIRE_ISOLATION();
        VANTREL_REQUIRE_ROOT("to make a system user and switch to it");
        VANTREL_REQUIRE_TOOL("/usr/sbin/adduser", "adduser");
        coverWithPrivateCopy("/etc");
        covered_ = true;
        setGroup("dialout", GetParam());
    }

    // The next test of the same process starts from the machine's /etc again.
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped or threw. The flag is set only after
        // the copy is in place, so without it this would try to unmount an /etc that was not
        // covered.
        if (covered_) {
            EXPECT_EQ(::umount2("/etc", MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    ToolRun script(const std::string& name, std::vector<std::string> args) {
        // The script's path goes in front of its arguments, so script("postinst", {"configure"})
        // runs /bin/sh with the path of postinst and then configure. The script needs no execute
        // permission this way.
        args.insert(args.begin(), kPackaging + "/" + name);
        return runTool(holder_.path(), "/bin/sh", std::move(args));
    }

    TempDir holder_;
    bool covered_ = false;
};

INSTANTIATE_TEST_SUITE_P(MachineGroups, SystemUser, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& machine) {
                             return machine.param ? "WithDialout" : "WithoutDialout";
                         });

// Holds copies of the passwd fields, because getpwnam returns storage that its next call may
// overwrite. This lets the upgrade test compare an early account with later ones.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

std::optional<Account> account() {
    const passwd* entry = ::getpwnam(kUser);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Account{entry->pw_uid, entry->pw_gid, entry->pw_dir, entry->pw_shell};
}

// Looks only at the group's member list, which ends with a null pointer; a user who had dialout as
// primary group alone would not be found. Without the group the loop starts at null and the answer
// is false.
bool inDialout() {
    const group* dialout = ::getgrnam("dialout");
    for (char** member = dialout == nullptr ? nullptr : dialout->gr_mem; member && *member;
         ++member) {
        if (std::string(*member) == kUser) {
            return true;
        }
    }
    return false;
}

// Plays the maintainer script calls of a package's life in order on one account. In the run
// without dialout, the membership check passes only if postinst made the group too.
TEST_P(SystemUser, InstallMakesTheUserUpgradeAndRemoveKeepIt) {
    ASSERT_FALSE(account().has_value()) << "the machine already has the user";
    const ToolRun install = script("postinst", {"configure"});
    ASSERT_EQ(install.status, 0) << install.outText << install.errText;
    const auto made = account();
    ASSERT_TRUE(made.has_value());
    EXPECT_LT(made->uid, 1000u);
    EXPECT_EQ(made->home, "/var/lib/vantrel-modbusd");
    EXPECT_EQ(made->shell, "/usr/sbin/nologin");
    EXPECT_FALSE(fs::exists("/var/lib/vantrel-modbusd")) << "a home of its own was made";
    EXPECT_TRUE(inDialout());

    // The second argument of configure is the version installed before, which marks an upgrade.
    // The steps share one /etc, so each starts from what the previous one left, and the unchanged
    // uid keeps existing files with their owner.
    for (const auto& step : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"postinst", {"configure", "0.1.0"}},
             {"postrm", {"upgrade", "0.1.0"}},
             {"postrm", {"remove"}},
             {"postrm", {"purge"}}}) {
        const ToolRun run = script(step.first, step.second);
        EXPECT_EQ(run.status, 0) << step.first << " " << step.second[0] << run.errText;
        const auto kept = account();
        ASSERT_TRUE(kept.has_value()) << step.first << " " << step.second[0];
        EXPECT_EQ(kept->uid, made->uid);
    }
}

// The identifier is the one readValue asks for, and dataPointList names the file
// datapoints.d/meter.yaml that the service test writes. Change them together.
const char* const kDefinitions = R"(DeviceList:
  - identifier: "VM-1"
    manufacturer: "Test"
    model: "Meter"
    dataPointList: "meter"
)";

// With a gain of 1 the simulator's register value 42 comes back as 42.0.
const char* const kList = R"(DataPoints:
  - start: 0
    end: 1
    fields:
      - type: uint16
        gain: 1
        mapping: {names: [value]}
)";

// Returns the whole reply, so the caller can tell a value from a null result. The slave id 1
// matches the simulated devices, and block 0 is the only block of kList.
Json::Value readValue(const std::string& port) {
    Json::Value params;
    params["connectionParams"] =
        "modbusrtu://identifier=VM-1;port=" + port + ";baud=9600;parity=N;data=8;stop=1;slaveid=1";
    params["block"] = 0;
    return rpcCall("getCurrentData", params);
}

// Returns the whole line, key and tabs included, or an empty text when the key is missing. The
// colon in the comparison keeps a key from matching a longer one that starts alike.
std::string statusLine(pid_t pid, const std::string& key) {
    for (const auto& line : splitLines(readText("/proc/" + std::to_string(pid) + "/status"))) {
        if (line.rfind(key + ":", 0) == 0) {
            return line;
        }
    }
    return "";
}

// Gives the pty behind `port` the owner root and the group dialout with `mode`.
void shareLine(const std::string& port, const group& dialout, fs::perms mode) {
    const std::string device = fs::canonical(port).string();
    ASSERT_EQ(::chown(device.c_str(), 0, dialout.gr_gid), 0) << std::strerror(errno);
    fs::permissions(device, mode);
}

// Two lines differ only in the group's permission bits: one can be read through dialout and the
// other cannot. Together they show that the group membership is what gives the service its access.
TEST_P(SystemUser, TheServiceRunsAsItsUserAndReachesADialoutLine) {
    ASSERT_EQ(script("postinst", {"configure"}).status, 0);
    const auto user = account();
    ASSERT_TRUE(user.has_value());
    // This points into storage of the C library that another group lookup in this process may
    // overwrite, and it is used down to the check of the Groups line.
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);

    // The two buses hold different values, 42 and 43, so an answer from the wrong line would be
    // noticed.
    SimulatedBus open("devices:\n  - slave: 1\n    registers:\n      0: [42]\n");
    SimulatedBus closed("devices:\n  - slave: 1\n    registers:\n      0: [43]\n");
    shareLine(open.port(), *dialout,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::group_write);
    shareLine(closed.port(), *dialout, fs::perms::owner_read | fs::perms::owner_write);

    // The working folder plays the state directory: the user's own, like StateDirectory=.
    TempDir state;
    state.write("devices.d/meters.yaml", kDefinitions);
    state.write("datapoints.d/meter.yaml", kList);
    for (const auto& entry : fs::recursive_directory_iterator(state.path())) {
        ASSERT_EQ(::chown(entry.path().c_str(), user->uid, user->gid), 0);
    }
    // The recursive iterator gives only what lies inside the folder, so the folder itself needs
    // its own chown.
    ASSERT_EQ(::chown(state.path().c_str(), user->uid, user->gid), 0);

    // --init-groups loads the supplementary groups from the group database, here the private /etc.
    // That is how dialout reaches the process.
    const std::vector<std::string> asUser = {"--reuid=" + std::string(kUser),
                                             "--regid=" + std::string(kUser), "--init-groups"};
    std::vector<std::string> serve = asUser;
    serve.push_back(VANTREL_SERVICE_BINARY);
    // setpriv replaces itself with the service, so service.pid() is the daemon's own process and
    // its /proc status can be read below.
    ServiceProcess service(state.path(), serve, "/usr/bin/setpriv");
    ASSERT_TRUE(service.waitForStart()) << service.stdoutText() << service.stderrText();
    // The device itself: the simulator's link to it lies in a folder of root's.
    EXPECT_EQ(readValue(fs::canonical(open.port()))["result"][0]["value"].asDouble(), 42.0);
    // A null result alone could have many causes; the log line checked next ties it to the
    // permission.
    EXPECT_TRUE(readValue(fs::canonical(closed.port()))["result"].isNull());
    EXPECT_EQ(countLine(service.stdoutLines(), "Connection failed: Permission denied"), 1u)
        << service.stdoutText();

    const std::string uid = std::to_string(user->uid);
    // The four numbers are the real, effective, saved and filesystem uid. All have to be the
    // user's, so no trace of root is left to switch back to.
    EXPECT_EQ(statusLine(service.pid(), "Uid"),
              "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_NE(statusLine(service.pid(), "Groups").find(std::to_string(dialout->gr_gid)),
              std::string::npos);

    // With the same credentials, files can be made in the working folder and nowhere else.
    for (const auto& target : {state.path() + "/probe", std::string("/etc/vantrel/probe"),
                               std::string("/var/lib/probe"), std::string("/usr/probe")}) {
        // A fresh copy for each target, so that the touch arguments of one round do not pile up in
        // the next.
        std::vector<std::string> touch = asUser;
        touch.insert(touch.end(), {"/usr/bin/touch", target});
        const ToolRun run = runTool(state.path(), "/usr/bin/setpriv", touch);
        EXPECT_EQ(run.status == 0, target == state.path() + "/probe") << target << run.errText;
    }
}

}  // namespace
}  // namespace vantrel::test
