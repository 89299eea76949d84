// What an integrator installs: cmake --install and the Debian package put the service, its
// tools, their manual pages, the completion of vantrel-ctl, the example catalogue, the
// catalogue folders and a systemd unit in their places, and the unit names the installed
// binary.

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

// Installs the finished build into temporary folders and compares what lands there with fixed
// lists and with the files under packaging/. One test runs cmake --install with a prefix of its
// own; two others get a .deb from packDeb and take it apart with dpkg-deb, without installing it
// on the machine. Each external program goes through runTool, whose status and captured output the
// expectations read. The last test needs no build: it formats the manual pages straight from the
// source tree.
const std::string kBuild = VANTREL_BUILD_DIR;
// The expected text of the maintainer scripts, READMEs, manual pages and completion is read from
// packaging/ below this folder at run time, so an edit of one of those files needs no edit here.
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
    "share/doc/vantrel-modbusd/examples/devices.d/sunspec-inverters.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/three-phase-meter.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/inverter-percent-limit.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/inverter-watt-limit.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/din-rail-meter.yaml",
    "share/doc/vantrel-modbusd/examples/datapoints.d/sunspec-inverter.yaml",
    "share/doc/vantrel-modbusd/examples/simulator/demo-line.yaml",
    "bin/vantrel-rtu-sim",
    "share/doc/vantrel-modbusd/copyright",
    "share/doc/vantrel-modbusd/changelog.Debian.gz",
    "share/doc/vantrel-modbusd/rtu-sim.md",
    "share/man/man8/vantrel-modbusd.8.gz",
    "share/man/man1/vantrel-ctl.1.gz",
    "share/man/man1/vantrel-catalogue-check.1.gz",
    "share/man/man1/vantrel-rtu-sim.1.gz",
    "share/bash-completion/completions/vantrel-ctl",
};

// The catalogue folders, each with its README: under /etc in the package, under PREFIX/etc
// for any other prefix.
const std::vector<std::string> kConfiguration = {"etc/vantrel/devices.d/README",
                                                 "etc/vantrel/datapoints.d/README"};

// Kept without ".gz" and with the section folder, since both sides are derived from it:
// "man8/vantrel-modbusd.8" is unpacked as usr/share/man/man8/vantrel-modbusd.8.gz and compared
// with packaging/man/vantrel-modbusd.8.
const std::vector<std::string> kManualPages = {"man8/vantrel-modbusd.8", "man1/vantrel-ctl.1",
                                               "man1/vantrel-catalogue-check.1",
                                               "man1/vantrel-rtu-sim.1"};

// The unit's settings, for a binary installed under `prefix`.
void expectUnit(const std::string& unitText, const std::string& prefix) {
    const auto lines = splitLines(unitText);
    // Only ExecStart depends on the prefix: "/usr" gives ExecStart=/usr/sbin/vantrel-modbusd. The
    // literals are wrapped in std::string because a braced list in a range-for needs one element
    // type. StateDirectory and WorkingDirectory belong together, as systemd makes the state
    // directory of a system service under /var/lib.
    for (const std::string& line :
         {"ExecStart=" + prefix + "/sbin/vantrel-modbusd", std::string("Restart=on-failure"),
          std::string("StateDirectory=vantrel-modbusd"),
          std::string("WorkingDirectory=/var/lib/vantrel-modbusd"),
          std::string("StandardOutput=journal"), std::string("WantedBy=multi-user.target")}) {
        // Exactly one is asked for, not at least one: a second ExecStart, for example, is
        // something systemd takes only from a oneshot service.
        EXPECT_EQ(countLine(lines, line), 1u) << line << "\n" << unitText;
    }
}

TEST(Install, PutsEveryPieceUnderThePrefix) {
    TempDir work;
    const std::string prefix = work.path() + "/prefix";
    // env finds cmake on the PATH. --prefix overrides the prefix the build was configured with, so
    // the real system folders stay untouched; cmake --install copies what is already built and
    // compiles nothing.
    const ToolRun run =
        runTool(work.path(), "/usr/bin/env", {"cmake", "--install", kBuild, "--prefix", prefix});
    ASSERT_EQ(run.status, 0) << run.outText << run.errText;
    for (const auto& file : kInstalled) {
        // A missing path gives false rather than an exception, and EXPECT goes on, so one run
        // names each file that is missing.
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    }
    for (const auto& file : kConfiguration) {
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    }
    const auto perms = fs::status(prefix + "/sbin/vantrel-modbusd").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    // The temporary prefix did not exist when the build was configured, so ExecStart can match
    // only if the unit gets its path during the install step.
    expectUnit(readText(prefix + "/lib/systemd/system/vantrel-modbusd.service"), prefix);
}

// Packs the build into `folder`; the path of the .deb, empty when packing failed.
std::string packDeb(const std::string& folder) {
    // -B sends the package to the caller's own folder, so the .deb found below is the one just
    // made and two tests cannot pick up each other's. Packing gets five minutes of its own.
    const ToolRun pack =
        runTool(folder, "/usr/bin/env",
                {"cpack", "--config", kBuild + "/CPackConfig.cmake", "-B", folder, "-G", "DEB"},
                std::chrono::minutes(5));
    // Not an ASSERT: the fatal macros return without a value, which a function returning a string
    // cannot do. Callers therefore check for the empty path themselves before they go on.
    EXPECT_EQ(pack.status, 0) << pack.outText << pack.errText;
    // Looks at the top level of the folder only and takes the first .deb met; the order of entries
    // is unspecified, so this counts on a single package there.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".deb") {
            return entry.path().string();
        }
    }
    ADD_FAILURE() << "no .deb: " << pack.outText;
    return "";
}

TEST(Install, DebianPackageHoldsTheSameUnderUsrAndNamesTheRuntimeLibraries) {
    VANTREL_REQUIRE_TOOL("/usr/bin/dpkg-deb", "dpkg");
    TempDir work;
    const std::string deb = packDeb(work.path());
    ASSERT_FALSE(deb.empty());

    const ToolRun depends = runTool(work.path(), "/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
    ASSERT_EQ(depends.status, 0) << depends.errText;
    // Looked up as substrings, so version bounds after a name do not matter and "libmicrohttpd12"
    // would also be found in "libmicrohttpd12t64". The numbers belong to the library packages'
    // names, so this list follows the distribution the package is built on.
    for (const char* library :
         {"adduser", "libmodbus5", "libyaml-cpp0.7", "libjsoncpp25", "libjsonrpccpp-common0",
          "libjsonrpccpp-server0", "libjsonrpccpp-client0", "libmicrohttpd12"}) {
        EXPECT_NE(depends.outText.find(library), std::string::npos) << depends.outText;
    }

    const std::string root = work.path() + "/root";
    // -x unpacks the files alone: no maintainer script runs, and the dpkg database is not changed.
    const ToolRun extract = runTool(work.path(), "/usr/bin/dpkg-deb", {"-x", deb, root});
    ASSERT_EQ(extract.status, 0) << extract.errText;
    for (const auto& file : kInstalled) {
        EXPECT_TRUE(fs::is_regular_file(root + "/usr/" + file)) << file;
    }
    // The file is read below the temporary root, but its text has to name /usr, where the binary
    // will be once the package is really installed.
    expectUnit(readText(root + "/usr/lib/systemd/system/vantrel-modbusd.service"), "/usr");

    // The maintainer scripts are the ones that make the service's user.
    const std::string control = work.path() + "/control";
    // -x leaves out the control files; -e fetches them, the maintainer scripts among them.
    ASSERT_EQ(runTool(work.path(), "/usr/bin/dpkg-deb", {"-e", deb, control}).status, 0);
    EXPECT_EQ(readText(control + "/postinst"), readText(kSource + "/packaging/postinst"));
    EXPECT_EQ(readText(control + "/postrm"), readText(kSource + "/packaging/postrm"));
}

// What lintian and Debian policy ask of a package: the configuration files kept on upgrades,
// the copyright, changelog and manual pages in their places, and no lintian error.
TEST(Install, DebianPackageMeetsDebianPolicy) {
    VANTREL_REQUIRE_TOOL("/usr/bin/dpkg-deb", "dpkg");
    VANTREL_REQUIRE_TOOL("/usr/bin/lintian", "lintian");
    TempDir work;
    const std::string deb = packDeb(work.path());
    ASSERT_FALSE(deb.empty());
    const std::string root = work.path() + "/root";
    const std::string control = work.path() + "/control";
    ASSERT_EQ(runTool(work.path(), "/usr/bin/dpkg-deb", {"-x", deb, root}).status, 0);
    ASSERT_EQ(runTool(work.path(), "/usr/bin/dpkg-deb", {"-e", deb, control}).status, 0);

    // Compared as one string, so order and final newline count too. dpkg keeps an administrator's
    // changes to the files named here when the package is upgraded.
    EXPECT_EQ(readText(control + "/conffiles"),
              "/etc/vantrel/devices.d/README\n/etc/vantrel/datapoints.d/README\n");
    for (const auto& file : kConfiguration) {
        // The folder name picks the source: etc/vantrel/devices.d/README has the parent devices.d
        // and is compared with packaging/etc/devices.d.README.
        EXPECT_EQ(readText(root + "/" + file),
                  readText(kSource + "/packaging/etc/" +
                           fs::path(file).parent_path().filename().string() + ".README"))
            << file;
    }
    const std::string doc = root + "/usr/share/doc/vantrel-modbusd/";
    EXPECT_EQ(readText(doc + "copyright"), readText(kSource + "/packaging/copyright"));
    // Compared after decompression, because the compressed bytes also depend on the gzip header
    // and level. -dc writes to standard output and leaves the unpacked file as it is.
    const ToolRun changelog =
        runTool(work.path(), "/bin/gzip", {"-dc", doc + "changelog.Debian.gz"});
    EXPECT_EQ(changelog.outText, readText(kSource + "/packaging/changelog"));
    for (const auto& page : kManualPages) {
        const ToolRun text =
            runTool(work.path(), "/bin/gzip", {"-dc", root + "/usr/share/man/" + page + ".gz"});
        EXPECT_EQ(text.outText,
                  readText(kSource + "/packaging/man/" + fs::path(page).filename().string()))
            << page;
    }
    EXPECT_EQ(readText(root + "/usr/share/bash-completion/completions/vantrel-ctl"),
              readText(kSource + "/packaging/bash-completion/vantrel-ctl"));
    const ToolRun description =
        runTool(work.path(), "/usr/bin/dpkg-deb", {"-f", deb, "Description"});
    // The first line is the synopsis and the following ones the long description, so a package
    // with a bare synopsis fails.
    EXPECT_GE(splitLines(description.outText).size(), 5u) << description.outText;

    const ToolRun lintian =
        runTool(work.path(), "/usr/bin/lintian", {deb}, std::chrono::minutes(5));
    // Error tags begin their line with "E: "; warnings and hints carry other letters and do not
    // fail the test.
    EXPECT_TRUE(linesStartingWith(lintian.out, "E: ").empty()) << lintian.outText;
    EXPECT_EQ(lintian.errText.find("E: "), std::string::npos) << lintian.errText;
}

// groff as man(1) runs it, with every warning on: a page it warns about renders wrongly.
TEST(Install, ManualPagesFormatWithoutWarnings) {
    VANTREL_REQUIRE_TOOL("/usr/bin/groff", "groff");
    for (const auto& page : kManualPages) {
        TempDir work;
        const std::string source = kSource + "/packaging/man/" + fs::path(page).filename().string();
        // -ww turns on every warning, -z drops the formatted output and -man loads the manual page
        // macros, so what is left to see is diagnostics.
        const ToolRun run = runTool(work.path(), "/usr/bin/groff", {"-ww", "-z", "-man", source});
        EXPECT_EQ(run.status, 0) << page;
        // groff can warn and still exit with 0, so the status alone would miss the pages this test
        // is after.
        EXPECT_EQ(run.errText, "") << page;
    }
}

}  // namespace
}  // namespace vantrel::test
