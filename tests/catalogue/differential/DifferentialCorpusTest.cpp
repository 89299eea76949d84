// The differential corpus: 100,000 generated datapoint lists with their device registers, run
// through getDataPointList, getCurrentData and setExportLimit; the digest of every chunk of
// 1000 cases must equal the one committed in tests/catalogue/DifferentialDigests.txt, which
// was recorded from the catalogue code as it was before its records. Environment:
//   VANTREL_DIFF_CHUNKS=N   run the first N chunks (a multiple of 10; default all 100)
//   VANTREL_DIFF_DUMP=FILE  write every case (list, registers, outputs) to FILE, to compare
//                           two builds with cmp; run the program itself, not under CTest
//   VANTREL_DIFF_RECORD=FILE  append "CHUNK DIGEST" lines to FILE instead of comparing
#include "catalogue/differential/CorpusRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vantrel::test::differential {
namespace {

constexpr int kShards = 10;
constexpr const char* kDigestFile = VANTREL_SOURCE_DIR "/tests/catalogue/DifferentialDigests.txt";

int chunkCount() {
    const char* text = std::getenv("VANTREL_DIFF_CHUNKS");
    if (text == nullptr || *text == '\0') return kChunks;
    const int count = std::atoi(text);
    if (count < kShards || count > kChunks || count % kShards != 0) {
        throw std::invalid_argument("VANTREL_DIFF_CHUNKS must be a multiple of 10 from 10 to 100");
    }
    return count;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

std::map<int, std::string> committedDigests() {
    std::map<int, std::string> digests;
    std::ifstream in(kDigestFile);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int chunk = -1;
        std::string digest;
        fields >> chunk >> digest;
        digests[chunk] = digest;
    }
    return digests;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Appends to FILE; the first chunk of the process empties it.
void dumpTo(const std::string& path, const std::string& text) {
    static bool started = false;
    std::ofstream out(path, started ? std::ios::app | std::ios::binary : std::ios::binary);
    started = true;
    out << text;
}

class DifferentialCorpus : public testing::TestWithParam<int> {};

TEST_P(DifferentialCorpus, OutputsMatchTheCommittedDigests) {
    const int chunks = chunkCount();
    const int first = GetParam() * chunks / kShards;
    const int last = (GetParam() + 1) * chunks / kShards;
    const std::string dumpPath = environment("VANTREL_DIFF_DUMP");
    const std::string recordPath = environment("VANTREL_DIFF_RECORD");
    const std::map<int, std::string> committed = committedDigests();
    CorpusRunner runner;
    for (int chunk = first; chunk < last; ++chunk) {
        std::string dump;
        const std::string digest =
            hex(fnv1a64(runner.runChunk(chunk, dumpPath.empty() ? nullptr : &dump)));
        if (!dumpPath.empty()) dumpTo(dumpPath, dump);
        if (!recordPath.empty()) {
            std::ofstream(recordPath, std::ios::app) << chunk << " " << digest << "\n";
            continue;
        }
        const auto expected = committed.find(chunk);
        ASSERT_NE(expected, committed.end()) << kDigestFile << " has no digest of chunk " << chunk;
        ASSERT_EQ(digest, expected->second)
            << "chunk " << chunk << " (cases " << chunk * kCasesPerChunk << " to "
            << (chunk + 1) * kCasesPerChunk - 1 << ") differs from the committed corpus; "
            << "VANTREL_DIFF_DUMP=FILE writes every case, to compare with a dump of the "
            << "commit that recorded it";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, DifferentialCorpus, testing::Range(0, kShards));

}  // namespace
}  // namespace vantrel::test::differential
