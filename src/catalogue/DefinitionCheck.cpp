/*
 * Tests the keys of one device definition and adds what it finds to a Report, so one run can show
 * several faults, whereas compiling the same definition stops its scan at the first key that does
 * not read. checkDefinition takes the keys group by group and picks the SunSpec or the text probe
 * branch by the presence of "sunspec". The helpers share nothing but the report and the YAML
 * nodes, and each looks up its own keys again. Limits and accepted texts come from the definition
 * compiler's header, so a change there moves both sides together.
 */
#include "catalogue/DefinitionCheck.h"

#include "catalogue/DefinitionCompiler.h"
#include "catalogue/SunSpecKeyReader.h"
#include "link/SerialPortCheck.h"
#include "link/TcpEndpoint.h"

#include <algorithm>
#include <stdexcept>

namespace vantrel::catalogue::check {
namespace {

// Gives findings a common start: where "definition 0" and key "parity" become definition 0:
// "parity", to which the caller adds the rest of the sentence.
std::string keyWhere(const std::string& where, const char* key) {
    return where + ": \"" + std::string(key) + "\"";
}

// A baud rate is turned into a number by std::stoi when a link opens.
bool isBaudRate(const std::string& text) {
    try {
        // std::stoi stops at the first character that is no digit, so "9600 baud" reads as 9600
        // and passes. "fast" and a number too large for int throw and end in the handler, while
        // "0" and "-9600" read but fail the comparison.
        return std::stoi(text) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// A tcp:// entry that does not parse ends a discovery of its definition, and lets no request
// reach the endpoint it meant.
void checkEndpoint(Report& report, const YAML::Node& entry, const std::string& what) {
    std::string problem;
    if (!parseTcpInterface(entry.Scalar(), problem)) {
        report.error(entry, what + " holds " + shown(entry) + ", which is no endpoint: " + problem);
    }
}

// "supportedInterfaces" and "baudRates": discovery silently probes nothing when the list is
// missing or a single value, and fails mid-scan on an entry that is not a text.
void checkScanList(Report& report, const YAML::Node& definition, const char* key,
                   const std::string& where, bool baudRates) {
    const YAML::Node list = definition[key];
    // This has to come first: a missing key gives an invalid node, which throws on questions such
    // as IsSequence. The finding is placed on the definition, as the key has no node of its own.
    if (!list.IsDefined()) {
        report.error(definition, keyWhere(where, key) + " is missing, so discovery probes nothing");
        return;
    }
    if (!list.IsSequence()) {
        report.error(list, keyWhere(where, key) + " is " + shown(list) + ", not a list");
        return;
    }
    // An empty list is still a list, so it gets a warning and the loop below has nothing to do.
    if (list.size() == 0) {
        report.warning(list, keyWhere(where, key) + " is empty, so discovery probes nothing");
    }
    for (const auto& entry : list) {
        // The later branches call Scalar(), so other shapes are sorted out first. A null entry is
        // no scalar and is reported here too.
        if (!entry.IsScalar()) {
            report.error(entry, keyWhere(where, key) + " holds " + shown(entry) + ", not a text");
        } else if (!baudRates && isTcpInterface(entry.Scalar())) {
            checkEndpoint(report, entry, keyWhere(where, key));
        } else if (baudRates && !isBaudRate(entry.Scalar())) {
            report.error(entry, keyWhere(where, key) + " holds " + shown(entry) +
                                    ", which is not a baud rate");
        }
    }
}

// A port that exists but is no serial line is never opened by a probe, so the scan of it finds
// nothing. A missing port is fine: USB adapters come and go. Nothing is opened to tell.
void checkPorts(Report& report, const YAML::Node& definition, const std::string& where) {
    const char* key = "supportedInterfaces";
    const YAML::Node list = definition[key];
    // Silent on purpose: checkScanList runs before this and has already reported a missing key or
    // a wrong shape.
    if (!list.IsDefined() || !list.IsSequence()) {
        return;
    }
    for (const auto& entry : list) {
        if (!entry.IsScalar() || isTcpInterface(entry.Scalar())) {
            continue;
        }
        const PortVerdict port = SerialPortCheck::process().inspect(entry.Scalar());
        if (port.exists && port.kind == PortVerdict::Kind::kRefused) {
            report.warning(entry, keyWhere(where, key) + " holds " + shown(entry) +
                                      ", which discovery does not open: " + port.reason);
        }
    }
}

void checkSlaveIdRange(Report& report, const YAML::Node& definition, const std::string& where) {
    const char* key = "slaveIdRange";
    const YAML::Node range = definition[key];
    if (!range.IsDefined()) {
        report.error(definition, keyWhere(where, key) + " is missing");
        return;
    }
    if (!range.IsSequence() || range.size() != 2) {
        report.error(range, keyWhere(where, key) + " is " + shown(range) +
                                ", not a list of two slave addresses (first and last)");
        return;
    }
    // The ends are kept as nodes so that each finding points at its own element; two bad ends give
    // two findings.
    const YAML::Node firstNode = range[0];
    const YAML::Node lastNode = range[1];
    const auto first = scalarAs<int>(firstNode);
    const auto last = scalarAs<int>(lastNode);
    if (!first) {
        report.error(firstNode, keyWhere(where, key) + " first address is " + shown(firstNode) +
                                    ", not " + kInteger);
    }
    if (!last) {
        report.error(lastNode, keyWhere(where, key) + " last address is " + shown(lastNode) +
                                   ", not " + kInteger);
    }
    // Compared only when both ends read. Equal ends are one address, so 5 and 5 pass, while 10 and
    // 5 give the warning: the compiler makes no pass when the first lies above the last.
    if (first && last && *first > *last) {
        report.warning(range, keyWhere(where, key) + " starts above its end, so discovery " +
                                  "probes no address");
    }
}

void checkSerialSettings(Report& report, const YAML::Node& definition, const std::string& where) {
    const auto parity = keyAs<char>(report, definition, "parity", where, kCharacter);
    // The comparison is case-sensitive, so "n" is reported like any other letter.
    if (parity && *parity != 'N' && *parity != 'E' && *parity != 'O') {
        report.error(definition["parity"],
                     keyWhere(where, "parity") + " is not N, E or O, so no link can be opened");
    }
    // Called for its check alone; the value it gives is not needed here.
    keyAs<int>(report, definition, "dataBits", where, kInteger);
    const auto stop = keyAs<char>(report, definition, "stopBits", where, kCharacter);
    if (stop && *stop != '1' && *stop != '2') {
        report.warning(definition["stopBits"],
                       keyWhere(where, "stopBits") + " is neither 1 nor 2; links use 2");
    }
}

// The identification read of each probe: one request of 1 to 125 registers.
void checkProbe(Report& report, const YAML::Node& definition, const std::string& where) {
    keyAs<uint64_t>(report, definition, "matchingReg", where, kUnsigned);
    const auto length = keyAs<int>(report, definition, "matchingLength", where, kInteger);
    // Both limits are included: 1 and 125 pass, 0 and 126 are errors. For such a length the
    // compiler records a notice and makes no pass.
    if (length && (*length < kMinMatchingLength || *length > kMaxMatchingLength)) {
        report.error(definition["matchingLength"],
                     keyWhere(where, "matchingLength") + " is " + std::to_string(*length) +
                         ", outside 1 to 125, so no probe can read it");
    }
    // "matchingWords" may stand in for "matchingValue".
    const auto value = readsMatchingValue(definition)
                           ? keyAs<std::string>(report, definition, "matchingValue", where, kText)
                           : std::nullopt;
    // Packed registers give two characters each.
    const YAML::Node encoding = definition["matchingEncoding"];
    // The shape is tested before Scalar() is asked for. An encoding that is missing or unknown
    // counts one character per register here, and checkChoice reports the unknown one.
    const std::size_t perRegister =
        encoding.IsDefined() && encoding.IsScalar() && encoding.Scalar() == kMatchingEncoding.second
            ? 2
            : 1;
    // With a length of 10, a text of 12 characters is too long unpacked (12 > 10) but fits packed
    // (12 <= 20). A length below 1 already has its range error, and testing it first keeps a
    // negative number out of the unsigned conversion.
    if (length && value && *length >= 1 &&
        value->size() > perRegister * static_cast<std::size_t>(*length)) {
        report.warning(definition["matchingValue"],
                       keyWhere(where, "matchingValue") + " is longer than the " +
                           std::to_string(*length) + " registers read, so it never matches");
    }
}

// An absent key passes, because the compiler then takes the first choice. A key that is present
// but null is no scalar and is reported.
void checkChoice(Report& report, const YAML::Node& definition, const Choice& choice,
                 const std::string& where) {
    const YAML::Node value = definition[choice.key];
    if (value.IsDefined() && !(value.IsScalar() && isChoice(choice, value.Scalar()))) {
        report.error(value, keyWhere(where, choice.key) + " is " + shown(value) + ", neither " +
                                choice.first + " nor " + choice.second);
    }
}

// A run of register values that the identification read must hold.
void checkMatchingWords(Report& report, const YAML::Node& definition, const std::string& where) {
    const YAML::Node words = definition["matchingWords"];
    if (!words.IsDefined()) {
        return;
    }
    if (!words.IsSequence()) {
        report.error(words, keyWhere(where, "matchingWords") + " is " + shown(words) +
                                ", not a list of register values");
        return;
    }
    for (const auto& word : words) {
        // A word that is no integer and one out of range, such as -1 or 65536, share one finding,
        // and the loop goes on to the next entry.
        const auto value = scalarAs<int>(word);
        if (!value || !isRegisterWord(*value)) {
            report.error(word, keyWhere(where, "matchingWords") + " holds " + shown(word) +
                                   ", not a register value from 0 to 65535");
        }
    }
    // Read without the report, since checkProbe has already judged this key and a second finding
    // would only repeat it.
    const auto length = scalarAs<int>(definition["matchingLength"]);
    // Raising a negative length to 0 keeps it from turning into a huge unsigned number, which no
    // list could exceed. With a length of 4, four words pass and five give the warning.
    if (length && words.size() > static_cast<std::size_t>(std::max(*length, 0))) {
        report.warning(words, keyWhere(where, "matchingWords") + " is longer than the " +
                                  std::to_string(*length) + " registers read, so it never matches");
    }
}

// "matchingOffset": a register of the identification read.
void checkMatchingOffset(Report& report, const YAML::Node& definition, const std::string& where) {
    const YAML::Node value = definition["matchingOffset"];
    if (!value.IsDefined()) {
        return;
    }
    const auto offset = keyAs<int>(report, definition, "matchingOffset", where, kInteger);
    const auto length = scalarAs<int>(definition["matchingLength"]);
    const bool lengthReads =
        length && *length >= kMinMatchingLength && *length <= kMaxMatchingLength;
    // Offsets count from 0, so a length of 8 allows 0 to 7 and refuses 8. When the length itself
    // is unusable there is no upper limit to compare with, and only a negative offset is refused.
    if (offset && (*offset < 0 || (lengthReads && *offset >= *length))) {
        report.error(value, keyWhere(where, "matchingOffset") + " is " + std::to_string(*offset) +
                                ", outside 0 to " +
                                std::to_string((lengthReads ? *length : 1) - 1) +
                                " (the registers read)");
    }
}

// The keys of a text probe, which a definition found by its SunSpec chain does not read.
constexpr const char* kMatchingKeys[] = {"matchingReg",   "matchingLength",   "matchingValue",
                                         "matchingWords", "matchingEncoding", "matchingRegType",
                                         "matchingOffset"};

// "sunspec" replaces the text probe; matching keys beside it would mislead whoever reads the
// file into thinking they decide anything.
void checkSunSpec(Report& report, const YAML::Node& definition, const std::string& where) {
    const YAML::Node value = definition["sunspec"];
    // The compiler uses the same reader, so both accept the same values. On failure the reading
    // carries the node to point at and the rest of the sentence.
    const SunSpecKeyReading reading = readSunSpecKey(value);
    if (!reading.key) {
        report.error(reading.at, keyWhere(where, "sunspec") + " " + reading.problem);
    }
    // Runs even after a bad "sunspec" value, because the presence of that key alone rules out the
    // text probe.
    for (const char* key : kMatchingKeys) {
        const YAML::Node unused = definition[key];
        if (unused.IsDefined()) {
            report.warning(unused, keyWhere(where, key) +
                                       " is not used: the definition has \"sunspec\", so its " +
                                       "devices are found by their model chain");
        }
    }
}

// The text probe: its read, its text, its words and where they stand.
void checkTextProbe(Report& report, const YAML::Node& definition, const std::string& where) {
    checkProbe(report, definition, where);
    checkChoice(report, definition, kMatchingRegType, where);
    checkChoice(report, definition, kMatchingEncoding, where);
    checkMatchingWords(report, definition, where);
    checkMatchingOffset(report, definition, where);
}

}  // namespace

void checkDefinition(Report& report, const YAML::Node& definition, const std::string& where) {
    keyAs<std::string>(report, definition, "identifier", where, kText);
    keyAs<std::string>(report, definition, "manufacturer", where, kText);
    keyAs<std::string>(report, definition, "model", where, kText);
    checkScanList(report, definition, "supportedInterfaces", where, false);
    // Comes after the list check, on which it relies to report a bad shape.
    checkPorts(report, definition, where);
    // A definition of TCP endpoints alone may leave the serial keys out; given, they are checked.
    const bool serialKeys = !endpointsOnly(definition);
    if (serialKeys || definition["baudRates"].IsDefined()) {
        checkScanList(report, definition, "baudRates", where, true);
    }
    checkSlaveIdRange(report, definition, where);
    // The three keys are checked as a group: a definition of endpoints that gives just "parity"
    // has "dataBits" and "stopBits" checked as well.
    if (serialKeys || definition["parity"].IsDefined() || definition["dataBits"].IsDefined() ||
        definition["stopBits"].IsDefined()) {
        checkSerialSettings(report, definition, where);
    }
    // Presence decides, not the value: a null "sunspec" still takes this branch and is judged by
    // its reader, as in the compiler.
    if (definition["sunspec"].IsDefined()) {
        checkSunSpec(report, definition, where);
    } else {
        checkTextProbe(report, definition, where);
    }
}

}  // namespace vantrel::catalogue::check
