// Wall time of a discovery scan over addresses where nothing answers, against the floor the
// probe's response timeout sets (N x 100 ms): the ratio shows what each probe costs beyond
// waiting for the bus. Also the time per probe at a port that cannot be opened, which must
// fail at once.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <modbus.h>

#include "catalogue/Catalogue.h"
#include "common/FileDescriptor.h"
#include "discovery/DeviceDiscovery.h"
#include "link/ModbusContext.h"

namespace {

using Clock = std::chrono::steady_clock;

// A folder of its own for the catalogue, removed at the end.
class Folder {
  public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    void write(const std::string& relative, const std::string& text) const {
        const auto file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A pseudo-terminal with nobody on it: every request is read and dropped, nothing answers.
class SilentLine {
  public:
    SilentLine() {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY));
        if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        port_ = ::ptsname(master_.get());
        // Held open so that the line does not hang up between two probes.
        slave_.reset(::open(port_.c_str(), O_RDWR | O_NOCTTY));
        drain_ = std::thread([this] { drop(); });
    }
    ~SilentLine() {
        stop_ = true;
        drain_.join();
    }
    const std::string& port() const { return port_; }

  private:
    void drop() {
        char buffer[256];
        while (!stop_) {
            pollfd p{master_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::read(master_.get(), buffer, sizeof buffer) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    vantrel::FileDescriptor master_;
    vantrel::FileDescriptor slave_;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// How the definition identifies its devices: a text in 10 registers, or a SunSpec chain (whose
// probe reads "SunS" at the first of three bases, and nothing more where nobody answers).
enum class Probe { Text, SunSpec };

const char* probeKeys(Probe probe) {
    return probe == Probe::Text ? "    matchingReg: 0\n"
                                  "    matchingLength: 10\n"
                                  "    matchingValue: NEVER\n"
                                : "    sunspec: {models: [103, 123]}\n";
}

std::string catalogue(const std::string& port, int baud, int addresses, Probe probe) {
    return "DeviceList:\n"
           "  - identifier: BENCH\n"
           "    manufacturer: Bench\n"
           "    model: Silent\n"
           "    dataPointList: bench\n"
           "    supportedInterfaces: [\"" +
           port + "\"]\n    baudRates: [" + std::to_string(baud) + "]\n    slaveIdRange: [1, " +
           std::to_string(addresses) +
           "]\n"
           "    parity: N\n"
           "    dataBits: 8\n"
           "    stopBits: 1\n" +
           probeKeys(probe);
}

// Seconds one discovery of the catalogue takes.
double scanSeconds(const std::string& port, int baud, int addresses, Probe probe = Probe::Text) {
    Folder folder;
    folder.write("devices.d/bench.yaml", catalogue(port, baud, addresses, probe));
    folder.write("datapoints.d/bench.yaml", "DataPoints: []\n");
    const vantrel::catalogue::Catalogue service({folder.path() + "/devices.d"},
                                                {folder.path() + "/datapoints.d/"});
    Json::Value result;
    const auto start = Clock::now();
    vantrel::discovery::discoverDevices(service, "BENCH", result);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!result.isNull()) throw std::runtime_error("a silent line reported a device");
    return took.count();
}

// The same probes made with the bare library calls: what the bus and libmodbus cost by
// themselves, without the line's lock, silent interval, flush or catalogue reads.
double bareSeconds(const std::string& port, int baud, int addresses) {
    std::vector<uint16_t> words(10);
    const auto start = Clock::now();
    for (int slave = 1; slave <= addresses; ++slave) {
        vantrel::ModbusContext ctx = vantrel::ModbusContext::rtu(port, baud, 'N', 8, 1);
        modbus_set_slave(ctx.get(), slave);
        modbus_set_response_timeout(ctx.get(), 0, 100000);
        if (ctx.connect()) {
            modbus_read_registers(ctx.get(), 0, 10, words.data());
        }
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int addresses = argc > 1 ? std::max(50, std::atoi(argv[1])) : 100;
    const SilentLine line;
    for (const int baud : {9600, 115200}) {
        const double seconds = scanSeconds(line.port(), baud, addresses);
        const double bare = bareSeconds(line.port(), baud, addresses);
        std::printf(
            "silent scan, %d addresses at %d baud: %.3f s; against N x 100 ms ratio %.4f "
            "(target <= 1.03); against bare libmodbus probes (%.3f s) ratio %.4f\n",
            addresses, baud, seconds, seconds / (addresses * 0.1), bare, seconds / bare);
        // A silent address must cost a SunSpec definition the one timeout it costs any other.
        const double sunspec = scanSeconds(line.port(), baud, addresses, Probe::SunSpec);
        std::printf(
            "silent SunSpec scan, %d addresses at %d baud: %.3f s; against N x 100 ms ratio "
            "%.4f (target <= 1.03); against the text scan ratio %.4f\n",
            addresses, baud, sunspec, sunspec / (addresses * 0.1), sunspec / seconds);
    }
    const int missing = 1000;
    const double seconds = scanSeconds("/nonexistent/vantrel-bench-tty", 9600, missing);
    std::printf("port that cannot be opened: %d probes in %.3f s, %.1f us per probe\n", missing,
                seconds, seconds / missing * 1e6);
    return 0;
}
