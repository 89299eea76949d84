#include "link/TcpConnectionString.h"

#include "link/TcpEndpoint.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace {

constexpr std::string_view kPrefix = "modbustcp://";
constexpr int kMaxUnitId = 255;

[[noreturn]] void refuse(const std::string& problem) {
    throw std::invalid_argument("connectionParams: modbustcp string " + problem);
}

// The keys of a TCP string, each taken once.
struct Pairs {
    // Views into the caller's text, valid only while that text lives. An unset slot means the key
    // was absent; "host=" sets its slot to an empty view.
    std::optional<std::string_view> identifier, host, port, slaveid;
};

std::optional<std::string_view>* slotOf(Pairs& pairs, std::string_view key) {
    if (key == "identifier") {
        return &pairs.identifier;
    }
    if (key == "host") {
        return &pairs.host;
    }
    if (key == "port") {
        return &pairs.port;
    }
    return key == "slaveid" ? &pairs.slaveid : nullptr;
}

void takePair(Pairs& pairs, std::string_view pair) {
    // Only the first '=' splits, so "identifier=a=b" gives the value "a=b".
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
        refuse("has \"" + std::string(pair.substr(0, 40)) + "\", which is no key=value pair");
    }
    const std::string_view key = pair.substr(0, equals);
    auto* slot = slotOf(pairs, key);
    if (slot == nullptr) {
        refuse("has the key \"" + std::string(key.substr(0, 40)) +
               "\"; its keys are identifier, host, port and slaveid");
    }
    if (*slot) {
        refuse("gives \"" + std::string(key) + "\" twice");
    }
    *slot = pair.substr(equals + 1);
}

// One trailing ';' is harmless, as nothing remains after it; ";;" yields an empty pair, which
// takePair refuses.
Pairs splitPairs(std::string_view rest) {
    Pairs pairs;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        takePair(pairs, rest.substr(0, end));
        // Without this exit, npos + 1 would wrap to 0 and the last pair would be taken again, then
        // refused as repeated.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return pairs;
}

int unitId(std::string_view text) {
    // The length and digit tests come first so that std::stoi can neither throw nor overflow:
    // "007" gives 7, "256" fails the limit.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != text.npos ||
        std::stoi(std::string(text)) > kMaxUnitId) {
        refuse("has slaveid \"" + std::string(text.substr(0, 40)) +
               "\", not a unit identifier from 0 to 255");
    }
    return std::stoi(std::string(text));
}

}  // namespace

bool isTcpConnectionString(std::string_view text) {
    return text.substr(0, kPrefix.size()) == kPrefix;
}

ConnectionParams parseTcpConnectionString(std::string_view text) {
    const Pairs pairs = splitPairs(text.substr(kPrefix.size()));
    if (!pairs.identifier || !pairs.host || !pairs.slaveid) {
        refuse("needs identifier, host and slaveid (port is 502 unless given)");
    }
    ConnectionParams params;
    params.scheme = kTcpScheme;
    params.identifier = std::string(*pairs.identifier);
    const auto host = canonicalHost(*pairs.host);
    if (!host) {
        refuse("has host \"" + std::string(pairs.host->substr(0, 40)) +
               "\", which is no IPv4 address, IPv6 address or name");
    }
    params.host = *host;
    params.tcpPort = kModbusTcpPort;
    if (pairs.port) {
        const auto port = parseTcpPort(*pairs.port);
        if (!port) {
            refuse("has port \"" + std::string(pairs.port->substr(0, 40)) +
                   "\", not a number from 1 to 65535");
        }
        params.tcpPort = *port;
    }
    params.slaveid = unitId(*pairs.slaveid);
    return params;
}

std::string formatTcpConnectionString(const ConnectionParams& params) {
    // An IPv6 host goes out without brackets: pairs end at ';', not ':', and canonicalHost takes
    // the bare address back.
    return std::string(kPrefix) + "identifier=" + params.identifier + ";host=" + params.host +
           ";port=" + std::to_string(params.tcpPort) + ";slaveid=" + std::to_string(params.slaveid);
}

}  // namespace vantrel
