#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// The text of a "string" field: one character per register, taken from its low-order byte.
// The result is always valid UTF-8, because jsoncpp replaces every byte of an invalid sequence
// with U+FFFD and a byte such as 0xE9 would be lost. Bytes that form valid UTF-8 sequences
// pass unchanged, every other byte of 0x80 or above is taken as a Latin-1 character, and a
// zero byte stays a U+0000 character.
std::string registerTextUtf8(const uint16_t* words, std::size_t count);

// The text of a "packedString" field: two characters per register, the high-order byte first
// (the low-order first when `lowByteFirst`), with trailing NUL bytes and spaces removed, then
// converted as above.
std::string packedTextUtf8(const uint16_t* words, std::size_t count, bool lowByteFirst);

// The same conversion of bytes already taken from the registers.
std::string latin1FallbackUtf8(const std::string& bytes);

}  // namespace vantrel
