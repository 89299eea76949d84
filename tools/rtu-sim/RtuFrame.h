#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel::sim {

using Bytes = std::vector<uint8_t>;

// Modbus CRC-16 (polynomial 0xA001, initial 0xFFFF) of `size` bytes.
uint16_t crc16(const uint8_t* data, std::size_t size);

// Appends the CRC, low byte first, as the wire carries it.
void appendCrc(Bytes& frame);

// How many bytes of `buffer` make the request that starts it: 0 while the header does not yet
// tell (or the function code is unknown, so only a pause on the line ends the frame).
std::size_t expectedRequestLength(const Bytes& buffer);

// One request as a slave sees it. `values` holds the written words (0x06: one, 0x10: all);
// `count` is the number of registers touched.
struct Request {
    uint8_t slave = 0;
    uint8_t function = 0;
    uint16_t address = 0;
    uint16_t count = 0;
    std::vector<uint16_t> values;
    bool malformed = false;  // known function, but a length or byte count that does not fit
};

// The request in a whole frame with a valid CRC; nothing when the CRC does not match or the
// frame is too short to carry an address, a function and a CRC.
std::optional<Request> decodeRequest(const Bytes& frame);

// Functions 0x03 (holding registers) and 0x04 (input registers).
bool isRead(uint8_t function);

// Answers, CRC included.
Bytes readAnswer(uint8_t slave, const std::vector<uint16_t>& words, uint8_t function = 0x03);
Bytes writeAnswer(const Request& request);
Bytes exceptionAnswer(uint8_t slave, uint8_t function, uint8_t code);

}  // namespace vantrel::sim
