/*
 * Works out two waiting times for a serial line: the quiet gap before a request, from rate and
 * character format alone, and the delay an adapter adds, read from sysfs. Neither function reports
 * an error: a rate outside the list is counted as 9600, and a timer that cannot be read as zero.
 * They share no state and need no order of calls.
 */
#include "link/SilentInterval.h"

#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace vantrel {
namespace {

bool libraryKnowsRate(int baud) {
    static const int kRates[] = {110,     300,     600,     1200,    2400,    4800,
                                 9600,    19200,   38400,   57600,   115200,  230400,
                                 460800,  500000,  576000,  921600,  1000000, 1152000,
                                 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

// The timer's value as the driver writes it: 0 to 255 ms and a line end.
std::optional<int> latencyMs(const char* text, std::size_t length) {
    int value = 0;
    std::size_t digits = 0;
    for (; digits < length && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + (text[digits] - '0');
        // Stopping as soon as the value passes 255 keeps a long run of digits from overflowing the
        // int.
        if (value > 255) {
            return std::nullopt;
        }
    }
    // "16" with or without a line end gives 16, while "16 ms" and a lone line end give nothing.
    const bool rest = digits == length || (digits + 1 == length && text[digits] == '\n');
    return digits > 0 && rest ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

std::chrono::microseconds adapterLatency(const std::string& line, const std::string& sysRoot) {
    const std::size_t slash = line.rfind('/');
    const std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return std::chrono::microseconds(0);
    }
    const std::string path = sysRoot + "/class/tty/" + name + "/device/latency_timer";
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        return std::chrono::microseconds(0);
    }
    // The longest good text, 255 and a line end, takes 4 bytes, so longer content still shows up
    // here and is turned down.
    char text[8];
    const ssize_t n = ::read(fd.get(), text, sizeof text);
    const auto ms = n > 0 ? latencyMs(text, static_cast<std::size_t>(n)) : std::nullopt;
    return std::chrono::milliseconds(ms.value_or(0));
}

std::chrono::microseconds silentInterval(int baud, int dataBits, char parity, char stop) {
    const int rate = libraryKnowsRate(baud) ? baud : 9600;
    if (rate > 19200) {
        return std::chrono::microseconds(1750);
    }
    // 8N1 has 1 + 8 + 0 + 1 = 10 bits; at 9600 baud 35000000 / 9600 gives 3645 microseconds,
    // rounded down.
    const int bits =
        1 + std::clamp(dataBits, 0, 64) + (parity != 'N' ? 1 : 0) + (stop == '1' ? 1 : 2);
    return std::chrono::microseconds(3500000LL * bits / rate);
}

}  // namespace vantrel
