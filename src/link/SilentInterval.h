#pragma once

#include <chrono>
#include <string>

namespace vantrel {

// The quiet time Modbus RTU asks for before a request: 3.5 character times at the rate the
// line really runs (libmodbus opens an unknown rate at 9600), a character being a start bit,
// the data bits, a parity bit unless parity is 'N', and the stop bits ('1' one, anything else
// two, as libmodbus reads it). Fixed at 1.75 ms above 19200 baud.
std::chrono::microseconds silentInterval(int baud, int dataBits, char parity, char stop);

// How long the adapter of the serial device `line` (a canonical path such as /dev/ttyUSB0) may
// hold bytes it received before handing them over, where it tells: the latency timer that FTDI
// adapters show in sysfs (`sysRoot`/class/tty/<name>/device/latency_timer, milliseconds).
// Zero where nothing tells it (a UART, a pseudo-terminal, an unreadable or odd value).
std::chrono::microseconds adapterLatency(const std::string& line,
                                         const std::string& sysRoot = "/sys");

}  // namespace vantrel
