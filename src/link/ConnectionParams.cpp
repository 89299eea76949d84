#include "link/ConnectionParams.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "link/PatternSearch.h"
#include "link/TcpConnectionString.h"

namespace vantrel {
namespace {

// The group texts of the eight searches; each points into the parsed text.
struct Groups {
    std::string_view identifier, port, baud, parity, data, stop, slaveid;
};

std::optional<Groups> findGroups(std::string_view text) {
    if (!hasSchemeSeparator(text)) {
        return std::nullopt;
    }
    const auto identifier = findTerminatedValue(text, "identifier=");
    const auto port = findTerminatedValue(text, "port=");
    const auto baud = findTerminatedValue(text, "baud=");
    const auto parity = findTerminatedValue(text, "parity=");
    const auto data = findTerminatedValue(text, "data=");
    const auto stop = findTerminatedValue(text, "stop=");
    const auto slaveid = findDigitsValue(text, "slaveid=");
    if (!identifier || !port || !baud || !parity || !data || !stop || !slaveid) {
        return std::nullopt;
    }
    return Groups{*identifier, *port, *baud, *parity, *data, *stop, *slaveid};
}

char firstChar(std::string_view value) {
    return value.empty() ? '\0' : value.front();
}

// The value as an error message shows it: a value can be as long as the request, and the
// client needs only enough of it to recognise it.
std::string quoted(std::string_view value) {
    constexpr std::size_t shown = 40;
    if (value.size() <= shown) {
        return "\"" + std::string(value) + "\"";
    }
    return "\"" + std::string(value.substr(0, shown)) + "...\"";
}

std::string conversionError(const char* member, std::string_view value, const char* problem) {
    return std::string("connectionParams: \"") + member + "\" value " + quoted(value) + " " +
           problem;
}

// std::stoi rules: leading white space, an optional sign, the longest digit run, rest ignored.
int32_t toInt32(const char* member, std::string_view value) {
    try {
        return std::stoi(std::string(value));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(conversionError(member, value, "is not a number"));
    } catch (const std::out_of_range&) {
        throw std::out_of_range(
            conversionError(member, value, "is out of range for a 32-bit integer"));
    }
}

}  // namespace

ConnectionParams parseConnectionParams(const std::string& text) {
    if (isTcpConnectionString(text)) {
        return parseTcpConnectionString(text);
    }
    ConnectionParams params;
    const auto groups = findGroups(text);
    if (!groups) {
        return params;
    }
    params.identifier = std::string(groups->identifier);
    params.port = std::string(groups->port);
    params.baud = std::string(groups->baud);
    params.parity = firstChar(groups->parity);
    params.data = toInt32("data", groups->data);
    params.stop = firstChar(groups->stop);
    params.slaveid = toInt32("slaveid", groups->slaveid);
    return params;
}

std::string formatConnectionParams(const ConnectionParams& params) {
    if (params.isTcp()) {
        return formatTcpConnectionString(params);
    }
    std::string text = params.scheme;
    text += "://identifier=" + params.identifier;
    text += ";port=" + params.port;
    text += ";baud=" + params.baud;
    text += ";parity=";
    text += params.parity;  // one character, a NUL too
    text += ";data=" + std::to_string(params.data);
    text += ";stop=";
    text += params.stop;
    text += ";slaveid=" + std::to_string(params.slaveid);
    return text;
}

}  // namespace vantrel
