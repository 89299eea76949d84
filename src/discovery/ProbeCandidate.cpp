#include "discovery/ProbeCandidate.h"

#include "link/RtuLink.h"

namespace vantrel {
namespace {

// A silent address must cost no more than this wait, so the timeout is short and the
// library's own debug output stays off whatever its default becomes.
LinkOptions probeOptions() {
    LinkOptions options;
    options.responseTimeout = LinkOptions::Timeout{0, 100000};
    options.debugOff = true;
    options.reportConnectFailure = false;
    return options;
}

// The library takes a signed address; a definition may give any unsigned 64-bit value, of
// which only the low 32 bits reach the wire.
int wireAddress(uint64_t matchingReg) {
    return static_cast<int>(static_cast<uint32_t>(matchingReg));
}

}  // namespace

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
    const auto link = RtuLink::open(candidate, probeOptions());
    if (!link) {
        return false;
    }
    std::vector<uint16_t> words;
    if (!link->readRegisters(wireAddress(candidate.matchingReg), candidate.matchingLength, words)) {
        return false;
    }
    return matchesRegisterText(registerText(words), candidate.matchingValue);
}

}  // namespace vantrel
