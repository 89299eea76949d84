#include "discovery/DefinitionScan.h"

#include "catalogue/CatalogueReader.h"
#include "common/Console.h"
#include "common/RequestErrors.h"
#include "discovery/ProbeCandidate.h"
#include "link/ConnectionParams.h"
#include "link/LineLock.h"
#include "link/TcpEndpoint.h"

#include <cstdint>
#include <optional>

namespace vantrel::discovery {
namespace {

std::string keyName(const std::string& where, const char* key) {
    return where + " key \"" + key + "\"";
}

// A text of the catalogue is a scalar as written. yaml-cpp would read a null value as the
// word "null", which no file author means as an identifier, a port or a matching text.
std::string scalarText(const YAML::Node& node, const std::string& what) {
    if (node.IsDefined() && node.IsNull()) {
        throw CatalogueError(what + " is null, not a text");
    }
    return catalogue::asText(node, what);
}

std::string textKey(const YAML::Node& definition, const char* key, const std::string& where) {
    if (!definition.IsMap()) {
        throw CatalogueError(where + " is not a mapping, so " + keyName(where, key) +
                             " is missing");
    }
    const YAML::Node value = definition[key];
    return scalarText(value, keyName(where, key));
}

// A list that the scan walks ("supportedInterfaces", "baudRates"). Missing, null or a single
// value gives no element. A mapping gives one element per pair, and each of them fails when it
// is read, because a pair is neither a port nor a baud rate.
class ScanList {
  public:
    ScanList(const YAML::Node& definition, const char* key, const std::string& where)
        : list_(definition[key]), what_(keyName(where, key)) {}

    // An absent key gives an invalid node, which throws on every question but IsDefined().
    std::size_t size() const {
        if (!list_.IsDefined()) {
            return 0;
        }
        return list_.IsSequence() || list_.IsMap() ? list_.size() : 0;
    }

    // Whether the element is a tcp:// entry; asks nothing that could throw.
    bool isEndpoint(std::size_t position) const {
        if (!list_.IsSequence()) {
            return false;
        }
        const YAML::Node element = list_[position];
        return element.IsScalar() && isTcpInterface(element.Scalar());
    }

    bool allEndpoints() const {
        for (std::size_t i = 0; i < size(); ++i) {
            if (!isEndpoint(i)) {
                return false;
            }
        }
        return size() > 0;
    }

    std::string text(std::size_t position) const {
        if (list_.IsMap()) {
            throw CatalogueError(what_ + " is a mapping, not a list of texts");
        }
        const YAML::Node element = list_[position];
        return scalarText(element, what_ + " element " + std::to_string(position));
    }

  private:
    const YAML::Node list_;
    const std::string what_;
};

// The two ends of "slaveIdRange". They are looked up before the scan but read as integers only
// when the scan needs them, so a missing or bad end fails only where it is first used.
class AddressRange {
  public:
    AddressRange(const YAML::Node& definition, const std::string& where)
        : range_(definition["slaveIdRange"]), what_(keyName(where, "slaveIdRange")) {
        if (range_.IsDefined() && range_.IsScalar()) {
            throw CatalogueError(what_ + " is a single value, not a list of two addresses");
        }
    }

    int first() const { return end(0); }
    int last() const { return end(1); }

  private:
    int end(int position) const {
        const std::string what = what_ + " element " + std::to_string(position);
        if (!range_.IsDefined()) {
            throw CatalogueError(what + " is missing");
        }
        const YAML::Node element = range_[position];
        return catalogue::asInt(element, what);
    }

    const YAML::Node range_;
    const std::string what_;
};

// The settings shared by every probe of the definition, all read before the first probe. A
// definition whose every interface is a TCP endpoint needs no serial settings.
ConnectionParams readCandidate(const YAML::Node& definition, const std::string& where,
                               const std::string& identifier, bool serial) {
    ConnectionParams candidate;
    candidate.identifier = identifier;
    if (serial) {
        candidate.parity = catalogue::readChar(definition, "parity", where);
        candidate.data = catalogue::readInt(definition, "dataBits", where);
        candidate.stop = catalogue::readChar(definition, "stopBits", where);
    }
    candidate.matchingReg = catalogue::readUInt64(definition, "matchingReg", where);
    candidate.matchingLength = catalogue::readInt(definition, "matchingLength", where);
    readMatching(definition, where, candidate);
    return candidate;
}

// A read of that length is refused by the protocol or reserves nothing, so no probe of the
// definition can match; saying so once spares the owner of the file a silent empty scan.
bool readableLength(const ConnectionParams& candidate, const std::string& where) {
    if (candidate.matchingLength >= kMinMatchingLength &&
        candidate.matchingLength <= kMaxMatchingLength) {
        return true;
    }
    console::err("Device discovery: " + keyName(where, "matchingLength") + " is " +
                 std::to_string(candidate.matchingLength) + ", not 1 to 125: no probe of it " +
                 "can match, so none is made");
    return false;
}

// A text that does not read drops the finds, not the probes: the scan still has to make them.
std::optional<std::string> optionalText(const YAML::Node& definition, const char* key,
                                        const std::string& where) {
    try {
        return textKey(definition, key, where);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void addPass(ConnectionParams& candidate, int first, int last, const YAML::Node& definition,
             const std::string& where, ScanPlan& plan) {
    ScanPass pass;
    pass.candidate = candidate;
    pass.first = first;
    pass.last = last;
    pass.manufacturer = optionalText(definition, "manufacturer", where);
    pass.model = optionalText(definition, "model", where);
    pass.line = candidate.isTcp() ? describeEndpoint({candidate.host, candidate.tcpPort})
                                  : LineLock::canonicalLine(candidate.port);
    plan.probesTotal += pass.probes();
    plan.passes.push_back(std::move(pass));
}

// A tcp:// entry: one pass over the unit ids, at no baud rate.
void addEndpointPass(ConnectionParams candidate, const std::string& entry, int first, int last,
                     const YAML::Node& definition, const std::string& where, ScanPlan& plan) {
    std::string problem;
    const auto endpoint = parseTcpInterface(entry, problem);
    if (!endpoint) {
        throw CatalogueError(keyName(where, "supportedInterfaces") + " holds \"" + entry +
                             "\", which is no endpoint: " + problem);
    }
    candidate.scheme = kTcpScheme;
    candidate.host = endpoint->host;
    candidate.tcpPort = endpoint->port;
    candidate.port = entry;
    candidate.baud.clear();
    addPass(candidate, first, last, definition, where, plan);
}

}  // namespace

std::string definitionIdentifier(const YAML::Node& definition, std::size_t index) {
    return textKey(definition, "identifier", catalogue::describeDefinition(definition, index));
}

void planDefinition(const YAML::Node& definition, std::size_t index, const std::string& identifier,
                    ScanPlan& plan) {
    const std::string where = catalogue::describeDefinition(definition, index);
    const ScanList ports(definition, "supportedInterfaces", where);
    const ScanList bauds(definition, "baudRates", where);
    const AddressRange range(definition, where);
    ConnectionParams candidate =
        readCandidate(definition, where, identifier, !ports.allEndpoints());
    const bool probing = readableLength(candidate, where);
    for (std::size_t port = 0; port < ports.size(); ++port) {
        if (ports.isEndpoint(port)) {
            const int first = range.first();
            const int last = range.last();
            if (probing && first <= last) {
                addEndpointPass(candidate, ports.text(port), first, last, definition, where, plan);
            }
            continue;
        }
        for (std::size_t baud = 0; baud < bauds.size(); ++baud) {
            // The same values would be read before every address; reading them once, and only
            // when an address is to be probed, fails at the same point of the scan.
            const int first = range.first();
            const int last = range.last();
            if (first > last) {
                continue;
            }
            candidate.port = ports.text(port);
            candidate.baud = bauds.text(baud);
            if (probing) {
                addPass(candidate, first, last, definition, where, plan);
            }
        }
    }
}

Json::Value findElement(const ScanPass& pass, int32_t address) {
    ConnectionParams candidate = pass.candidate;
    candidate.slaveid = address;
    Json::Value element(Json::objectValue);
    element["connectionParams"] = formatConnectionParams(candidate);
    element["manufacturer"] = pass.manufacturer.value();
    element["model"] = pass.model.value();
    element["interface"] = candidate.port;
    element["slaveId"] = candidate.slaveid;
    return element;
}

}  // namespace vantrel::discovery
