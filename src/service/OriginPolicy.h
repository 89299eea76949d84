#pragma once

#include <string_view>

namespace vantrel {

enum class OriginVerdict {
    Allowed,
    ForeignOrigin,  // the page that sent it belongs to another host
    ForeignHost,    // a browser sent it under a host name that is not this machine's
};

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
//
// A page can still make its own host name point at this machine (DNS rebinding): Origin and
// Host then agree. So a request with Origin is also refused unless its Host names this machine
// in a way no other site can: an IP literal (IPv4, or IPv6 in brackets; a rebinding attack
// needs a name), "localhost", or `machineName` with or without ".local" (letters compared
// without case). Requests without Origin are served whatever their Host.
OriginVerdict judgeOrigin(const char* origin, const char* host, std::string_view machineName);

// judgeOrigin with this machine's host name as gethostname gives it.
OriginVerdict judgeOrigin(const char* origin, const char* host);

// Whether judgeOrigin allows the request.
bool originAllowed(const char* origin, const char* host, std::string_view machineName);

}  // namespace vantrel
