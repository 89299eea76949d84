#include "discovery/ProbeCandidate.h"

#include "link/RequestLink.h"

#include <algorithm>

namespace vantrel {
namespace {

// The library takes a signed address; a definition may give any unsigned 64-bit value, of
// which only the low 32 bits reach the wire.
int wireAddress(uint64_t matchingReg) {
    return static_cast<int>(static_cast<uint32_t>(matchingReg));
}

}  // namespace

// A silent address must cost no more than this wait, so the timeout is short and the
// library's own debug output stays off whatever its default becomes.
LinkOptions probeLinkOptions() {
    LinkOptions options;
    options.responseTimeout = LinkOptions::Timeout{0, 100000};
    options.debugOff = true;
    options.reportConnectFailure = false;
    // Silence is the answer a scan expects at most addresses: counting its timeouts would bury
    // the line's real ones and fill the table of devices with addresses nobody uses.
    options.statistics = nullptr;
    return options;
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

bool holdsTextAt(const std::string& whole, const std::string& part, std::size_t at) {
    return at <= whole.size() && part.size() <= whole.size() - at &&
           whole.compare(at, part.size(), part) == 0;
}

bool holdsWordRunAt(const std::vector<uint16_t>& words, const std::vector<uint16_t>& run,
                    std::size_t at) {
    return at <= words.size() && run.size() <= words.size() - at &&
           std::equal(run.begin(), run.end(), words.begin() + static_cast<std::ptrdiff_t>(at));
}

bool matchesProbe(const ConnectionParams& candidate, const std::vector<uint16_t>& words) {
    const std::string text =
        candidate.matchingPacked ? packedRegisterText(words) : registerText(words);
    if (candidate.matchingOffset < 0) {
        return matchesRegisterText(text, candidate.matchingValue) &&
               holdsWordRun(words, candidate.matchingWords);
    }
    const auto offset = static_cast<std::size_t>(candidate.matchingOffset);
    const std::size_t textAt = candidate.matchingPacked ? 2 * offset : offset;
    return holdsTextAt(text, candidate.matchingValue, textAt) &&
           holdsWordRunAt(words, candidate.matchingWords, offset);
}

bool probeCandidate(const ConnectionParams& candidate) {
    if (candidate.matchingLength < kMinMatchingLength ||
        candidate.matchingLength > kMaxMatchingLength) {
        return false;
    }
    const auto link = RequestLink::open(candidate, probeLinkOptions());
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
    return matchesProbe(candidate, words);
}

}  // namespace vantrel
