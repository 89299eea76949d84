#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::bench {

// One build of the service under comparison: a label for the figures and its binary.
struct ServiceBuild {
    std::string label;
    std::string binary;
    std::string version;  // what `binary --version` prints
};

// The builds a benchmark compares: the baseline named by VANTREL_BASELINE_BINARY first (made
// by scripts/bench-baseline.sh), then the build of this tree. Prints which ones on standard
// output; without the variable, says so, and the list holds the build of this tree alone.
// Throws when the variable names no executable file.
std::vector<ServiceBuild> serviceBuilds();

// The rounds a benchmark's command line asks for (its first argument, at least 1), or
// `defaults` when it names none.
int roundsFrom(int argc, char** argv, int defaults);

// The order of `builds` builds in round `round`: as listed, reversed every other round, so that
// a drift of the machine falls on both alike.
std::vector<std::size_t> turn(std::size_t builds, int round);

}  // namespace vantrel::bench
