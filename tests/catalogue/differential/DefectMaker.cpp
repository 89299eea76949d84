/*
 * Puts one mistake into a generated list model and returns a short description of it. addDefect
 * draws the kind of defect; the root, block, limit and field functions then choose a victim and
 * change its YAML keys, or replace its text altogether. When a list lacks what a defect needs, the
 * helpers either make a suitable block or field or fall back to another kind of defect. All
 * choices come from the one generator passed along, so an added, dropped or reordered draw changes
 * everything drawn from it afterwards.
 */
#include "catalogue/differential/DefectMaker.h"

#include "catalogue/differential/FieldMaker.h"

#include <algorithm>
#include <functional>

namespace vantrel::test::differential {
namespace {

using FieldTest = std::function<bool(const FieldModel&)>;

// Entries already replaced by a scalar are left out, because changes to their keys are not meant
// to count any more.
bool anything(const FieldModel& field) {
    return !field.scalar;
}

bool mappedNumber(const FieldModel& field) {
    return takesScaleFactor(field);
}

// Named fields of the plain 16 and 32 bit types listed here, or of any type whose name contains
// "sum", such as sumint16. The gain defects use it to choose their victim.
bool original(const FieldModel& field) {
    const std::string type = field.keys.get("type");
    return !field.names.empty() && (type == "uint16" || type == "int16" || type == "uint32" ||
                                    type.find("sum") != std::string::npos);
}

// A block that is still a mapping with fields; the list's first when none is.
BlockModel* anyBlock(SplitMix& rng, ListModel& list, bool limitOnly = false) {
    std::vector<BlockModel*> blocks;
    for (BlockModel& block : list.blocks) {
        if (!block.scalar && (!limitOnly || block.exportLimit)) blocks.push_back(&block);
    }
    // Null when no block qualifies, which also keeps rng.below from being asked for an index below
    // zero blocks. Every caller tests for null and then builds a block or turns to another defect.
    return blocks.empty() ? nullptr : blocks[rng.below(blocks.size())];
}

FieldModel* anyField(SplitMix& rng, BlockModel& block, const FieldTest& test) {
    std::vector<FieldModel*> fields;
    for (FieldModel& field : block.fields) {
        if (!field.scalar && test(field)) fields.push_back(&field);
    }
    return fields.empty() ? nullptr : fields[rng.below(fields.size())];
}

// A field of the list that passes `test`; made at the front of a block when there is none.
FieldModel& fieldWhere(SplitMix& rng, ListModel& list, const FieldTest& test,
                       const std::function<FieldModel()>& make) {
    BlockModel* block = anyBlock(rng, list);
    // No block is left that could hold a field, so the list is rebuilt with a single block of
    // registers 0 to 9; "end" is exclusive. A replacement text for the whole list is dropped as
    // well.
    if (block == nullptr) {
        list.blocks.clear();
        list.text.reset();
        list.blocks.push_back(BlockModel{});
        block = &list.blocks.back();
        block->keys.set("start", "0");
        block->keys.set("end", "10");
        block->count = 10;
    }
    if (FieldModel* found = anyField(rng, *block, test)) {
        return *found;
    }
    // Inserting may move the other fields of the block, so references to them taken earlier are no
    // longer valid. The returned reference lasts until the next insertion.
    block->fields.insert(block->fields.begin(), make());
    return block->fields.front();
}

// Splits "{type: uint16, gain: 1, mapping: {names: [made]}}" into the keys type, gain and mapping,
// the last with the value "{names: [made]}". Only the keys, content and width are filled: `names`,
// `mark` and `position` keep their defaults, so a caller that needs them sets them itself.
FieldModel made(const std::string& flow, Content content, int width) {
    FieldModel field;
    field.content = content;
    field.width = width;
    // "{type: uint16, ...}" as keys: the text between the braces, split at the top level.
    std::string inner = flow.substr(1, flow.size() - 2);
    int depth = 0;
    std::string part;
    const auto flush = [&] {
        // The first ": " ends the key, so a nested mapping stays whole in the value. Each part
        // must contain one.
        const auto colon = part.find(": ");
        field.keys.set(part.substr(0, colon), part.substr(colon + 2));
        part.clear();
    };
    for (const char c : inner) {
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        // A comma inside brackets or braces belongs to the value: "[1, 2]" stays in one piece.
        if (c == ',' && depth == 0) {
            flush();
            continue;
        }
        if (!(part.empty() && c == ' ')) part += c;
    }
    flush();
    return field;
}

// Captures copies, since the returned function is called after the arguments are gone.
std::function<FieldModel()> making(const std::string& flow, Content content, int width) {
    return [=] { return made(flow, content, width); };
}

// The stand-by field for defects that any plain one-register number can carry.
const auto kNumber =
    making("{type: uint16, gain: 1, mapping: {names: [made]}}", Content::Number, 1);

std::string spoilBlock(SplitMix& rng, BlockModel& block, const std::string& key,
                       std::initializer_list<const char*> values) {
    const std::string value = rng.pick(values);
    block.keys.set(key, value);
    return key + ": " + value;
}

// Changes or, in a quarter of the cases where `mayRemove` is set, removes one key. Only the key's
// text changes: a caller that spoils "mapping" has to clear `names` itself.
std::string spoil(SplitMix& rng, FieldModel& field, const std::string& key,
                  std::initializer_list<const char*> values, bool mayRemove) {
    if (mayRemove && rng.percent(25)) {
        field.keys.remove(key);
        return key + " removed";
    }
    const std::string value = rng.pick(values);
    field.keys.set(key, value);
    return key + ": " + value;
}

// A block whose fields need more registers than it holds.
std::string outsideBlock(SplitMix& rng, ListModel& list) {
    BlockModel* block = anyBlock(rng, list);
    if (block == nullptr || block->fields.empty()) {
        FieldModel& field = fieldWhere(rng, list, anything, kNumber);
        field.keys.set("type", "float64");
        return "a float64 where a uint16 fits";
    }
    // The reach is the first register offset behind all fields. Fields at 0 (one register) and 4
    // (two registers) give 6.
    int reach = 0;
    for (const FieldModel& field : block->fields) {
        reach = std::max(reach, field.position + field.width);
    }
    // A block with a reach of 1 cannot be cut below what it needs, as a count stays at least 1; it
    // gets a four-register field instead.
    if (reach <= 1) {
        block->fields.push_back(
            made("{type: float64, mapping: {names: [over]}}", Content::Float, 4));
        return "a field beyond the block";
    }
    // One to three registers are taken away: a reach of 6 leaves 5 to 3, and a reach of 2 leaves 1
    // even when 3 are drawn. The count is therefore always smaller than the reach. `count` and
    // "end" change together so that the model still agrees with its text.
    block->count = std::max(1, reach - rng.between(1, 3));
    block->keys.set("end", intText(rng, block->start + block->count));
    return "end cut to " + std::to_string(block->count) + " registers";
}

// A "scaleFactor" naming a field that holds no exponent (a number of another type).
std::string scaleNamesNoSource(SplitMix& rng, ListModel& list) {
    BlockModel* block = anyBlock(rng, list);
    if (block == nullptr) return outsideBlock(rng, list);
    // int16 is excluded along with sunssf, so the name picked belongs to a field of some other
    // type. Fields without a name cannot be referred to.
    FieldModel* target = anyField(rng, *block, [](const FieldModel& f) {
        const std::string type = f.keys.get("type");
        return !f.names.empty() && type != "sunssf" && type != "int16";
    });
    FieldModel* field = anyField(rng, *block, mappedNumber);
    // Without both a named target and a number that can refer to it, one new field plays both
    // parts: a uint32 called "other" that names itself. Otherwise the two are drawn independently
    // and may also turn out to be the same field.
    if (target == nullptr || field == nullptr) {
        block->fields.insert(block->fields.begin(),
                             made("{type: uint32, gain: 1, scaleFactor: other, "
                                  "mapping: {names: [other]}}",
                                  Content::Number, 2));
        return "scaleFactor names its own uint32 field";
    }
    field->keys.set("scaleFactor", target->names.front());
    return "scaleFactor names " + target->names.front();
}

// Defects of one field entry.
std::string fieldDefect(SplitMix& rng, ListModel& list) {
    // Seventeen equally likely draws: 0 to 15 have their own case and 16 goes to the default.
    switch (rng.index(17)) {
        case 0:
            fieldWhere(rng, list, anything, kNumber).keys.remove("type");
            return "type removed";
        case 1:
            return spoil(rng, fieldWhere(rng, list, anything, kNumber), "type",
                         {"[uint16]", "{a: 1}", "~", "\"\""}, false);
        case 2: {
            FieldModel& field = fieldWhere(rng, list, anything, kNumber);
            // Makes sure the unknown type sits on a field with a mapping; case 3 covers the field
            // without one.
            if (!field.keys.has("mapping")) field.keys.set("mapping", "{names: [bad]}");
            return spoil(rng, field, "type",
                         {"float23", "uint8", "bool", "u16x", "Uint16", "\"uint16 \"", "int",
                          "sum16", "x32"},
                         false);
        }
        case 3: {
            FieldModel& field = fieldWhere(rng, list, anything, kNumber);
            field.keys.remove("mapping");
            // Keeps `names` in step with the removed mapping, so that no "scaleFactor" is later
            // pointed at a name that the list no longer has.
            field.names.clear();
            return spoil(rng, field, "type", {"bool", "x", "float", "sum", "\"\""}, false);
        }
        case 4:
            return outsideBlock(rng, list);
        case 5:
            fieldWhere(rng, list, original, kNumber).keys.remove("gain");
            return "gain removed";
        case 6:
            // Values that are no plain number, unlike the default case below, whose special values
            // and zero do read as numbers.
            return spoil(rng, fieldWhere(rng, list, original, kNumber), "gain",
                         {"abc", "[1]", "{a: 1}", "~", "1,5", "0x", "1e", "\"\""}, false);
        case 7:
            return spoil(rng, fieldWhere(rng, list, mappedNumber, kNumber),
                         rng.percent(50) ? "wordOrder" : "byteOrder",
                         {"middle", "Little", "[little]", "~", "1", "BIG"}, false);
        case 8:
            return spoil(rng, fieldWhere(rng, list, mappedNumber, kNumber), "offset",
                         {"abc", "[1]", "~", "{}"}, false);
        case 9:
            return spoil(rng, fieldWhere(rng, list, mappedNumber, kNumber), "invalidValue",
                         {"none", "[1, x]", "{a: 1}", "-1", "1.5", "~", "[]", "[[1]]",
                          "0x1FFFFFFFFFFFFFFFF"},
                         false);
        case 10:
            return spoil(rng, fieldWhere(rng, list, mappedNumber, kNumber), "scaleFactor",
                         {"nothing", "[SF]", "{a: b}", "~", "v0"}, false);
        case 11:
            return scaleNamesNoSource(rng, list);
        case 12:
            // If the chosen block has no text field, a string of two registers is made to carry
            // the defect.
            return spoil(
                rng,
                fieldWhere(
                    rng, list, [](const FieldModel& f) { return f.content == Content::Text; },
                    making("{type: string, quantity: 2, mapping: {names: [t]}}", Content::Text, 2)),
                "quantity", {"four", "-1", "0", "[2]", "1e1", "~", "99999999999"}, true);
        case 13:
            return spoil(rng,
                         fieldWhere(
                             rng, list, [](const FieldModel& f) { return f.keys.has("address"); },
                             making("{type: sumint16, gain: 1, address: [1, 2], mapping: "
                                    "{names: [s]}}",
                                    Content::Number, 2)),
                         "address", {"100", "{a: 1}", "[]", "abc", "~"}, true);
        case 14: {
            FieldModel& field = fieldWhere(rng, list, anything, kNumber);
            // The names of the old mapping no longer hold once its text is replaced.
            field.names.clear();
            return spoil(rng, field, "mapping",
                         {"{names: v1}", "{names: [v1, {a: b}]}", "{names: [[x]]}",
                          "{names: {a: b}}", "yes", "~", "[a]", "{names: [~]}"},
                         false);
        }
        case 15:
            // The whole entry becomes this text instead of its keys; anything() and anyField pass
            // over such an entry from then on.
            fieldWhere(rng, list, anything, kNumber).scalar =
                rng.pick({"uint16", "[uint16]", "~", "42"});
            return "entry not a mapping";
        default:
            return spoil(rng, fieldWhere(rng, list, anything, kNumber), "gain",
                         {".nan", ".inf", "-.inf", "0"}, false);
    }
}

// Changes the keys only; `start` and `count` of the model keep the values the block was generated
// with. Of thirteen draws, 0 to 6 each make one certain bounds error and the other six put a
// malformed value into "start" or "end".
std::string boundsDefect(SplitMix& rng, BlockModel& block) {
    const std::string start = std::to_string(block.start);
    switch (rng.index(13)) {
        case 0:
            block.keys.set("end", start);
            return "end = start";
        case 1:
            block.keys.set("end", std::to_string(block.start - rng.between(1, 10)));
            return "end below start";
        case 2:
            // A Modbus read can ask for at most 125 registers. With a start of 100 the end lies
            // between 226 and 400, which is 126 to 300 registers.
            block.keys.set("end", std::to_string(block.start + rng.between(126, 300)));
            return "more than 125 registers";
        case 3:
            block.keys.set("start", std::to_string(-rng.between(1, 100)));
            return "start negative";
        case 4:
            // Start is a valid address, but the end becomes 65537 to 65596, past the exclusive
            // limit of 65536.
            block.keys.set("start", "65500");
            block.keys.set("end", std::to_string(65536 + rng.between(1, 60)));
            return "end beyond 65536";
        case 5:
            block.keys.remove("start");
            return "start removed";
        case 6:
            block.keys.remove("end");
            return "end removed";
        default:
            return spoilBlock(rng, block, rng.percent(50) ? "start" : "end",
                              {"abc", "1e3", "[1]", "~", "0x1G", "99999999999", "12abc", "{}"});
    }
}

std::string blockDefect(SplitMix& rng, ListModel& list) {
    BlockModel* block = anyBlock(rng, list);
    if (block == nullptr) return fieldDefect(rng, list);
    // Three of six draws go to the bounds, so they make up half of the block defects.
    switch (rng.index(6)) {
        case 0:
        case 1:
        case 2:
            return boundsDefect(rng, *block);
        case 3:
            return spoilBlock(rng, *block, "registerType",
                              {"coil", "Holding", "[input]", "~", "{a: b}", "\"\"", "discrete"});
        case 4:
            // Two different slips: in 40 percent of the draws the "fields" key is missing,
            // otherwise it is there with a value that is not a list of entries.
            if (rng.percent(40)) {
                block->withoutFields = true;
                return "fields removed";
            }
            block->fieldsText = rng.pick({"{a: 1}", "5", "~", "[]"});
            return "fields: " + *block->fieldsText;
        default:
            block->scalar = rng.pick({"5", "[1, 2]", "~", "\"block\""});
            return "block not a mapping";
    }
}

// A fifth of the draws misspell the root key and leave the blocks as they are; the rest replace
// the entire list text.
std::string rootDefect(SplitMix& rng, ListModel& list) {
    if (rng.percent(20)) {
        list.rootKey = rng.pick({"datapoints", "DataPoint", "Data Points"});
        return "root key " + list.rootKey;
    }
    list.text =
        rng.pick({"", "~\n", "5\n", "[1, 2]\n", "DataPoints: {a: 1}\n", "DataPoints: 5\n",
                  "DataPoints: ~\n", "DataPoints: []\n", "Other: 1\n", "DataPoints: [5, ~]\n"});
    return "root: " + *list.text;
}

// Finds the field with this mark or appends one, so that a defect of the enable or revert register
// is possible in a list that has none. It draws nothing from `rng`. Appending may move the block's
// fields, so references taken before the call must not be used after it.
FieldModel& markedField(SplitMix& rng, BlockModel& block, const std::string& mark) {
    for (FieldModel& field : block.fields) {
        if (field.mark == mark && !field.scalar) return field;
    }
    FieldModel field = made(mark == "enable" ? "{type: uint16, address: 7, mapping: {write: "
                                               "exportLimitEnable}}"
                                             : "{type: uint16, address: 8, mapping: {write: "
                                               "exportLimitRevertSeconds}}",
                            Content::Number, 1);
    field.mark = mark;
    field.position = block.count;
    block.fields.push_back(field);
    (void)rng;
    return block.fields.back();
}

std::string limitDefect(SplitMix& rng, ListModel& list) {
    BlockModel* block = anyBlock(rng, list, true);
    // Lists without a usable export limit block get a field defect instead, so fewer lists than
    // drawn end up with a limit defect.
    if (block == nullptr) return fieldDefect(rng, list);
    // Cases 0 to 6 spoil this field. The later ones call markedField again, which may move it, and
    // so leave `limit` alone.
    FieldModel& limit = markedField(rng, *block, "limit");
    switch (rng.index(11)) {
        case 0:
            // 65535 is the highest register address, so 65536 tests the edge and 70000 a value
            // well past it.
            return spoil(rng, limit, "address", {"abc", "70000", "-1", "[1]", "~", "65536"}, true);
        case 1:
            return spoil(rng, limit, "unit", {"kW", "Percent", "[percent]", "~", "\"\""}, true);
        case 2:
            return spoil(rng, limit, "gain",
                         {"abc", "0", "-1", ".inf", ".nan", "[1]", "~", "1e-300"}, true);
        case 3:
            return spoil(rng, limit, "type",
                         {"int16", "sunssf", "string", "int64", "float64", "bogus", "acc32"}, true);
        case 4:
            return spoil(rng, limit, "verify", {"maybe", "[true]", "yes", "1", "~", "{}"}, false);
        case 5:
            return spoil(rng, limit, "scaleFactor", {"nothing", "[x]", "v0", "enabled"}, false);
        case 6:
            return spoil(rng, limit, "mapping",
                         {"{write: ExportLimit}", "{write: exportlimit}", "{write: [exportLimit]}",
                          "{write: ~}", "{names: [l], write: exportLimit, extra: 1}"},
                         false);
        case 7:
            // 70000 and -70000 fit neither an unsigned nor a signed 16 bit register.
            return spoil(rng, markedField(rng, *block, "enable"),
                         rng.pick({"enableValue", "disableValue"}),
                         {"abc", "70000", "-70000", "1.5", "[1]"}, false);
        case 8:
            // Key and value are drawn separately from mixed lists, so pairs such as "address:
            // uint32" or "type: sometimes" occur as well.
            return spoil(rng, markedField(rng, *block, "enable"),
                         rng.pick({"disableAtFull", "type", "address"}),
                         {"sometimes", "[true]", "~", "uint32", "float32", "abc", "70000"}, true);
        case 9:
            return spoil(rng, markedField(rng, *block, "revert"),
                         rng.pick({"defaultSeconds", "gain"}),
                         {"abc", "-5", "1e3", "99999999999", "[60]", "~", "0", "1e-9"}, false);
        default:
            return spoil(rng, markedField(rng, *block, "revert"), rng.pick({"type", "address"}),
                         {"int16", "float32", "int32", "bogus", "abc", "70000"}, true);
    }
}

}  // namespace

// Out of 100 draws, 0 to 4 spoil the root, 5 to 29 a block, 30 to 54 the export limit and 55 to 99
// a field; a draw of 42, for example, goes to limitDefect. Block and limit defects can fall back
// to fieldDefect, so field defects are at least 45 percent on average.
std::string addDefect(SplitMix& rng, ListModel& list) {
    const int draw = rng.index(100);
    if (draw < 5) return rootDefect(rng, list);
    if (draw < 30) return blockDefect(rng, list);
    if (draw < 55) return limitDefect(rng, list);
    return fieldDefect(rng, list);
}

}  // namespace vantrel::test::differential
