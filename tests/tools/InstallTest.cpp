// What an integrator installs: cmake --install and the Debian package put the service, the
// catalogue checker, the example catalogue and a systemd unit in their places, and the unit
// names the installed binary.

#include "support/ConsoleLines.h"
#include "support/RequireTool.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = VANTREL_BUILD_DIR;
const std::string kSource = VANTREL_SOURCE_DIR;

// The files every installation holds, relative to its prefix.
const std::vector<std::string> kInstalled = {
    "sbin/vantrel-modbusd",
    "bin/vantrel-catalogue-check",
    "bin/vantrel-ctl",
    "lib/systemd/system/vantrel-modbusd.service",
    "share/doc/vantrel-modbusd/README.md",
    "share/doc/vantrel-modbusd/catalogue.md",
    "share/doc/vantrel-modbusd/examples/devices.d/energy-meters.yaml",
    "share/doc/vantrel-modbusd/examples/devices.d/pv-inverters.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/three-phase-meter.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/inverter-percent-limit.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/inverter-watt-limit.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/din-rail-meter.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/suns-inverter.yaml",
    "share/doc/vantrel-modbusd/examples/simulator/demo-line.yaml",
};

// The unit's settings, for a binary installed under `prefix`.
void expectUnit(const std::string& unitText, const std::string& prefix) {
    const auto lines = splitLines(unitText);
    for (const std::string& line :
         {"ExecStart=" + prefix + "/sbin/vantrel-modbusd", std::string("Restart=on-failure"),
          std::string("StateDirectory=vantrel-modbusd"),
          std::string("WorkingDirectory=/var/lib/vantrel-modbusd"),
          std::string("StandardOutput=journal"), std::string("WantedBy=multi-user.target")}) {
        EXPECT_EQ(countLine(lines, line), 1u) << line << "\n" << unitText;
    }
}

TEST(Install, PutsEveryPieceUnderThePrefix) {
    TempDir work;
    const std::string prefix = work.path() + "/prefix";
    const ToolRun run =
        runTool(work.path(), "/usr/bin/env", {"cmake", "--install", kBuild, "--prefix", prefix});
    ASSERT_EQ(run.status, 0) << run.outText << run.errText;
    for (const auto& file : kInstalled) {
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    }
    const auto perms = fs::status(prefix + "/sbin/vantrel-modbusd").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    expectUnit(readText(prefix + "/lib/systemd/system/vantrel-modbusd.service"), prefix);
}

TEST(Install, DebianPackageHoldsTheSameUnderUsrAndNamesTheRuntimeLibraries) {
    VANTREL_REQUIRE_TOOL("/usr/bin/dpkg-deb", "dpkg");
    TempDir work;
    const ToolRun pack = runTool(
        work.path(), "/usr/bin/env",
        {"cpack", "--config", kBuild + "/CPackConfig.cmake", "-B", work.path(), "-G", "DEB"},
        std::chrono::minutes(5));
    ASSERT_EQ(pack.status, 0) << pack.outText << pack.errText;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path().string();
        }
    }
    ASSERT_FALSE(deb.empty()) << pack.outText;

    const ToolRun depends = runTool(work.path(), "/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
    ASSERT_EQ(depends.status, 0) << depends.errText;
    for (const char* library :
         {"adduser", "libmodbus5", "libyaml-cpp0.7", "libjsoncpp25", "libjsonrpccpp-common0",
          "libjsonrpccpp-server0", "libjsonrpccpp-client0", "libmicrohttpd12"}) {
        EXPECT_NE(depends.outText.find(library), std::string::npos) << depends.outText;
    }

    const std::string root = work.path() + "/root";
    const ToolRun extract = runTool(work.path(), "/usr/bin/dpkg-deb", {"-x", deb, root});
    ASSERT_EQ(extract.status, 0) << extract.errText;
    for (const auto& file : kInstalled) {
        EXPECT_TRUE(fs::is_regular_file(root + "/usr/" + file)) << file;
    }
    expectUnit(readText(root + "/usr/lib/systemd/system/vantrel-modbusd.service"), "/usr");

    // The maintainer scripts are the ones that make the service's user.
    const std::string control = work.path() + "/control";
    ASSERT_EQ(runTool(work.path(), "/usr/bin/dpkg-deb", {"-e", deb, control}).status, 0);
    EXPECT_EQ(readText(control + "/postinst"), readText(kSource + "/packaging/postinst"));
    EXPECT_EQ(readText(control + "/postrm"), readText(kSource + "/packaging/postrm"));
}

}  // namespace
}  // namespace vantrel::test
