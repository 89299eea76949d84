/*
 * Turns the YAML register map into a RegisterMap, and matches its rules against requests.
 * parseRegisterMap reads the root settings, then builds one Device per list entry: registers
 * first, limit controls from the finished registers, then the delay, exception and fault rules.
 * The helpers check ranges before they narrow a value, and report what is wrong by throwing
 * std::runtime_error, so a bad map yields no partial result. Later, Rule::touches tells whether a
 * rule applies to a request.
 */
#include "RegisterMap.h"

#include "SunSpecMap.h"

#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::sim {

namespace {

// Both limits are inclusive. Callers cast the result to narrower types and rely on this check,
// which would otherwise let a slave address of 257 become 1.
long number(const YAML::Node& node, long low, long high, const std::string& what) {
    const long value = node.as<long>();
    if (value < low || value > high) {
        throw std::runtime_error(what + " out of range: " + node.Scalar());
    }
    return value;
}

// A key the rule or device cannot do without.
const YAML::Node required(const YAML::Node& node, const char* key, const std::string& what) {
    // IsMap is asked first because yaml-cpp throws an error of its own when a scalar is indexed by
    // key, and that would not say what the key was needed for.
    if (!node.IsMap() || !node[key].IsDefined()) {
        throw std::runtime_error(what + " needs \"" + key + "\"");
    }
    return node[key];
}

// Writes `words` from `address` on, none past the last register.
void place(std::vector<uint16_t>& registers, long& address, const std::vector<uint16_t>& words) {
    // The address is the caller's variable and moves on with each word. It is tested before each
    // store, so the word that would fall past the end throws instead of being written.
    for (const uint16_t word : words) {
        if (!isRegisterAddress(address)) {
            throw std::runtime_error("registers run past " + std::to_string(kLastRegister));
        }
        registers[static_cast<std::size_t>(address++)] = word;
    }
}

// A missing key means big; any other spelling is refused rather than taken for the default.
bool littleKey(const YAML::Node& value, const char* key) {
    if (!value[key].IsDefined()) {
        return false;
    }
    const std::string order = value[key].as<std::string>();
    if (order != "big" && order != "little") {
        throw std::runtime_error(std::string(key) + " is neither big nor little: " + order);
    }
    return order == "little";
}

// "SunS" -> 0x5375, 0x6E53: two characters a register, the high byte first; an odd length
// leaves a zero low byte.
std::vector<uint16_t> packedWords(const std::string& text, bool lowByteFirst) {
    std::vector<uint16_t> words;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // The casts to unsigned char keep characters from 0x80 up from being sign-extended over
        // the other byte. With the low byte first, "SunS" becomes 0x7553, 0x536E.
        const auto first = static_cast<unsigned char>(text[i]);
        const auto second = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        words.push_back(
            static_cast<uint16_t>(lowByteFirst ? (second << 8 | first) : (first << 8 | second)));
    }
    return words;
}

// The registers of one number in a type of the datapoint list format, as a device holds it.
std::vector<uint16_t> numberWords(const catalogue::FieldType& type, const YAML::Node& number,
                                  catalogue::WordLayout layout) {
    std::string why;
    const auto raw = catalogue::rawValueFor(type, number.as<long double>(), why);
    if (!raw) {
        throw std::runtime_error(std::string(type.name) + " value " + number.Scalar() + ": " + why);
    }
    return catalogue::wordsOf(*raw, type.width, layout);
}

// {float32: 230.1}, {int32: [-5, 7], wordOrder: little}, {packedString: "SunS"}: values given
// as the catalogue's types read them, instead of raw words.
std::vector<uint16_t> typedWords(const YAML::Node& value) {
    // Both orders are read before the loop, so they apply wherever they stand in the mapping.
    const catalogue::WordLayout layout{littleKey(value, "wordOrder"),
                                       littleKey(value, "byteOrder")};
    for (const auto& pair : value) {
        const std::string key = pair.first.as<std::string>();
        if (key == "wordOrder" || key == "byteOrder") {
            continue;
        }
        const catalogue::FieldType* type = catalogue::findFieldType(key);
        // Packed text is handled ahead of the numeric test and takes one string, not a list. Only
        // the byte order matters to it; the word order is not passed on.
        if (type != nullptr && type->encoding == catalogue::Encoding::PackedText) {
            return packedWords(pair.second.as<std::string>(), layout.swappedBytes);
        }
        if (type == nullptr || !type->numeric()) {
            throw std::runtime_error("no register type: " + key);
        }
        const YAML::Node numbers = pair.second;
        if (!numbers.IsSequence()) {
            return numberWords(*type, numbers, layout);
        }
        // The numbers of a list lie back to back, each in its type's width: [-5, 7] as int32 fills
        // four registers.
        std::vector<uint16_t> words;
        for (const auto& one : numbers) {
            const auto some = numberWords(*type, one, layout);
            words.insert(words.end(), some.begin(), some.end());
        }
        return words;
    }
    throw std::runtime_error("a typed register value needs a type");
}

// The form of the node decides: a list holds raw words, a mapping typed values, and a scalar is
// text. A bare number is text too: 230 gives the characters 50, 51 and 48 in three registers,
// while [230] gives one register with that value.
std::vector<uint16_t> valueWords(const YAML::Node& value) {
    std::vector<uint16_t> words;
    if (value.IsSequence()) {
        for (const auto& word : value) {
            // The range covers signed and unsigned notation, so -1 is stored as 65535.
            words.push_back(static_cast<uint16_t>(number(word, -32768, 65535, "register value")));
        }
    } else if (value.IsMap()) {
        words = typedWords(value);
    } else {
        // A text fills one register per character, in the low byte.
        for (const unsigned char c : value.as<std::string>()) {
            words.push_back(c);
        }
    }
    return words;
}

// Entries are placed one after another, each from its own start address, so where two overlap the
// later one stands.
void loadWords(const YAML::Node& registers, std::vector<uint16_t>& words) {
    for (const auto& entry : registers) {
        long address = number(entry.first, kFirstRegister, kLastRegister, "register address");
        place(words, address, valueWords(entry.second));
    }
}

// An empty result, from a missing key or an empty list, makes the rule apply to all registers in
// Rule::touches.
std::vector<uint16_t> ruleRegisters(const YAML::Node& rule) {
    std::vector<uint16_t> registers;
    const YAML::Node list = rule["registers"];
    if (list.IsDefined()) {
        for (const auto& r : list) {
            registers.push_back(
                static_cast<uint16_t>(number(r, kFirstRegister, kLastRegister, "rule register")));
        }
    }
    return registers;
}

// Request numbers start at 1, and an empty result means the rule is not tied to certain requests.
std::vector<long> ruleRequests(const YAML::Node& rule) {
    std::vector<long> requests;
    const YAML::Node list = rule["requests"];
    if (list.IsDefined()) {
        for (const auto& r : list) {
            requests.push_back(number(r, 1, 1000000000, "rule request"));
        }
    }
    return requests;
}

// Compares against faultName, so the spelling of a mode is kept in one place. A new mode has to be
// added to this list as well, or the map cannot name it.
FaultMode parseFault(const std::string& name) {
    for (const FaultMode mode :
         {FaultMode::Silent, FaultMode::BadCrc, FaultMode::Garbage, FaultMode::HalfFrame,
          FaultMode::WrongSlave, FaultMode::Twice, FaultMode::HangUp}) {
        if (name == faultName(mode)) {
            return mode;
        }
    }
    throw std::runtime_error("unknown fault mode: " + name);
}

Release parseRelease(const YAML::Node& rule) {
    const YAML::Node node = rule["release"];
    if (!node.IsDefined()) {
        return Release::Time;
    }
    const std::string name = node.as<std::string>();
    if (name == "time") {
        return Release::Time;
    }
    if (name == "beforeNext") {
        return Release::BeforeNext;
    }
    if (name == "insteadOfNext") {
        return Release::InsteadOfNext;
    }
    throw std::runtime_error("unknown delay release: " + name);
}

// Each rule key takes one mapping or a list of them.
template <typename Make>
void loadRules(const YAML::Node& node, Device& device, Make make) {
    // `make` builds one rule from one mapping. Rules are appended in the order read, behind those
    // the device already has.
    if (!node.IsDefined()) {
        return;
    }
    if (node.IsSequence()) {
        for (const auto& one : node) {
            device.rules.push_back(make(one));
        }
    } else {
        device.rules.push_back(make(node));
    }
}

// The registers and the limit controls of a device. A SunSpec chain comes first, so that
// "registers" can still change single words of it.
void loadRegisters(const YAML::Node& node, Device& device) {
    // Kept aside until the registers are loaded, since "registers" may still change words of the
    // chain that the controls are built from.
    const auto sunSpecControls =
        node["sunspec"].IsDefined() ? placeSunSpec(node["sunspec"], device.words) : std::nullopt;
    if (node["registers"].IsDefined()) {
        loadWords(node["registers"], device.words);
    }
    if (node["inputRegisters"].IsDefined()) {
        loadWords(node["inputRegisters"], device.inputs);
    }
    if (node["inverter"].IsDefined()) {
        // A device has room for one set of controls, so two sources are an error instead of one
        // silently replacing the other.
        if (sunSpecControls) {
            throw std::runtime_error("a device has \"inverter\" and a SunSpec model acting as one");
        }
        // Needs the loaded words: the limit found there becomes the default that a revert
        // restores.
        device.control = parseLimitControl(node["inverter"], device.words);
    } else if (sunSpecControls) {
        device.control = sunSpecLimitControl(*sunSpecControls, device.words);
    }
}

Device loadDevice(const YAML::Node& node) {
    Device device;
    device.slave =
        static_cast<uint8_t>(number(required(node, "slave", "a device"), 1, 247, "slave"));
    loadRegisters(node, device);
    if (node["silent"].IsDefined()) {
        device.silent = node["silent"].as<bool>();
    }
    // Shorthand for a delay on the whole device: the rule names no registers or requests, so it
    // touches every request. It is stored ahead of the rules from "delay", "exception" and
    // "fault", which follow in that order.
    if (node["delayMs"].IsDefined()) {
        Rule rule;
        rule.delayMs = static_cast<int>(number(node["delayMs"], 0, 600000, "delayMs"));
        device.rules.push_back(rule);
    }
    loadRules(node["delay"], device, [](const YAML::Node& n) {
        Rule rule;
        rule.registers = ruleRegisters(n);
        rule.requests = ruleRequests(n);
        rule.delayMs =
            static_cast<int>(number(required(n, "ms", "a delay"), 0, 600000, "delay ms"));
        rule.release = parseRelease(n);
        return rule;
    });
    loadRules(node["exception"], device, [](const YAML::Node& n) {
        Rule rule;
        rule.kind = Rule::Kind::Exception;
        rule.registers = ruleRegisters(n);
        rule.requests = ruleRequests(n);
        rule.code = static_cast<uint8_t>(
            number(required(n, "code", "an exception"), 1, 255, "exception code"));
        return rule;
    });
    loadRules(node["fault"], device, [](const YAML::Node& n) {
        Rule rule;
        rule.kind = Rule::Kind::Fault;
        rule.registers = ruleRegisters(n);
        rule.requests = ruleRequests(n);
        rule.fault = parseFault(required(n, "mode", "a fault").as<std::string>());
        return rule;
    });
    return device;
}

}  // namespace

// These names are also the ones a map uses, since parseFault searches by them; changing one
// changes the map format. The switch has no default, so a compiler that checks enum switches can
// point out a mode without a name.
const char* faultName(FaultMode mode) {
    switch (mode) {
        case FaultMode::Silent:
            return "silent";
        case FaultMode::BadCrc:
            return "badCrc";
        case FaultMode::Garbage:
            return "garbage";
        case FaultMode::HalfFrame:
            return "halfFrame";
        case FaultMode::WrongSlave:
            return "wrongSlave";
        case FaultMode::Twice:
            return "twice";
        case FaultMode::HangUp:
            return "hangUp";
    }
    return "?";
}

// Both filters must agree, and an empty one lets everything through. With requests [3] and
// registers [40101], a request for 2 registers at 40100 matches if its ordinal is 3; the same
// request as number 4 does not, nor does one for a single register at 40100.
bool Rule::touches(uint16_t address, uint16_t count, long ordinal) const {
    if (!requests.empty() &&
        std::find(requests.begin(), requests.end(), ordinal) == requests.end()) {
        return false;
    }
    if (registers.empty()) {
        return true;
    }
    return std::any_of(registers.begin(), registers.end(), [&](uint16_t r) {
        // The end of the range is computed in long, so it cannot wrap for a request near the top
        // address.
        return r >= address && static_cast<long>(r) < static_cast<long>(address) + count;
    });
}

namespace {

// Replaces yaml-cpp's conversion error with one that names the setting.
bool flag(const YAML::Node& node, const char* what) {
    try {
        return node.as<bool>();
    } catch (const YAML::Exception&) {
        throw std::runtime_error(std::string(what) + " is not true or false");
    }
}

// "absentException" and the "tcp" settings of the map's root.
void readEndpointSettings(const YAML::Node& root, RegisterMap& map) {
    // A root that is no mapping is left for parseRegisterMap to refuse, as it has no devices list
    // either.
    if (!root.IsMap()) {
        return;
    }
    if (root["absentException"].IsDefined()) {
        map.absentException =
            static_cast<uint8_t>(number(root["absentException"], 1, 255, "absentException"));
    }
    const YAML::Node tcp = root["tcp"];
    // Settings missing here or below keep the defaults of RegisterMap.
    if (!tcp.IsDefined()) {
        return;
    }
    if (!tcp.IsMap()) {
        throw std::runtime_error("tcp is not a mapping");
    }
    if (tcp["maxConnections"].IsDefined()) {
        map.tcp.maxConnections =
            static_cast<int>(number(tcp["maxConnections"], 0, 1000, "tcp maxConnections"));
    }
    if (tcp["refuse"].IsDefined()) {
        map.tcp.refuse = flag(tcp["refuse"], "tcp refuse");
    }
}

}  // namespace

RegisterMap parseRegisterMap(const std::string& yaml) {
    const YAML::Node root = YAML::Load(yaml);
    RegisterMap map;
    if (root.IsMap() && root["baud"].IsDefined()) {
        map.baud = static_cast<int>(number(root["baud"], 1, 4000000, "baud"));
    }
    readEndpointSettings(root, map);
    // For a root that is no mapping this is a null node, which counts as defined but is no
    // sequence, so the check below covers that case with the same message.
    const YAML::Node devices = root.IsMap() ? root["devices"] : YAML::Node();
    if (!devices.IsDefined() || !devices.IsSequence()) {
        throw std::runtime_error("register map needs a devices list");
    }
    for (const auto& node : devices) {
        Device device = loadDevice(node);
        // Slave addresses have to be unique in a map. Each new device is compared with those
        // already accepted, and as addresses run from 1 to 247 the list stays short.
        for (const Device& other : map.devices) {
            if (other.slave == device.slave) {
                throw std::runtime_error("slave " + std::to_string(device.slave) + " twice");
            }
        }
        map.devices.push_back(std::move(device));
    }
    return map;
}

// Only a file that cannot be opened is reported here. An empty one passes as empty text and fails
// in parseRegisterMap for want of a devices list.
RegisterMap loadRegisterMap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read register map " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseRegisterMap(text.str());
}

}  // namespace vantrel::sim
