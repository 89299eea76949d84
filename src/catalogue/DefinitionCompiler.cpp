#include "catalogue/DefinitionCompiler.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/SunSpecKeyReader.h"
#include "common/RequestErrors.h"
#include "link/TcpEndpoint.h"

#include <algorithm>
#include <optional>

namespace vantrel::catalogue {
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
    return asText(node, what);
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
        return asInt(element, what);
    }

    const YAML::Node range_;
    const std::string what_;
};

// An optional key with two known texts; absent gives the first.
bool secondChoice(const YAML::Node& definition, const Choice& choice, const std::string& where) {
    if (!definition[choice.key].IsDefined()) {
        return false;
    }
    const std::string text = readText(definition, choice.key, where);
    if (!isChoice(choice, text)) {
        throw CatalogueError(where + " key \"" + choice.key + "\" is \"" + text + "\", neither " +
                             choice.first + " nor " + choice.second);
    }
    return text == choice.second;
}

std::vector<uint16_t> readWords(const YAML::Node& list, const std::string& where) {
    const std::string what = where + " key \"matchingWords\"";
    if (!list.IsSequence()) {
        throw CatalogueError(what + " is not a list of register values");
    }
    std::vector<uint16_t> words;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const YAML::Node entry = list[i];
        const int value = asInt(entry, what + " entry " + std::to_string(i));
        if (!isRegisterWord(value)) {
            throw CatalogueError(what + " entry " + std::to_string(i) + " is " +
                                 std::to_string(value) + ", outside 0 to 65535");
        }
        words.push_back(static_cast<uint16_t>(value));
    }
    return words;
}

// "matchingValue" and the optional "matchingRegType", "matchingEncoding" and "matchingWords".
void readMatching(const YAML::Node& definition, const std::string& where, ProbeRecord& probe) {
    const YAML::Node words = definition.IsMap() ? definition["matchingWords"] : YAML::Node();
    if (readsMatchingValue(definition)) {
        if (!definition.IsMap()) {
            throw CatalogueError(where + " is not a mapping, so " + where +
                                 " key \"matchingValue\" is missing");
        }
        probe.matchingValue = textKey(definition, "matchingValue", where);
    }
    if (words.IsDefined()) {
        probe.matchingWords = readWords(words, where);
    }
    probe.matchingInput = secondChoice(definition, kMatchingRegType, where);
    probe.matchingPacked = secondChoice(definition, kMatchingEncoding, where);
}

// "matchingOffset": a register of the read, so a text or word run can start there.
int32_t readOffset(const YAML::Node& definition, const std::string& where, int32_t length) {
    if (!definition["matchingOffset"].IsDefined()) {
        return kMatchAnywhere;
    }
    const int32_t offset = readInt(definition, "matchingOffset", where);
    const bool lengthReads = length >= kMinMatchingLength && length <= kMaxMatchingLength;
    if (offset < 0 || (lengthReads && offset >= length)) {
        throw CatalogueError(keyName(where, "matchingOffset") + " is " + std::to_string(offset) +
                             ", outside 0 to " + std::to_string(std::max(length, 1) - 1) +
                             " (the registers read)");
    }
    return offset;
}

// The settings shared by every probe of the definition, all read before the first probe. A
// definition whose every interface is a TCP endpoint needs no serial settings; one found by
// its SunSpec chain reads no text, so it needs no matching keys.
ProbeRecord readProbe(const YAML::Node& definition, const std::string& where, bool serial,
                      bool matching) {
    ProbeRecord probe;
    if (serial) {
        probe.parity = readChar(definition, "parity", where);
        probe.data = readInt(definition, "dataBits", where);
        probe.stop = readChar(definition, "stopBits", where);
    }
    if (matching) {
        probe.matchingReg = readUInt64(definition, "matchingReg", where);
        probe.matchingLength = readInt(definition, "matchingLength", where);
        readMatching(definition, where, probe);
        probe.matchingOffset = readOffset(definition, where, probe.matchingLength);
    }
    return probe;
}

// "sunspec", when the definition has it; a value that does not read is a catalogue error.
std::optional<SunSpecKey> readSunSpec(const YAML::Node& definition, const std::string& where) {
    const YAML::Node value = definition.IsMap() ? definition["sunspec"] : YAML::Node();
    if (!value.IsDefined()) {
        return std::nullopt;
    }
    SunSpecKeyReading reading = readSunSpecKey(value);
    if (!reading.key) {
        throw CatalogueError(keyName(where, "sunspec") + " " + reading.problem);
    }
    return std::move(reading.key);
}

// A read of that length is refused by the protocol or reserves nothing, so no probe of the
// definition can match; saying so spares the owner of the file a silent empty scan.
std::optional<std::string> lengthNotice(const ProbeRecord& probe, const std::string& where) {
    if (probe.matchingLength >= kMinMatchingLength && probe.matchingLength <= kMaxMatchingLength) {
        return std::nullopt;
    }
    return "Device discovery: " + keyName(where, "matchingLength") + " is " +
           std::to_string(probe.matchingLength) + ", not 1 to 125: no probe of it " +
           "can match, so none is made";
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

// A tcp:// entry: one pass over the unit ids, at no baud rate.
PassRecord endpointPass(const std::string& entry, int first, int last, const std::string& where) {
    std::string problem;
    const auto endpoint = parseTcpInterface(entry, problem);
    if (!endpoint) {
        throw CatalogueError(keyName(where, "supportedInterfaces") + " holds \"" + entry +
                             "\", which is no endpoint: " + problem);
    }
    PassRecord pass;
    pass.port = entry;
    pass.host = endpoint->host;
    pass.tcpPort = endpoint->port;
    pass.first = first;
    pass.last = last;
    pass.endpoint = true;
    return pass;
}

// The passes of the scan, every port, then every baud rate, reading the keys in the order the
// scan needs them; the first that does not read throws, after the passes before it.
void compileScan(const YAML::Node& definition, const std::string& where, DefinitionRecord& record) {
    ScanRecord& scan = record.scan;
    const ScanList ports(definition, "supportedInterfaces", where);
    const ScanList bauds(definition, "baudRates", where);
    const AddressRange range(definition, where);
    scan.sunspec = readSunSpec(definition, where);
    scan.probe = readProbe(definition, where, !endpointsOnly(definition), !scan.sunspec);
    const std::optional<std::string> notice =
        scan.sunspec ? std::nullopt : lengthNotice(scan.probe, where);
    if (notice) {
        record.fault().notice = notice;
    }
    const bool probing = !notice;
    for (std::size_t port = 0; port < ports.size(); ++port) {
        if (ports.isEndpoint(port)) {
            const int first = range.first();
            const int last = range.last();
            if (probing && first <= last) {
                scan.passes.push_back(endpointPass(ports.text(port), first, last, where));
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
            PassRecord pass;
            pass.port = ports.text(port);
            pass.baud = bauds.text(baud);
            pass.first = first;
            pass.last = last;
            if (probing) {
                scan.passes.push_back(std::move(pass));
            }
        }
    }
}

}  // namespace

bool isChoice(const Choice& choice, const std::string& text) {
    return text == choice.first || text == choice.second;
}

bool isRegisterWord(int value) {
    return value >= 0 && value <= 0xFFFF;
}

bool readsMatchingValue(const YAML::Node& definition) {
    return !definition["matchingWords"].IsDefined() || definition["matchingValue"].IsDefined();
}

bool endpointsOnly(const YAML::Node& definition) {
    const YAML::Node list = definition["supportedInterfaces"];
    if (!list.IsDefined() || !list.IsSequence() || list.size() == 0) {
        return false;
    }
    for (const auto& entry : list) {
        if (!entry.IsScalar() || !isTcpInterface(entry.Scalar())) {
            return false;
        }
    }
    return true;
}

DefinitionRecord compileDefinition(const YAML::Node& definition, std::size_t index,
                                   std::size_t file) {
    DefinitionRecord record;
    record.index = static_cast<uint32_t>(index);
    record.file = static_cast<uint32_t>(file);
    const std::string where = describeDefinition(definition, index);
    try {
        record.identifier = textKey(definition, "identifier", where);
    } catch (const CatalogueError& e) {
        record.fault().identifierError = e.what();
    }
    record.scan.manufacturer = optionalText(definition, "manufacturer", where);
    record.scan.model = optionalText(definition, "model", where);
    try {
        compileScan(definition, where, record);
    } catch (const std::exception& e) {
        record.fault().error = e.what();
    }
    return record;
}

}  // namespace vantrel::catalogue
