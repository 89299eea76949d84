#pragma once

#include "RtuFrame.h"
#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sim {

using Clock = std::chrono::steady_clock;

// The export limit controls of a simulated inverter (the "inverter" key of a device, format in
// README.md): a limit that is in force only while its enable register holds the enable value,
// a revert timer that gives the limit its default back once the time written has passed, and
// a sticky mode that acknowledges limit writes but keeps the old value.
struct LimitControl {
    uint16_t limit = 0;
    int limitRegisters = 1;
    std::vector<uint16_t> defaultLimit;  // the limit's words in the map: what a revert restores
    std::optional<uint16_t> enable;
    uint16_t enableValue = 1;
    uint16_t disableValue = 0;
    // The revert time register: seconds = its value (of its type and order) x gain.
    std::optional<uint16_t> revert;
    const catalogue::FieldType* revertType = nullptr;
    catalogue::WordLayout revertLayout;
    double revertGain = 1;
    std::optional<uint16_t> inForce;  // shows the limit in force: the limit or the default
    bool sticky = false;
    std::optional<Clock::time_point> deadline;  // when the running revert timer runs out
};

// Reads the "inverter" mapping of a device whose registers are `words` (already loaded, so
// the limit's default can be taken from them). Throws std::runtime_error naming what is wrong.
LimitControl parseLimitControl(const YAML::Node& node, std::vector<uint16_t>& words);

// Carries out a write (0x06 or 0x10) into `words` as the inverter does: a sticky limit keeps
// its value, and a write to the limit or the enable register starts the revert timer anew
// with the time the revert register holds (0: no timer).
void writeControlled(LimitControl& control, std::vector<uint16_t>& words, const Request& request,
                     Clock::time_point now);

// Once the timer has run out: the limit gets its default back and the enable register its
// disable value. The log line ("reverted slave=5 addr=40100 values=1000"), or nothing.
std::optional<std::string> revertIfDue(LimitControl& control, std::vector<uint16_t>& words,
                                       uint8_t slave, Clock::time_point now);

}  // namespace vantrel::sim
