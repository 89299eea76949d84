#include "control/ExportLimit.h"

#include "catalogue/ListNames.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "control/ExportLimitValue.h"
#include "control/LimitSettings.h"
#include "control/WriteReport.h"
#include "link/RegisterRange.h"
#include "link/RequestLink.h"
#include "link/SunSpecLocator.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace vantrel::control {
namespace {

using namespace catalogue;

// A device gets this long to answer a write.
constexpr LinkOptions::Timeout kWriteTimeout{2, 0};

constexpr const char* kRevertStep = "revert time";
constexpr const char* kLimitStep = "export limit";
constexpr const char* kEnableStep = "enable";

bool send(RequestLink& link, int address, const std::vector<uint16_t>& words) {
    if (words.size() == 1) {
        return link.writeRegister(address, words.front());
    }
    return link.writeRegisters(address, words);
}

// What the limit entry's register takes.
LimitRegister limitRegisterOf(const WriteSettings& settings) {
    LimitRegister reg;
    reg.type = settings.type;
    reg.unit = settings.unit;
    reg.gain = settings.gain;
    reg.layout = settings.layout;
    return reg;
}

// Whether the plan will need the register's scale: a type it can write and a unit it knows.
bool needsScale(const LimitRegister& reg) {
    const FieldType* type = findFieldType(reg.type);
    return type != nullptr && type->writable && isLimitUnit(reg.unit);
}

// Where a model block's registers are on the device, once its model's ID and L were confirmed
// there: `origin` is the model's ID register (0 for a block of absolute addresses), and
// `scaleWord` the scale factor's register, when it came in the same read.
struct ModelPlace {
    int origin = 0;
    std::optional<uint16_t> scaleWord;
};

// Reads the exponent of the entry's "scaleFactor" register (function 0x03, one register at the
// block's "start" plus the factor's position, unless the model's read brought it) into `reg`.
// The reason it cannot, or nothing.
std::optional<std::string> readScale(RequestLink& link, const BlockRecord& block,
                                     LimitRegister& reg, const ModelPlace& place) {
    const ScaleRef& scale = block.limitScale;
    const std::optional<std::string>& name = scale.name.get();
    if (!name) {
        return std::nullopt;
    }
    switch (scale.lookup) {
        case ScaleRef::Lookup::Failed:
            throw CatalogueError(scale.failure);
        case ScaleRef::Lookup::NotFound:
            console::err(scale.failure);
            return "scale factor \"" + *name + "\" is no sunssf or int16 field of the block";
        case ScaleRef::Lookup::Found:
            break;
    }
    // Found in a walk of the block, so its bounds read; the factor's own keys are read only
    // once its register is.
    const long long address = place.origin + block.bounds.get().start + scale.position;
    std::vector<uint16_t> word;
    if (place.scaleWord) {
        word.push_back(*place.scaleWord);
    } else if (address > kLastRegister || !link.readRegisters(static_cast<int>(address), 1, word)) {
        return "scale factor \"" + *name + "\" not read: " + link.lastError();
    }
    const std::optional<int> exponent = exponentOf(scale.source.get(), word.front());
    if (!exponent) {
        return "scale factor \"" + *name + "\" is not available (register " +
               std::to_string(address) + " holds " + std::to_string(word.front()) + ")";
    }
    reg.exponent = *exponent;
    return std::nullopt;
}

// A raw register value as its type reads it: "570", "-5", "0.25".
std::string valueText(const FieldType& type, uint64_t raw) {
    const double value = numberOf(type, raw);
    if (type.encoding != Encoding::Float) {
        return std::to_string(static_cast<long long>(value));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", type.width == 2 ? 9 : 17, value);
    return text;
}

// Reads the limit register back (function 0x03, its own width) and compares it with what was
// written. The reason it does not hold the value, or nothing.
std::optional<std::string> checkReadBack(RequestLink& link, const LimitRegister& reg,
                                         const RegisterStep& limit) {
    const FieldType& type = *findFieldType(reg.type);
    std::vector<uint16_t> words;
    if (!link.readRegisters(limit.address, type.width, words)) {
        return "read-back failed: " + link.lastError();
    }
    const uint64_t written = rawValueOf(limit.words.data(), type.width, reg.layout);
    const uint64_t held = rawValueOf(words.data(), type.width, reg.layout);
    if (written == held) {
        return std::nullopt;
    }
    return "wrote " + valueText(type, written) + ", read back " + valueText(type, held);
}

// One block's part of a request: its marked entries, in the order the device takes them.
struct BlockWrite {
    RequestLink& link;
    const ConnectionParams& device;
    const BlockRecord& block;
    std::size_t index;
    const ExportLimitRequest& request;
    WriteReport& report;
    const SunSpecChains& chains;
    ModelPlace place;
};

// The settings of a marked entry; raises the error of a key that does not convert.
const WriteSettings& settingsOf(const BlockWrite& b, std::size_t field) {
    return b.block.fields[field].settings->get();
}

// The revert time step, when the request or the entry gives a time; refused when it does
// not fit the register.
std::optional<RegisterStep> planRevert(const BlockWrite& b, std::size_t field, std::string& refusal,
                                       int& refusedAt) {
    const WriteSettings& entry = settingsOf(b, field);
    const std::optional<int> seconds =
        b.request.revertSeconds ? b.request.revertSeconds : entry.defaultSeconds;
    if (!seconds) {
        return std::nullopt;
    }
    const LimitWrite plan =
        planRevertWrite(RevertRegister{entry.type, entry.layout, entry.gain}, *seconds);
    if (plan.kind != LimitWrite::Kind::kWrite) {
        refusal = plan.reason;
        refusedAt = b.place.origin + entry.address;
        return std::nullopt;
    }
    return RegisterStep{kRevertStep, b.place.origin + entry.address, plan.words};
}

std::optional<RegisterStep> planEnable(const BlockWrite& b, std::size_t field, std::string& refusal,
                                       int& refusedAt) {
    const WriteSettings& entry = settingsOf(b, field);
    const EnableRegister reg{entry.type, entry.layout, entry.enableValue, entry.disableValue,
                             entry.disableAtFull};
    const LimitWrite plan = planEnableWrite(reg, b.request.value);
    if (plan.kind != LimitWrite::Kind::kWrite) {
        refusal = plan.reason;
        refusedAt = b.place.origin + entry.address;
        return std::nullopt;
    }
    return RegisterStep{kEnableStep, b.place.origin + entry.address, plan.words};
}

// The limit's words, or why there are none. An unknown type only prints its line and leaves
// the result as it is; the other refusals fail the block.
std::optional<RegisterStep> planLimit(const BlockWrite& b, int address, LimitRegister& reg) {
    const RegisterStep unsent{kLimitStep, address, {}};
    if (needsScale(reg)) {
        if (const auto failure = readScale(b.link, b.block, reg, b.place)) {
            b.report.refused(unsent, *failure);
            return std::nullopt;
        }
    }
    const LimitWrite plan = planLimitWrite(reg, b.request.value, b.request.nominalPower);
    switch (plan.kind) {
        case LimitWrite::Kind::kUnknownType:
            console::err(text::kUnknownType + reg.type);
            b.report.passedOver(
                deviceReason(b.device, describeField(b.block.where, *b.block.limit) +
                                           ": the type \"" + reg.type + "\" cannot be written"));
            return std::nullopt;
        case LimitWrite::Kind::kUnknownUnit:
            console::err(text::kUnknownUnit + reg.unit);
            b.report.refused(unsent, plan.reason);
            return std::nullopt;
        case LimitWrite::Kind::kOutOfRange:
            b.report.refused(unsent, plan.reason);
            return std::nullopt;
        case LimitWrite::Kind::kWrite:
            break;
    }
    return RegisterStep{kLimitStep, address, plan.words};
}

// Every step of the block, in bus order: the revert time, the limit, the enable switch. All
// are planned before the first is sent, so a refusal leaves the device untouched.
std::optional<std::vector<RegisterStep>> planBlock(const BlockWrite& b, const RegisterStep& limit) {
    std::vector<RegisterStep> steps;
    std::string refusal;
    int refusedAt = 0;
    if (b.block.revert) {
        if (auto revert = planRevert(b, *b.block.revert, refusal, refusedAt)) {
            steps.push_back(*revert);
        } else if (!refusal.empty()) {
            b.report.refused(RegisterStep{kRevertStep, refusedAt, {}}, refusal);
            return std::nullopt;
        }
    }
    steps.push_back(limit);
    if (b.block.enable) {
        if (auto enable = planEnable(b, *b.block.enable, refusal, refusedAt)) {
            steps.push_back(*enable);
        } else {
            b.report.refused(RegisterStep{kEnableStep, refusedAt, {}}, refusal);
            return std::nullopt;
        }
    }
    return steps;
}

// Sends the steps in order; the first that fails ends the block, and what follows it is not
// sent: a limit without its revert time, or an enable without its limit, is never set.
bool sendSteps(const BlockWrite& b, const std::vector<RegisterStep>& steps) {
    for (const RegisterStep& step : steps) {
        const bool written = send(b.link, step.address, step.words);
        b.report.sent(step, written, b.link.lastError());
        if (!written) {
            return false;
        }
    }
    return true;
}

// The registers of the model read to confirm it before a write: its scale factor's, when the
// limit needs one that the walk of the block found, else ID and L alone.
std::pair<int, int> confirmingRead(const BlockRecord& block, const LimitRegister& reg) {
    const ScaleRef& scale = block.limitScale;
    if (needsScale(reg) && scale.name.ok() && scale.name.get() &&
        scale.lookup == ScaleRef::Lookup::Found) {
        return {block.bounds.get().start + static_cast<int>(scale.position), 1};
    }
    return {0, 0};
}

// For a model block: where the device has the model, its ID and L confirmed there in the read
// that takes the scale factor. A chain that does not hold is never written by: the block fails
// and the chain is walked again at the next request.
std::optional<ModelPlace> placeModel(const BlockWrite& b, uint16_t id, const LimitRegister& reg) {
    SunSpecLocator locator(b.link, b.chains.cache, b.device, b.chains.bases(b.device.identifier));
    const auto [offset, count] = confirmingRead(b.block, reg);
    const ModelRead read = locator.read(id, offset, count, false);
    const std::string model = "SunSpec model " + std::to_string(id);
    switch (read.status) {
        case ModelRead::Status::Read:
            break;
        case ModelRead::Status::NotFound:
            console::err(locator.notFoundLine(id, read));
            b.report.failed(deviceReason(
                b.device, model + " not found (" + read.reason + "), so nothing was written"));
            return std::nullopt;
        case ModelRead::Status::Moved:
            b.report.failed(deviceReason(b.device, model + " is not where its chain says: " +
                                                       read.reason + "; nothing was written"));
            return std::nullopt;
        case ModelRead::Status::Failed:
            b.report.failed(deviceReason(
                b.device, model + " not read: " + read.reason + "; nothing was written"));
            return std::nullopt;
    }
    ModelPlace place;
    place.origin = read.model.address;
    if (count == 1) {
        place.scaleWord = read.words.front();
    }
    return place;
}

// Reads the entries' keys (and the limit's scale factor register), then writes the block or
// says why it was not written.
void writeBlock(BlockWrite b) {
    const WriteSettings& settings = settingsOf(b, *b.block.limit);
    LimitRegister reg = limitRegisterOf(settings);
    const bool verify = settings.verify;
    b.report.beginBlock(b.index, b.block.enable.has_value() || b.block.revert.has_value());
    if (b.request.revertSeconds && !b.block.revert) {
        // A fail-safe that the caller asked for is never dropped silently.
        b.report.refused(RegisterStep{kLimitStep, settings.address, {}},
                         "the device has no revert time register (no \"" +
                             std::string(kExportLimitRevertMark) +
                             "\" entry in its block), so the limit was not written");
        return;
    }
    if (const std::optional<uint16_t> model = b.block.model.get()) {
        const std::optional<ModelPlace> place = placeModel(b, *model, reg);
        if (!place) {
            return;
        }
        b.place = *place;
    }
    const std::optional<RegisterStep> limit = planLimit(b, b.place.origin + settings.address, reg);
    if (!limit) {
        return;
    }
    const auto steps = planBlock(b, *limit);
    if (!steps || !sendSteps(b, *steps)) {
        return;
    }
    if (verify) {
        if (const auto mismatch = checkReadBack(b.link, reg, *limit)) {
            b.report.notHeld(*limit, *mismatch);
            return;
        }
    }
    b.report.succeeded();
}

// Why a request wrote nothing when no block takes a limit.
std::string noLimitRegister(const ConnectionParams& device, const std::string& listName) {
    return deviceReason(device, describeList(listName) +
                                    " has no export limit register (no field whose mapping's "
                                    "\"write\" is \"" +
                                    kExportLimitMark + "\")");
}

}  // namespace

// Every block with an export limit entry is written in turn; a failed block does not stop the
// scan, so "state" and "reason" tell the outcome of the last block.
void setExportLimit(Json::Value& result, const ConnectionParams& params,
                    const ExportLimitRequest& request, const EndpointAllowList& endpoints,
                    const ListLookup& lookup, const SunSpecChains& chains) {
    LinkOptions options;
    options.responseTimeout = kWriteTimeout;
    std::string failure;
    const std::unique_ptr<RequestLink> link = openRequestLink(params, options, endpoints, &failure);
    if (!link) {
        WriteReport(result, request.details).finish(deviceReason(params, failure));
        return;
    }
    const ListRecord& list = lookup(params.identifier);
    WriteReport report(result, request.details);
    // A list without readable blocks has no limit entry: nothing is written.
    if (list.blocksError.empty()) {
        for (std::size_t index = 0; index < list.blocks.size(); ++index) {
            const BlockRecord& block = list.blocks[index];
            if (block.limit) {
                writeBlock(BlockWrite{*link, params, block, index, request, report, chains, {}});
            }
        }
    }
    report.finish(noLimitRegister(params, list.name));
}

}  // namespace vantrel::control
