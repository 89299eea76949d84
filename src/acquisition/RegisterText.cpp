/*
 * Turns 16-bit register words into UTF-8 text. The two register readers first gather plain bytes,
 * one or two per word, then hand them to latin1FallbackUtf8. That walks the bytes once, copying
 * each well-formed sequence and re-encoding any other byte as a Latin-1 character.
 */
#include "acquisition/RegisterText.h"

namespace vantrel {
namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when the bytes there do not
// form one (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short).
std::size_t validSequenceLength(const std::string& bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test must stay first, as it guards the reads of the later bytes. The second-byte
    // range then rejects E0 80 (overlong), ED A0 (a surrogate) and F4 90 (above U+10FFFF).
    if (bytes.size() - at < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

// Expects c >= 0x80, since ASCII bytes are copied as sequences of length 1. For 0xE9 the top two
// bits give 0xC3 and the low six give 0xA9.
void appendLatin1(std::string& text, unsigned char c) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string latin1FallbackUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = validSequenceLength(bytes, at);
        if (length == 0) {
            appendLatin1(text, static_cast<unsigned char>(bytes[at]));
            // Skips one byte only, so the bytes after a broken lead are tested afresh: E9 41 keeps
            // its "A".
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

std::string registerTextUtf8(const uint16_t* words, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(words[i] & 0xFF);
    }
    return latin1FallbackUtf8(bytes);
}

std::string packedTextUtf8(const uint16_t* words, std::size_t count, bool lowByteFirst) {
    std::string bytes;
    bytes.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const auto high = static_cast<char>(words[i] >> 8);
        const auto low = static_cast<char>(words[i] & 0xFF);
        bytes += lowByteFirst ? low : high;
        bytes += lowByteFirst ? high : low;
    }
    // The explicit length 2 keeps the NUL in the set. All-blank input finds nothing and becomes
    // empty; blanks before the last kept byte stay.
    const std::size_t kept = bytes.find_last_not_of(std::string(" \0", 2));
    bytes.resize(kept == std::string::npos ? 0 : kept + 1);
    return latin1FallbackUtf8(bytes);
}

}  // namespace vantrel
