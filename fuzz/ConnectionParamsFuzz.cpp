// Any text either parses or raises the two documented conversion errors; on short texts each
// search and the whole parse give what the eight std::regex searches give; a record that meets the
// round-trip conditions builds a string that parses back to it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

#include "link/ConnectionParams.h"
#include "link/PatternSearch.h"
#include "link/TcpConnectionString.h"

namespace {

using vantrel::ConnectionParams;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %zu bytes\n", what, text.size());
    std::fflush(stderr);
    std::abort();
}

// The matching fields are compared too: neither regexParse nor checkRoundTrip sets them, so a
// parse that changed them from their defaults would be reported.
bool sameFields(const ConnectionParams& a, const ConnectionParams& b) {
    return a.scheme == b.scheme && a.identifier == b.identifier && a.port == b.port &&
           a.baud == b.baud && a.parity == b.parity && a.data == b.data && a.stop == b.stop &&
           a.slaveid == b.slaveid && a.matchingValue == b.matchingValue &&
           a.matchingLength == b.matchingLength && a.matchingReg == b.matchingReg;
}

// 0 parsed, 1 invalid argument, 2 out of range.
int parse(const std::string& text, ConnectionParams& out) {
    // An exception of another type is not caught and ends the run as a finding. On 1 or 2 the
    // assignment has not happened, so callers compare fields only when the result is 0.
    try {
        out = vantrel::parseConnectionParams(text);
        return 0;
    } catch (const std::out_of_range&) {
        return 2;
    } catch (const std::invalid_argument&) {
        return 1;
    }
}

// In the order of patterns 1 to 6, so that keys[i - 1] belongs to pattern(i).
const char* const keys[] = {"identifier=", "port=", "baud=", "parity=", "data=", "stop="};

const std::regex& pattern(int i) {
    // Compiled once, on first use. A value runs to the first ';' and may be empty, but '.' matches
    // no line break, so a value broken over two lines is not found. The slaveid takes digits
    // alone, without a sign.
    static const std::regex patterns[] = {
        std::regex("(.+):\\/\\/"), std::regex("identifier=(.*?);"), std::regex("port=(.*?);"),
        std::regex("baud=(.*?);"), std::regex("parity=(.*?);"),     std::regex("data=(.*?);"),
        std::regex("stop=(.*?);"), std::regex("slaveid=(\\d+)")};
    return patterns[i];
}

// Each of the eight searches against std::regex; short texts only, since std::regex recurses
// and backtracks.
void checkSearches(const std::string& text) {
    std::smatch match;
    if (std::regex_search(text, match, pattern(0)) != vantrel::hasSchemeSeparator(text))
        fail("scheme search differs from std::regex", text);
    for (int i = 1; i < 8; ++i) {
        const auto ours = i < 7 ? vantrel::findTerminatedValue(text, keys[i - 1])
                                : vantrel::findDigitsValue(text, "slaveid=");
        const bool found = std::regex_search(text, match, pattern(i));
        // The first comparison guards the second: when it passes and the pattern was found, ours
        // holds a value and may be dereferenced.
        if (found != ours.has_value() || (found && match[1].str() != *ours))
            fail("search differs from std::regex", text);
    }
}

// The parse as the eight std::regex searches and std::stoi give it.
int regexParse(const std::string& text, ConnectionParams& out) {
    std::string group[8];
    for (int i = 0; i < 8; ++i) {
        std::smatch match;
        if (!std::regex_search(text, match, pattern(i))) {
            // One missing key is no error: the result is 0 with a default record, even if the
            // other keys are there.
            out = ConnectionParams{};
            return 0;
        }
        group[i] = match[1].str();
    }
    ConnectionParams p;
    p.identifier = group[1];
    p.port = group[2];
    p.baud = group[3];
    // Only the first character counts, so "parity=Even;" gives 'E'; an empty value gives '\0'.
    p.parity = group[4].empty() ? '\0' : group[4][0];
    p.stop = group[6].empty() ? '\0' : group[6][0];
    try {
        // stoi stops at the first character that is no digit: "data=8x;" gives 8, "data=;" is an
        // invalid argument (1) and "data=99999999999;" is out of range (2). data is converted
        // before slaveid, so when both fail, data decides the code.
        p.data = std::stoi(group[5]);
        p.slaveid = std::stoi(group[7]);
    } catch (const std::out_of_range&) {
        return 2;
    } catch (const std::invalid_argument&) {
        return 1;
    }
    out = p;
    return 0;
}

bool textRoundTrips(const std::string& s) {
    // A ';' would end the value early, and the patterns do not match across a line break.
    if (s.find_first_of(";\r\n") != std::string::npos) return false;
    for (const char* key :
         {"identifier=", "port=", "baud=", "parity=", "data=", "stop=", "slaveid="}) {
        // A key inside a value can be found in place of the real one: in
        // "identifier=port=1;port=2;" the search for the port gives 1.
        if (s.find(key) != std::string::npos) return false;
    }
    return true;
}

bool charRoundTrips(char c) {
    return c != '\0' && c != ';' && c != '\r' && c != '\n';
}

void checkRoundTrip(const uint8_t* data, size_t size) {
    // The same bytes that were parsed as text now fill a record. Once they run out, strings come
    // out empty and integers as the minimum of their type, so a short input gives a negative
    // slaveid and is not compared.
    FuzzedDataProvider fields(data, size);
    ConnectionParams r;
    r.identifier = fields.ConsumeRandomLengthString(64);
    r.port = fields.ConsumeRandomLengthString(64);
    r.baud = fields.ConsumeRandomLengthString(16);
    r.parity = fields.ConsumeIntegral<char>();
    r.stop = fields.ConsumeIntegral<char>();
    r.data = fields.ConsumeIntegral<int32_t>();
    r.slaveid = fields.ConsumeIntegral<int32_t>();
    const std::string text = vantrel::formatConnectionParams(r);
    ConnectionParams back;
    const int result = parse(text, back);
    // slaveid must not be negative because its pattern has no sign; data needs no such condition,
    // since its value runs to the ';' and stoi reads "-5".
    const bool roundTrips = textRoundTrips(r.identifier) && textRoundTrips(r.port) &&
                            textRoundTrips(r.baud) && charRoundTrips(r.parity) &&
                            charRoundTrips(r.stop) && r.slaveid >= 0;
    if (roundTrips && (result != 0 || !sameFields(back, r))) fail("no round trip", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConnectionParams ours;
    const int result = parse(text, ours);
    // A modbustcp:// text has a grammar of its own; every other text is an RTU one.
    if (size <= 96 && !vantrel::isTcpConnectionString(text)) {
        checkSearches(text);
        ConnectionParams expected;
        // The codes must agree for failing texts too; the fields are compared only when both
        // parses gave 0.
        if (regexParse(text, expected) != result || (result == 0 && !sameFields(ours, expected)))
            fail("differs from std::regex", text);
    }
    checkRoundTrip(data, size);
    return 0;
}
