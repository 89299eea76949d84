#include "discovery/SunSpecProbe.h"

#include "acquisition/RegisterText.h"
#include "catalogue/SunSpecModels.h"
#include "discovery/ProbeCandidate.h"
#include "link/RequestLink.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vantrel::discovery {
namespace {

constexpr uint16_t kCommonModel = 1;

// The common model's points that a find reports, in the order of the find's members.
constexpr const char* kIdentityPoints[] = {"Mn", "Md", "SN", "Vr"};

// The registers of model 1 from its first identification point to the end of its last, as
// offsets from its ID register.
struct IdentitySpan {
    uint16_t from = UINT16_MAX;
    uint16_t to = 0;  // one past the last
};

IdentitySpan identitySpan(const catalogue::sunspec::ModelTable& table) {
    IdentitySpan span;
    for (const char* name : kIdentityPoints) {
        const catalogue::sunspec::Point* point = table.find(name);
        span.from = std::min(span.from, point->offset);
        span.to = std::max<uint16_t>(span.to, static_cast<uint16_t>(point->offset + point->size));
    }
    return span;
}

// The identification points of the chain's model 1, each decoded as a packedString field
// decodes it; a point the model is too short for, or a read that fails, gives nothing.
void readIdentity(const SunSpecChain& chain, const SunSpecReader& read, SunSpecFind& find) {
    const SunSpecModel* common = chain.find(kCommonModel);
    const catalogue::sunspec::ModelTable* table = catalogue::sunspec::findModel(kCommonModel);
    if (common == nullptr || table == nullptr) {
        return;
    }
    const IdentitySpan span = identitySpan(*table);
    const uint32_t modelEnd = kSunSpecHeaderRegisters + uint32_t{common->length};
    const uint32_t to = std::min<uint32_t>(span.to, modelEnd);
    if (to <= span.from) {
        return;
    }
    const auto count = static_cast<int>(to - span.from);
    const SunSpecRead words = read(static_cast<uint16_t>(common->address + span.from), count);
    if (words.status != SunSpecRead::Status::Answered ||
        words.words.size() != static_cast<std::size_t>(count)) {
        return;
    }
    std::optional<std::string>* members[] = {&find.manufacturer, &find.model, &find.serialNumber,
                                             &find.version};
    for (std::size_t i = 0; i < std::size(kIdentityPoints); ++i) {
        const catalogue::sunspec::Point* point = table->find(kIdentityPoints[i]);
        if (uint32_t{point->offset} + point->size <= to) {
            *members[i] = packedTextUtf8(words.words.data() + (point->offset - span.from),
                                         point->size, false);
        }
    }
}

// A read of the probe's link, telling a silent device from any other failure.
SunSpecRead readOver(RequestLink& link, uint16_t address, int count) {
    SunSpecRead result;
    if (link.readRegisters(address, count, result.words)) {
        result.status = SunSpecRead::Status::Answered;
        return result;
    }
    result.words.clear();
    result.error = link.lastError();
    result.status = result.error == modbus_strerror(ETIMEDOUT) ? SunSpecRead::Status::TimedOut
                                                               : SunSpecRead::Status::Failed;
    return result;
}

Json::Value textOrNull(const std::optional<std::string>& text) {
    return text ? Json::Value(*text) : Json::Value();
}

}  // namespace

std::optional<SunSpecFind> findSunSpecDevice(const catalogue::SunSpecKey& key,
                                             const SunSpecReader& read, SunSpecWalk* walk) {
    SunSpecWalk walked = findSunSpecChain(key.baseAddresses, read);
    const bool found = walked.whole() && walked.chain.carries(key.models);
    std::optional<SunSpecFind> find;
    if (found) {
        find.emplace();
        find->chain = walked.chain;
        readIdentity(find->chain, read, *find);
    }
    if (walk != nullptr) {
        *walk = std::move(walked);
    }
    return find;
}

std::optional<SunSpecFind> probeSunSpec(const ConnectionParams& candidate,
                                        const catalogue::SunSpecKey& key, SunSpecWalk* walk) {
    const auto link = RequestLink::open(candidate, probeLinkOptions());
    if (!link) {
        return std::nullopt;
    }
    return findSunSpecDevice(
        key, [&link](uint16_t address, int count) { return readOver(*link, address, count); },
        walk);
}

void addSunSpecMembers(const SunSpecFind& find, Json::Value& element) {
    element["deviceManufacturer"] = textOrNull(find.manufacturer);
    element["deviceModel"] = textOrNull(find.model);
    element["serialNumber"] = textOrNull(find.serialNumber);
    element["version"] = textOrNull(find.version);
    Json::Value models(Json::arrayValue);
    for (const uint16_t id : find.chain.ids()) {
        models.append(static_cast<int>(id));
    }
    element["models"] = models;
}

}  // namespace vantrel::discovery
