#include "discovery/ProbeCandidate.h"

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

}  // namespace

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
