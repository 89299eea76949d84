#pragma once

#include <string>

namespace vantrel {

// A link that did not open: its console line ("Connection failed: ..."), printed as an error
// unless the caller keeps quiet, and handed to the caller when it asks for it (`failure`), so
// that a client can be told the same words.
void reportLinkFailure(const std::string& line, bool print, std::string* failure);

}  // namespace vantrel
