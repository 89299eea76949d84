#pragma once

#include "LimitControl.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel::sim {

// Lays out the SunSpec chain that the "sunspec" key of a device describes (format in
// README.md) into its holding registers: "SunS" at the base, each model's ID, L and points,
// then the end marker. Points that are not given hold the value of a point that is not
// implemented. Gives the address of model 123 when that model is to act on its limit, as the
// "inverter" key does. Throws std::runtime_error naming what is wrong.
std::optional<uint16_t> placeSunSpec(const YAML::Node& node, std::vector<uint16_t>& words);

// The export limit controls of the immediate controls model at `address`: the limit
// WMaxLimPct, in force while WMaxLim_Ena holds 1 and reverted after WMaxLimPct_RvrtTms
// seconds. The limit's default is what the registers hold now.
LimitControl sunSpecLimitControl(uint16_t address, const std::vector<uint16_t>& words);

}  // namespace vantrel::sim
