/*
 * Records a request's register writes in a JSON result held by reference, which must outlive the
 * report. beginBlock() comes before a block's other calls, since entries and reasons use the index
 * and flag it stores. Outcomes overwrite "state" and "reason", while entries accumulate in
 * "writes". finish() comes last, because it fills in an outcome only if none was set.
 */
#include "control/WriteReport.h"

namespace vantrel::control {

WriteReport::WriteReport(Json::Value& result, bool details) : result_(result), details_(details) {
    if (details_) {
        result_["writes"] = Json::Value(Json::arrayValue);
    }
}

void WriteReport::beginBlock(std::size_t block, bool namedSteps) {
    block_ = block;
    namedSteps_ = namedSteps;
}

void WriteReport::failed(const std::string& reason) {
    outcome(false, reason);
}

void WriteReport::refused(const RegisterStep& step, const std::string& reason) {
    // The words are cleared on a copy, so the entry shows an empty "values" array for a step that
    // never reached the bus.
    RegisterStep unsent = step;
    unsent.words.clear();
    entry(unsent, false, reason);
    outcome(false, blockReason(step, reason));
}

void WriteReport::sent(const RegisterStep& step, bool written, const std::string& error) {
    entry(step, written, written ? "none" : error);
    if (!written) {
        outcome(false, blockReason(step, error));
    }
}

void WriteReport::notHeld(const RegisterStep& step, const std::string& reason) {
    if (details_) {
        // The write was acknowledged, but it did not take: its entry says so.
        for (Json::Value& written : result_["writes"]) {
            // Block and address together pick the entry, as two blocks may write the same address;
            // every match is changed.
            if (written["block"].asUInt64() == block_ &&
                written["address"].asInt() == step.address) {
                written["state"] = "failed";
                written["reason"] = reason;
            }
        }
    }
    outcome(false, blockReason(step, reason));
}

void WriteReport::succeeded() {
    outcome(true, "none");
}

void WriteReport::passedOver(const std::string& reason) {
    passedOver_ = reason;
}

void WriteReport::finish(const std::string& reason) {
    // Without details, a result that got no outcome is left without "state" and "reason".
    if (details_ && !decided_) {
        outcome(false, passedOver_.empty() ? reason : passedOver_);
    }
}

void WriteReport::entry(const RegisterStep& step, bool written, const std::string& reason) {
    if (!details_) {
        return;
    }
    Json::Value one;
    one["block"] = static_cast<Json::UInt64>(block_);
    one["address"] = step.address;
    one["values"] = Json::Value(Json::arrayValue);
    for (const uint16_t word : step.words) {
        one["values"].append(word);
    }
    one["state"] = written ? "successful" : "failed";
    one["reason"] = reason;
    result_["writes"].append(one);
}

// Set in this order, over whatever an earlier block set.
void WriteReport::outcome(bool written, const std::string& reason) {
    decided_ = true;
    result_["state"] = written ? "successful" : "failed";
    result_["reason"] = reason;
}

std::string WriteReport::blockReason(const RegisterStep& step, const std::string& reason) const {
    if (!namedSteps_) {
        return reason;
    }
    // For a step named "enable" at address 40 and the reason "timeout", this gives "enable
    // register 40: timeout".
    return std::string(step.name) + " register " + std::to_string(step.address) + ": " + reason;
}

}  // namespace vantrel::control
