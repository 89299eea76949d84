#include "link/RequestLink.h"

#include "common/RequestErrors.h"

#include <stdexcept>

namespace vantrel {

std::unique_ptr<RtuLink> openRequestLink(const ConnectionParams& params, const LinkOptions& options,
                                         std::string* failure) {
    try {
        return RtuLink::open(params, options, failure);
    } catch (const std::invalid_argument&) {
        throw InvalidParams("\"baud\" is not a number: \"" + params.baud + "\"");
    } catch (const std::out_of_range&) {
        throw InvalidParams("\"baud\" is out of range: \"" + params.baud + "\"");
    }
}

std::string deviceReason(const ConnectionParams& params, const std::string& what) {
    return "slave " + std::to_string(params.slaveid) + " on " + params.port + ": " + what;
}

}  // namespace vantrel
