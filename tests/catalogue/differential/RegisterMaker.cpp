/*
 * Builds the register contents and faults for a generated list. Each block first gets biased
 * random words over its whole length; its fields then overwrite their own registers with values
 * that suit their content, in the word and byte order the model records. Faults are drawn last,
 * after the block's words are stored. The draws depend on the model, so a change to a field's
 * content or invalid values also shifts what later fields receive.
 */
#include "catalogue/differential/RegisterMaker.h"

namespace vantrel::test::differential {
namespace {

const std::vector<uint16_t> kInteresting = {0,      1,      0x8000, 0xFFFF, 0x7FFF, 0x7FC0,
                                            0x7F80, 0xFF80, 0xFFC0, 0x7FF8, 0x7FF0, 0xFFF0,
                                            0x8001, 0xFFFE, 0x4366, 0x199A, 0x0100};

const std::vector<uint64_t> kFloat32 = {0x7FC00000, 0x7F800000, 0xFF800000, 0x4366199A,
                                        0x3F800000, 0x00000001, 0x7F7FFFFF, 0x80000000};
const std::vector<uint64_t> kFloat64 = {0x7FF8000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
                                        0x3FF0000000000000, 0x40DEADBEEF000000, 0x7FEFFFFFFFFFFFFF};

// Of 100 draws, 22 take a listed word, 13 a number from 0 to 100, 5 one from 65526 to 65535, and
// the other 60 any word.
uint16_t biasedWord(SplitMix& rng) {
    const int draw = rng.index(100);
    if (draw < 22) return rng.pick(kInteresting);
    if (draw < 35) return static_cast<uint16_t>(rng.below(101));
    if (draw < 40) return static_cast<uint16_t>(65535 - rng.below(10));
    return static_cast<uint16_t>(rng.next());
}

// Mostly printable ASCII, with zeros, spaces and bytes above 0x7F mixed in. Bytes are drawn
// singly, so a multi-byte UTF-8 character comes out whole only by chance.
uint8_t textByte(SplitMix& rng) {
    const int draw = rng.index(100);
    if (draw < 60) return static_cast<uint8_t>(rng.between(0x20, 0x7E));
    if (draw < 70) return 0;
    if (draw < 75) return ' ';
    return static_cast<uint8_t>(
        rng.pick(std::vector<int>{0xE9, 0xC3, 0xA9, 0x80, 0xFF, 0xE2, 0x82, 0xAC}));
}

uint16_t swapped(uint16_t word) {
    // The cast drops the bits shifted past 16: 0x1234 becomes 0x3412.
    return static_cast<uint16_t>((word << 8) | (word >> 8));
}

// The registers that hold `raw` in the field's layout.
void putRaw(std::vector<uint16_t>& words, const FieldModel& field, uint64_t raw) {
    // Takes the words from the highest down. For 0x12345678 in two registers, 0x1234 goes first,
    // or second when the low word leads; swapped bytes make it 0x3412. Bits beyond the field's
    // width are dropped, as with an invalid value wider than the field.
    for (int i = 0; i < field.width; ++i) {
        auto word = static_cast<uint16_t>(raw >> (16 * (field.width - 1 - i)));
        const int at = field.position + (field.lowWordFirst ? field.width - 1 - i : i);
        words[static_cast<std::size_t>(at)] = field.swappedBytes ? swapped(word) : word;
    }
}

uint64_t exponentRaw(SplitMix& rng, const FieldModel& field) {
    const int draw = rng.index(100);
    // The cast stores a negative exponent in two's complement: -3 becomes 0xFFFD.
    if (draw < 60) return static_cast<uint16_t>(rng.between(-3, 3));
    if (draw < 85) return static_cast<uint16_t>(rng.between(-11, 11));
    // Without invalid values of its own, the field gets 0x8000 for all of the last 15 draws.
    if (draw < 92 || field.invalid.empty()) return 0x8000;
    return field.invalid.front();
}

void fillField(SplitMix& rng, std::vector<uint16_t>& words, const FieldModel& field) {
    // A replaced entry, one without registers, or one that runs past the block's end is left
    // alone; writing it would go outside the words.
    if (field.scalar || field.width <= 0 ||
        field.position + field.width > static_cast<int>(words.size())) {
        return;
    }
    if (field.content == Content::Scale) {
        putRaw(words, field, exponentRaw(rng, field));
    } else if (field.content == Content::Text) {
        for (int i = 0; i < field.width; ++i) {
            words[static_cast<std::size_t>(field.position + i)] =
                static_cast<uint16_t>(textByte(rng) << 8 | textByte(rng));
        }
    } else if (!field.invalid.empty() && rng.percent(35)) {
        putRaw(words, field, rng.pick(field.invalid));
    } else if (field.content == Content::Float && rng.percent(30)) {
        putRaw(words, field, field.width == 2 ? rng.pick(kFloat32) : rng.pick(kFloat64));
    }
}

// A fault on one of the export limit's registers: the write fails, or it is not kept.
void limitFaults(SplitMix& rng, const BlockModel& block, RegisterImage& image) {
    for (const FieldModel& field : block.fields) {
        // Fields without an address are skipped before the draw. The limit fails twice as often as
        // the other marked registers, and one that fails is not also set to ignore writes.
        if (field.address >= 0 && rng.percent(field.mark == "limit" ? 8 : 4)) {
            image.failing.push_back(field.address);
        } else if (field.mark == "limit" && field.address >= 0 && rng.percent(6)) {
            // The condition adds 0 or 1, so a wide limit loses either its first or its second
            // register, and half of the value may be kept.
            image.ignoring.push_back(field.address + (field.width > 1 && rng.percent(50)));
        }
        if (field.content == Content::Scale && rng.percent(5)) {
            // The scale factor has no address of its own, so its register is worked out from the
            // block's start.
            image.failing.push_back(block.start + field.position);
        }
    }
}

}  // namespace

RegisterImage registersFor(SplitMix& rng, const ListModel& list) {
    RegisterImage image;
    for (const BlockModel& block : list.blocks) {
        std::vector<uint16_t> words(static_cast<std::size_t>(block.count));
        for (uint16_t& word : words) word = biasedWord(rng);
        for (const FieldModel& field : block.fields) fillField(rng, words, field);
        image.segments.push_back({block.input, block.start, words});
        // The count is checked first, because index needs at least one register to choose from.
        if (block.count > 0 && rng.percent(4)) {
            image.failing.push_back(block.start + rng.index(static_cast<std::size_t>(block.count)));
        }
        if (block.exportLimit) limitFaults(rng, block, image);
    }
    return image;
}

}  // namespace vantrel::test::differential
