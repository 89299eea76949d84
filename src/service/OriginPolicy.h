#pragma once

#include <string_view>

namespace vantrel {

// Whether a request may be served, given its Origin header (nullptr when absent) and its Host
// header (nullptr when absent).
//
// Browsers send Origin on cross-site requests; controllers, curl and scripts do not. A request
// without Origin is therefore always served. A request with Origin is served only when the
// Origin names the host the request was sent to: the Origin must be "http://" or "https://"
// followed by a host and an optional port and nothing else; its host must equal the Host
// header's host (letters compared without case, IPv6 literals in brackets as written) and its
// port (80 for http and 443 for https when absent) the Host header's port (80 when absent,
// the service speaking plain HTTP). "null", other schemes, a path, user information, a
// malformed port, or an Origin without a Host header are refused. This keeps web pages of
// other sites from calling the service and reading its answers through a visitor's browser.
bool originAllowed(const char* origin, const char* host);

}  // namespace vantrel
