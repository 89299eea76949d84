// Random field entries over random words: decoding either appends one object or raises the
// catalogue error, never reads outside the words (AddressSanitizer sees the exact-size word
// buffer) and never changes the block it decodes. A value is null only where one of the keys
// or types that say "not available" is in the block: without them no member is null.
//
// Input: YAML text of one block, then 2*n bytes of words (big-endian), then one byte n
// (taken modulo 131, so blocks above the 125-register read limit occur too). A short input
// gives fewer words.
#include <json/writer.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "acquisition/BlockDecoder.h"
#include "catalogue/ListCompiler.h"
#include "common/RequestErrors.h"

namespace {

// Where findings are reported; standard error of the code under test goes nowhere.
std::FILE* report = stderr;

[[noreturn]] void fail(const char* what, const char* detail = "") {
    std::fprintf(report, "block decoding: %s %s\n", what, detail);
    std::fflush(report);
    std::abort();
}

struct Input {
    std::string yaml;
    std::vector<uint16_t> words;
};

Input split(const uint8_t* data, size_t size) {
    Input input;
    if (size == 0) {
        return input;
    }
    const size_t wanted = data[size - 1] % 131;
    const size_t available = (size - 1) / 2;
    const size_t count = wanted < available ? wanted : available;
    const size_t textSize = size - 1 - 2 * count;
    input.yaml.assign(reinterpret_cast<const char*>(data), textSize);
    // Built at its final size, so the buffer ends exactly where the words end.
    input.words = std::vector<uint16_t>(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* word = data + textSize + 2 * i;
        input.words[i] = static_cast<uint16_t>(word[0] << 8 | word[1]);
    }
    return input;
}

// Texts without which no decoded value may be null: the keys "invalidValue" and "scaleFactor",
// and the types whose raw value can be NaN, a sentinel or out of range of a double product.
bool mayGiveNull(const std::string& yaml) {
    for (const char* part :
         {"invalidValue", "scaleFactor", "float", "sunssf", "int32", "acc32", "64"}) {
        if (yaml.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool holdsNull(const Json::Value& object) {
    for (const auto& member : object) {
        if (member.isNull()) {
            return true;
        }
    }
    return false;
}

// The inputs seldom give bounds; those without get the bounds of their words, as a read of
// the block would. (A clone: assigning to a node that refers to the block would write into
// the block.)
YAML::Node bounded(const YAML::Node& block, std::size_t words) {
    const bool unbounded =
        block.IsMap() && !block["start"].IsDefined() && !block["end"].IsDefined();
    if (!unbounded) {
        return block;
    }
    YAML::Node copy = YAML::Clone(block);
    copy["start"] = 0;
    copy["end"] = words;
    return copy;
}

// A read of the block returns as many words as it holds; other inputs are not decoded.
bool readable(const vantrel::catalogue::BlockRecord& record, std::size_t words) {
    return record.bounds.ok() && record.bounds.get().count() == static_cast<long long>(words);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoding writes a console line for each rejected field; at thousands of inputs a second
    // that only slows the run. libFuzzer and the sanitizers keep their own handle on the
    // descriptor, so their reports still reach it.
    stderr = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input input = split(data, size);
    YAML::Node parsed;
    try {
        parsed = YAML::Load(input.yaml);
    } catch (const YAML::Exception&) {
        return 0;
    }
    const YAML::Node block = parsed;
    const std::string before = YAML::Dump(block);
    const vantrel::catalogue::BlockRecord record =
        vantrel::catalogue::compileBlock(bounded(block, input.words.size()), "fuzzed block");
    if (YAML::Dump(block) != before) {
        fail("compiling changed the block");
    }
    if (!readable(record, input.words.size())) {
        return 0;
    }
    Json::Value result;
    bool decoded = false;
    try {
        vantrel::decodeBlock(result, record, input.words);
        decoded = true;
    } catch (const vantrel::CatalogueError&) {
        // A key that does not convert: the documented outcome.
    } catch (const std::exception& e) {
        fail("an error other than the catalogue error:", e.what());
    }
    if (decoded && !(result.isArray() && result.size() == 1 && result[0].isObject())) {
        fail("a decoded block did not append exactly one object");
    }
    if (decoded && !mayGiveNull(input.yaml) && holdsNull(result[0])) {
        fail("a value is null in a block without the keys and types that allow it");
    }
    if (!decoded && !result.isNull()) {
        fail("a failed block appended something");
    }
    return 0;
}
