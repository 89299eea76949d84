// Decoding of one 125-register block: float32 fields with swapped words, each scaled by a
// scale factor register, against the same block decoded as 125 uint16 fields, in one run. The
// words are already read and the blocks compiled, so this is what the decoding alone costs per
// block.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include "acquisition/BlockDecoder.h"
#include "catalogue/ListCompiler.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 125;
constexpr int kRounds = 31;
constexpr int kBlocksPerRound = 200;

// 62 float32 fields, low word first, each naming the one "sunssf" field at the end.
std::string floatBlock() {
    std::string yaml = "start: 0\nend: 125\nfields:\n";
    for (int i = 0; i < (kRegisters - 1) / 2; ++i) {
        yaml += "  - {type: float32, wordOrder: little, scaleFactor: SF, mapping: {names: [f" +
                std::to_string(i) + "]}}\n";
    }
    return yaml + "  - {type: sunssf, mapping: {names: [SF]}}\n";
}

std::string uint16Block() {
    std::string yaml = "start: 0\nend: 125\nfields:\n";
    for (int i = 0; i < kRegisters; ++i) {
        yaml += "  - {type: uint16, gain: 1, mapping: {names: [u" + std::to_string(i) + "]}}\n";
    }
    return yaml;
}

std::vector<uint16_t> floatWords() {
    std::vector<uint16_t> words;
    for (int i = 0; i < (kRegisters - 1) / 2; ++i) {
        words.push_back(0x199A);  // 230.1, low word first
        words.push_back(0x4366);
    }
    words.push_back(0xFFFF);  // exponent -1
    return words;
}

// Microseconds per block over one round.
double round(const vantrel::catalogue::BlockRecord& block, const std::vector<uint16_t>& words,
             std::size_t members) {
    const auto begin = Clock::now();
    for (int i = 0; i < kBlocksPerRound; ++i) {
        Json::Value result;
        vantrel::decodeBlock(result, block, words);
        if (result[0].size() != members) {
            std::fprintf(stderr, "decoding went wrong\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() /
           kBlocksPerRound;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const auto floats = vantrel::catalogue::compileBlock(YAML::Load(floatBlock()), "bench");
    const auto plain = vantrel::catalogue::compileBlock(YAML::Load(uint16Block()), "bench");
    const std::vector<uint16_t> wordsOfFloats = floatWords();
    const std::vector<uint16_t> wordsOfPlain(kRegisters, 1234);
    std::vector<double> floatTimes;
    std::vector<double> plainTimes;
    for (int r = 0; r < kRounds; ++r) {  // interleaved, so drifts of the machine hit both
        plainTimes.push_back(round(plain, wordsOfPlain, kRegisters));
        floatTimes.push_back(round(floats, wordsOfFloats, (kRegisters - 1) / 2 + 1));
    }
    const double f = median(floatTimes);
    const double u = median(plainTimes);
    std::printf("block of 125 registers, median of %d rounds of %d blocks:\n", kRounds,
                kBlocksPerRound);
    std::printf("  125 uint16 fields:                          %8.1f us per block (baseline)\n", u);
    std::printf("  62 float32 + word swap + scale factor, 1 sunssf: %8.1f us per block\n", f);
    std::printf("ratio float32-with-scale-factors / uint16: %.2f (must stay at or below 2)\n",
                f / u);
    return f / u <= 2.0 ? 0 : 1;
}
