/*
 * Draws field entries from one SplitMix stream: it writes the YAML keys as text and records beside
 * them the content, width and word layout that the register filling reads later. An ordinary entry
 * starts from a weighted row of the type table and gets the keys that suit it; the fields of an
 * export limit block are drawn first and get positions and addresses once their order is settled.
 * Keys reach the YAML in the order they are set here. Adding, dropping or reordering a draw shifts
 * the ones after it, and with them the corpus digests.
 */
#include "catalogue/differential/FieldMaker.h"

#include <cstdio>

namespace vantrel::test::differential {
namespace {

// One row of the type table. A width of 0 also marks the sums, whose width is drawn with the
// field; the weight is the row's share of the draws in pickType.
struct TypeInfo {
    const char* name;
    int width;  // 0: "quantity" registers
    Content content;
    bool original;  // "gain" is required when mapped
    int weight;
};

const std::vector<TypeInfo> kTypes = {
    {"uint16", 1, Content::Number, true, 14},  {"int16", 1, Content::Number, true, 10},
    {"uint32", 2, Content::Number, true, 8},   {"int32", 2, Content::Number, false, 6},
    {"float32", 2, Content::Float, false, 8},  {"acc32", 2, Content::Number, false, 4},
    {"uint64", 4, Content::Number, false, 3},  {"int64", 4, Content::Number, false, 3},
    {"float64", 4, Content::Float, false, 4},  {"sunssf", 1, Content::Scale, false, 4},
    {"string", 0, Content::Text, true, 5},     {"packedString", 0, Content::Text, false, 5},
    {"sumint16", 0, Content::Number, true, 2}, {"sumuint32", 0, Content::Number, true, 1},
    {"int_sum", 0, Content::Number, true, 1},
};

// Weighted choice: the draw is reduced by the weight of each row passed until it falls inside one.
// The weights add up to 78, so 0 to 13 gives uint16, and 20 becomes 6 after that row and gives
// int16.
const TypeInfo& pickType(SplitMix& rng) {
    int total = 0;
    for (const TypeInfo& type : kTypes) total += type.weight;
    int draw = rng.index(static_cast<std::size_t>(total));
    for (const TypeInfo& type : kTypes) {
        if (draw < type.weight) return type;
        draw -= type.weight;
    }
    // Not reached while the weights are positive, because the draw is below their total; it gives
    // the function a return on every path.
    return kTypes.front();
}

// Goes by the spelling: of the names in kTypes, just sumint16, sumuint32 and int_sum contain
// "sum".
bool isSum(const std::string& type) {
    return type.find("sum") != std::string::npos;
}

// One gain in 40 is an extreme: infinite, not a number, zero, negative zero or huge. The rest are
// everyday factors in varied spellings, such as 0.01 and 1e-2.
std::string gainText(SplitMix& rng) {
    if (rng.oneIn(40)) {
        return rng.pick({".inf", "-.inf", ".nan", "0", "-0.0", "1e300"});
    }
    return rng.pick(
        {"1", "0.1", "10", "0.001", "0.01", "-1", "2.5", "1e-2", "100", "0.5", "1.0", "3"});
}

std::string offsetText(SplitMix& rng) {
    return rng.pick({"-40", "0.5", "1000", "-273.15", "0", "1e3", "-0.125"});
}

// A raw value of `width` registers that is worth marking as not available.
uint64_t invalidCandidate(SplitMix& rng, int width) {
    const int bits = 16 * width;
    // Shifting a 64-bit value by 64 is undefined, so four registers take all ones directly. One
    // register gives 0xFFFF, and the cases below then yield 0xFFFF, 0x8000, 0x7FFF, 0 or a random
    // word.
    const uint64_t all = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    switch (rng.index(5)) {
        case 0:
            return all;
        case 1:
            return uint64_t{1} << (bits - 1);
        case 2:
            return (uint64_t{1} << (bits - 1)) - 1;
        case 3:
            return 0;
        default:
            return rng.next() & all;
    }
}

// "invalidValue": one value or a list, of the field's width (now and then a wider one, which
// never matches).
void addInvalid(SplitMix& rng, FieldModel& field, int width) {
    // Four times in ten the count is drawn again from 1 to 3, so a single value is still possible
    // there.
    const int count = rng.percent(60) ? 1 : rng.between(1, 3);
    std::string list;
    for (int i = 0; i < count; ++i) {
        const uint64_t raw = invalidCandidate(rng, rng.oneIn(12) ? 4 : width);
        // The number is kept besides its text, so that fillField can put this very value into the
        // registers.
        field.invalid.push_back(raw);
        // Values above the signed 64-bit maximum are written in hexadecimal whatever the draw
        // says. The draw stands first in the condition, so it is taken for every value and the
        // stream does not depend on raw.
        const std::string text =
            rng.percent(70) || raw > 0x7FFFFFFFFFFFFFFFULL ? hexText(raw) : std::to_string(raw);
        list += (list.empty() ? "" : ", ") + text;
    }
    // A single value stands bare seven times in ten and otherwise in a list of one; several values
    // need the brackets.
    field.keys.set("invalidValue", count == 1 && rng.percent(70) ? list : "[" + list + "]");
}

// Writes the order keys and mirrors them in the flags that putRaw follows, so text and registers
// agree. Word order needs at least two registers. Three times in ten the key spells out "big",
// which leaves the flag as it is by default.
void addOrder(SplitMix& rng, FieldModel& field, int width) {
    if (width > 1 && rng.percent(18)) {
        field.lowWordFirst = rng.percent(70);
        field.keys.set("wordOrder", field.lowWordFirst ? "little" : "big");
    }
    if (rng.percent(15)) {
        field.swappedBytes = rng.percent(70);
        field.keys.set("byteOrder", field.swappedBytes ? "little" : "big");
    }
}

// No names give "[]", which addMapping relies on for its empty list.
std::string namesText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return "[" + text + "]";
}

// "mapping" with its names: mostly one, now and then two, none, or a null list.
void addMapping(SplitMix& rng, FieldModel& field, int serial) {
    const int draw = rng.index(100);
    if (draw < 80) {
        field.names = {"v" + std::to_string(serial)};
    } else if (draw < 88) {
        field.names = {"v" + std::to_string(serial),
                       rng.pick({"alias", "\"a b\"", "\"é\"", "x.y"})};
    } else if (draw < 92) {
        // The same name twice within one field.
        field.names = {"v" + std::to_string(serial), "v" + std::to_string(serial)};
    } else if (draw < 95) {
        field.names = {"v" + std::to_string(serial - 1)};  // the later one wins
    }
    // Draws 95 and 96 set no names and end in "{names: []}". 97 and 98 write a null list and 99 an
    // empty mapping; the names are left empty there, so takesScaleFactor turns such a field down.
    if (draw >= 97) {
        field.keys.set("mapping", draw == 99 ? "{}" : "{names: ~}");
        field.names.clear();
        return;
    }
    field.keys.set("mapping", "{names: " + namesText(field.names) + "}");
}

void numericKeys(SplitMix& rng, FieldModel& field, const TypeInfo& type, int width) {
    // Types marked original get a gain without a draw; for the others it is an even chance.
    if (type.original || rng.percent(50)) {
        field.keys.set("gain", gainText(rng));
    }
    // A sum takes no key beyond the gain: it has no order, offset or invalid values here.
    if (isSum(type.name)) {
        return;
    }
    addOrder(rng, field, width);
    if (rng.percent(12)) field.keys.set("offset", offsetText(rng));
    if (rng.percent(18)) addInvalid(rng, field, width);
}

// Texts take their register count from "quantity", so width and key must come from the same draw.
// Only packedString can get a byte order.
void textKeys(SplitMix& rng, FieldModel& field, const TypeInfo& type) {
    field.width = rng.between(1, 8);
    field.keys.set("quantity", intText(rng, field.width));
    if (std::string(type.name) == "packedString" && rng.percent(25)) {
        field.swappedBytes = rng.percent(80);
        field.keys.set("byteOrder", field.swappedBytes ? "little" : "big");
    }
}

// For a sum, width counts the listed addresses, which run up from 100: a width of 3 gives "[100,
// 101, 102]".
void sumKeys(SplitMix& rng, FieldModel& field) {
    field.width = rng.between(1, 4);
    std::string list;
    for (int i = 0; i < field.width; ++i) list += (i ? ", " : "") + std::to_string(100 + i);
    field.keys.set("address", "[" + list + "]");
}

// Width and content are settled before the number keys, because addOrder and addInvalid depend on
// the width. For texts and sums the table's width of 0 is replaced by the drawn one.
FieldModel mappedField(SplitMix& rng, int serial) {
    const TypeInfo& type = pickType(rng);
    FieldModel field;
    field.keys.set("type", type.name);
    field.content = type.content;
    field.width = type.width;
    if (type.content == Content::Text) {
        textKeys(rng, field, type);
    } else if (isSum(type.name)) {
        sumKeys(rng, field);
        // The summed registers are named by address, so the fields after this one start at the
        // same position.
        field.advances = false;
    }
    addMapping(rng, field, serial);
    if (type.content != Content::Text) {
        numericKeys(rng, field, type, field.width);
    }
    return field;
}

// An entry without "mapping": it only moves the position.
FieldModel skipField(SplitMix& rng) {
    FieldModel field;
    if (rng.percent(50)) {
        const TypeInfo& type = pickType(rng);
        field.keys.set("type", type.name);
        field.width = type.width;
        if (type.content == Content::Text) {
            // Zero is a possible quantity here, unlike in textKeys, and then the entry moves
            // nothing.
            field.width = rng.between(0, 6);
            field.keys.set("quantity", intText(rng, field.width));
        } else if (isSum(type.name)) {
            // Without a mapping a sum does move the position, by the width in its name: two
            // registers for sumuint32, otherwise one.
            field.width = std::string(type.name).find("32") != std::string::npos ? 2 : 1;
            // The name int_sum carries no width, so the entry is written as sumint16, which agrees
            // with the one register set above.
            if (std::string(type.name) == "int_sum") field.keys.set("type", "sumint16");
        }
    } else {
        const std::string text = rng.pick({"pad16", "reserved32", "u16", "gap_32", "x16y32"});
        field.keys.set("type", text);
        // The test for 16 comes first, so x16y32 takes one register, while reserved32 and gap_32
        // take two.
        field.width = text.find("16") != std::string::npos ? 1 : 2;
    }
    if (rng.percent(15)) field.keys.set("gain", gainText(rng));
    return field;
}

// The register that takes the export limit, in one of the types that can hold it (now and
// then one that cannot).
FieldModel limitField(SplitMix& rng, int serial, const std::string& factor) {
    FieldModel field;
    const int draw = rng.index(100);
    // Half are uint16, 20 in 100 uint32, 12 int32 and 15 float32; the last 3 go to the types that
    // cannot take the limit.
    const std::string type = draw < 50   ? "uint16"
                             : draw < 70 ? "uint32"
                             : draw < 82 ? "int32"
                             : draw < 97 ? "float32"
                                         : rng.pick({"int16", "sunssf", "acc32", "uint64"});
    field.keys.set("type", type);
    field.mark = "limit";
    field.content = Content::Number;
    field.width = type == "uint16" || type == "int16" || type == "sunssf" ? 1
                  : type == "uint64"                                      ? 4
                                                                          : 2;
    // The empty text reserves the key's place in the written order and marks the field for
    // limitFields, which fills in the address once the position is known.
    field.keys.set("address", "");
    const int unit = rng.index(100);
    field.keys.set("unit", unit < 60 ? "percent" : unit < 98 ? "W" : "kW");
    field.keys.set("gain", rng.pick({"1", "0.1", "10", "0.01", "0.001", "100", "2", "1.0"}));
    if (!factor.empty()) field.keys.set("scaleFactor", factor);
    if (rng.percent(30)) field.keys.set("verify", rng.percent(75) ? "true" : "false");
    addOrder(rng, field, field.width);
    field.names = {"limit" + std::to_string(serial)};
    field.keys.set("mapping", rng.percent(70)
                                  ? "{names: [" + field.names.front() + "], write: exportLimit}"
                                  : "{write: exportLimit}");
    // The names must match the mapping text just drawn: a field that is only written has none.
    if (field.keys.get("mapping") == "{write: exportLimit}") field.names.clear();
    return field;
}

FieldModel enableField(SplitMix& rng) {
    FieldModel field;
    field.keys.set("type", rng.percent(70) ? "uint16" : "int16");
    field.mark = "enable";
    field.content = Content::Number;
    field.width = 1;
    field.keys.set("address", "");
    const bool named = rng.percent(40);
    // When the field is named, the gain is set without a draw.
    if (named || rng.percent(30)) field.keys.set("gain", "1");  // a mapped uint16 needs one
    if (rng.percent(30)) field.keys.set("enableValue", rng.pick({"1", "2", "255", "-1", "0"}));
    if (rng.percent(30)) field.keys.set("disableValue", rng.pick({"0", "2", "-1", "0x10"}));
    if (rng.percent(40)) field.keys.set("disableAtFull", rng.percent(70) ? "true" : "false");
    if (rng.percent(5)) field.keys.set("byteOrder", "little");
    field.keys.set("mapping", named ? "{names: [enabled], write: exportLimitEnable}"
                                    : "{write: exportLimitEnable}");
    return field;
}

FieldModel revertField(SplitMix& rng) {
    FieldModel field;
    const bool wide = rng.percent(30);
    field.keys.set("type", wide ? "uint32" : "uint16");
    field.mark = "revert";
    field.content = Content::Number;
    field.width = wide ? 2 : 1;
    field.keys.set("address", "");
    if (wide && rng.percent(30)) field.keys.set("wordOrder", "little");
    const bool named = rng.percent(40);
    if (named || rng.percent(40)) field.keys.set("gain", rng.pick({"1", "0.001", "0.1", "60"}));
    if (rng.percent(50)) {
        field.keys.set("defaultSeconds", rng.pick({"0", "60", "600", "900", "3600", "86400"}));
    }
    field.keys.set("mapping", named ? "{names: [revert], write: exportLimitRevertSeconds}"
                                    : "{write: exportLimitRevertSeconds}");
    return field;
}

// The parts of an export limit block, in the order a device map would list them.
std::vector<FieldModel> limitParts(SplitMix& rng, int serial) {
    std::vector<FieldModel> parts;
    if (rng.percent(20)) parts.push_back(valueField(rng, serial * 10 + 1));
    const bool scaled = rng.percent(40);
    const std::string factor = scaled ? "LSF" + std::to_string(serial) : "";
    const bool factorFirst = rng.percent(30);
    // The scale factor may stand before or after the limit that refers to it, so both orders of
    // lookup are covered.
    if (scaled && factorFirst) parts.push_back(scaleSource(rng, factor));
    parts.push_back(limitField(rng, serial, factor));
    if (scaled && !factorFirst) parts.push_back(scaleSource(rng, factor));
    if (rng.percent(40)) parts.push_back(enableField(rng));
    if (rng.percent(50)) parts.push_back(revertField(rng));
    if (rng.percent(5)) parts.push_back(limitField(rng, serial + 1, ""));  // never written
    if (rng.percent(30)) parts.push_back(valueField(rng, serial * 10 + 2));
    if (rng.percent(20)) {
        const std::size_t a = rng.below(parts.size());
        const std::size_t b = rng.below(parts.size());
        // Both indexes may be equal, which changes nothing. Positions are not assigned yet, so
        // parts can move freely; the limit pushed above guarantees that the list is not empty.
        std::swap(parts[a], parts[b]);
    }
    return parts;
}

}  // namespace

// "0x", at most 16 digits and the terminator need 19 characters.
std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// One draw picks the spelling: 10 becomes 0xA, 012, +10, "10" or, most often, plain 10. Zero skips
// the octal form and gets the plus sign for those draws instead. A negative value can only be
// quoted or plain, so draws below 22 all quote it.
std::string intText(SplitMix& rng, long long value) {
    const int draw = rng.index(100);
    if (value >= 0 && draw < 12) return hexText(static_cast<uint64_t>(value));
    if (value > 0 && draw < 16) {
        char text[24];
        std::snprintf(text, sizeof text, "0%llo", value);
        return text;
    }
    if (value >= 0 && draw < 19) return "+" + std::to_string(value);
    if (draw < 22) return "\"" + std::to_string(value) + "\"";
    return std::to_string(value);
}

FieldModel valueField(SplitMix& rng, int serial) {
    FieldModel field = rng.percent(85) ? mappedField(rng, serial) : skipField(rng);
    // Sets the layout for both kinds of entry; limitFields draws it again for the fields it
    // places.
    field.flow = rng.percent(60);
    return field;
}

FieldModel scaleSource(SplitMix& rng, const std::string& name) {
    FieldModel field;
    const bool int16 = rng.oneIn(5);
    field.keys.set("type", int16 ? "int16" : "sunssf");
    field.content = Content::Scale;
    field.width = 1;
    field.names = {name};
    field.keys.set("mapping", "{names: [" + name + "]}");
    // A mapped int16 needs a gain, and 1 leaves the exponent unchanged.
    if (int16) field.keys.set("gain", "1");
    if (rng.percent(10)) addInvalid(rng, field, 1);
    if (rng.percent(8)) {
        field.swappedBytes = true;
        field.keys.set("byteOrder", "little");
    }
    field.flow = rng.percent(60);
    return field;
}

bool takesScaleFactor(const FieldModel& field) {
    return !field.scalar && !field.names.empty() &&
           (field.content == Content::Number || field.content == Content::Float);
}

// Takes the width again from the type text as it now stands. Texts, sums and names outside the
// table, such as pad16, keep the width they have.
void measure(FieldModel& field) {
    const std::string type = field.keys.get("type");
    for (const TypeInfo& info : kTypes) {
        if (type == info.name && info.width > 0) field.width = info.width;
    }
}

}  // namespace vantrel::test::differential

namespace vantrel::test::differential {

// Walks the parts in their final order and gives each its offset from the block's start. With
// start 100, a two-register limit at position 0 is followed by a field at position 2, whose own
// register is 102.
std::vector<FieldModel> limitFields(SplitMix& rng, int serial, int start) {
    std::vector<FieldModel> fields = limitParts(rng, serial);
    int position = 0;
    for (FieldModel& field : fields) {
        field.position = position;
        // Only the placeholder is filled in; a sum among the value fields already has its address
        // list and keeps it.
        if (field.keys.has("address") && field.keys.get("address").empty()) {
            // The register written is mostly the field's own, now and then another one.
            field.address = rng.percent(85) ? start + position : rng.between(0, 65535);
            // The number stays in the model, whatever spelling the key gets, because limitFaults
            // needs it to place write faults.
            field.keys.set("address", intText(rng, field.address));
        }
        if (field.advances) position += field.width;
        field.flow = rng.percent(40);
    }
    return fields;
}

}  // namespace vantrel::test::differential
