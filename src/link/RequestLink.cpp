#include "link/RequestLink.h"

#include "common/RequestErrors.h"

#include <stdexcept>

namespace vantrel {

std::unique_ptr<RtuLink> openRequestLink(const ConnectionParams& params,
                                         const LinkOptions& options) {
    try {
        return RtuLink::open(params, options);
    } catch (const std::invalid_argument&) {
        throw InvalidParams("\"baud\" is not a number: \"" + params.baud + "\"");
    } catch (const std::out_of_range&) {
        throw InvalidParams("\"baud\" is out of range: \"" + params.baud + "\"");
    }
}

}  // namespace vantrel
