#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The SunSpec models the examples and the simulator describe, point by point, as the SunSpec
// model files give them (models 1, 103, 120, 123 and 160). One table, so that a datapoint list
// written for a model and a simulated device that serves it cannot disagree on where a point is.
namespace vantrel::catalogue::sunspec {

// One point. Offsets count from the model's ID register, as a model block's "start" and "end"
// do: 0 is ID, 1 is L, 2 the first point.
struct Point {
    const char* name;
    uint16_t offset;
    uint16_t size;     // registers
    const char* type;  // the SunSpec type: uint16, int16, sunssf, acc32, string, enum16, ...
};

// A group of points that a model repeats after its fixed points, as many times as its count
// point says (model 160's modules).
struct RepeatedGroup {
    const char* name;
    const char* countPoint;
    uint16_t size;              // registers of one repetition
    std::vector<Point> points;  // offsets within one repetition
};

struct ModelTable {
    uint16_t id;
    const char* name;
    // L of the fixed points (without ID and L, and without repetitions); the common model has
    // a second, older layout without its last register (Pad), 65 long.
    uint16_t length;
    std::vector<uint16_t> otherLengths;
    std::vector<Point> points;  // ID and L first
    std::optional<RepeatedGroup> group;

    const Point* find(const std::string& point) const;
    // Whether `l` is a length the model can have with its fixed points alone.
    bool fixedLength(uint16_t l) const;
};

// The table of a model, or null for one it does not hold.
const ModelTable* findModel(uint16_t id);
// Every model of the table, in ID order.
const std::vector<ModelTable>& models();

// The datapoint list type that reads a point of this SunSpec type with its registers
// ("string" is "packedString"); null for "pad", which no list reads.
const char* fieldTypeOf(const std::string& sunspecType);

// What a device that does not implement a point of this type and size holds in it: 0x8000 for
// the signed 16-bit types and pads, 0xFFFF for the unsigned and enumerated ones, all ones for
// the unsigned pairs, 0x80000000 for int32, zero for accumulators and strings.
std::vector<uint16_t> notImplemented(const std::string& sunspecType, uint16_t size);

}  // namespace vantrel::catalogue::sunspec
