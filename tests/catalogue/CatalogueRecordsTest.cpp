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
    std::string listName;
    std::string error;
    std::vector<std::string> err;
};

RequestOutcome requestList(const DeviceService& service, const std::string& identifier) {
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
    for (const char* list : {"l1", "l2", "null"}) {
        root.write(std::string("points/") + list + ".yaml", "DataPoints: []\n");
    }
    const auto load = loadCatalogue({root.path() + "/d"}, {root.path() + "/points/"});
    ASSERT_TRUE(load.service) << load.error;
    const RequestCase& c = GetParam();
    const RequestOutcome outcome = requestList(*load.service, c.identifier);
    EXPECT_EQ(outcome.listName, c.listName);
    EXPECT_EQ(outcome.error, c.error);
    if (*c.error == '\0') {
        EXPECT_TRUE(outcome.err.empty());
    } else {
        EXPECT_LINES(outcome.err,
                     {std::string("Unable to find device with identifier: ") + c.identifier});
    }
}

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
    ASSERT_TRUE(load.service) << load.error;
    for (int query = 0; query < 3; ++query) {
        const auto models = queryModels(*load.service);
        EXPECT_EQ(models.models, (std::map<std::string, std::string>{{"A", "Ma, A1"}}));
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
    std::vector<std::string> dirs() const { return {root.path() + "/a", root.path() + "/b"}; }
    std::vector<std::string> places() const { return {root.path() + "/points/"}; }

    TempDir root;
};

// The shadowing finding names both places; nothing else depends on the sample's other keys.
std::vector<std::string> shadowingFindings(const DeviceService& service) {
    std::vector<std::string> found;
    for (const auto& finding : catalogue::checkCatalogue(service)) {
        const std::string text = catalogue::formatFinding(finding);
        if (text.find("already defined") != std::string::npos) {
            found.push_back(text);
        }
    }
    return found;
}

TEST_F(CatalogueMarks, DefinitionsParsedAgainKeepTheirLines) {
    const auto load = loadCatalogue(dirs(), places());
    ASSERT_TRUE(load.service) << load.error;
    const YAML::Node all = load.service->definitions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].Mark().line, 1);
    EXPECT_EQ(all[1].Mark().line, 2);
    EXPECT_EQ(all[2].Mark().line, 4);
    EXPECT_EQ(all[2]["identifier"].Mark().column, 17);
    EXPECT_EQ(load.service->findDefinition("B").Mark().line, 2);
    EXPECT_EQ(load.service->findDefinition("A")["model"].Scalar(), "X");
    EXPECT_EQ(shadowingFindings(*load.service),
              (std::vector<std::string>{
                  root.path() + "/b/two.yaml:5:18: warning: definition 2 (identifier \"A\"): " +
                  "identifier \"A\" is already defined at " + root.path() +
                  "/a/one.yaml:2:18; getCurrentData and setExportLimit use that definition"}));
}

// The start-up check runs on the loading's own nodes: it must find what a later check finds.
TEST_F(CatalogueMarks, TheCheckWhileLoadingFindsWhatALaterCheckFinds) {
    std::vector<std::string> whileLoading;
    std::string dumpedWhileLoading;
    testing::internal::CaptureStdout();
    const DeviceService service(dirs(), places(), [&](const DeviceService& loaded) {
        whileLoading = shadowingFindings(loaded);
        dumpedWhileLoading = YAML::Dump(loaded.definitions());
    });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(whileLoading.size(), 1u);
    EXPECT_EQ(shadowingFindings(service), whileLoading);
    EXPECT_EQ(YAML::Dump(service.definitions()), dumpedWhileLoading);
}

// The catalogue is what was loaded: a file changed or removed afterwards changes nothing.
TEST_F(CatalogueMarks, AFileChangedAfterTheLoadingChangesNothing) {
    const auto load = loadCatalogue(dirs(), places());
    ASSERT_TRUE(load.service) << load.error;
    const std::string before = YAML::Dump(load.service->definitions());
    root.write("a/one.yaml", "DeviceList: []\n");
    std::filesystem::remove(root.path() + "/b/two.yaml");
    EXPECT_EQ(YAML::Dump(load.service->definitions()), before);
    EXPECT_EQ(load.service->findDefinition("A")["model"].Scalar(), "X");
}

}  // namespace
}  // namespace vantrel::test
