/*
 * Lays a SunSpec model chain described in YAML into a device's registers: the marker, the models
 * one after another, then the end marker. For each entry modelBlock builds a separate block in
 * layers, not-implemented values first, then raw words, then named points, so the more specific
 * setting wins. put alone copies blocks into the register array and moves the running address,
 * which keeps the chain free of gaps. Bad input throws, possibly after earlier models are already
 * in the array. sunSpecLimitControl works from the address placeSunSpec returns, once the array is
 * filled.
 */
#include "SunSpecMap.h"

#include "catalogue/FieldType.h"
#include "catalogue/SunSpecModels.h"
#include "link/SunSpecChain.h"

#include <stdexcept>
#include <string>

namespace vantrel::sim {

namespace {

namespace table = catalogue::sunspec;

// Model 123 up to WMaxLim_Ena, the last of the registers its limit controls take.
constexpr std::size_t kControlsRegisters = 10;

// A point of one model as placed: where in the model, and what it holds.
struct Slot {
    // Counted from the model's ID register, so 0 and 1 are ID and L, and the first point a map may
    // set is at 2.
    uint16_t offset = 0;
    uint16_t size = 0;
    std::string type;
};

long integer(const YAML::Node& node, long low, long high, const std::string& what) {
    const long value = node.as<long>();
    if (value < low || value > high) {
        throw std::runtime_error(what + " out of range: " + node.Scalar());
    }
    return value;
}

// "Vantrel" into `size` registers, two characters each, high byte first, NUL-padded.
std::vector<uint16_t> textWords(const std::string& text, uint16_t size, const std::string& what) {
    if (text.size() > std::size_t{2} * size) {
        throw std::runtime_error(what + " holds at most " + std::to_string(2 * size) +
                                 " characters: " + text);
    }
    std::vector<uint16_t> words(size, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Goes through unsigned char, because a negative char would sign-extend and spoil the high
        // half. In the example, V and a make 0x5661, and the odd last l makes 0x6C00.
        const auto byte = static_cast<uint16_t>(static_cast<unsigned char>(text[i]));
        words[i / 2] = static_cast<uint16_t>(words[i / 2] | (i % 2 == 0 ? byte << 8 : byte));
    }
    return words;
}

std::vector<uint16_t> rawWords(const YAML::Node& list, uint16_t size, const std::string& what) {
    if (list.size() != size) {
        throw std::runtime_error(what + " takes " + std::to_string(size) + " raw words");
    }
    std::vector<uint16_t> words;
    for (const auto& word : list) {
        words.push_back(static_cast<uint16_t>(integer(word, -32768, 65535, what + " word")));
    }
    return words;
}

// A point's value as a device holds it: a text, a number of the point's type (encoded as the
// datapoint list decodes that type), or its raw words as a list.
std::vector<uint16_t> pointWords(const Slot& slot, const YAML::Node& value,
                                 const std::string& what) {
    if (value.IsSequence()) {
        return rawWords(value, slot.size, what);
    }
    if (slot.type == "string") {
        return textWords(value.as<std::string>(), slot.size, what);
    }
    const char* fieldType = table::fieldTypeOf(slot.type);
    const catalogue::FieldType* type =
        fieldType == nullptr ? nullptr : catalogue::findFieldType(fieldType);
    // A type without a field type, or whose width differs from the point's size, cannot be encoded
    // here. The result must be exactly size words, or the copy in setPoints would overrun the
    // range it checked.
    if (type == nullptr || type->width != slot.size) {
        throw std::runtime_error(what + " (" + slot.type + ") takes only raw words");
    }
    std::string why;
    const auto raw = catalogue::rawValueFor(*type, value.as<long double>(), why);
    if (!raw) {
        throw std::runtime_error(what + " value " + value.Scalar() + ": " + why);
    }
    return catalogue::wordsOf(*raw, type->width, catalogue::WordLayout{});
}

// "W", or "module.2.DCA" for a point of a model's second repetition of its group.
std::optional<Slot> findSlot(const table::ModelTable& model, const std::string& name) {
    if (const table::Point* point = model.find(name)) {
        return Slot{point->offset, point->size, point->type};
    }
    if (!model.group) {
        return std::nullopt;
    }
    const std::string prefix = std::string(model.group->name) + ".";
    // Searching past the prefix finds the dot after the number even if the group's own name has
    // one. "module.2.DCA" gives the prefix "module.", the number "2" and the inner name "DCA".
    const auto dot = name.find('.', prefix.size());
    if (name.rfind(prefix, 0) != 0 || dot == std::string::npos) {
        return std::nullopt;
    }
    const std::string number = name.substr(prefix.size(), dot - prefix.size());
    // At most four characters, all digits, so stoi can neither throw nor overflow; repetitions
    // count from 1.
    if (number.empty() || number.size() > 4 ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) < 1) {
        return std::nullopt;
    }
    const std::string inner = name.substr(dot + 1);
    for (const table::Point& point : model.group->points) {
        if (inner == point.name) {
            // length leaves out ID and L, hence the 2. With length 8 and group size 20, offset 3
            // in repetition 2 is 8 + 2 + 20 + 3 = 33.
            const long offset =
                model.length + 2 + (std::stol(number) - 1) * model.group->size + point.offset;
            // Capped so that a far repetition does not wrap to a low offset and slip through the
            // bounds check in setPoints.
            return Slot{static_cast<uint16_t>(std::min(offset, 65535L)), point.size, point.type};
        }
    }
    return std::nullopt;
}

// How many repetitions of its group the model's points give it (its count point), 0 without.
long repetitions(const table::ModelTable* model, const YAML::Node& points) {
    if (model == nullptr || !model->group || !points.IsDefined() ||
        !points[model->group->countPoint].IsDefined()) {
        return 0;
    }
    return integer(points[model->group->countPoint], 0, 3000, model->group->countPoint);
}

uint16_t modelLength(const table::ModelTable* model, const YAML::Node& entry, uint16_t id) {
    // An explicit length wins over the table, even where it cuts the model short.
    if (entry["length"].IsDefined()) {
        return static_cast<uint16_t>(integer(entry["length"], 0, 65535, "length"));
    }
    if (model == nullptr) {
        throw std::runtime_error("model " + std::to_string(id) + " needs a length");
    }
    const long count = repetitions(model, entry["points"]);
    // With a table length of 8, a group size of 20 and a count of 2, this gives 48. The cap stops
    // the cast from wrapping; a model that large then fails in put.
    return static_cast<uint16_t>(
        std::min(65535L, model->length + count * (model->group ? model->group->size : 0)));
}

// Every point of the table that lies wholly inside the model holds "not implemented".
void fillNotImplemented(const table::ModelTable& model, long count, std::vector<uint16_t>& block) {
    auto fill = [&block](long offset, const table::Point& point) {
        // Leaves ID and L alone, and skips points that an explicit length cuts off, in whole or in
        // part, since the copy would run past the block.
        if (offset < 2 || offset + point.size > static_cast<long>(block.size())) {
            return;
        }
        const auto words = table::notImplemented(point.type, point.size);
        std::copy(words.begin(), words.end(), block.begin() + offset);
    };
    for (const table::Point& point : model.points) {
        fill(point.offset, point);
    }
    for (long r = 0; model.group && r < count; ++r) {
        for (const table::Point& point : model.group->points) {
            fill(model.length + 2 + r * model.group->size + point.offset, point);
        }
    }
}

void setPoints(const table::ModelTable* model, const YAML::Node& points, const std::string& what,
               std::vector<uint16_t>& block) {
    for (const auto& pair : points) {
        const std::string name = pair.first.as<std::string>();
        const std::string point = what + " point " + name;
        // Names need a table; a model without one can be filled only through its words list.
        const auto slot = model == nullptr ? std::nullopt : findSlot(*model, name);
        if (!slot) {
            throw std::runtime_error(what + " has no point " + name);
        }
        // Changing these would break the walk along the chain, as L tells a reader where the next
        // model starts.
        if (slot->offset < 2) {
            throw std::runtime_error(point + ": ID and L come from the chain");
        }
        if (slot->offset + slot->size > static_cast<long>(block.size())) {
            throw std::runtime_error(point + " lies beyond the model's length " +
                                     std::to_string(block.size() - 2));
        }
        const auto words = pointWords(*slot, pair.second, point);
        std::copy(words.begin(), words.end(), block.begin() + slot->offset);
    }
}

// One model's registers from its ID register on.
std::vector<uint16_t> modelBlock(const YAML::Node& entry, const std::string& what) {
    if (!entry.IsMap() || !entry["model"].IsDefined()) {
        throw std::runtime_error(what + " needs \"model\"");
    }
    const auto id = static_cast<uint16_t>(integer(entry["model"], 1, 65534, what + " model"));
    const table::ModelTable* model = table::findModel(id);
    const std::string name = what + " (" + std::to_string(id) + ")";
    const YAML::Node points = entry["points"];
    std::vector<uint16_t> block(std::size_t{2} + modelLength(model, entry, id), 0);
    block[0] = id;
    block[1] = static_cast<uint16_t>(block.size() - 2);
    if (model != nullptr) {
        fillNotImplemented(*model, repetitions(model, points), block);
    }
    // All or nothing: the list needs one word for each register after L.
    if (entry["words"].IsDefined()) {
        const auto words = rawWords(entry["words"], static_cast<uint16_t>(block.size() - 2), name);
        std::copy(words.begin(), words.end(), block.begin() + 2);
    }
    if (points.IsDefined()) {
        setPoints(model, points, name, block);
    }
    return block;
}

void put(std::vector<uint16_t>& words, long& address, const std::vector<uint16_t>& block) {
    // address is a long because it becomes 65536 once the last register is filled. A block of 2
    // still fits at 65534.
    if (address + static_cast<long>(block.size()) > 65536) {
        throw std::runtime_error("the SunSpec chain runs past register 65535");
    }
    std::copy(block.begin(), block.end(), words.begin() + address);
    address += static_cast<long>(block.size());
}

bool wantsControls(const YAML::Node& entry, const std::string& what) {
    if (!entry["inverter"].IsDefined() || !entry["inverter"].as<bool>()) {
        return false;
    }
    if (entry["model"].as<long>() != 123) {
        throw std::runtime_error(what + ": only model 123 acts as an inverter");
    }
    return true;
}

}  // namespace

std::optional<uint16_t> placeSunSpec(const YAML::Node& node, std::vector<uint16_t>& words) {
    if (!node.IsMap() || !node["models"].IsDefined() || !node["models"].IsSequence()) {
        throw std::runtime_error("sunspec needs a models list");
    }
    // 65534 is the highest base that leaves room for the two marker words.
    long address =
        node["base"].IsDefined() ? integer(node["base"], 0, 65534, "sunspec base") : 40000;
    put(words, address, {kSunSpecMarker[0], kSunSpecMarker[1]});
    std::optional<uint16_t> controls;
    std::size_t index = 0;
    for (const auto& entry : node["models"]) {
        const std::string what = "sunspec model " + std::to_string(index++);
        // Kept before put moves address on, as the controls are reported by the model's ID
        // register.
        const long at = address;
        const std::vector<uint16_t> block = modelBlock(entry, what);
        put(words, address, block);
        if (wantsControls(entry, what)) {
            // The block includes ID and L, so a model length of at least 8 is needed.
            if (block.size() < kControlsRegisters) {
                throw std::runtime_error(what + ": too short for its limit controls");
            }
            controls = static_cast<uint16_t>(at);
        }
    }
    const bool endMarker = !node["end"].IsDefined() || node["end"].as<bool>();
    // At 65536 the chain has filled the last register, and no end marker is written.
    if (endMarker && address <= 65535) {
        // The end marker's L is 0; with one register left there is room for its ID alone.
        put(words, address,
            address == 65535 ? std::vector<uint16_t>{kSunSpecEndId}
                             : std::vector<uint16_t>{kSunSpecEndId, 0});
    }
    return controls;
}

LimitControl sunSpecLimitControl(uint16_t address, const std::vector<uint16_t>& words) {
    const table::ModelTable* model = table::findModel(123);
    // Point offsets count from the ID register, so address must be that register: from 40002,
    // WMaxLim_Ena is at 40011.
    const auto at = [&](const char* point) {
        return static_cast<uint16_t>(address + model->find(point)->offset);
    };
    LimitControl control;
    control.limit = at("WMaxLimPct");
    // Taken from the registers as placed, so this must run after the points are set and before a
    // client's write changes the limit.
    control.defaultLimit = {words[control.limit]};
    control.enable = at("WMaxLim_Ena");
    control.revert = at("WMaxLimPct_RvrtTms");
    control.revertType = catalogue::findFieldType("uint16");
    return control;
}

}  // namespace vantrel::sim
