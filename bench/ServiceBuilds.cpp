/*
 * Finds the builds to compare, asks each binary for its version, and settles how many rounds run
 * and in which order the builds take turns. A baseline, when named, is index 0 and the current
 * build index 1; alone, the current build is index 0. The orders from turn() are made of such
 * indexes.
 */
#include "ServiceBuilds.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vantrel::bench {
namespace {

constexpr const char* kBaselineVariable = "VANTREL_BASELINE_BINARY";

// The first line that `binary --version` prints; it names the commit the binary was built from.
std::string versionOf(const std::string& binary) {
    const std::string command = "'" + binary + "' --version 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 256> line{};
    // No pipe or no output gives a placeholder instead of an error, so a binary that prints no
    // version still gets its entry.
    if (!pipe || std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) == nullptr) {
        return "(no version)";
    }
    std::string text = line.data();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

ServiceBuild build(const std::string& label, const std::string& binary) {
    return ServiceBuild{label, binary, versionOf(binary)};
}

}  // namespace

std::vector<ServiceBuild> serviceBuilds() {
    std::vector<ServiceBuild> builds;
    const char* baseline = std::getenv(kBaselineVariable);
    // A variable set to empty text counts as unset.
    if (baseline != nullptr && *baseline != '\0') {
        if (::access(baseline, X_OK) != 0) {
            throw std::runtime_error(std::string(kBaselineVariable) +
                                     " names no executable: " + baseline);
        }
        builds.push_back(build("baseline", baseline));
    }
    builds.push_back(build("current", VANTREL_SERVICE_BINARY));
    for (const ServiceBuild& b : builds) {
        std::printf("%-8s %s (%s)\n", b.label.c_str(), b.binary.c_str(), b.version.c_str());
    }
    if (builds.size() == 1) {
        std::printf(
            "no baseline: %s is unset, so the figures below are of the current build alone "
            "(scripts/bench-baseline.sh REV DIR builds one)\n",
            kBaselineVariable);
    }
    std::fflush(stdout);
    return builds;
}

std::vector<std::size_t> turn(std::size_t builds, int round) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < builds; ++i) {
        // With two builds, round 0 gives 0, 1; round 1 gives 2 - 1 - 0 = 1, then 2 - 1 - 1 = 0.
        order.push_back(round % 2 == 0 ? i : builds - 1 - i);
    }
    return order;
}

int roundsFrom(int argc, char** argv, int defaults) {
    // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all become 1 round; the
    // default is returned as it is.
    return argc > 1 ? std::max(1, std::atoi(argv[1])) : defaults;
}

}  // namespace vantrel::bench
