/*
 * Checks which file the default construction picks for a datapoint list when several of the fixed
 * places hold one, and that having none of the folders is no error. Each test empties the isolated
 * folders, fills what it needs and loads with a temporary folder as the working folder. The lists
 * carry a marker naming the place they were written to, so the marker in the chosen file shows
 * which place won.
 */
#include "catalogue/CatalogueLoad.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::test {
namespace {

// Runs the default construction with `workDir` as the working folder.
CatalogueLoad loadDefaultCatalogueIn(const std::string& workDir) {
    const auto previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, and relative default places resolve against
    // it, so it is switched just for the load and then put back.
    std::filesystem::current_path(workDir);
    CatalogueLoad load = loadCatalogue(catalogue::Catalogue::defaultDefinitionDirectories(),
                                       catalogue::Catalogue::defaultDataPointPlaces());
    std::filesystem::current_path(previous);
    return load;
}

std::string marked(const std::string& marker) {
    return "DataPoints: []\nmarker: " + marker + "\n";
}

// Where a list stands in several fixed places, the working folder comes first, then /etc, then
// /usr/share, then /data.
TEST(DefaultFolders, SearchesTheListPlacesInTheirFixedOrder) {
    // Comes first because what follows clears and writes absolute paths such as /etc/vantrel.
    VANTREL_REQUIRE_ISOLATION();
    clearIsolatedFolders();
    const TempDir work;
    // The four lists stand in four, three, two and one of the places, so each step of the order is
    // decided by one list: "system" is missing from the working folder and must come from /etc,
    // "shared" from /usr/share.
    writeIsolated("/usr/share/vantrel/devices.d/f.yaml",
                  deviceListYaml({{"A", "x", "y", "everywhere"},
                                  {"B", "x", "y", "system"},
                                  {"C", "x", "y", "shared"},
                                  {"D", "x", "y", "data"}}));
    work.write("datapoints.d/everywhere.yaml", marked("work"));
    for (const char* name : {"everywhere", "system"}) {
        writeIsolated(std::string("/etc/vantrel/datapoints.d/") + name + ".yaml", marked("etc"));
    }
    for (const char* name : {"everywhere", "system", "shared"}) {
        writeIsolated(std::string("/usr/share/vantrel/datapoints.d/") + name + ".yaml",
                      marked("usr"));
    }
    for (const char* name : {"everywhere", "system", "shared", "data"}) {
        writeIsolated(std::string("/data/etc/vantrel/datapoints.d/") + name + ".yaml",
                      marked("data"));
    }
    const auto load = loadDefaultCatalogueIn(work.path());
    ASSERT_TRUE(load.catalogue) << load.error;
    const std::map<std::string, std::string> expected{
        {"everywhere", "work"}, {"system", "etc"}, {"shared", "usr"}, {"data", "data"}};
    for (const auto& [name, marker] : expected) {
        // The catalogue keeps no document: the marker is read from the file each list came from.
        std::string file = load.catalogue->dataPointListFile(name);
        // A path found through the working folder starts with "./" and no longer resolves here.
        // Dropping the dot turns "./datapoints.d/everywhere.yaml" into the temporary folder's path
        // plus "/datapoints.d/everywhere.yaml".
        if (file.rfind("./", 0) == 0) {
            file = work.path() + file.substr(1);
        }
        EXPECT_EQ(YAML::LoadFile(file)["marker"].Scalar(), marker) << name;
    }
    EXPECT_EQ(load.catalogue->dataPointListFile("system"), "/etc/vantrel/datapoints.d/system.yaml");
}

TEST(DefaultFolders, NoFolderGivesNoLineAndAnEmptyCatalogue) {
    VANTREL_REQUIRE_ISOLATION();
    clearIsolatedFolders();
    const TempDir work;
    const auto load = loadDefaultCatalogueIn(work.path());
    // The load must still hand back a catalogue, one with zero definitions.
    ASSERT_TRUE(load.catalogue) << load.error;
    EXPECT_LINES(load.out, {});
    EXPECT_EQ(load.catalogue->definitions().size(), 0u);
}

}  // namespace
}  // namespace vantrel::test
