#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The SunSpec model chain of a device: "SunS" at a base address, then one model after the
// other, each an ID register, a length register L and L registers of points, up to the end
// marker. Which registers a model's points are in depends on everything before it (the common
// model alone is 65 or 66 registers long depending on the firmware), so nothing is known of a
// device until its chain has been walked.
namespace vantrel {

// "SunS" as two registers, high byte first.
inline constexpr uint16_t kSunSpecMarker[2] = {0x5375, 0x6E53};
// The ID that ends a chain.
inline constexpr uint16_t kSunSpecEndId = 0xFFFF;
// ID and L: the registers in front of every model's points.
inline constexpr int kSunSpecHeaderRegisters = 2;
// Where devices put "SunS", in the order they are tried.
inline const std::vector<uint16_t> kSunSpecBases = {40000, 0, 50000};

// One model of a chain.
struct SunSpecModel {
    uint16_t id = 0;
    uint16_t address = 0;  // of its ID register; its first point is at address + 2
    uint16_t length = 0;   // L: its registers after ID and L

    // The register after its last one (at most 65536).
    uint32_t end() const { return uint32_t{address} + kSunSpecHeaderRegisters + length; }
    bool operator==(const SunSpecModel& other) const {
        return id == other.id && address == other.address && length == other.length;
    }
};

// A device's chain as walked: where "SunS" is and the models in order, without the end marker.
struct SunSpecChain {
    uint16_t base = 0;
    std::vector<SunSpecModel> models;

    // The first model with this ID, or null.
    const SunSpecModel* find(uint16_t id) const;
    // The model IDs in chain order.
    std::vector<uint16_t> ids() const;
    // Whether every one of `ids` is in the chain.
    bool carries(const std::vector<uint16_t>& ids) const;
    bool operator==(const SunSpecChain& other) const {
        return base == other.base && models == other.models;
    }
};

// The outcome of one read of holding registers, as a walk needs to tell them apart: a device
// that stays silent at the first base is no device at all, while any answer, even an error,
// shows that something is there.
struct SunSpecRead {
    enum class Status { Answered, TimedOut, Failed };
    Status status = Status::Failed;
    std::vector<uint16_t> words;  // `count` words when answered
    std::string error;            // why not, otherwise
};

// Reads `count` holding registers from `address`; the walk never asks for registers past
// 65535 or for more than a pair.
using SunSpecReader = std::function<SunSpecRead(uint16_t address, int count)>;

struct SunSpecWalk {
    enum class End {
        Complete,    // the end marker was read
        PastRange,   // the chain reached register 65535 without one
        ReadFailed,  // a read of the chain failed (the models before it are kept)
        NoModel,     // a header holds model ID 0, which no model has: registers never set
        NotSunSpec,  // no "SunS" at the base (another answer, or no room for it)
        Silent,      // the read of "SunS" timed out
    };
    End end = End::NotSunSpec;
    SunSpecChain chain;
    std::string reason;  // for every end but Complete

    // Whether the chain is whole: each of its models can be read where it says.
    bool whole() const { return end == End::Complete || end == End::PastRange; }
};

// Reads "SunS" at `base`, then ID and L from base + 2 on, model after model, until the end
// marker or past register 65535. A model whose L would run past 65535 is left out and ends
// the walk (PastRange).
SunSpecWalk walkSunSpecChain(uint16_t base, const SunSpecReader& read);

// The probe's rule over several bases: tried in order, any answer but "SunS" moves on to the
// next; a timeout at the first base means there is no device, and the others are not tried,
// so a silent address costs one timeout. The walk of the first base with "SunS" is the answer.
SunSpecWalk findSunSpecChain(const std::vector<uint16_t>& bases, const SunSpecReader& read);

// Whether the words read from a model's ID register on hold the ID and L that the chain has
// for it. Fewer than two words cannot tell, and never match.
bool sunSpecHeaderMatches(const SunSpecModel& model, const std::vector<uint16_t>& fromId);

}  // namespace vantrel
