#include "catalogue/CatalogueLoad.h"
#include "common/ConsoleText.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>

namespace vantrel::test {
namespace {

std::string definitionsNaming(const std::string& list, int count) {
    std::vector<DefinitionText> definitions;
    definitions.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        definitions.push_back({"M" + std::to_string(i), "Vantrel", "Meter", list});
    }
    return deviceListYaml(definitions);
}

class CatalogueMemory : public ServiceFixture {
  protected:
    // Starts the service on `count` definitions that all name one list; its resident memory
    // once it serves, with every list loaded and the start-up check done.
    long startedOn(int count) {
        writeDefinitions("meters.yaml", definitionsNaming("shared", count));
        ServiceProcess& process = start();
        EXPECT_EQ(countLine(process.stdoutLines(), "Loaded Filename: shared.yaml"),
                  static_cast<std::size_t>(count));
        return residentKb(process.pid());
    }
};

// A list named by many definitions is held once: the memory follows the files, not the
// definitions. Two hundred more namings of the list would hold a hundred megabytes if each
// kept its own parsed copy; the definitions themselves take a few hundred kilobytes.
TEST_F(CatalogueMemory, ManyDefinitionsNamingOneListHoldItOnce) {
    writeDataPointList("shared", tenBlocksOfTenFieldsYaml());
    const long few = startedOn(10);
    const long many = startedOn(210);
    ASSERT_GT(few, 0);
    ASSERT_GT(many, 0);
    EXPECT_LT(many - few, 24 * 1024) << "10 definitions: " << few << " kB, 210: " << many << " kB";
}

// Heap bytes in use, over every arena. Under a sanitizer, whose allocator glibc does not see,
// this stays put and the test below holds trivially.
long long heapInUse() {
    return static_cast<long long>(mallinfo2().uordblks);
}

// The heap a loaded catalogue of `count` definitions holds, its captured lines left out.
long long heapHeldBy(const TempDir& root, int count) {
    const std::string folder = "defs" + std::to_string(count);
    root.write(folder + "/meters.yaml",
               discoverableDefinitions(count, [](int) { return std::string("shared"); }));
    const long long before = heapInUse();
    CatalogueLoad load = loadCatalogue({root.path() + "/" + folder}, {root.path() + "/points/"});
    std::vector<std::string>().swap(load.out);
    std::vector<std::string>().swap(load.err);
    const long long held = heapInUse() - before;
    EXPECT_TRUE(load.catalogue) << load.error;
    return held;
}

// A definition keeps its text and a few records, not its nodes: well under the 7 kB its
// nodes alone would hold.
TEST(CatalogueHeap, ADefinitionHoldsNoneOfItsNodes) {
    const TempDir root;
    root.write("points/shared.yaml", minimalDataPointListYaml());
    const long long few = heapHeldBy(root, 10);
    const long long many = heapHeldBy(root, 1010);
    EXPECT_LT(many - few, 1000LL * 4096)
        << "10 definitions: " << few << " B, 1010: " << many << " B";
}

}  // namespace
}  // namespace vantrel::test
