/*
 * Checks what a loaded catalogue answers afterwards: which definition a request gets, what the
 * models query reports, and where the check made during loading places its findings. The first
 * part runs a table of identifiers against one definition file through requestList, which folds
 * result, error and console lines into one value. The last part uses two files that define the
 * same identifier, and compares the findings gathered through the observer with those of the
 * separate folder check.
 */
#include "catalogue/CatalogueCheck.h"
#include "catalogue/CatalogueLoad.h"
#include "common/RequestErrors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::test {
namespace {

// A request's view of the first definition of an identifier: its list name, or the error it
// raises with what it wrote on standard error.
struct RequestOutcome {
    // Stays empty when the request throws, since the assignment is then never reached.
    std::string listName;
    std::string error;
    std::vector<std::string> err;
};

// The prefix records which exception type was caught, so one string comparison checks both type
// and text. Other exception types are not caught and fail the test.
RequestOutcome requestList(const catalogue::Catalogue& service, const std::string& identifier) {
    RequestOutcome outcome;
    testing::internal::CaptureStderr();
    try {
        outcome.listName = service.requireDataPointList(identifier).name;
    } catch (const InvalidParams& e) {
        outcome.error = std::string("InvalidParams: ") + e.what();
    } catch (const CatalogueError& e) {
        outcome.error = std::string("CatalogueError: ") + e.what();
    }
    outcome.err = splitLines(testing::internal::GetCapturedStderr());
    return outcome;
}

// Loading accepts all nine entries, because identifiers that are lists, mappings or null are no
// error there; such entries just cannot be found by a request. The entry [B] comes before the
// plain B for this reason: a request for "B" has to pass over it and get l2.
constexpr const char* kDefinitions = R"(DeviceList:
  - {identifier: A, manufacturer: M, model: X, dataPointList: l1}
  - {identifier: A, manufacturer: M, model: Y, dataPointList: l2}
  - {identifier: [B], manufacturer: M, model: X, dataPointList: l1}
  - {identifier: B, manufacturer: M, model: Y, dataPointList: l2}
  - {identifier: {x: C}, manufacturer: M, model: X, dataPointList: l1}
  - {identifier: 0x10, manufacturer: M, model: X, dataPointList: l1}
  - {identifier: ~, manufacturer: M, model: X, dataPointList: l1}
  - {identifier: N, manufacturer: M, model: X, dataPointList: ~}
  - {identifier: "", manufacturer: M, model: X, dataPointList: l2}
)";

struct RequestCase {
    const char* name;
    const char* identifier;
    const char* listName;  // empty when the request fails
    // Empty when the request succeeds; otherwise the full text with the type prefix that
    // requestList adds.
    const char* error;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class CatalogueRequests : public testing::TestWithParam<RequestCase> {};

// Requests read what the loading worked out: the first definition whose identifier is that
// text byte for byte, and its list name as the catalogue reader gives it.
TEST_P(CatalogueRequests, SeeTheFirstDefinitionOfTheIdentifier) {
    const TempDir root;
    root.write("d/f.yaml", kDefinitions);
    // "null" is needed for entry N: its list name is written as ~, which is read as the text
    // "null". Without points/null.yaml the loading would stop before any request is made.
    for (const char* list : {"l1", "l2", "null"}) {
        root.write(std::string("points/") + list + ".yaml", "DataPoints: []\n");
    }
    const auto load = loadCatalogue({root.path() + "/d"}, {root.path() + "/points/"});
    ASSERT_TRUE(load.catalogue) << load.error;
    const RequestCase& c = GetParam();
    const RequestOutcome outcome = requestList(*load.catalogue, c.identifier);
    EXPECT_EQ(outcome.listName, c.listName);
    EXPECT_EQ(outcome.error, c.error);
    // A request that succeeds must write nothing; one that fails must write exactly one line, with
    // the identifier as it was asked for.
    if (*c.error == '\0') {
        EXPECT_TRUE(outcome.err.empty());
    } else {
        EXPECT_LINES(outcome.err,
                     {std::string("Unable to find device with identifier: ") + c.identifier});
    }
}

// Identifiers are compared as texts: 0x10 and 16 are the same number, yet only "0x10" finds the
// entry. Likewise "~" does not find the null identifier, while the empty text finds the entry
// whose identifier is written as "".
const RequestCase kRequests[] = {
    {"FirstOfTwoWins", "A", "l1", ""},
    {"ListIdentifierNeverMatches", "B", "l2", ""},
    {"WrittenNumberAsWritten", "0x10", "l1", ""},
    {"NumberNotByValue", "16", "", "InvalidParams: no device definition has the identifier \"16\""},
    {"MappingIdentifierNeverMatches", "C", "",
     "InvalidParams: no device definition has the identifier \"C\""},
    {"NullIdentifierNeverMatches", "~", "",
     "InvalidParams: no device definition has the identifier \"~\""},
    {"NullListName", "N", "null", ""},
    {"EmptyIdentifier", "", "l2", ""},
    {"CaseMatters", "a", "", "InvalidParams: no device definition has the identifier \"a\""},
};

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueRequests, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<RequestCase>& item) {
                             return std::string(item.param.name);
                         });

TEST(CatalogueRecords, EveryModelsQueryWritesItsLinesAgain) {
    const TempDir root;
    root.write("d/f.yaml", R"(DeviceList:
  - {identifier: A, manufacturer: Ma, model: A1, dataPointList: l}
  - {identifier: B, manufacturer: Mb, model: [x], dataPointList: l}
)");
    root.write("points/l.yaml", "DataPoints: []\n");
    const auto load = loadCatalogue({root.path() + "/d"}, {root.path() + "/points/"});
    ASSERT_TRUE(load.catalogue) << load.error;
    // Repeating the query shows that its lines are neither written only the first time nor piled
    // up; queryModels captures each round separately.
    for (int query = 0; query < 3; ++query) {
        const auto models = queryModels(*load.catalogue);
        EXPECT_EQ(models.models, (std::map<std::string, std::string>{{"A", "Ma, A1"}}));
        // Definitions count from 0, so B, the second entry, is definition 1. Its model is a list,
        // so it is missing from the map and named here instead.
        EXPECT_LINES(models.err, {"Supported models: definition 1 (identifier \"B\") left out: "
                                  "\"identifier\", \"manufacturer\" and \"model\" must be texts"});
    }
}

// Two files: the second's comment and blank line move its definitions down.
class CatalogueMarks : public testing::Test {
  protected:
    void SetUp() override {
        root.write("a/one.yaml", R"(DeviceList:
  - {identifier: A, manufacturer: M, model: X, dataPointList: l}
)");
        root.write("b/two.yaml", R"(# shadows A
DeviceList:
  - {identifier: B, manufacturer: M, model: X, dataPointList: l}

  - {identifier: A, manufacturer: M, model: Y, dataPointList: l}
)");
        root.write("points/l.yaml", "DataPoints: []\n");
    }
    // Folder "a" comes first, so its A (model X) is the one in force and the A in "b" (model Y) is
    // shadowed.
    std::vector<std::string> dirs() const { return {root.path() + "/a", root.path() + "/b"}; }
    std::vector<std::string> places() const { return {root.path() + "/points/"}; }

    TempDir root;
};

// The shadowing findings among these.
std::vector<std::string> shadowing(const std::vector<catalogue::Finding>& findings) {
    std::vector<std::string> found;
    for (const auto& finding : findings) {
        const std::string text = catalogue::formatFinding(finding);
        if (text.find("already defined") != std::string::npos) {
            found.push_back(text);
        }
    }
    return found;
}

// The catalogue of the fixture with what the check made while it loaded found.
struct CheckedLoad {
    std::unique_ptr<catalogue::Catalogue> catalogue;
    std::vector<catalogue::Finding> findings;
};

// Unlike loadCatalogue, this passes an observer to the constructor and catches nothing, so a
// failed loading fails the test. The findings are copied out once the constructor has returned,
// when the whole loading has been observed.
CheckedLoad loadChecked(const std::vector<std::string>& dirs,
                        const std::vector<std::string>& places) {
    CheckedLoad load;
    catalogue::LoadingCheck check;
    testing::internal::CaptureStdout();
    load.catalogue = std::make_unique<catalogue::Catalogue>(dirs, places, check.observer());
    // Ends the capture and drops the text; the console lines are not the subject here.
    testing::internal::GetCapturedStdout();
    load.findings = check.findings();
    return load;
}

// The shadowing finding names both places, at the lines and columns of the files as loaded.
TEST_F(CatalogueMarks, TheCheckWhileLoadingPointsIntoTheFiles) {
    const CheckedLoad load = loadChecked(dirs(), places());
    ASSERT_EQ(load.catalogue->definitionCount(), 3u);
    EXPECT_EQ(load.catalogue->findDefinition("A")->scan.model, "X");
    EXPECT_EQ(load.catalogue->definitionFile(*load.catalogue->findDefinition("B")),
              root.path() + "/b/two.yaml");
    // Definitions are numbered across files: A is 0, B is 1 and the second A is 2, although it is
    // only the second entry of its own file.
    EXPECT_EQ(shadowing(load.findings),
              (std::vector<std::string>{
                  root.path() + "/b/two.yaml:5:18: warning: definition 2 (identifier \"A\"): " +
                  "identifier \"A\" is already defined at " + root.path() +
                  "/a/one.yaml:2:18; getCurrentData and setExportLimit use that definition"}));
}

// The start-up check runs on the loading's own nodes: it must find what the checker finds.
TEST_F(CatalogueMarks, TheCheckWhileLoadingFindsWhatTheCheckerFinds) {
    const CheckedLoad load = loadChecked(dirs(), places());
    testing::internal::CaptureStdout();
    const catalogue::CheckOutcome checked = catalogue::checkFolders(dirs(), places());
    testing::internal::GetCapturedStdout();
    // Two empty results would also be equal, so this first makes sure that there is a finding to
    // compare.
    ASSERT_EQ(shadowing(load.findings).size(), 1u);
    EXPECT_EQ(shadowing(load.findings), shadowing(checked.findings));
}

// The catalogue is what was loaded: a file changed or removed afterwards changes nothing.
TEST_F(CatalogueMarks, AFileChangedAfterTheLoadingChangesNothing) {
    const auto load = loadCatalogue(dirs(), places());
    ASSERT_TRUE(load.catalogue) << load.error;
    // Reading the files again would now give no definitions at all, so the three still counted
    // below can only come from memory.
    root.write("a/one.yaml", "DeviceList: []\n");
    std::filesystem::remove(root.path() + "/b/two.yaml");
    EXPECT_EQ(load.catalogue->definitionCount(), 3u);
    EXPECT_EQ(load.catalogue->findDefinition("A")->scan.model, "X");
    // Both definitions of A are still listed, in loading order; index 1 belongs to B.
    EXPECT_EQ(load.catalogue->definitionsWith("A"), (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace vantrel::test
