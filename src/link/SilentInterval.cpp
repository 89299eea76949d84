#include "link/SilentInterval.h"

#include <algorithm>
#include <iterator>

namespace vantrel {
namespace {

bool libraryKnowsRate(int baud) {
    static const int kRates[] = {110,     300,     600,     1200,    2400,    4800,
                                 9600,    19200,   38400,   57600,   115200,  230400,
                                 460800,  500000,  576000,  921600,  1000000, 1152000,
                                 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

}  // namespace

std::chrono::microseconds silentInterval(int baud, int dataBits, char parity, char stop) {
    const int rate = libraryKnowsRate(baud) ? baud : 9600;
    if (rate > 19200) {
        return std::chrono::microseconds(1750);
    }
    const int bits =
        1 + std::clamp(dataBits, 0, 64) + (parity != 'N' ? 1 : 0) + (stop == '1' ? 1 : 2);
    return std::chrono::microseconds(3500000LL * bits / rate);
}

}  // namespace vantrel
