#pragma once

#include <chrono>

namespace vantrel {

// The quiet time Modbus RTU asks for before a request: 3.5 character times at the rate the
// line really runs (libmodbus opens an unknown rate at 9600), a character being a start bit,
// the data bits, a parity bit unless parity is 'N', and the stop bits ('1' one, anything else
// two, as libmodbus reads it). Fixed at 1.75 ms above 19200 baud.
std::chrono::microseconds silentInterval(int baud, int dataBits, char parity, char stop);

}  // namespace vantrel
