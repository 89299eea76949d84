/*
 * Acts out an inverter's limit registers directly in the device's word vector. parseLimitControl
 * reads the settings and needs the words loaded first, since it copies the limit's default from
 * them. From then on writeControlled applies a request and may set a new deadline, and revertIfDue
 * puts the default back once that deadline has passed. The deadline in LimitControl links the two,
 * and each change of the words is followed by a refresh of the in-force registers.
 */
#include "LimitControl.h"

#include "link/RegisterRange.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantrel::sim {
namespace {

// The range is checked on the long, before the cast, which would quietly turn 65537 into 1.
uint16_t registerAt(const YAML::Node& node, const std::string& what) {
    const long value = node.as<long>();
    if (!isRegisterAddress(value)) {
        throw std::runtime_error(what + " is no register address: " + node.Scalar());
    }
    return static_cast<uint16_t>(value);
}

// Takes signed and unsigned notation alike: -1 and 65535 both give the word 0xFFFF.
uint16_t wordOf(const YAML::Node& node, const std::string& what) {
    const long value = node.as<long>();
    if (value < -32768 || value > 65535) {
        throw std::runtime_error(what + " does not fit a register: " + node.Scalar());
    }
    return static_cast<uint16_t>(value);
}

bool littleOrder(const YAML::Node& node, const char* key) {
    if (!node[key].IsDefined()) {
        return false;
    }
    const std::string order = node[key].as<std::string>();
    if (order != "big" && order != "little") {
        throw std::runtime_error(std::string("revert ") + key + " is neither big nor little");
    }
    return order == "little";
}

// `revert: 40103` (uint16, seconds), or a mapping with "address", "type" (uint16 or uint32),
// "wordOrder", "byteOrder" and "gain" (seconds per unit), as a datapoint list describes it.
void parseRevert(const YAML::Node& node, LimitControl& control) {
    // The short form leaves the gain and the word layout at the defaults of LimitControl.
    if (!node.IsMap()) {
        control.revert = registerAt(node, "revert");
        control.revertType = catalogue::findFieldType("uint16");
        return;
    }
    control.revert = registerAt(node["address"], "revert address");
    const std::string type = node["type"].IsDefined() ? node["type"].as<std::string>() : "uint16";
    control.revertType = catalogue::findFieldType(type);
    // The null test has to come first, since an unknown type name leaves nothing to dereference.
    if (control.revertType == nullptr ||
        !catalogue::takesSetting(*control.revertType, catalogue::kRevertTimeSetting)) {
        throw std::runtime_error("revert type is " +
                                 catalogue::settingTypeNames(catalogue::kRevertTimeSetting) +
                                 ", not " + type);
    }
    control.revertLayout = {littleOrder(node, "wordOrder"), littleOrder(node, "byteOrder")};
    if (node["gain"].IsDefined()) {
        control.revertGain = node["gain"].as<double>();
    }
}

// Two ranges overlap when each starts before the other ends: a write of 2 registers at 40100
// touches a limit at 40101, a write of 1 does not. The sums are made in long, so a range at the
// top of the address space does not wrap to 0.
bool touches(const Request& r, uint16_t first, int count) {
    return static_cast<long>(r.address) < static_cast<long>(first) + count &&
           static_cast<long>(first) < static_cast<long>(r.address) + r.count;
}

// Without an enable register the limit counts as enabled at all times.
bool enabled(const LimitControl& control, const std::vector<uint16_t>& words) {
    return !control.enable || words[*control.enable] == control.enableValue;
}

void showInForce(const LimitControl& control, std::vector<uint16_t>& words) {
    if (!control.inForce) {
        return;
    }
    const auto limit = words.begin() + control.limit;
    // The words are copied out before they are written to the in-force registers. Both choices are
    // limitRegisters long when the controls come from parseLimitControl, which checks that this
    // many fit at inForce.
    std::vector<uint16_t> shown = enabled(control, words)
                                      ? std::vector<uint16_t>(limit, limit + control.limitRegisters)
                                      : control.defaultLimit;
    std::copy(shown.begin(), shown.end(), words.begin() + *control.inForce);
}

// The time the revert register holds, in seconds.
double revertSeconds(const LimitControl& control, const std::vector<uint16_t>& words) {
    const int width = control.revertType->width;
    const uint64_t raw =
        catalogue::rawValueOf(&words[*control.revert], width, control.revertLayout);
    return catalogue::numberOf(*control.revertType, raw) * control.revertGain;
}

// The old deadline goes first, so a write that finds a time of 0 stops a running timer. Otherwise
// the new one counts from `now`: a raw value of 30 with gain 2 gives 60 seconds.
void restartTimer(LimitControl& control, const std::vector<uint16_t>& words,
                  Clock::time_point now) {
    control.deadline.reset();
    if (!control.revert) {
        return;
    }
    const double seconds = revertSeconds(control, words);
    // A NaN fails the first comparison and an infinite time the second, so neither reaches the
    // cast to clock ticks.
    if (seconds > 0 && std::isfinite(seconds)) {
        control.deadline = now + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
    }
}

void checkFits(uint16_t first, int count, const char* what) {
    if (!isRegisterRange(first, count)) {
        throw std::runtime_error(std::string(what) + " runs past register " +
                                 std::to_string(kLastRegister));
    }
}

}  // namespace

LimitControl parseLimitControl(const YAML::Node& node, std::vector<uint16_t>& words) {
    if (!node.IsMap() || !node["limit"].IsDefined()) {
        throw std::runtime_error("an inverter needs \"limit\"");
    }
    LimitControl control;
    control.limit = registerAt(node["limit"], "limit");
    if (node["limitRegisters"].IsDefined()) {
        control.limitRegisters = node["limitRegisters"].as<int>();
        if (control.limitRegisters < 1 || control.limitRegisters > 4) {
            throw std::runtime_error("limitRegisters is 1 to 4");
        }
    }
    // Checked before the default is read, as that copy takes limitRegisters words from this
    // address on.
    checkFits(control.limit, control.limitRegisters, "the limit");
    const auto limit = words.begin() + control.limit;
    control.defaultLimit.assign(limit, limit + control.limitRegisters);
    if (node["enable"].IsDefined()) {
        control.enable = registerAt(node["enable"], "enable");
    }
    if (node["enableValue"].IsDefined()) {
        control.enableValue = wordOf(node["enableValue"], "enableValue");
    }
    if (node["disableValue"].IsDefined()) {
        control.disableValue = wordOf(node["disableValue"], "disableValue");
    }
    if (node["revert"].IsDefined()) {
        parseRevert(node["revert"], control);
        // The width is known only once parseRevert has settled the type; a type of two registers
        // must not start at the last one.
        checkFits(*control.revert, control.revertType->width, "the revert register");
    }
    if (node["inForce"].IsDefined()) {
        control.inForce = registerAt(node["inForce"], "inForce");
        checkFits(*control.inForce, control.limitRegisters, "inForce");
    }
    if (node["sticky"].IsDefined()) {
        control.sticky = node["sticky"].as<bool>();
    }
    // The limit still equals its default here, so the in-force registers start with the same words
    // whether or not the enable register holds its value.
    showInForce(control, words);
    return control;
}

void writeControlled(LimitControl& control, std::vector<uint16_t>& words, const Request& request,
                     Clock::time_point now) {
    // The old limit is saved before the whole request is copied in. A sticky device then takes
    // back only the limit's words, so other registers in the same write do change: with a
    // one-register limit at 40100, a write to 40100 and 40101 leaves its mark on 40101 alone.
    const auto limit = words.begin() + control.limit;
    const std::vector<uint16_t> kept(limit, limit + control.limitRegisters);
    std::copy(request.values.begin(), request.values.end(), words.begin() + request.address);
    const bool limitTouched = touches(request, control.limit, control.limitRegisters);
    if (control.sticky && limitTouched) {
        // Acknowledged, but the device holds on to the limit it had.
        std::copy(kept.begin(), kept.end(), limit);
    }
    // This follows the copy, so a revert time sent in the same request already counts. A write to
    // the revert register alone leaves the running timer as it is, and a sticky limit restarts it
    // even though its value stays.
    if (limitTouched || (control.enable && touches(request, *control.enable, 1))) {
        restartTimer(control, words, now);
    }
    // Done last, so values a request wrote into the in-force registers are replaced by the limit
    // in force.
    showInForce(control, words);
}

std::optional<std::string> revertIfDue(LimitControl& control, std::vector<uint16_t>& words,
                                       uint8_t slave, Clock::time_point now) {
    if (!control.deadline || now < *control.deadline) {
        return std::nullopt;
    }
    // Cleared so that one expiry reverts once; the next timer needs another write to the limit or
    // enable register.
    control.deadline.reset();
    std::copy(control.defaultLimit.begin(), control.defaultLimit.end(),
              words.begin() + control.limit);
    if (control.enable) {
        words[*control.enable] = control.disableValue;
    }
    // Must follow the change of the enable register, which decides whether the limit or the
    // default is shown.
    showInForce(control, words);
    std::string line = "reverted slave=" + std::to_string(slave) +
                       " addr=" + std::to_string(control.limit) + " values=";
    for (std::size_t i = 0; i < control.defaultLimit.size(); ++i) {
        line += (i ? "," : "") + std::to_string(control.defaultLimit[i]);
    }
    return line;
}

}  // namespace vantrel::sim
