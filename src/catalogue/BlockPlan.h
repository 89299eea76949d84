#pragma once

#include "catalogue/DataPointList.h"
#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A register block's keys, read once when its list is loaded, so that a request decodes from
// plain values instead of looking every key up and converting it again. Only a block that
// reads and decodes without a single error or console line gets a plan: whatever a request
// would report (a key that does not convert, a field type that is not accepted, a field
// beyond the block, a scale factor that names no field) is reported by the request itself,
// from the list, exactly as before.
namespace vantrel::catalogue {

// What reads the exponent of a "scaleFactor": its field's register and how it is read.
struct ScalePlan {
    long long position = 0;  // registers from the block's "start"
    const FieldType* type = nullptr;
    WordLayout layout;
    std::vector<uint64_t> invalid;
};

// One mapped field entry that gives at least one value, with every key its decoding reads.
struct FieldPlan {
    const FieldType* type = nullptr;
    long long position = 0;  // registers from the block's "start"
    long long width = 0;
    std::vector<std::string> names;
    bool plain = false;  // an original type without any of the newer keys
    WordLayout layout;
    float gain = 0;         // "gain" as the original 16-bit types read it
    double gainDouble = 0;  // "gain" as the original 32-bit type reads it
    double gainOrOne = 1;   // "gain" as the newer types read it
    std::vector<uint64_t> invalid;
    std::optional<ScalePlan> scale;
    std::optional<double> offset;
};

struct BlockPlan {
    int start = 0;
    int count = 0;
    RegisterKind kind = RegisterKind::Holding;
    std::vector<FieldPlan> fields;  // in the order of the entries
};

// The plan of every block of a list, index for index with its "DataPoints"; a block without a
// plan is empty. Empty as a whole when the list has no readable "DataPoints".
using ListPlan = std::vector<std::optional<BlockPlan>>;

ListPlan planList(const YAML::Node& list, const std::string& listName);

// The plan of one block; none where the block would raise an error or write a console line.
// Never throws.
std::optional<BlockPlan> planBlock(const YAML::Node& block, const std::string& where);

// Whether `raw` is one of a field's "invalidValue" entries.
bool listedInvalid(const std::vector<uint64_t>& invalid, uint64_t raw);

// How the exponent is read from the field `source`, which lies `position` registers into the
// block.
ScalePlan readScalePlan(const YAML::Node& source, long long position, const std::string& where);

// The exponent that a scale source's register holds, or nothing when it is not available: the
// sentinel 0x8000, one of the source's own "invalidValue" entries, or outside -10 to 10.
std::optional<int> scaleExponentOf(const ScalePlan& source, uint16_t word);

}  // namespace vantrel::catalogue
