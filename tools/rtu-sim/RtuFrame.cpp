/*
 * Converts raw Modbus RTU frames into Request values and builds the answer frames.
 * expectedRequestLength tells from the first bytes where a request ends, and decodeRequest checks
 * the CRC before decodeBody reads any field. A bad CRC yields nothing, whereas an intact frame of
 * the wrong size comes back marked malformed, so that it can still be answered. Register words
 * travel high byte first, the CRC low byte first.
 */
#include "RtuFrame.h"

namespace vantrel::sim {

namespace {

uint16_t wordAt(const Bytes& frame, std::size_t at) {
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void appendWord(Bytes& frame, uint16_t word) {
    frame.push_back(static_cast<uint8_t>(word >> 8));
    frame.push_back(static_cast<uint8_t>(word & 0xFF));
}

// Fills address, count and values from a frame whose CRC is already checked.
void decodeBody(const Bytes& frame, Request& request) {
    const std::size_t body = frame.size() - 2;
    if (isRead(request.function) || request.function == 0x06) {
        // Slave, function and two words make 6 bytes; leaving early keeps address, count and
        // values at their defaults.
        if (body != 6) {
            request.malformed = true;
            return;
        }
        request.address = wordAt(frame, 2);
        request.count = isRead(request.function) ? wordAt(frame, 4) : 1;
        if (request.function == 0x06) {
            request.values.push_back(wordAt(frame, 4));
        }
    } else if (request.function == 0x10) {
        // The size test comes first, so that frame[6] is really the byte count and not part of the
        // CRC. Two registers need a byte count of 4 and a body of 11.
        if (body < 7 || body != 7u + frame[6] || frame[6] != 2u * wordAt(frame, 4)) {
            request.malformed = true;
            return;
        }
        request.address = wordAt(frame, 2);
        request.count = wordAt(frame, 4);
        for (std::size_t i = 0; i < request.count; ++i) {
            request.values.push_back(wordAt(frame, 7 + 2 * i));
        }
    }
}

}  // namespace

bool isRead(uint8_t function) {
    return function == 0x03 || function == 0x04;
}

uint16_t crc16(const uint8_t* data, std::size_t size) {
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
    }
    return crc;
}

void appendCrc(Bytes& frame) {
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

std::size_t expectedRequestLength(const Bytes& buffer) {
    if (buffer.size() < 2) {
        return 0;
    }
    switch (buffer[1]) {
        case 0x03:
        case 0x04:
        case 0x06:
            return 8;
        case 0x10:
            // 7 header bytes and 2 CRC bytes around the data: a byte count of 4 gives 13.
            return buffer.size() < 7 ? 0 : 9u + buffer[6];
        default:
            return 0;
    }
}

std::optional<Request> decodeRequest(const Bytes& frame) {
    if (frame.size() < 4) {
        return std::nullopt;
    }
    const std::size_t body = frame.size() - 2;
    const uint16_t crc = static_cast<uint16_t>(frame[body] | frame[body + 1] << 8);
    if (crc16(frame.data(), body) != crc) {
        return std::nullopt;
    }
    Request request;
    request.slave = frame[0];
    request.function = frame[1];
    decodeBody(frame, request);
    return request;
}

Bytes readAnswer(uint8_t slave, const std::vector<uint16_t>& words, uint8_t function) {
    // The byte count is a single byte, so callers must pass at most 127 words.
    Bytes frame{slave, function, static_cast<uint8_t>(2 * words.size())};
    frame.reserve(5 + 2 * words.size());
    for (const uint16_t word : words) {
        appendWord(frame, word);
    }
    appendCrc(frame);
    return frame;
}

Bytes writeAnswer(const Request& request) {
    Bytes frame{request.slave, request.function};
    appendWord(frame, request.address);
    // A single write echoes its value, a multiple write reports its register count. For 0x06
    // values must hold an entry, which a malformed request lacks.
    appendWord(frame, request.function == 0x06 ? request.values.at(0) : request.count);
    appendCrc(frame);
    return frame;
}

Bytes exceptionAnswer(uint8_t slave, uint8_t function, uint8_t code) {
    // The high bit marks an exception: 0x03 becomes 0x83.
    Bytes frame{slave, static_cast<uint8_t>(function | 0x80), code};
    appendCrc(frame);
    return frame;
}

}  // namespace vantrel::sim
