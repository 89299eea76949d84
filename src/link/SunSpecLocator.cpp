/*
 * Reads registers of a SunSpec model by its ID, finding the model through the device's chain
 * instead of a fixed address. read takes the chain held here, else the one in the shared cache,
 * else walks the device; readAt then checks the model's ID and L on the device before handing out
 * registers. A mismatch means the chain is out of date and leads to at most one new walk and one
 * more try. Cache entries that proved doubtful are forgotten.
 */
#include "link/SunSpecLocator.h"

#include "common/ConsoleText.h"
#include "link/RegisterRange.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel {
namespace {

// The error is known here only as text, so a timeout is told by libmodbus's own wording for
// ETIMEDOUT; any other text counts as Failed.
bool timedOut(const std::string& error) {
    return error == modbus_strerror(ETIMEDOUT);
}

ModelRead outcome(ModelRead::Status status, std::string reason) {
    ModelRead read;
    read.status = status;
    read.reason = std::move(reason);
    return read;
}

std::string idList(const SunSpecChain& chain) {
    std::string text;
    for (const uint16_t id : chain.ids()) {
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    }
    return text.empty() ? "no model" : "models " + text;
}

std::string absentFrom(const SunSpecChain& chain) {
    return "the chain at " + std::to_string(chain.base) + " holds " + idList(chain);
}

}  // namespace

SunSpecLocator::SunSpecLocator(RequestLink& link, SunSpecChainCache& cache,
                               const ConnectionParams& device, std::vector<uint16_t> bases)
    : link_(link),
      cache_(cache),
      key_(sunSpecChainLine(device)),
      line_(lineName(device)),
      slave_(device.slaveid),
      bases_(std::move(bases)) {}

bool SunSpecLocator::readWords(int address, int count, std::vector<uint16_t>& words,
                               std::string& failure) {
    if (link_.readRegisters(address, count, words)) {
        return true;
    }
    failure = "reading " + std::to_string(count) + " registers at " + std::to_string(address) +
              " failed: " + link_.lastError();
    return false;
}

// Walks the chain from the bases and remembers it; a chain that cannot be read whole is
// forgotten, so that no request works from it.
bool SunSpecLocator::walk(std::string& failure) {
    // From here on a missing or moved model is no longer put down to an old cache entry, and read
    // starts no second walk over it.
    walked_ = true;
    const SunSpecWalk walked = findSunSpecChain(bases_, [this](uint16_t address, int count) {
        SunSpecRead read;
        if (link_.readRegisters(address, count, read.words)) {
            read.status = SunSpecRead::Status::Answered;
        } else {
            read.error = link_.lastError();
            read.status =
                timedOut(read.error) ? SunSpecRead::Status::TimedOut : SunSpecRead::Status::Failed;
        }
        return read;
    });
    // A chain that reached 65535 without an end marker is whole as well, since its models were
    // read with their L.
    if (!walked.whole()) {
        cache_.forget(key_, slave_);
        chain_.reset();
        failure = "its SunSpec chain was not read: " + walked.reason;
        return false;
    }
    chain_ = walked.chain;
    cache_.remember(key_, slave_, walked.chain);
    return true;
}

std::optional<SunSpecChain> SunSpecLocator::chain(std::string& failure) {
    // Once set, chain_ spares this object further lookups in the cache.
    if (!chain_) {
        chain_ = cache_.find(key_, slave_);
    }
    if (!chain_ && !walk(failure)) {
        return std::nullopt;
    }
    return chain_;
}

// The registers from `offset` on of a model where the chain has it, with its ID and L.
ModelRead SunSpecLocator::readAt(const SunSpecModel& model, int offset, int count) {
    const uint32_t modelRegisters = model.end() - model.address;
    // Offsets count from the ID register, so the first point is at offset 2: with L 66 the model
    // has 68 registers, and offset 2 with count 66 just fits.
    if (offset < 0 || count < 0 || static_cast<uint32_t>(offset + count) > modelRegisters) {
        return outcome(ModelRead::Status::Failed, "registers " + std::to_string(offset) + " to " +
                                                      std::to_string(offset + count - 1) +
                                                      " are not all in model " +
                                                      std::to_string(model.id) + ", whose L is " +
                                                      std::to_string(model.length));
    }
    // Offset 10 and count 4 read 14 registers from the ID on, which checks the header and fetches
    // the points in one request. Even a count of 0 reads the two header registers.
    const int fromId = std::max(offset + count, kSunSpecHeaderRegisters);
    const bool together = fromId <= kMaxReadRegisters;
    std::vector<uint16_t> words;
    std::string failure;
    // When that is over the limit, only the header is read here, and the wanted registers follow
    // in a second read once the header has matched.
    if (!readWords(model.address, together ? fromId : kSunSpecHeaderRegisters, words, failure)) {
        return outcome(ModelRead::Status::Failed, failure);
    }
    if (!sunSpecHeaderMatches(model, words)) {
        return outcome(ModelRead::Status::Moved, "register " + std::to_string(model.address) +
                                                     " holds ID " + std::to_string(words[0]) +
                                                     " and L " + std::to_string(words[1]) +
                                                     ", not model " + std::to_string(model.id) +
                                                     "'s ID and L " + std::to_string(model.length));
    }
    ModelRead read;
    read.status = ModelRead::Status::Read;
    read.model = model;
    if (together) {
        read.words.assign(words.begin() + offset, words.begin() + offset + count);
    } else if (!readWords(model.address + offset, count, read.words, failure)) {
        return outcome(ModelRead::Status::Failed, failure);
    }
    return read;
}

ModelRead SunSpecLocator::read(uint16_t id, int offset, int count, bool rewalk) {
    std::string failure;
    std::optional<SunSpecChain> known = chain(failure);
    if (!known) {
        return outcome(ModelRead::Status::NotFound, failure);
    }
    if (known->find(id) == nullptr && !walked_) {
        // A chain remembered without the model may be older than the device's firmware.
        if (!walk(failure)) {
            return outcome(ModelRead::Status::NotFound, failure);
        }
        known = chain_;
    }
    const SunSpecModel* model = known->find(id);
    if (model == nullptr) {
        return outcome(ModelRead::Status::NotFound, absentFrom(*known));
    }
    ModelRead first = readAt(*model, offset, count);
    // No second try when the read settled the matter, when the caller ruled out a new walk, or
    // when this object has already walked the chain.
    if (first.status != ModelRead::Status::Moved || !rewalk || walked_) {
        if (first.status == ModelRead::Status::Moved || first.status == ModelRead::Status::Failed) {
            // What the device holds is not known now: the next request walks the chain.
            cache_.forget(key_, slave_);
        }
        // Moved is left standing only for a caller that passed rewalk as false; with the walk
        // already used up, the model counts as not found.
        if (first.status == ModelRead::Status::Moved && rewalk) {
            first.status = ModelRead::Status::NotFound;
        }
        return first;
    }
    const std::string moved = first.reason;
    if (!walk(failure)) {
        return outcome(ModelRead::Status::NotFound, moved + "; " + failure);
    }
    model = chain_->find(id);
    if (model == nullptr) {
        return outcome(ModelRead::Status::NotFound, moved + "; " + absentFrom(*chain_));
    }
    // Same offset, new address: if the common model at 40002 grew from L 65 to 66, the next model
    // went from 40069 to 40070.
    ModelRead again = readAt(*model, offset, count);
    if (again.status != ModelRead::Status::Read) {
        cache_.forget(key_, slave_);
        // A mismatch straight after a walk is not chased any further.
        if (again.status == ModelRead::Status::Moved) {
            again.status = ModelRead::Status::NotFound;
        }
    }
    return again;
}

std::string SunSpecLocator::notFoundLine(uint16_t id, const ModelRead& outcome) const {
    return std::string(text::kSunSpecModelNotFound) + "model " + std::to_string(id) + ", slave " +
           std::to_string(slave_) + ", line " + line_ + " (" + outcome.reason + ")";
}

}  // namespace vantrel
