/*
 * Finds a SunSpec chain by reading registers through a function the caller supplies, so no
 * connection is handled here. findSunSpecChain tries the bases one by one; for each,
 * walkSunSpecChain checks the marker and then hops from header to header, reading ID and L but no
 * points. The walk record is passed from step to step by value, so the models gathered so far
 * survive an early end. Addresses are held in 32 bits, since the one after the last register is
 * 65536.
 */
#include "SunSpecChain.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr uint32_t kLastRegister = 65535;

std::string failedRead(const SunSpecRead& read, uint32_t address, int count) {
    return "reading " + std::to_string(count) + (count == 1 ? " register" : " registers") + " at " +
           std::to_string(address) + " failed: " + read.error;
}

// A reply of the wrong length counts as no answer, so callers may index the words once this holds.
bool answered(const SunSpecRead& read, std::size_t count) {
    return read.status == SunSpecRead::Status::Answered && read.words.size() == count;
}

SunSpecWalk ended(SunSpecWalk walk, SunSpecWalk::End end, std::string reason) {
    walk.end = end;
    walk.reason = std::move(reason);
    return walk;
}

// The marker at `base`: Complete when it is there (the walk goes on), else how it ended.
SunSpecWalk readMarker(uint16_t base, const SunSpecReader& read) {
    SunSpecWalk walk;
    walk.chain.base = base;
    // 65534 is the last base with room for both marker registers.
    if (uint32_t{base} + 1 > kLastRegister) {
        return ended(walk, SunSpecWalk::End::NotSunSpec,
                     "no room for \"SunS\" at " + std::to_string(base));
    }
    const SunSpecRead marker = read(base, 2);
    // Only a timeout is Silent; an error reply falls through to NotSunSpec, which lets the search
    // go on to the next base.
    if (marker.status == SunSpecRead::Status::TimedOut) {
        return ended(walk, SunSpecWalk::End::Silent, failedRead(marker, base, 2));
    }
    if (!answered(marker, 2) || marker.words[0] != kSunSpecMarker[0] ||
        marker.words[1] != kSunSpecMarker[1]) {
        return ended(walk, SunSpecWalk::End::NotSunSpec, "no \"SunS\" at " + std::to_string(base));
    }
    walk.end = SunSpecWalk::End::Complete;
    return walk;
}

// One register is left at 65535: it can hold the end marker, but no model's L.
SunSpecWalk lastRegister(SunSpecWalk walk, const SunSpecReader& read) {
    const SunSpecRead id = read(static_cast<uint16_t>(kLastRegister), 1);
    if (!answered(id, 1)) {
        return ended(walk, SunSpecWalk::End::ReadFailed, failedRead(id, kLastRegister, 1));
    }
    // The walk still carries Complete from readMarker, so it is returned as it is.
    if (id.words[0] == kSunSpecEndId) {
        return walk;
    }
    return ended(walk, SunSpecWalk::End::PastRange,
                 "model " + std::to_string(id.words[0]) + " at 65535 has no room for its L");
}

}  // namespace

const SunSpecModel* SunSpecChain::find(uint16_t id) const {
    const auto found = std::find_if(models.begin(), models.end(),
                                    [id](const SunSpecModel& m) { return m.id == id; });
    return found == models.end() ? nullptr : &*found;
}

std::vector<uint16_t> SunSpecChain::ids() const {
    std::vector<uint16_t> out;
    out.reserve(models.size());
    for (const SunSpecModel& model : models) {
        out.push_back(model.id);
    }
    return out;
}

bool SunSpecChain::carries(const std::vector<uint16_t>& wanted) const {
    // An empty list counts as carried, whatever the chain holds.
    return std::all_of(wanted.begin(), wanted.end(),
                       [this](uint16_t id) { return find(id) != nullptr; });
}

SunSpecWalk walkSunSpecChain(uint16_t base, const SunSpecReader& read) {
    SunSpecWalk walk = readMarker(base, read);
    if (walk.end != SunSpecWalk::End::Complete) {
        return walk;
    }
    // Each model moves the address on by at least 2, so the walk ends within 32768 reads.
    uint32_t address = uint32_t{base} + 2;
    while (address <= kLastRegister) {
        // A header read here would ask for register 65536, so the last one is read alone.
        if (address == kLastRegister) {
            return lastRegister(walk, read);
        }
        const SunSpecRead header = read(static_cast<uint16_t>(address), kSunSpecHeaderRegisters);
        if (!answered(header, kSunSpecHeaderRegisters)) {
            return ended(walk, SunSpecWalk::End::ReadFailed, failedRead(header, address, 2));
        }
        if (header.words[0] == kSunSpecEndId) {
            return walk;
        }
        // A device that answers zeros past its marker would otherwise be walked two registers
        // at a time up to 65535, holding its line for minutes.
        if (header.words[0] == 0) {
            return ended(walk, SunSpecWalk::End::NoModel,
                         "register " + std::to_string(address) +
                             " holds model ID 0, which no SunSpec model has");
        }
        const SunSpecModel model{header.words[0], static_cast<uint16_t>(address), header.words[1]};
        // At address 65000 an L of 534 ends at 65536 and fits; 535 would need register 65536, so
        // that model is left out.
        if (model.end() > kLastRegister + 1) {
            return ended(walk, SunSpecWalk::End::PastRange,
                         "model " + std::to_string(model.id) + " at " + std::to_string(address) +
                             " has L " + std::to_string(model.length) +
                             ", which runs past register 65535");
        }
        walk.chain.models.push_back(model);
        // With base 40000 the first header is at 40002; an L of 66 puts the next at 40002 + 2 + 66
        // = 40070.
        address = model.end();
    }
    // Reached when the last model ends exactly at 65535, or when the marker itself took the last
    // two registers and no model could follow.
    return ended(walk, SunSpecWalk::End::PastRange,
                 "the chain runs past register 65535 without an end");
}

SunSpecWalk findSunSpecChain(const std::vector<uint16_t>& bases, const SunSpecReader& read) {
    std::string tried;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        SunSpecWalk walk = walkSunSpecChain(bases[i], read);
        if (walk.end == SunSpecWalk::End::Silent && i == 0) {
            return walk;
        }
        // Once the marker is found the base is settled: a failed read or a zero ID ends the
        // search. A timeout at a later base counts like a wrong marker and moves on.
        if (walk.end != SunSpecWalk::End::NotSunSpec && walk.end != SunSpecWalk::End::Silent) {
            return walk;
        }
        tried += (tried.empty() ? "" : ", ") + std::to_string(bases[i]);
    }
    SunSpecWalk none;
    none.chain.base = bases.empty() ? 0 : bases.front();
    return ended(none, SunSpecWalk::End::NotSunSpec,
                 tried.empty() ? "no base address to try" : "no \"SunS\" at " + tried);
}

bool sunSpecHeaderMatches(const SunSpecModel& model, const std::vector<uint16_t>& fromId) {
    return fromId.size() >= static_cast<std::size_t>(kSunSpecHeaderRegisters) &&
           fromId[0] == model.id && fromId[1] == model.length;
}

}  // namespace vantrel
