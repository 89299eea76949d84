#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the export limit's writes show in the request's result. "state" and "reason" tell the
// outcome of the last block that reported one, as they always have. A request that asks for
// details also gets "writes": one object per register written or attempted, in bus order, so
// that a controller sees which step of which block failed.
namespace vantrel::control {

// One register of a block's sequence: which step it is ("revert time", "export limit",
// "enable"), where it goes and the words it takes (none when it was refused before sending).
struct RegisterStep {
    const char* name = "";
    int address = 0;
    std::vector<uint16_t> words;
};

class WriteReport {
  public:
    // With details, the result gets an empty "writes" at once, so that it also shows a request
    // that wrote nothing.
    WriteReport(Json::Value& result, bool details);

    // Starts a block. With `namedSteps` (a block that writes more than its limit register) a
    // failure's reason names the register that failed; otherwise it is the bare reason.
    void beginBlock(std::size_t block, bool namedSteps);

    // Nothing of the block was sent, for a reason that no single register carries.
    void failed(const std::string& reason);
    // The step was not sent: the block fails with `reason`.
    void refused(const RegisterStep& step, const std::string& reason);
    // The step was sent; a failed one fails the block with the library's `error`.
    void sent(const RegisterStep& step, bool written, const std::string& error);
    // The last step sent (the limit) does not hold what was written: the block fails.
    void notHeld(const RegisterStep& step, const std::string& reason);
    // Every step of the block went through.
    void succeeded();
    // A block whose limit entry cannot be written (its type takes no value) was passed over:
    // no outcome, as always, but with details `reason` stands if no block gives one.
    void passedOver(const std::string& reason);
    // The request is over. With details, one that no block gave an outcome (the link did not
    // open, no block takes a limit) fails with the reason of the last block passed over, or
    // else `reason`: a controller that asks for details never gets a limit left unexplained.
    void finish(const std::string& reason);

  private:
    void entry(const RegisterStep& step, bool written, const std::string& reason);
    void outcome(bool written, const std::string& reason);
    std::string blockReason(const RegisterStep& step, const std::string& reason) const;

    Json::Value& result_;
    bool details_;
    std::size_t block_ = 0;
    bool namedSteps_ = false;
    bool decided_ = false;  // some block gave "state" and "reason"
    std::string passedOver_;
};

}  // namespace vantrel::control
