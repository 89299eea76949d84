/*
 * Writes definition files and datapoint lists into a temporary folder, loads a catalogue from them
 * and checks the records, the console lines and the error text that come out. The fixture's tests
 * cover loadings with their order of folders, choice of files and lists, and a few failures; the
 * parameterised suite at the end covers loadings that must stop, one prepared folder tree per
 * case. Files have to be written before the load call, which reads them at once and turns a thrown
 * error into text, leaving the catalogue null.
 */
#include "catalogue/CatalogueLoad.h"
#include "common/ConsoleText.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vantrel::test {
namespace {

// The marker is an extra key that tells apart lists of the same name in different places, when a
// test reads the chosen file back.
std::string listYaml(const std::string& marker) {
    return "DataPoints:\n  - start: 0\n    end: 1\n    marker: " + marker + "\n";
}

// The default list name "l" is the one that most callers create with writeList("l"); a definition
// naming a list that is not there stops the loading.
std::string oneDefinition(const std::string& identifier, const std::string& list = "l") {
    return deviceListYaml({{identifier, "Alpha", "B2", list}});
}

// Two definition folders, a datapoint list place, and the paths the service is given.
class CatalogueLoading : public testing::Test {
  protected:
    std::string dir(const std::string& name) const { return root.path() + "/" + name; }
    // The trailing slash belongs to the place: the path of a list is the place directly followed
    // by the file name, as in "p1/" + "both.yaml".
    std::string place() const { return root.path() + "/points/"; }
    std::vector<std::string> places() const { return {place()}; }
    void writeList(const std::string& name, const std::string& marker = "here") {
        root.write("points/" + name + ".yaml", listYaml(marker));
    }
    CatalogueLoad load(const std::vector<std::string>& dirs) {
        return loadCatalogue(dirs, places());
    }
    // Adds the surrounding quotes but escapes nothing, so a path with a quote or a backslash must
    // be passed already escaped.
    std::string loading(const std::string& path) const {
        return text::kLoadingFilename + std::string("\"") + path + "\"";
    }

    // gtest builds a new fixture object for each test, so every test writes into a TempDir of its
    // own.
    TempDir root;
};

TEST_F(CatalogueLoading, WalksEveryFolderInOrderAndSkipsMissingOnesSilently) {
    writeList("la");
    writeList("lc");
    root.write("a/one.yaml", oneDefinition("A", "la"));
    root.write("c/one.yaml", oneDefinition("C", "lc"));
    // Folder "b" is never written. The call needs "this->" because the new variable hides the
    // method of the same name from its own initializer on.
    const auto load = this->load({dir("a"), dir("b"), dir("c")});
    ASSERT_TRUE(load.catalogue) << load.error;
    // The exact sequence matters: a folder's line, then its file, then the list that file names,
    // all before the next folder is opened. Nothing stands for "b".
    EXPECT_LINES(load.out,
                 {text::kPathFound + dir("a"), loading(dir("a") + "/one.yaml"),
                  text::kLoadedFilename + std::string("la.yaml"), text::kPathFound + dir("c"),
                  loading(dir("c") + "/one.yaml"), text::kLoadedFilename + std::string("lc.yaml")});
    const auto& all = load.catalogue->definitions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].identifier, "A");
    EXPECT_EQ(all[1].identifier, "C");
    EXPECT_TRUE(load.err.empty());
}

// A file is read entry by entry, yet a syntax error anywhere in it stops the loading before
// any of its entries counts, as if the file were read whole first: no list of it is loaded,
// and an entry that would stop the loading earlier in the file gives way to it.
TEST_F(CatalogueLoading, ASyntaxErrorLaterInTheFileComesBeforeAnythingOfIt) {
    writeList("l");
    const std::string syntax = "  - {identifier: B, dataPointList: l\n";  // never closed
    // Ahead of the broken entry stand, in turn, a good entry, one without a list name and one
    // naming a list that does not exist. The last two would stop the loading with errors of their
    // own if the syntax error did not come first.
    const std::vector<std::string> files{
        "DeviceList:\n  - {identifier: A, dataPointList: l}\n" + syntax,
        "DeviceList:\n  - {identifier: A, dataPointList: l}\n  - {identifier: C}\n" + syntax,
        "DeviceList:\n  - {identifier: A, dataPointList: gone}\n" + syntax,
    };
    for (const auto& text : files) {
        root.write("d/f.yaml", text);
        const auto load = this->load({dir("d")});
        EXPECT_FALSE(load.catalogue) << text;
        EXPECT_NE(load.error.find("end of map flow not found"), std::string::npos) << load.error;
        EXPECT_LINES(load.out, {text::kPathFound + dir("d"), loading(dir("d") + "/f.yaml")});
    }
    // Without it, the entry's own error comes after the lines of the entries before it.
    root.write("d/f.yaml",
               "DeviceList:\n  - {identifier: A, dataPointList: l}\n  - {identifier: C}\n");
    const auto load = this->load({dir("d")});
    // Entries count from 0: A is entry 0 and C is entry 1. A's list has been loaded by then, hence
    // the third line expected below.
    EXPECT_NE(load.error.find("entry 1 of \"DeviceList\" has no text"), std::string::npos)
        << load.error;
    EXPECT_LINES(load.out, {text::kPathFound + dir("d"), loading(dir("d") + "/f.yaml"),
                            text::kLoadedFilename + std::string("l.yaml")});
}

// The file system's own error, when an existence test fails for another reason than absence,
// stops the loading as it is, not as an error of the definition file that named the list.
TEST_F(CatalogueLoading, AListThatCannotBeLookedForStopsWithTheFileSystemsError) {
    writeList("l");  // the place exists: only the name is too long to look for
    // With ".yaml" the name is 305 bytes long, above the 255 that common Linux file systems allow,
    // so the lookup fails instead of answering that the file is absent.
    root.write("d/f.yaml", deviceListYaml({{"A", "x", "y", std::string(300, 'n')}}));
    const auto load = this->load({dir("d")});
    EXPECT_FALSE(load.catalogue);
    // The text has to begin with the library's own prefix, which rules out a wrapper that puts the
    // definition file's name in front.
    EXPECT_EQ(load.error.rfind("filesystem error: ", 0), 0u) << load.error;
    EXPECT_NE(load.error.find("File name too long"), std::string::npos) << load.error;
}

// A missing folder is no failure even when no other is left: the catalogue exists and is empty. A
// path that exists but is a plain file does stop the loading, as the DefinitionsFolderIsAFile case
// shows.
TEST_F(CatalogueLoading, NoFolderAtAllGivesAnEmptyCatalogueAndNoLine) {
    const auto load = this->load({dir("x"), dir("y")});
    ASSERT_TRUE(load.catalogue) << load.error;
    EXPECT_LINES(load.out, {});
    EXPECT_EQ(load.catalogue->definitions().size(), 0u);
    EXPECT_TRUE(load.catalogue->getSupportedModels().empty());
}

TEST_F(CatalogueLoading, TakesOnlyNamesEndingInDotYaml) {
    writeList("l");
    struct Case {
        std::string name;
        bool taken;
    };
    // The ending is compared with its case and its dot: ".yaml" alone is enough, while "m.YAML"
    // and "myaml" are not. Two of the nine names are taken.
    const std::vector<Case> cases{{"m.yaml", true},   {".yaml", true},       {"m.YAML", false},
                                  {"m.yml", false},   {"x.yaml.bak", false}, {"yaml", false},
                                  {"m.yaml~", false}, {"m.Yaml", false},     {"myaml", false}};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // A skipped file would stop the loading if it were read.
        root.write("d/" + c.name, c.taken ? oneDefinition(c.name) : "DeviceList: [unclosed\n");
        if (c.taken) {
            expected.push_back(loading(dir("d") + "/" + c.name));
        }
    }
    // One level only: nothing below a subfolder is read.
    root.write("d/sub/inner.yaml", "DeviceList: [unclosed\n");
    const auto load = this->load({dir("d")});
    ASSERT_TRUE(load.catalogue) << load.error;
    auto taken = linesStartingWith(load.out, text::kLoadingFilename);
    // Both sides are sorted because the order in which a directory lists its files is not fixed,
    // and this test is only about which ones are read.
    std::sort(taken.begin(), taken.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected);
    // Each taken file holds a single definition, so the count of definitions equals the count of
    // files, here 2.
    EXPECT_EQ(load.catalogue->definitions().size(), expected.size());
}

TEST_F(CatalogueLoading, QuotesThePathWithDoubleQuoteAndBackslashEscaped) {
    writeList("l");
    const std::string folder = dir("we\"ird\\name");
    root.write("we\"ird\\name/a\"b.yaml", oneDefinition("M1"));
    const auto load = this->load({folder});
    ASSERT_TRUE(load.catalogue) << load.error;
    // Only the loading line is escaped: each quote gains a backslash and each backslash is
    // doubled, so we"ird\name is printed as we\"ird\\name. The folder's own line shows the path as
    // given.
    const std::string escaped = root.path() + "/we\\\"ird\\\\name/a\\\"b.yaml";
    EXPECT_LINES(load.out, {text::kPathFound + folder, loading(escaped),
                            text::kLoadedFilename + std::string("l.yaml")});
}

TEST_F(CatalogueLoading, KeepsDuplicateIdentifiersAndTheEarlierFolderWins) {
    writeList("l");
    root.write("first/f.yaml", deviceListYaml({{"M1", "Alpha", "First", "l"}}));
    root.write("second/f.yaml",
               deviceListYaml({{"M1", "Beta", "Second", "l"}, {"M2", "Gamma", "Other", "l"}}));
    const auto load = this->load({dir("first"), dir("second")});
    ASSERT_TRUE(load.catalogue) << load.error;
    // The shadowed M1 stays in the records, which makes three. Lookup by identifier returns the
    // one from the folder given first.
    EXPECT_EQ(load.catalogue->definitions().size(), 3u);
    const catalogue::DefinitionRecord* found = load.catalogue->findDefinition("M1");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->scan.model, "First");
    // Three definitions give two entries: "Beta, Second" does not replace the text of the earlier
    // M1.
    const std::map<std::string, std::string> expected{{"M1", "Alpha, First"},
                                                      {"M2", "Gamma, Other"}};
    EXPECT_EQ(load.catalogue->getSupportedModels(), expected);
}

TEST_F(CatalogueLoading, TakesADatapointListFromTheFirstPlaceThatHasIt) {
    root.write("p1/both.yaml", listYaml("first"));
    root.write("p2/both.yaml", listYaml("second"));
    root.write("p2/later.yaml", listYaml("second"));
    root.write("d/f.yaml", deviceListYaml({{"A", "x", "y", "both"}, {"B", "x", "y", "later"}}));
    // The order of the places is the search order. "both" exists in each of them and comes from
    // p1; "later" is missing in p1 and is found in p2.
    const auto load = loadCatalogue({dir("d")}, {dir("p1/"), dir("p2/")});
    ASSERT_TRUE(load.catalogue) << load.error;
    // The catalogue keeps no document: the markers are read from the files the lists came from.
    const YAML::Node both = YAML::LoadFile(load.catalogue->dataPointListFile("both"));
    const YAML::Node later = YAML::LoadFile(load.catalogue->dataPointListFile("later"));
    EXPECT_EQ(both["DataPoints"][0]["marker"].Scalar(), "first");
    EXPECT_EQ(later["DataPoints"][0]["marker"].Scalar(), "second");
    EXPECT_EQ(load.catalogue->dataPointListFile("both"), dir("p1/") + "both.yaml");
    // Asking for a list that no definition named gives null and does not throw.
    EXPECT_EQ(load.catalogue->list("absent"), nullptr);
}

TEST_F(CatalogueLoading, WritesTheLoadedLineForEveryDefinitionThatNamesAList) {
    writeList("shared");
    root.write("d/f.yaml", deviceListYaml({{"A", "x", "y", "shared"}, {"B", "x", "y", "shared"}}));
    const auto load = this->load({dir("d")});
    ASSERT_TRUE(load.catalogue) << load.error;
    // Two definitions naming one list give two lines, so the count of these lines follows the
    // definitions, not the files.
    EXPECT_EQ(countLine(load.out, text::kLoadedFilename + std::string("shared.yaml")), 2u);
    EXPECT_NE(load.catalogue->list("shared"), nullptr);
}

TEST_F(CatalogueLoading, FilesThatAddNothingAreNoError) {
    writeList("l");
    // The first five contents yield no definition. The last does, since an entry needs only its
    // list name to be loaded, so one record is expected from six files.
    const std::vector<std::string> contents{
        "",                                     // empty file: null root
        "Other: 1\n",                           // no "DeviceList"
        "DeviceList:\n",                        // null
        "DeviceList: []\n",                     // empty
        "- a\n- b\n",                           // root a sequence
        "DeviceList:\n  - dataPointList: l\n",  // no identifier: loading does not read it
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        root.write("d/f" + std::to_string(i) + ".yaml", contents[i]);
    }
    const auto load = this->load({dir("d")});
    ASSERT_TRUE(load.catalogue) << load.error;
    EXPECT_EQ(load.catalogue->definitions().size(), 1u);
    // Every file is announced, including those that turn out to hold nothing.
    EXPECT_EQ(linesStartingWith(load.out, text::kLoadingFilename).size(), contents.size());
}

struct ErrorCase {
    // Also used as the test's name in gtest, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::function<void(const TempDir&)> prepare;  // fills the folder "d" and the list place
    std::string expectedText;                     // must be part of the error's text
    bool namesTheFile;                            // the text names d/f.yaml
};

// Names the case in test listings instead of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class CatalogueLoadingErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CatalogueLoadingErrors, StopsTheLoadingWithAnErrorThatSaysWhy) {
    const TempDir root;
    GetParam().prepare(root);
    const std::string folder = root.path() + "/d";
    const auto load = loadCatalogue({folder}, {root.path() + "/points/"});
    EXPECT_FALSE(load.catalogue);
    EXPECT_NE(load.error.find(GetParam().expectedText), std::string::npos) << load.error;
    // False means only that the file's name is not asked for; its presence in the text would not
    // fail the case.
    if (GetParam().namesTheFile) {
        EXPECT_NE(load.error.find(folder + "/f.yaml"), std::string::npos) << load.error;
    }
}

// Writes a valid list "l" as well, so that a case built on this fails because of its definition
// file and not because a list is missing.
void definitionFile(const TempDir& root, const std::string& content) {
    root.write("d/f.yaml", content);
    root.write("points/l.yaml", listYaml("ok"));
}

const ErrorCase kErrorCases[] = {
    {"MissingList", [](const TempDir& root) { root.write("d/f.yaml", oneDefinition("M1", "x")); },
     "Unable to find datapoint list: x", false},
    {"BadYamlNamesLineAndColumn",
     [](const TempDir& root) { definitionFile(root, "DeviceList:\n  - {identifier: [M1\n"); },
     "yaml-cpp: error at line 3, column 1", true},
    {"RootIsASingleText", [](const TempDir& root) { definitionFile(root, "just text\n"); },
     "single text", true},
    {"DeviceListIsAMapping",
     [](const TempDir& root) { definitionFile(root, "DeviceList:\n  identifier: M1\n"); },
     "\"DeviceList\" is a mapping", true},
    {"EntryWithoutDataPointList",
     [](const TempDir& root) { definitionFile(root, "DeviceList:\n  - identifier: M1\n"); },
     "has no text \"dataPointList\"", true},
    {"EntryNotAMapping", [](const TempDir& root) { definitionFile(root, "DeviceList:\n  - M1\n"); },
     "is not a mapping", true},
    {"DataPointListNotAText",
     [](const TempDir& root) { definitionFile(root, "DeviceList:\n  - dataPointList: [l]\n"); },
     "has no text \"dataPointList\"", true},
    {"BadYamlInTheList",
     [](const TempDir& root) {
         // The definition is sound and names "l" by default, so the loading gets as far as the
         // broken list.
         root.write("d/f.yaml", oneDefinition("M1"));
         root.write("points/l.yaml", "DataPoints: [unclosed\n");
     },
     "points/l.yaml", false},
    {"ListIsAFolder",
     [](const TempDir& root) {
         // Something named l.yaml exists here but cannot be read as a file; the error must still
         // say which path it was.
         root.write("d/f.yaml", oneDefinition("M1"));
         root.mkdir("points/l.yaml");
     },
     "points/l.yaml", false},
    {"DefinitionsFolderIsAFile", [](const TempDir& root) { root.write("d", "not a folder"); },
     "Not a directory", false},
    {"FolderNamedDotYaml", [](const TempDir& root) { root.mkdir("d/f.yaml"); }, "Is a directory",
     true},
};

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueLoadingErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& item) {
                             return std::string(item.param.name);
                         });

}  // namespace
}  // namespace vantrel::test
