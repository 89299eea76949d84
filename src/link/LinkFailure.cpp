/*
 * Passes one failure line to the console, the caller's string, both or neither, independently.
 */
#include "link/LinkFailure.h"

#include "common/Console.h"

namespace vantrel {

void reportLinkFailure(const std::string& line, bool print, std::string* failure) {
    if (print) {
        console::out(line, console::Priority::Error);
    }
    if (failure != nullptr) {
        *failure = line;
    }
}

}  // namespace vantrel
