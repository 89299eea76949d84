#include "discovery/ProbeCandidate.h"

#include "catalogue/CatalogueReader.h"
#include "common/RequestErrors.h"
#include "link/RequestLink.h"

#include <algorithm>

namespace vantrel {
namespace {

// A silent address must cost no more than this wait, so the timeout is short and the
// library's own debug output stays off whatever its default becomes.
LinkOptions probeOptions() {
    LinkOptions options;
    options.responseTimeout = LinkOptions::Timeout{0, 100000};
    options.debugOff = true;
    options.reportConnectFailure = false;
    // Silence is the answer a scan expects at most addresses: counting its timeouts would bury
    // the line's real ones and fill the table of devices with addresses nobody uses.
    options.statistics = nullptr;
    return options;
}

// The library takes a signed address; a definition may give any unsigned 64-bit value, of
// which only the low 32 bits reach the wire.
int wireAddress(uint64_t matchingReg) {
    return static_cast<int>(static_cast<uint32_t>(matchingReg));
}

// An optional key with two known texts; absent gives the first.
bool secondChoice(const YAML::Node& definition, const char* key, const char* first,
                  const char* second, const std::string& where) {
    if (!definition[key].IsDefined()) {
        return false;
    }
    const std::string text = catalogue::readText(definition, key, where);
    if (text != first && text != second) {
        throw CatalogueError(where + " key \"" + key + "\" is \"" + text + "\", neither " + first +
                             " nor " + second);
    }
    return text == second;
}

std::vector<uint16_t> readWords(const YAML::Node& list, const std::string& where) {
    const std::string what = where + " key \"matchingWords\"";
    if (!list.IsSequence()) {
        throw CatalogueError(what + " is not a list of register values");
    }
    std::vector<uint16_t> words;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const YAML::Node entry = list[i];
        const int value = catalogue::asInt(entry, what + " entry " + std::to_string(i));
        if (value < 0 || value > 0xFFFF) {
            throw CatalogueError(what + " entry " + std::to_string(i) + " is " +
                                 std::to_string(value) + ", outside 0 to 65535");
        }
        words.push_back(static_cast<uint16_t>(value));
    }
    return words;
}

// Text of the catalogue as the scan reads it: a null value is no text.
std::string matchingText(const YAML::Node& definition, const std::string& where) {
    const YAML::Node value = definition["matchingValue"];
    const std::string what = where + " key \"matchingValue\"";
    if (value.IsDefined() && value.IsNull()) {
        throw CatalogueError(what + " is null, not a text");
    }
    return catalogue::asText(value, what);
}

}  // namespace

void readMatching(const YAML::Node& definition, const std::string& where,
                  ConnectionParams& candidate) {
    const YAML::Node words = definition.IsMap() ? definition["matchingWords"] : YAML::Node();
    if (!words.IsDefined() || definition["matchingValue"].IsDefined()) {
        if (!definition.IsMap()) {
            throw CatalogueError(where + " is not a mapping, so " + where +
                                 " key \"matchingValue\" is missing");
        }
        candidate.matchingValue = matchingText(definition, where);
    }
    if (words.IsDefined()) {
        candidate.matchingWords = readWords(words, where);
    }
    candidate.matchingInput =
        secondChoice(definition, "matchingRegType", "holding", "input", where);
    candidate.matchingPacked = secondChoice(definition, "matchingEncoding", "low", "packed", where);
}

std::string packedRegisterText(const std::vector<uint16_t>& words) {
    std::string text;
    text.reserve(2 * words.size());
    for (const uint16_t word : words) {
        text += static_cast<char>(word >> 8);
        text += static_cast<char>(word & 0xFF);
    }
    return text;
}

bool holdsWordRun(const std::vector<uint16_t>& words, const std::vector<uint16_t>& run) {
    return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

std::string registerText(const std::vector<uint16_t>& words) {
    std::string text;
    text.reserve(words.size());
    for (const uint16_t word : words) {
        text += static_cast<char>(word & 0xFF);
    }
    return text;
}

bool matchesRegisterText(const std::string& text, const std::string& matchingValue) {
    return text.find(matchingValue) != std::string::npos;
}

bool probeCandidate(const ConnectionParams& candidate) {
    if (candidate.matchingLength < kMinMatchingLength ||
        candidate.matchingLength > kMaxMatchingLength) {
        return false;
    }
    const auto link = RequestLink::open(candidate, probeOptions());
    if (!link) {
        return false;
    }
    std::vector<uint16_t> words;
    const int address = wireAddress(candidate.matchingReg);
    const bool read = candidate.matchingInput
                          ? link->readInputRegisters(address, candidate.matchingLength, words)
                          : link->readRegisters(address, candidate.matchingLength, words);
    if (!read) {
        return false;
    }
    const std::string text =
        candidate.matchingPacked ? packedRegisterText(words) : registerText(words);
    return matchesRegisterText(text, candidate.matchingValue) &&
           holdsWordRun(words, candidate.matchingWords);
}

}  // namespace vantrel
