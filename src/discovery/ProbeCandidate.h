#pragma once

#include "catalogue/DefinitionRecord.h"
#include "link/ConnectionParams.h"
#include "link/LinkOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// One identification read at the candidate's port, baud rate and slave address, over a link of
// its own that holds the line only for this probe. True when the device answered and its
// register text holds the candidate's matchingValue. A baud text that does not convert throws
// (before any library call); every other failure is simply no match.
bool probeCandidate(const ConnectionParams& candidate);

// The link options of every probe: a short response timeout, no debug output, no connect
// failure line and no exchange counting.
LinkOptions probeLinkOptions();

// The fewest and most registers one identification read may take; outside this range the
// probe makes no read at all.
inline constexpr int32_t kMinMatchingLength = catalogue::kMinMatchingLength;
inline constexpr int32_t kMaxMatchingLength = catalogue::kMaxMatchingLength;

// One character per register, its low-order byte; a zero byte stays in the text as NUL.
std::string registerText(const std::vector<uint16_t>& words);

// Two characters per register, the high-order byte first; zero bytes stay, nothing is trimmed.
std::string packedRegisterText(const std::vector<uint16_t>& words);

// Whether `run` occurs in `words` as a contiguous run; the empty run always does.
bool holdsWordRun(const std::vector<uint16_t>& words, const std::vector<uint16_t>& run);

// Whether `matchingValue` occurs anywhere in `text`, byte for byte; the empty value always does.
bool matchesRegisterText(const std::string& text, const std::string& matchingValue);

// Whether `part` stands in `whole` starting exactly at `at`, wholly inside it.
bool holdsTextAt(const std::string& whole, const std::string& part, std::size_t at);
bool holdsWordRunAt(const std::vector<uint16_t>& words, const std::vector<uint16_t>& run,
                    std::size_t at);

// Whether the words an identification read gave identify the candidate's device: its text
// and its word run, anywhere in them or, with a matchingOffset, starting at that register.
bool matchesProbe(const ConnectionParams& candidate, const std::vector<uint16_t>& words);

}  // namespace vantrel
