/*
 * Builds a case from one random stream seeded by its index: a datapoint list of one to four
 * blocks, the registers behind it, the block to read and sometimes a limit call. All draws share
 * that stream, so their number and order are part of the result; adding, removing or moving one
 * changes everything drawn after it. The list is modelled first and may then be given a defect.
 * Its text and the registers are made from the model only after that, so both reflect the same
 * state.
 */
#include "catalogue/differential/CaseGenerator.h"

#include "catalogue/differential/DefectMaker.h"
#include "catalogue/differential/FieldMaker.h"
#include "catalogue/differential/ListModel.h"
#include "catalogue/differential/RegisterMaker.h"
#include "catalogue/differential/SplitMix.h"

#include <algorithm>

namespace vantrel::test::differential {
namespace {

// Caps the register count of a block. It is also the most registers that one Modbus read may ask
// for.
constexpr int kMaxBlock = 125;
// Goes into the seed of every case, so another value makes every index stand for a different case.
constexpr uint64_t kCorpusSeed = 0x7661'6E74'7265'6C29ULL;

int startFor(SplitMix& rng, int count, bool limit) {
    const int draw = rng.index(100);
    if (draw < 55) return rng.index(1000);
    if (draw < 80) return 30000 + rng.index(20000);
    if (draw < 88) return 40000 + rng.index(200);
    // Puts the block at the end of the 16-bit address space: 10 registers start at 65526 or 65525.
    // limitBlock passes a count of 0, which could give 65536, so limit blocks skip this and start
    // at 0 instead.
    if (draw < 95 && !limit) return 65536 - count - rng.index(2);
    return 0;
}

// Places the fields one after the other; the registers they reach.
int place(std::vector<FieldModel>& fields) {
    int position = 0;
    int reach = 0;
    for (FieldModel& field : fields) {
        field.position = position;
        // The reach can exceed the final position. A field two wide that does not advance,
        // followed by one of width 1, leaves position at 1 but reach at 2.
        reach = std::max(reach, position + field.width);
        if (field.advances) position += field.width;
    }
    return reach;
}

// Gives some number fields a "scaleFactor" naming a source before or after them.
void addScaleSources(SplitMix& rng, std::vector<FieldModel>& fields, int serial) {
    const int sources = rng.between(1, 2);
    std::vector<std::string> names;
    for (int i = 0; i < sources; ++i) {
        names.push_back("SF" + std::to_string(serial) + "_" + std::to_string(i));
        // The added 1 lets a source also land behind the last field.
        const std::size_t at = rng.below(fields.size() + 1);
        fields.insert(fields.begin() + static_cast<long>(at), scaleSource(rng, names.back()));
    }
    for (FieldModel& field : fields) {
        if (takesScaleFactor(field) && field.content != Content::Scale && rng.percent(45)) {
            field.keys.set("scaleFactor", rng.pick(names));
        }
    }
}

void setBounds(SplitMix& rng, BlockModel& block, int reach) {
    // Even a block whose fields reach no register gets a count of 1. The end key is exclusive:
    // start 100, reach 10 and 2 spare registers give an end of 112.
    block.count = std::max(reach, 1);
    if (rng.percent(25)) block.count += rng.between(1, 3);
    block.count = std::min(block.count, kMaxBlock);
    const bool endFirst = rng.percent(30);
    if (endFirst) block.keys.set("end", intText(rng, block.start + block.count));
    block.keys.set("start", intText(rng, block.start));
    if (!endFirst) block.keys.set("end", intText(rng, block.start + block.count));
    // Below 55 the key is left out and the block counts as holding; from 55 to 69 holding is
    // written out, and from 70 on the block is input.
    const int kind = rng.index(100);
    block.input = kind >= 70;
    if (kind >= 55) block.keys.set("registerType", block.input ? "input" : "holding");
}

BlockModel valueBlock(SplitMix& rng, int serial) {
    BlockModel block;
    const int count = rng.percent(8) ? rng.between(15, 40) : rng.between(1, 10);
    for (int i = 0; i < count; ++i) block.fields.push_back(valueField(rng, serial * 100 + i));
    if (rng.percent(35)) addScaleSources(rng, block.fields, serial);
    int reach = place(block.fields);
    // One field always stays, even if it is wider than the cap; setBounds then limits the count.
    while (reach > kMaxBlock && block.fields.size() > 1) {
        block.fields.pop_back();
        reach = place(block.fields);
    }
    block.start = startFor(rng, std::max(reach, 1), false);
    setBounds(rng, block, reach);
    return block;
}

BlockModel limitBlock(SplitMix& rng, int serial) {
    BlockModel block;
    // Drawn before the fields, because limitFields needs the start address.
    block.start = startFor(rng, 0, true);
    block.fields = limitFields(rng, serial, block.start);
    block.exportLimit = true;
    setBounds(rng, block, std::min(place(block.fields), kMaxBlock));
    return block;
}

ListModel makeList(SplitMix& rng, uint64_t index) {
    ListModel list;
    const int draw = rng.index(100);
    const int blocks = draw < 35 ? 1 : draw < 65 ? 2 : draw < 85 ? 3 : 4;
    const int limits = rng.percent(30) ? (rng.percent(12) ? 2 : 1) : 0;
    for (int i = 0; i < blocks; ++i) {
        // Blocks of a list differ in the last digit: block 2 of case 1234 gets 2342. valueBlock
        // multiplies this by 100, which leaves room for its 40 fields at most.
        const int serial = static_cast<int>(index % 1000) * 10 + i;
        list.blocks.push_back(i < limits ? limitBlock(rng, serial) : valueBlock(rng, serial));
    }
    // Limit blocks are made first; the rotation lets them stand elsewhere in the list too.
    if (limits > 0 && blocks > 1) {
        std::rotate(list.blocks.begin(), list.blocks.begin() + rng.index(list.blocks.size()),
                    list.blocks.end());
    }
    return list;
}

int blockFor(SplitMix& rng, std::size_t blocks) {
    const int draw = rng.index(100);
    // Four in five reads name an existing block. The others try -1, one past the last, -2 and a
    // number far too large.
    if (draw < 80) return blocks == 0 ? 0 : rng.index(blocks);
    if (draw < 88) return -1;
    if (draw < 94) return static_cast<int>(blocks);
    if (draw < 97) return -2;
    return 1000000;
}

LimitCall limitCall(SplitMix& rng) {
    LimitCall call;
    const int draw = rng.index(100);
    call.value = draw < 60   ? rng.between(0, 100)
                 : draw < 75 ? rng.between(100, 150)
                 : draw < 80 ? rng.pick(std::vector<int>{-1, -50})
                 : draw < 85 ? 100
                 : draw < 90 ? rng.pick(std::vector<int>{1000, 100000, 2147483647})
                             : rng.pick(std::vector<int>{57, 50, 99, 1});
    call.nominalPower =
        rng.pick(std::vector<int>{0, 100, 1000, 5000, 10000, 65536, 123456, -100, 3000});
    // Left unset in about two of three calls. The values include 65535 and 65536, on either side
    // of what 16 bits hold.
    if (rng.percent(35)) {
        call.revertSeconds =
            rng.pick(std::vector<int>{0, 60, 600, 900, 3600, 65535, 65536, 70000, 100000, -1, 5});
    }
    call.details = rng.percent(50);
    return call;
}

}  // namespace

DifferentialCase generateCase(uint64_t index) {
    // The multiplier is odd, so no two indexes share a seed.
    SplitMix rng(kCorpusSeed ^ (index * 0x9E3779B97F4A7C15ULL));
    DifferentialCase c;
    c.index = index;
    c.listName = "list" + std::to_string(index);
    c.identifier = (rng.oneIn(150) ? "missing" : "dev") + std::to_string(index);
    ListModel list = makeList(rng, index);
    // Taken before addDefect can change the list, so a defect has no say in whether a marked list
    // gets its limit call.
    const bool marked = std::any_of(list.blocks.begin(), list.blocks.end(),
                                    [](const BlockModel& block) { return block.exportLimit; });
    c.defect = rng.oneIn(3) ? addDefect(rng, list) : "none";
    c.listText = listText(list);
    c.registers = registersFor(rng, list);
    c.block = blockFor(rng, list.blocks.size());
    // One in eight lists without a limit block gets a call as well.
    if (marked || rng.oneIn(8)) c.limit = limitCall(rng);
    return c;
}

}  // namespace vantrel::test::differential
