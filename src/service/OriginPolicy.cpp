#include "service/OriginPolicy.h"

#include <optional>

namespace vantrel {
namespace {

struct Authority {
    std::string_view host;
    unsigned port = 0;
};

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<unsigned> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + unsigned(c - '0');
    }
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port defaults to `defaultPort`.
std::optional<Authority> parseAuthority(std::string_view text, unsigned defaultPort) {
    std::size_t hostEnd = 0;
    if (!text.empty() && text.front() == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string_view::npos) {
            return std::nullopt;
        }
        ++hostEnd;
    } else {
        hostEnd = text.find(':');
        if (hostEnd == std::string_view::npos) {
            hostEnd = text.size();
        }
    }
    Authority authority{text.substr(0, hostEnd), defaultPort};
    if (authority.host.empty() ||
        authority.host.find_first_of("/?#@ \t") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(hostEnd);
    if (rest.empty()) {
        return authority;
    }
    if (rest.front() != ':') {
        return std::nullopt;
    }
    const auto port = parsePort(rest.substr(1));
    if (!port) {
        return std::nullopt;
    }
    authority.port = *port;
    return authority;
}

std::optional<Authority> parseOrigin(std::string_view origin) {
    constexpr std::string_view kHttp = "http://";
    constexpr std::string_view kHttps = "https://";
    if (origin.size() > kHttps.size() && equalNoCase(origin.substr(0, kHttps.size()), kHttps)) {
        return parseAuthority(origin.substr(kHttps.size()), 443);
    }
    if (origin.size() > kHttp.size() && equalNoCase(origin.substr(0, kHttp.size()), kHttp)) {
        return parseAuthority(origin.substr(kHttp.size()), 80);
    }
    return std::nullopt;
}

}  // namespace

bool originAllowed(const char* origin, const char* host) {
    if (origin == nullptr) {
        return true;
    }
    if (host == nullptr) {
        return false;
    }
    const auto from = parseOrigin(origin);
    const auto to = parseAuthority(host, 80);
    return from && to && from->port == to->port && equalNoCase(from->host, to->host);
}

}  // namespace vantrel
