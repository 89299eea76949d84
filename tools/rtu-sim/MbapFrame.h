#pragma once

#include "RtuFrame.h"

#include <cstddef>
#include <cstdint>

namespace vantrel::sim {

// Modbus TCP frames (MBAP header: transaction id, protocol id 0, length, unit id; then the
// PDU) turned into and out of the RTU frames the responder serves, so that one responder
// answers both transports.

// How many bytes of `buffer` make the frame that starts it: 0 while its header is not complete.
std::size_t expectedMbapLength(const Bytes& buffer);

// The transaction id of a whole frame.
uint16_t transactionId(const Bytes& frame);

// Whether a whole frame carries protocol id 0 and a length that holds at least a function.
bool wellFormedMbap(const Bytes& frame);

// The RTU frame (unit id, PDU, CRC) of a whole MBAP frame.
Bytes rtuFromMbap(const Bytes& frame);

// The MBAP frame for an RTU answer (unit id, PDU, CRC): its CRC is dropped.
Bytes mbapFromRtu(uint16_t transaction, const Bytes& answer);

}  // namespace vantrel::sim
