#pragma once

#include "link/RequestLink.h"
#include "link/SunSpecChain.h"
#include "link/SunSpecChainCache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// What the requests need to find models on their devices: the service's one cache of chains,
// and the base addresses that the first definition of an identifier tries.
struct SunSpecChains {
    SunSpecChainCache& cache;
    std::function<std::vector<uint16_t>(const std::string& identifier)> bases;
};

// The outcome of reading registers of one model: the words asked for, read with the model's ID
// and L confirmed, or why not.
struct ModelRead {
    enum class Status {
        Read,      // `words` hold the registers; `model` is where they were read
        NotFound,  // the device has no such model now (or its chain could not be read)
        Moved,     // the model's ID and L were not where the chain said (reads without re-walk)
        Failed,    // a read of the bus failed
    };
    Status status = Status::Failed;
    std::vector<uint16_t> words;
    SunSpecModel model;
    std::string reason;  // why not, for every status but Read
};

// Finds a model's registers on one request's device: from the chain the cache remembers for
// the line and slave, or, when it has none, from a chain walked from the definition's bases
// (then remembered). No address worked out from a chain is used before the device has shown
// the model's ID and L there, in the same read or one beside it.
class SunSpecLocator {
  public:
    // `device`: the request's line and slave; the cache knows the line by sunSpecChainLine.
    SunSpecLocator(RequestLink& link, SunSpecChainCache& cache, const ConnectionParams& device,
                   std::vector<uint16_t> bases);

    // Reads `count` registers from `offset` on (counted from the model's ID register, so 2 is its
    // first point): one read from the ID register when that stays within one request, else the
    // registers and one 2-register read of ID and L. If ID and L are not what the chain says, the
    // chain is walked again once per request and the read repeated; with `rewalk` false (a write
    // that needs the registers), a mismatch is Moved and the chain is forgotten instead. A
    // remembered chain without the model is walked again first, as the device may have been
    // updated since.
    ModelRead read(uint16_t id, int offset, int count, bool rewalk = true);

    // The console line for a model that was not found: model, slave, line and what was known.
    std::string notFoundLine(uint16_t id, const ModelRead& outcome) const;

  private:
    std::optional<SunSpecChain> chain(std::string& failure);
    bool walk(std::string& failure);
    ModelRead readAt(const SunSpecModel& model, int offset, int count);
    bool readWords(int address, int count, std::vector<uint16_t>& words, std::string& failure);

    RequestLink& link_;
    SunSpecChainCache& cache_;
    const std::string key_;   // the line as the cache knows it
    const std::string line_;  // as the client named it
    const int slave_;
    const std::vector<uint16_t> bases_;
    std::optional<SunSpecChain> chain_;  // as this request knows it
    bool walked_ = false;                // this request has walked the chain already
};

}  // namespace vantrel
