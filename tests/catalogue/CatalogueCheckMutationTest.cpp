// The catalogue check runs inside the service's start-up, so no catalogue may make it fail.
// Every value of the example catalogue is replaced in turn by values of every other shape;
// each variant is checked without an exception, and a mapping where none belongs is reported.

#include "catalogue/CatalogueCheck.h"
#include "catalogue/CheckFoldersOf.h"
#include "support/ConsoleLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = VANTREL_SOURCE_DIR "/examples";

struct CatalogueFile {
    std::string relative;  // "devices.d/x.yaml" or "datapoints.d/y.yaml"
    std::string text;
};

std::vector<CatalogueFile> exampleFiles() {
    std::vector<CatalogueFile> files;
    for (const char* folder : {"devices.d", "datapoints.d"}) {
        for (const auto& entry : fs::directory_iterator(kExamples + "/" + folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files.push_back({std::string(folder) + "/" + entry.path().filename().string(),
                             std::string(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>())});
        }
    }
    return files;
}

// Where a line's value starts: after "key: " (a list entry's "- key: " too); npos when the
// line holds no value of its own (a comment, a key that opens a nested block).
std::size_t valueStart(const std::string& line) {
    const auto first = line.find_first_not_of(" -");
    if (first == std::string::npos || line[first] == '#') {
        return std::string::npos;
    }
    const auto colon = line.find(": ", first);
    return colon == std::string::npos ? std::string::npos : colon + 2;
}

catalogue::CheckOutcome checkVariant(const std::vector<CatalogueFile>& files) {
    TempDir dir;
    for (const auto& file : files) {
        dir.write(file.relative, file.text);
    }
    auto outcome = test::checkFoldersOf(dir);
    return outcome;
}

TEST(CatalogueCheckMutation, EveryValueOfEveryShapeIsCheckedWithoutFailing) {
    const std::vector<CatalogueFile> examples = exampleFiles();
    const char* replacements[] = {"[x, [y]]", "{a: b}", "~",           "-1",
                                  "\"\"",     "0x",     "99999999999", ".nan"};
    std::size_t variants = 0;
    for (std::size_t f = 0; f < examples.size(); ++f) {
        const auto lines = splitLines(examples[f].text);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto start = valueStart(lines[l]);
            if (start == std::string::npos) {
                continue;
            }
            for (const char* replacement : replacements) {
                std::vector<CatalogueFile> files = examples;
                std::string text;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    text += (i == l ? lines[i].substr(0, start) + replacement : lines[i]) + "\n";
                }
                files[f].text = text;
                SCOPED_TRACE(examples[f].relative + ":" + std::to_string(l + 1) + " becomes " +
                             replacement);
                catalogue::CheckOutcome outcome;
                EXPECT_NO_THROW(outcome = checkVariant(files));
                if (!outcome.loaded) {
                    EXPECT_EQ(outcome.findings.size(), 1u);
                }
                // Every key of the examples is read as a text, a number or a list, except a
                // field's "mapping", which may be any mapping; a mapping elsewhere is a defect.
                const bool mappingKey = lines[l].find("mapping:") != std::string::npos;
                if (std::string(replacement) == "{a: b}" && !mappingKey) {
                    EXPECT_FALSE(outcome.findings.empty());
                }
                ++variants;
            }
        }
    }
    EXPECT_GT(variants, 0u);
}

}  // namespace
}  // namespace vantrel::test
