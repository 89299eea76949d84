// The SunSpec chain walk against a device made of plain words: where it finds the models, when
// it stops, what each base costs, and that it never asks for a register past 65535.

#include "link/SunSpecChain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

// A device that holds some registers (the rest read as 0), answers an exception for
// `refused` ones and stays silent for `silent` ones; it records every read it was asked for.
struct FakeDevice {
    // The keys are wider than a register address so that a chain laid out near the top can run
    // past 65535 without wrapping round to register 0.
    std::map<uint32_t, uint16_t> words;
    std::set<uint32_t> refused;
    std::set<uint32_t> silent;
    // Filled before a read is judged, so refused, silent and out-of-range reads are counted too.
    // Tests compare it to see what a walk costs.
    std::vector<std::pair<uint32_t, int>> reads;
    bool outOfRange = false;  // a read was asked for past 65535, or of more than a pair

    FakeDevice& marker(uint32_t at) { return put(at, {kSunSpecMarker[0], kSunSpecMarker[1]}); }
    // Writes the values to consecutive registers and replaces what was there, so a later put can
    // change part of a chain laid down earlier. Returning the device lets the calls be strung
    // together.
    FakeDevice& put(uint32_t at, const std::vector<uint16_t>& values) {
        for (const uint16_t v : values) {
            words[at++] = v;
        }
        return *this;
    }
    // Models one after the other from `at` (ID, L, then L zero registers), then the end.
    FakeDevice& chain(uint32_t at, const std::vector<std::pair<uint16_t, uint16_t>>& models,
                      bool endMarker = true) {
        for (const auto& [id, length] : models) {
            put(at, {id, length});
            // Steps over ID and L as well as the points: model 1 with L 66 at 40002 puts the next
            // model at 40002 + 2 + 66 = 40070. The points need no entries, since a register
            // without one reads as 0.
            at += 2u + length;
        }
        if (endMarker && at <= 65535) {
            put(at, {kSunSpecEndId, 0});
        }
        return *this;
    }

    // The reader keeps a pointer to this very device, so the device must outlive it, and the reads
    // are recorded here and not in a copy made later.
    SunSpecReader reader() {
        return [this](uint16_t address, int count) {
            reads.emplace_back(address, count);
            SunSpecRead read;
            // One register at 65535 gives 65536 and passes; two there give 65537 and do not. The
            // sum is made in 32 bits, and the flag stays set, so a test notices the request even
            // if the walk copes with the error.
            if (count < 1 || count > 2 ||
                uint32_t{address} + static_cast<uint32_t>(count) > 65536) {
                outOfRange = true;
                read.error = "Illegal data address";
                return read;
            }
            // The counter has to be 32 bits wide: a 16-bit one would wrap to 0 after 65535 and
            // never reach the end of a read there.
            for (uint32_t a = address; a < uint32_t{address} + static_cast<uint32_t>(count); ++a) {
                // The registers are taken in order and the first bad one decides how the read
                // ends, with silence going before refusal at the same register. If only the second
                // is bad, the first word is already in the result, so the status has to be looked
                // at before the words.
                if (silent.count(a) != 0) {
                    read.status = SunSpecRead::Status::TimedOut;
                    read.error = "Connection timed out";
                    return read;
                }
                if (refused.count(a) != 0) {
                    // Only the error text is set here. The status keeps its initial value, which
                    // is how an exception differs from a timeout.
                    read.error = "Illegal data address";
                    return read;
                }
                const auto found = words.find(a);
                read.words.push_back(found == words.end() ? 0 : found->second);
            }
            read.status = SunSpecRead::Status::Answered;
            return read;
        };
    }
};

struct WalkCase {
    const char* name;
    FakeDevice device;
    std::vector<uint16_t> bases;
    SunSpecWalk::End end;
    // When no chain is found this is the first base tried, as the silent and the no-marker cases
    // show.
    uint16_t base;
    std::vector<SunSpecModel> models;
    std::vector<std::pair<uint32_t, int>> reads = {};  // checked when given
    const char* reason = "";                           // checked when given
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

FakeDevice device() {
    return FakeDevice{};
}

// Silences just the one register at `at`; a read of two that covers it times out, and the
// registers around it still answer.
FakeDevice silentFrom(uint32_t at) {
    FakeDevice d;
    d.silent.insert(at);
    return d;
}

// The expected addresses follow from the lengths. In the first case the marker takes 40000 and
// 40001, model 1 starts at 40002, 103 at 40002 + 2 + 66 = 40070, 123 at 40070 + 2 + 50 = 40122,
// and the end marker at 40122 + 2 + 24 = 40148. That makes five reads of two registers: one for
// the marker, three for the models and one for the end.
std::vector<WalkCase> walkCases() {
    return {
        {"the 66-register common model, then 103 and 123",
         device().marker(40000).chain(40002, {{1, 66}, {103, 50}, {123, 24}}),
         kSunSpecBases,
         SunSpecWalk::End::Complete,
         40000,
         {{1, 40002, 66}, {103, 40070, 50}, {123, 40122, 24}},
         {{40000, 2}, {40002, 2}, {40070, 2}, {40122, 2}, {40148, 2}}},
        {"the 65-register common model moves every later model down by one",
         device().marker(40000).chain(40002, {{1, 65}, {103, 50}, {123, 24}}),
         kSunSpecBases,
         SunSpecWalk::End::Complete,
         40000,
         {{1, 40002, 65}, {103, 40069, 50}, {123, 40121, 24}}},
        {"other models before 103",
         device().marker(40000).chain(40002, {{1, 66}, {160, 48}, {103, 50}, {120, 26}, {123, 24}}),
         kSunSpecBases,
         SunSpecWalk::End::Complete,
         40000,
         {{1, 40002, 66}, {160, 40070, 48}, {103, 40120, 50}, {120, 40172, 26}, {123, 40200, 24}}},
        {"an exception at 40000 moves on to 0",
         [] {
             FakeDevice d = device().marker(0).chain(2, {{1, 66}});
             // An exception is still an answer, so there is a device and the other bases are worth
             // trying. A timeout at the same place ends the search, as a later case shows.
             d.refused.insert(40000);
             return d;
         }(),
         kSunSpecBases,
         SunSpecWalk::End::Complete,
         0,
         {{1, 2, 66}},
         {{40000, 2}, {0, 2}, {2, 2}, {70, 2}}},
        {"other words at 40000 and a timeout at 0 move on to 50000",
         [] {
             // 0x5375 is the first half of "SunS"; with the wrong second word it must not pass for
             // the marker.
             FakeDevice d = device().put(40000, {0x5375, 0}).marker(50000).chain(50002, {{1, 65}});
             // Silence at a later base does not mean that no device is there, because 40000 has
             // already answered. The search goes on to 50000.
             d.silent.insert(0);
             return d;
         }(),
         kSunSpecBases,
         SunSpecWalk::End::Complete,
         50000,
         {{1, 50002, 65}},
         {{40000, 2}, {0, 2}, {50000, 2}, {50002, 2}, {50069, 2}}},
        {"a timeout at the first base is no device: one read",
         silentFrom(40000).marker(0).chain(2, {{1, 66}}),
         kSunSpecBases,
         SunSpecWalk::End::Silent,
         40000,
         {},
         {{40000, 2}},
         "reading 2 registers at 40000 failed: Connection timed out"},
        {"no \"SunS\" at any base",
         device(),
         kSunSpecBases,
         SunSpecWalk::End::NotSunSpec,
         40000,
         {},
         {{40000, 2}, {0, 2}, {50000, 2}},
         "no \"SunS\" at 40000, 0, 50000"},
        {"a failed read ends the walk and keeps the models before it",
         [] {
             FakeDevice d = device().marker(40000).chain(40002, {{1, 66}, {103, 50}});
             // 40070 is where model 103 has its header, so model 1 is already recorded when the
             // read fails.
             d.silent.insert(40070);
             return d;
         }(),
         kSunSpecBases,
         SunSpecWalk::End::ReadFailed,
         40000,
         {{1, 40002, 66}},
         {},
         "reading 2 registers at 40070 failed: Connection timed out"},
        {"a zero model ID ends the walk at once, not 2 registers at a time up to 65535",
         device().marker(40000).chain(40002, {{1, 66}}, false),
         kSunSpecBases,
         SunSpecWalk::End::NoModel,
         40000,
         {{1, 40002, 66}},
         {{40000, 2}, {40002, 2}, {40070, 2}},
         "register 40070 holds model ID 0, which no SunSpec model has"},
        {"an L that runs past 65535 is left out",
         device().marker(65400).chain(65402, {{1, 66}, {103, 200}}, false),
         {65400},
         SunSpecWalk::End::PastRange,
         65400,
         {{1, 65402, 66}},
         {},
         "model 103 at 65470 has L 200, which runs past register 65535"},
        {"the largest L wraps no address",
         device().marker(40000).chain(40002, {{1, 66}}, false).put(40070, {103, 0xFFFF}),
         kSunSpecBases,
         SunSpecWalk::End::PastRange,
         40000,
         {{1, 40002, 66}}},
        {"a model that ends at 65535 leaves no room for the end marker",
         device().marker(65400).chain(65402, {{1, 132}}, false),
         {65400},
         SunSpecWalk::End::PastRange,
         65400,
         {{1, 65402, 132}},
         {{65400, 2}, {65402, 2}},
         "the chain runs past register 65535 without an end"},
        {"the end marker alone in register 65535",
         device().marker(65400).chain(65402, {{1, 131}}, false).put(65535, {kSunSpecEndId}),
         {65400},
         SunSpecWalk::End::Complete,
         65400,
         {{1, 65402, 131}},
         {{65400, 2}, {65402, 2}, {65535, 1}}},
        {"a model ID alone in register 65535",
         device().marker(65400).chain(65402, {{1, 131}}, false).put(65535, {103}),
         {65400},
         SunSpecWalk::End::PastRange,
         65400,
         {{1, 65402, 131}},
         {},
         "model 103 at 65535 has no room for its L"},
        {"no room for the marker at 65535: nothing is read",
         device(),
         {65535},
         SunSpecWalk::End::NotSunSpec,
         65535,
         {},
         {},
         "no \"SunS\" at 65535"},
        {"models of length 0 follow each other",
         device().marker(0).chain(2, {{1, 66}, {64001, 0}, {64002, 0}}),
         kSunSpecBases,
         SunSpecWalk::End::Complete,
         0,
         {{1, 2, 66}, {64001, 70, 0}, {64002, 72, 0}}},
    };
}

class ChainWalkCases : public testing::TestWithParam<WalkCase> {};

TEST_P(ChainWalkCases, FindsTheModelsWhereTheDeviceHasThem) {
    // A copy, because the reader writes to the device's list of reads and the parameter is const.
    // The copy also has to live until the checks below, which look at that list.
    WalkCase c = GetParam();
    const SunSpecWalk walk = findSunSpecChain(c.bases, c.device.reader());
    EXPECT_EQ(walk.end, c.end) << walk.reason;
    EXPECT_EQ(walk.chain.base, c.base);
    // A model that does not fit must be missing here. With L 0xFFFF at 40070 the end is 40070 + 2
    // + 65535 = 105607; cut to 16 bits that would be 40071, which looks like a valid next address
    // and would let the walk go on.
    EXPECT_EQ(walk.chain.models, c.models);
    if (!c.reads.empty()) {
        EXPECT_EQ(c.device.reads, c.reads);
    }
    if (*c.reason != '\0') {
        EXPECT_EQ(walk.reason, c.reason);
    }
    // The cases at 65400 come closest to the limit. Model 1 at 65402 with L 131 ends at 65402 + 2
    // + 131 = 65535, so one register is left and the walk must ask for one, not two. With L 132
    // the end is 65536, and there must be no further read.
    EXPECT_FALSE(c.device.outOfRange);
}

INSTANTIATE_TEST_SUITE_P(Devices, ChainWalkCases, testing::ValuesIn(walkCases()));

TEST(ChainWalk, OnlyACompleteOrRangeEndingChainIsWhole) {
    for (const auto& [end, whole] :
         std::vector<std::pair<SunSpecWalk::End, bool>>{{SunSpecWalk::End::Complete, true},
                                                        {SunSpecWalk::End::PastRange, true},
                                                        {SunSpecWalk::End::ReadFailed, false},
                                                        {SunSpecWalk::End::NotSunSpec, false},
                                                        {SunSpecWalk::End::Silent, false}}) {
        SunSpecWalk walk;
        // Only the end is set, so the answer has to come from it and not from the models. A chain
        // that stops at the end of the address range has nowhere to go on, whereas after a failed
        // read more models may follow.
        walk.end = end;
        EXPECT_EQ(walk.whole(), whole) << static_cast<int>(end);
    }
}

TEST(ChainWalk, AWalkOfOneBaseDoesNotTryOthers) {
    // The device does have a chain, but at 0. The zeros at 40000 must end this walk after one
    // read; going on to other bases is the part of findSunSpecChain.
    FakeDevice d = device().marker(0).chain(2, {{1, 66}});
    const SunSpecWalk walk = walkSunSpecChain(40000, d.reader());
    EXPECT_EQ(walk.end, SunSpecWalk::End::NotSunSpec);
    EXPECT_EQ(d.reads, (std::vector<std::pair<uint32_t, int>>{{40000, 2}}));
}

TEST(SunSpecChain, FindsItsModelsByIdAndTellsWhetherItCarriesAList) {
    const SunSpecChain chain{40000,
                             {{1, 40002, 66}, {160, 40070, 48}, {103, 40120, 50}, {160, 40172, 8}}};
    // Stops the test on a miss, before the next line uses the pointer.
    ASSERT_NE(chain.find(160), nullptr);
    EXPECT_EQ(chain.find(160)->address, 40070);  // the first of two
    EXPECT_EQ(chain.find(123), nullptr);
    // The IDs come in chain order, with a repeated one kept.
    EXPECT_EQ(chain.ids(), (std::vector<uint16_t>{1, 160, 103, 160}));
    EXPECT_TRUE(chain.carries({103}));
    // An empty list asks for nothing, so it is carried. Otherwise one absent ID is enough for a
    // no, as 123 is below.
    EXPECT_TRUE(chain.carries({}));
    EXPECT_FALSE(chain.carries({103, 123}));
    // The end is the first register after the model: 40120 + 2 + 50 = 40172, where the next one
    // starts.
    EXPECT_EQ(chain.find(103)->end(), 40172u);
}

struct HeaderCase {
    const char* name;
    // The words of a read that starts at the register where the chain has the model's ID.
    std::vector<uint16_t> fromId;
    bool matches;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderCases : public testing::TestWithParam<HeaderCase> {};

// SunSpecModel 123 where the chain has it: 40122, L 24.
TEST_P(HeaderCases, MatchOnlyTheIdAndLengthOfTheChain) {
    const SunSpecModel model{123, 40122, 24};
    // Only the first two words count, against ID 123 and L 24; points after them are ignored, and
    // fewer than two words cannot match. The header is not searched for further on: in {0x8000,
    // 123, 24} it is present one word late, which means that the remembered addresses no longer
    // fit the device.
    EXPECT_EQ(sunSpecHeaderMatches(model, GetParam().fromId), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HeaderCases,
    testing::Values(HeaderCase{"the header, then points", {123, 24, 0, 0, 1000}, true},
                    HeaderCase{"the header alone", {123, 24}, true},
                    HeaderCase{"another model", {103, 24}, false},
                    HeaderCase{"another length", {123, 26}, false},
                    // The chain moved by one register (a 65-register common model now): the
                    // read lands on the last point of 120 and the ID of 123.
                    HeaderCase{"moved by one", {0x8000, 123, 24}, false},
                    HeaderCase{"moved by two", {0, 0, 123, 24}, false},
                    HeaderCase{"one word", {123}, false}, HeaderCase{"nothing", {}, false}));

}  // namespace
}  // namespace vantrel
