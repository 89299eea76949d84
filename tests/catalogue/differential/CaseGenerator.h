#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The cases of the differential corpus: case i is made from i alone, so any case can be made
// again, in any order, on any machine, by any build.
namespace vantrel::test::differential {

// What the device holds while a case runs.
struct RegisterImage {
    struct Segment {
        bool input = false;  // input registers (function 0x04); else holding
        int address = 0;
        std::vector<uint16_t> words;
    };
    std::vector<Segment> segments;
    std::vector<int> failing;   // registers that answer exception 2
    std::vector<int> ignoring;  // registers whose writes are acknowledged but not kept
};

struct LimitCall {
    int value = 0;
    int nominalPower = 0;
    std::optional<int> revertSeconds;
    bool details = false;
};

struct DifferentialCase {
    uint64_t index = 0;
    std::string identifier;  // what the requests name; now and then one no definition has
    std::string listName;
    std::string listText;  // the datapoint list file
    std::string defect;    // what the generator spoiled, "none" for most cases
    RegisterImage registers;
    int block = 0;  // the block of the read without details
    std::optional<LimitCall> limit;
};

DifferentialCase generateCase(uint64_t index);

}  // namespace vantrel::test::differential
