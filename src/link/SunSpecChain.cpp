#include "SunSpecChain.h"

#include <algorithm>

namespace vantrel::sunspec {

namespace {

constexpr uint32_t kLastRegister = 65535;

std::string failedRead(const RegisterRead& read, uint32_t address, int count) {
    return "reading " + std::to_string(count) + (count == 1 ? " register" : " registers") + " at " +
           std::to_string(address) + " failed: " + read.error;
}

bool answered(const RegisterRead& read, std::size_t count) {
    return read.status == RegisterRead::Status::Answered && read.words.size() == count;
}

Walk ended(Walk walk, Walk::End end, std::string reason) {
    walk.end = end;
    walk.reason = std::move(reason);
    return walk;
}

// The marker at `base`: Complete when it is there (the walk goes on), else how it ended.
Walk readMarker(uint16_t base, const RegisterReader& read) {
    Walk walk;
    walk.chain.base = base;
    if (uint32_t{base} + 1 > kLastRegister) {
        return ended(walk, Walk::End::NotSunSpec,
                     "no room for \"SunS\" at " + std::to_string(base));
    }
    const RegisterRead marker = read(base, 2);
    if (marker.status == RegisterRead::Status::TimedOut) {
        return ended(walk, Walk::End::Silent, failedRead(marker, base, 2));
    }
    if (!answered(marker, 2) || marker.words[0] != kMarker[0] || marker.words[1] != kMarker[1]) {
        return ended(walk, Walk::End::NotSunSpec, "no \"SunS\" at " + std::to_string(base));
    }
    walk.end = Walk::End::Complete;
    return walk;
}

// One register is left at 65535: it can hold the end marker, but no model's L.
Walk lastRegister(Walk walk, const RegisterReader& read) {
    const RegisterRead id = read(static_cast<uint16_t>(kLastRegister), 1);
    if (!answered(id, 1)) {
        return ended(walk, Walk::End::ReadFailed, failedRead(id, kLastRegister, 1));
    }
    if (id.words[0] == kEndId) {
        return walk;
    }
    return ended(walk, Walk::End::PastRange,
                 "model " + std::to_string(id.words[0]) + " at 65535 has no room for its L");
}

}  // namespace

const Model* Chain::find(uint16_t id) const {
    const auto found =
        std::find_if(models.begin(), models.end(), [id](const Model& m) { return m.id == id; });
    return found == models.end() ? nullptr : &*found;
}

std::vector<uint16_t> Chain::ids() const {
    std::vector<uint16_t> out;
    out.reserve(models.size());
    for (const Model& model : models) {
        out.push_back(model.id);
    }
    return out;
}

bool Chain::carries(const std::vector<uint16_t>& wanted) const {
    return std::all_of(wanted.begin(), wanted.end(),
                       [this](uint16_t id) { return find(id) != nullptr; });
}

Walk walkChain(uint16_t base, const RegisterReader& read) {
    Walk walk = readMarker(base, read);
    if (walk.end != Walk::End::Complete) {
        return walk;
    }
    // Each model moves the address on by at least 2, so the walk ends within 32768 reads.
    uint32_t address = uint32_t{base} + 2;
    while (address <= kLastRegister) {
        if (address == kLastRegister) {
            return lastRegister(walk, read);
        }
        const RegisterRead header = read(static_cast<uint16_t>(address), kHeaderRegisters);
        if (!answered(header, kHeaderRegisters)) {
            return ended(walk, Walk::End::ReadFailed, failedRead(header, address, 2));
        }
        if (header.words[0] == kEndId) {
            return walk;
        }
        const Model model{header.words[0], static_cast<uint16_t>(address), header.words[1]};
        if (model.end() > kLastRegister + 1) {
            return ended(walk, Walk::End::PastRange,
                         "model " + std::to_string(model.id) + " at " + std::to_string(address) +
                             " has L " + std::to_string(model.length) +
                             ", which runs past register 65535");
        }
        walk.chain.models.push_back(model);
        address = model.end();
    }
    return ended(walk, Walk::End::PastRange, "the chain runs past register 65535 without an end");
}

Walk findChain(const std::vector<uint16_t>& bases, const RegisterReader& read) {
    std::string tried;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        Walk walk = walkChain(bases[i], read);
        if (walk.end == Walk::End::Silent && i == 0) {
            return walk;
        }
        if (walk.end != Walk::End::NotSunSpec && walk.end != Walk::End::Silent) {
            return walk;
        }
        tried += (tried.empty() ? "" : ", ") + std::to_string(bases[i]);
    }
    Walk none;
    none.chain.base = bases.empty() ? 0 : bases.front();
    return ended(none, Walk::End::NotSunSpec,
                 tried.empty() ? "no base address to try" : "no \"SunS\" at " + tried);
}

bool headerMatches(const Model& model, const std::vector<uint16_t>& fromId) {
    return fromId.size() >= static_cast<std::size_t>(kHeaderRegisters) && fromId[0] == model.id &&
           fromId[1] == model.length;
}

}  // namespace vantrel::sunspec
