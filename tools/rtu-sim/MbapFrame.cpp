/*
 * Converts between the two framings: the 6-byte header is cut off and a CRC added, or the reverse.
 * Apart from expectedMbapLength, the functions that read a frame's header expect it whole, as they
 * index without a size test.
 */
#include "MbapFrame.h"

namespace vantrel::sim {
namespace {

// Transaction id, protocol id and length; the length counts from the unit id on.
constexpr std::size_t kHeader = 6;

uint16_t word(const Bytes& b, std::size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

void putWord(Bytes& b, uint16_t value) {
    b.push_back(static_cast<uint8_t>(value >> 8));
    b.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

std::size_t expectedMbapLength(const Bytes& buffer) {
    if (buffer.size() < kHeader) {
        return 0;
    }
    // A length field of 6 makes a frame of 12 bytes.
    return kHeader + word(buffer, 4);
}

uint16_t transactionId(const Bytes& frame) {
    return word(frame, 0);
}

bool wellFormedMbap(const Bytes& frame) {
    // The 2 bytes are the unit id and the function code.
    return frame.size() >= kHeader + 2 && word(frame, 2) == 0;
}

Bytes rtuFromMbap(const Bytes& frame) {
    Bytes rtu(frame.begin() + kHeader, frame.end());
    appendCrc(rtu);
    return rtu;
}

Bytes mbapFromRtu(uint16_t transaction, const Bytes& answer) {
    Bytes frame;
    // An answer too short to hold a CRC gives a header with length 0.
    const std::size_t body = answer.size() >= 2 ? answer.size() - 2 : 0;
    putWord(frame, transaction);
    putWord(frame, 0);
    putWord(frame, static_cast<uint16_t>(body));
    frame.insert(frame.end(), answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(body));
    return frame;
}

}  // namespace vantrel::sim
