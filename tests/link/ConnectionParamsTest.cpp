/*
 * Checks the parsing and formatting of connection strings with tables of cases, with a second
 * parser built on std::regex that must agree over thousands of generated strings, and with
 * megabyte inputs. Results are compared as text: describe() renders a record and outcome() turns
 * an exception into the name of its kind, so that one comparison covers both. A text that lacks
 * any part gives a default record, while a number that does not convert throws. The searches under
 * test and their regexes share one index order, on which the second parser depends. The parse
 * table also feeds the comparison with std::regex.
 */
#include "link/ConnectionParams.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/PatternSearch.h"

namespace vantrel {
namespace {

using namespace std::string_literals;

// The slaveid stands last without a ';' because its value ends at the first character that is not
// a digit; the other values need their ';'. Cases can therefore append text: "abc" after this
// string still gives slaveid 3.
const std::string canonical =
    "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3";

// Takes the members in the order of the string. The scheme and the matching members keep their
// defaults, which a parse leaves alone too.
ConnectionParams record(std::string identifier, std::string port, std::string baud, char parity,
                        int32_t data, char stop, int32_t slaveid) {
    ConnectionParams params;
    params.identifier = std::move(identifier);
    params.port = std::move(port);
    params.baud = std::move(baud);
    params.parity = parity;
    params.data = data;
    params.stop = stop;
    params.slaveid = slaveid;
    return params;
}

// The tables further down copy this record, the canonical string and the unfilled record while the
// program starts, so all three must stay defined above them.
const ConnectionParams m1 = record("M1", "/dev/ttyUSB0", "9600", 'N', 8, '1', 3);
// What a parse returns when any part is missing: no member is filled, not even those that were
// found.
const ConnectionParams unfilled;

// Every field, with control characters visible, so that a mismatch reads as a diff.
std::string describe(const ConnectionParams& p) {
    std::ostringstream out;
    auto text = [&out](const std::string& s) {
        out << '"';
        for (char c : s) {
            // Without the cast, a platform with signed char would see bytes from 0x80 up as
            // negative and take them for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                // std::hex stays in force on the stream, so it is undone here; otherwise the
                // numbers after the texts would print in hexadecimal.
                out << "\\x" << std::hex << int(c) << std::dec;
            } else {
                out << c;
            }
        }
        out << "\" ";
    };
    text(p.scheme);
    text(p.identifier);
    text(p.port);
    text(p.baud);
    text(p.matchingValue);
    // As numbers, a NUL parity shows as 0 and 'N' as 78. The slaveid comes before data here, so m1
    // has "78 49 3 8" in its description.
    out << int(p.parity) << ' ' << int(p.stop) << ' ' << p.slaveid << ' ' << p.data << ' '
        << p.matchingLength << ' ' << p.matchingReg;
    return out.str();
}

// The parse's outcome: the record, or the kind of error it raised.
std::string outcome(const std::function<ConnectionParams(const std::string&)>& parse,
                    const std::string& text) {
    // Only the kind of error is kept, since std::stoi words its messages differently from the
    // parser; the exact messages have their own test. Any other exception leaves this function and
    // fails the test.
    try {
        return describe(parse(text));
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    }
}

std::string parseOutcome(const std::string& text) {
    return outcome(parseConnectionParams, text);
}

// ---- Parse ---------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    // A std::string, because one case holds a NUL, at which a plain C string would end.
    std::string text;
    ConnectionParams expected;
};

// Each key is searched for on its own from the start of the text, so order does not matter and a
// key also matches inside a value: "identifier=Aport=9;port=/dev/ttyS1;" gives port "9". A value
// runs to the next ';' and cannot cross a line end, so in "identifier=M\r1;identifier=M1;" the
// first occurrence is passed over and M1 counts.
const std::vector<ParseCase> parseCases = {
    {"canonical", canonical, m1},
    {"any order, separated by other text",
     "xyz://slaveid=3 stop=1;;data=8; parity=N; baud=9600;port=/dev/ttyUSB0;identifier=M1;", m1},
    {"last pair without its ;",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;slaveid=3;stop=1",
     unfilled},
    {"no ; at all", "modbusrtu://identifier=M1", unfilled},
    {"slaveid followed by text", canonical + "abc", m1},
    {"slaveid with leading zeros",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=0003",
     m1},
    {"slaveid not digits",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=abc",
     unfilled},
    {"negative slaveid",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=-3",
     unfilled},
    {"later slaveid with digits counts",
     "modbusrtu://slaveid=;identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;"
     "slaveid=3",
     m1},
    {"slaveid limit",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;"
     "slaveid=2147483647",
     record("M1", "/dev/ttyUSB0", "9600", 'N', 8, '1', INT32_MAX)},
    {"scheme text not compared",
     "xyz://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3", m1},
    {"nothing before ://",
     "://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3", unfilled},
    {"only a line end before ://",
     "\n://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3", unfilled},
    {"scheme on a later line",
     "a\n\rb://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3", m1},
    {"upper-case key",
     "modbusrtu://identifier=M1;Port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3",
     unfilled},
    {"repeated keys: first counts",
     canonical + ";identifier=M2;port=/dev/ttyS9;baud=1200;parity=E;data=7;stop=2;slaveid=9", m1},
    {"key inside an earlier value",
     "modbusrtu://identifier=Aport=9;port=/dev/ttyS1;baud=9600;parity=N;data=8;stop=1;slaveid=3",
     record("Aport=9", "9", "9600", 'N', 8, '1', 3)},
    {"key as the tail of a longer word",
     "modbusrtu://identifier=nonstop=2;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;"
     "slaveid=3",
     record("nonstop=2", "/dev/ttyUSB0", "9600", 'N', 8, '2', 3)},
    {"line end in a value: the next occurrence counts",
     "modbusrtu://identifier=M\r1;identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;"
     "stop=1;slaveid=3",
     m1},
    {"line end in the only value",
     "modbusrtu://identifier=M1;port=/dev/tty\nUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3",
     unfilled},
    {"pairs on separate lines",
     "modbusrtu://\r\nidentifier=M1;\nport=/dev/ttyUSB0;\nbaud=9600;\nparity=N;\ndata=8;\nstop=1;"
     "\nslaveid=3\n",
     m1},
    {"parity and stop keep their first character",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=None;data=8;stop=1.5;"
     "slaveid=3",
     m1},
    {"empty parity and stop give NUL",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=;data=8;stop=;slaveid=3",
     record("M1", "/dev/ttyUSB0", "9600", '\0', 8, '\0', 3)},
    {"values kept as written",
     "modbusrtu://identifier=;port= /dev/a b;baud= 9600;parity=N;data=8;stop=1;slaveid=3",
     record("", " /dev/a b", " 9600", 'N', 8, '1', 3)},
    {"NUL inside a value",
     "modbusrtu://identifier=M\0"
     "1;port=p;baud=9600;parity=N;data=8;stop=1;slaveid=3"s,
     record("M\0"
            "1"s,
            "p", "9600", 'N', 8, '1', 3)},
    {"data forms: blank, sign, zeros, trailing text",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data= \t+08bits;stop=1;"
     "slaveid=3",
     m1},
    {"data in hexadecimal reads its leading 0",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=0x8;stop=1;slaveid=3",
     record("M1", "/dev/ttyUSB0", "9600", 'N', 0, '1', 3)},
    {"data at the negative limit",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=-2147483648;stop=1;"
     "slaveid=3",
     record("M1", "/dev/ttyUSB0", "9600", 'N', INT32_MIN, '1', 3)},
    {"bad data is no error when a part is missing",
     "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=x;slaveid=3", unfilled},
    {"empty", "", unfilled},
};

TEST(ConnectionParamsParse, Table) {
    // No case here expects an error. The one with "data=x" has no stop, and numbers are converted
    // only once every part is found, so it ends as the default record.
    for (const auto& c : parseCases) {
        EXPECT_EQ(parseOutcome(c.text), describe(c.expected)) << c.name;
    }
}

struct ErrorCase {
    const char* name;
    std::string text;
    bool outOfRange;  // else invalid argument
    std::string message;
};

// Varies the two members that are converted to numbers and keeps the rest valid, so that the
// conversion is reached. The slaveid must begin with a digit: otherwise that part counts as
// missing and the parse returns a default record without an error.
std::string withValues(const std::string& data, const std::string& slaveid) {
    return "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=" + data +
           ";stop=1;slaveid=" + slaveid;
}

TEST(ConnectionParamsParse, ConversionErrorsNameMemberAndValue) {
    // Far longer than the 40 characters that the message shows before its "...".
    const std::string longValue(5000, 'x');
    const std::vector<ErrorCase> cases = {
        {"empty data", withValues("", "3"), false,
         R"(connectionParams: "data" value "" is not a number)"},
        {"text data", withValues("x", "3"), false,
         R"(connectionParams: "data" value "x" is not a number)"},
        {"sign only", withValues("-", "3"), false,
         R"(connectionParams: "data" value "-" is not a number)"},
        {"data too large", withValues("2147483648", "3"), true,
         R"(connectionParams: "data" value "2147483648" is out of range for a 32-bit integer)"},
        {"data too small", withValues("-2147483649", "3"), true,
         R"(connectionParams: "data" value "-2147483649" is out of range for a 32-bit integer)"},
        {"slaveid too large", withValues("8", "2147483648"), true,
         R"(connectionParams: "slaveid" value "2147483648" is out of range for a 32-bit integer)"},
        {"data is converted first", withValues("x", "99999999999"), false,
         R"(connectionParams: "data" value "x" is not a number)"},
        {"long value shown cut", withValues(longValue, "3"), false,
         "connectionParams: \"data\" value \"" + std::string(40, 'x') + "...\" is not a number"},
    };
    for (const auto& c : cases) {
        try {
            parseConnectionParams(c.text);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange) << c.name;
            EXPECT_EQ(e.what(), c.message) << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange) << c.name;
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }
}

// ---- Against std::regex ------------------------------------------------------------------------

struct Search {
    const char* pattern;
    // The result is a view that may point into the text given, so the text must live until the
    // result has been compared.
    std::function<std::optional<std::string_view>(std::string_view)> ours;
};

// The lambda keeps the pointer, not a copy of the key, so pass a string literal or something that
// lives as long.
std::function<std::optional<std::string_view>(std::string_view)> terminated(const char* key) {
    return [key](std::string_view text) { return findTerminatedValue(text, key); };
}

// The position is part of the contract: regexGroup() treats 0 as the scheme, and regexParse()
// reads 1 to 7 as identifier, port, baud, parity, data, stop and slaveid. A new entry or another
// order needs both changed.
const std::vector<Search> searches = {
    {"(.+):\\/\\/",
     [](std::string_view text) {
         // Only presence matters; the group is not compared.
         return hasSchemeSeparator(text) ? std::optional<std::string_view>("") : std::nullopt;
     }},
    {"identifier=(.*?);", terminated("identifier=")},
    {"port=(.*?);", terminated("port=")},
    {"baud=(.*?);", terminated("baud=")},
    {"parity=(.*?);", terminated("parity=")},
    {"data=(.*?);", terminated("data=")},
    {"stop=(.*?);", terminated("stop=")},
    {"slaveid=(\\d+)", [](std::string_view text) { return findDigitsValue(text, "slaveid="); }},
};

// Compiled once, on first use, because the short strings alone cause 30941 * 8 = 247528 searches.
// Entry i belongs to searches[i].
const std::vector<std::regex>& regexes() {
    static const std::vector<std::regex> compiled = [] {
        std::vector<std::regex> all;
        for (const auto& s : searches) all.emplace_back(s.pattern);
        return all;
    }();
    return compiled;
}

std::optional<std::string> regexGroup(std::size_t i, const std::string& text) {
    std::smatch match;
    if (!std::regex_search(text, match, regexes()[i])) return std::nullopt;
    // The scheme's group is replaced by the same empty text that our search gives, so the
    // comparison sees presence alone. The other groups are copied out, since the match only refers
    // to the text.
    return i == 0 ? "" : match[1].str();
}

// The parse done with the eight std::regex searches and std::stoi.
ConnectionParams regexParse(const std::string& text) {
    std::vector<std::string> group;
    for (std::size_t i = 0; i < searches.size(); ++i) {
        auto found = regexGroup(i, text);
        // Returns before any std::stoi runs, so a bad number beside a missing part is no error, as
        // in the parser.
        if (!found) return ConnectionParams{};
        group.push_back(*found);
    }
    auto first = [](const std::string& s) { return s.empty() ? '\0' : s[0]; };
    // std::stoi skips leading blanks, accepts a sign and stops at the first character that is not
    // a digit: " \t+08bits" gives 8 and "0x8" gives 0. Without digits it throws invalid_argument,
    // and beyond int out_of_range.
    return record(group[1], group[2], group[3], first(group[4]), std::stoi(group[5]),
                  first(group[6]), std::stoi(group[7]));
}

// Borrows the escaping of describe(): the text appears as the identifier of an otherwise default
// record.
std::string printable(const std::string& text) {
    ConnectionParams p;
    p.identifier = text;
    return describe(p);
}

// Every string of up to four tokens: line ends next to keys, keys broken and repeated, "://"
// at the start and after a line end, NUL.
std::vector<std::string> tokenStrings() {
    // The NUL token needs its s suffix; as a plain literal it would become an empty string. ":"
    // and "/" can also build "://" piece by piece.
    const std::vector<std::string> tokens = {"x",     "7", ";", "\n",  "\r",    ":",       "://",
                                             "port=", "/", "=", "\0"s, "data=", "slaveid="};
    std::vector<std::string> all = {""};
    std::size_t begin = 0;
    for (int length = 1; length <= 4; ++length) {
        // Fixed before the loop, because push_back grows the vector. Each pass extends only the
        // strings of the previous length, from begin to end, so the size goes 1, 14, 183, 2380,
        // 30941 with 13 tokens.
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const auto& t : tokens) all.push_back(all[i] + t);
        }
        begin = end;
    }
    return all;
}

TEST(ConnectionParamsParse, EachSearchMatchesStdRegexOnShortStrings) {
    for (const auto& text : tokenStrings()) {
        for (std::size_t i = 0; i < searches.size(); ++i) {
            const auto ours = searches[i].ours(text);
            const auto expected = regexGroup(i, text);
            // Stops at the first mismatch instead of reporting thousands. It also ensures that,
            // when a regex matched, our result may be dereferenced below.
            ASSERT_EQ(ours.has_value(), expected.has_value())
                << searches[i].pattern << " over " << printable(text);
            if (expected) {
                ASSERT_EQ(std::string(*ours), *expected)
                    << searches[i].pattern << " over " << printable(text);
            }
        }
    }
}

TEST(ConnectionParamsParse, MatchesStdRegexOnWholeStrings) {
    std::vector<std::string> texts;
    for (const auto& c : parseCases) texts.push_back(c.text);
    // Each token at each place of the canonical string and of a reordered one.
    const std::vector<std::string> tokens = {
        "x", ";", "\n", "\r", "://", "port=", "9", "-", " ", "\0"s, "slaveid=", "data="};
    const std::vector<std::string> bases = {
        canonical, "a://slaveid=3;stop=1;data=8;parity=N;baud=9600;port=/p;identifier=M1;"};
    for (const auto& base : bases) {
        // Includes the place after the last character: the canonical string has 86, which makes 87
        // places and 87 * 12 = 1044 texts. A "9" at the end turns slaveid 3 into 39, and a "-"
        // before the 3 makes that part missing.
        for (std::size_t at = 0; at <= base.size(); ++at) {
            for (const auto& t : tokens) texts.push_back(base.substr(0, at) + t + base.substr(at));
        }
    }
    for (const auto& text : texts) {
        ASSERT_EQ(parseOutcome(text), outcome(regexParse, text)) << printable(text);
    }
}

// ---- Build -----------------------------------------------------------------------------------

TEST(ConnectionParamsFormat, Table) {
    // The matching members have no place in the string, so formatting drops them and a parse
    // cannot bring them back.
    ConnectionParams probe = m1;
    probe.matchingValue = "SUN";
    probe.matchingLength = 3;
    probe.matchingReg = 40000;
    ConnectionParams otherScheme = m1;
    otherScheme.scheme = "x";
    const struct {
        const char* name;
        ConnectionParams params;
        std::string expected;
    } cases[] = {
        {"canonical", m1, canonical},
        {"probe settings left out", probe, canonical},
        {"scheme from the record", otherScheme,
         "x://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3"},
        {"numbers in decimal", record("M1", "/dev/ttyUSB0", "9600", 'N', 8, '1', 12),
         "modbusrtu://identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;"
         "slaveid=12"},
        {"negative numbers", record("", "", "", 'E', INT32_MIN, '2', -1),
         "modbusrtu://identifier=;port=;baud=;parity=E;data=-2147483648;stop=2;slaveid=-1"},
        {"NUL characters count", record("a;b", "p", "b", '\0', 0, '\0', 0),
         "modbusrtu://identifier=a;b;port=p;baud=b;parity=\0;data=0;stop=\0;slaveid=0"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(formatConnectionParams(c.params)), printable(c.expected)) << c.name;
    }
}

TEST(ConnectionParamsFormat, RoundTrip) {
    // The texts may hold "://", blanks, "=" and even key names, as long as no key is followed
    // directly by its "=" and no ';' or line end occurs. All use the default scheme, since a parse
    // would not restore another.
    const ConnectionParams records[] = {
        m1,
        record("", "", "", 'E', -7, '2', 0),
        record("SUN2000-10KTL", "/dev/serial/by-id/usb-FTDI:1", " 19200", 'O', 7, '2', INT32_MAX),
        record("a://b = port slaveid", "=", "9600x", '=', INT32_MIN, ' ', 247),
        record("M\0"
               "1"s,
               "\t", "\x7f", '\x80', 8, '\xff', 1),
    };
    for (const auto& r : records) {
        EXPECT_EQ(parseOutcome(formatConnectionParams(r)), describe(r))
            << printable(formatConnectionParams(r));
    }
}

TEST(ConnectionParamsFormat, WhatDoesNotRoundTrip) {
    // Formatting escapes nothing. "identifier=port=x;port=p;" yields port "x" because the first
    // "port=" counts, "identifier=M;1;" ends the identifier at M, and "slaveid=-1" has no digit
    // after its key, which leaves the whole record unfilled.
    const struct {
        const char* name;
        ConnectionParams params;
        ConnectionParams parsed;
    } cases[] = {
        {"negative slaveid", record("M1", "p", "9600", 'N', 8, '1', -1), unfilled},
        {"key inside a text", record("port=x", "p", "9600", 'N', 8, '1', 3),
         record("port=x", "x", "9600", 'N', 8, '1', 3)},
        {"; inside a text", record("M;1", "p", "9600", 'N', 8, '1', 3),
         record("M", "p", "9600", 'N', 8, '1', 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseOutcome(formatConnectionParams(c.params)), describe(c.parsed)) << c.name;
    }
}

// ---- Size ------------------------------------------------------------------------------------

constexpr std::size_t megabyte = std::size_t(1) << 20;

std::string repeated(const std::string& piece, std::size_t size) {
    // Adds whole pieces, so the result can be a little longer than asked: "a:/" gives 349526
    // pieces, or 1048578 bytes, for a megabyte. An empty piece would loop forever.
    std::string text;
    while (text.size() < size) text += piece;
    return text;
}

TEST(ConnectionParamsParse, MegabyteStrings) {
    const std::string longIdentifier(megabyte, 'A');
    const auto parsed =
        parseConnectionParams("modbusrtu://identifier=" + longIdentifier +
                              ";port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3");
    EXPECT_EQ(parsed.identifier, longIdentifier);
    EXPECT_EQ(parsed.slaveid, 3);

    // Has no scheme, so each case puts its own text in front.
    const std::string tail =
        "identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;"
        "slaveid=3";
    // The long part holds near misses that the searches must get past before the valid tail. With
    // "identifier=" repeated, about 95000 keys have no ';' before the line end; a search that
    // scanned to that line end from each of them would take tens of billions of steps. No time is
    // asserted, so such a cost would show only as a very slow test. The long slaveid is all
    // leading zeros before its 3, which do not overflow.
    const struct {
        const char* name;
        std::string text;
        ConnectionParams expected;
    } cases[] = {
        {"no ://", repeated("a:/", megabyte) + tail, unfilled},
        {":// only after line ends", repeated("\n://", megabyte) + tail, unfilled},
        {"keys broken by line ends",
         "m://" + repeated("identifier=port=baud=parity=data=stop=slaveid=\r", megabyte) + tail,
         m1},
        {"keys without ;", "m://" + repeated("identifier=", megabyte) + "\n" + tail, m1},
        {"long slaveid",
         "m://" + tail.substr(0, tail.size() - 1) + std::string(megabyte, '0') + "3", m1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseOutcome(c.text), describe(c.expected)) << c.name;
    }
    // Here the digits follow the 3 of the tail, so the value itself is too large and the parse
    // throws.
    EXPECT_THROW(parseConnectionParams("m://" + tail + std::string(megabyte, '9')),
                 std::out_of_range);
}

}  // namespace
}  // namespace vantrel
