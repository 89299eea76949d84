// The modbustcp:// grammar beside modbusrtu://, and the tcp:// entries of a definition.
#include "link/ConnectionParams.h"
#include "link/TcpEndpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vantrel {
namespace {

struct TcpCase {
    const char* text;
    const char* identifier;
    // The host as it comes out of the parser, not as written: names and IPv6 digits in lower case,
    // brackets removed and runs of zeros shortened, so 2001:DB8:0:0::1 becomes 2001:db8::1.
    const char* host;
    int port;
    int slaveid;
};

class TcpStringParse : public testing::TestWithParam<TcpCase> {};

TEST_P(TcpStringParse, GivesTheEndpointAndUnit) {
    const TcpCase& c = GetParam();
    const ConnectionParams p = parseConnectionParams(c.text);
    EXPECT_TRUE(p.isTcp());
    EXPECT_EQ(p.scheme, "modbustcp");
    EXPECT_EQ(p.identifier, c.identifier);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.tcpPort, c.port);
    EXPECT_EQ(p.slaveid, c.slaveid);
    // `port` holds the serial device of an RTU string and `tcpPort` the number of a TCP one. A TCP
    // string must leave the serial fields empty.
    EXPECT_TRUE(p.port.empty());
    EXPECT_TRUE(p.baud.empty());
}

// The keys may come in any order and one trailing semicolon is allowed. The port may be left out
// and is then 502. An identifier may be empty, and a slaveid may have leading zeros, so 007 is 7;
// both ends of its range, 0 and 255, are accepted.
INSTANTIATE_TEST_SUITE_P(
    Strings, TcpStringParse,
    testing::Values(
        TcpCase{"modbustcp://identifier=INV;host=192.0.2.7;port=502;slaveid=1", "INV", "192.0.2.7",
                502, 1},
        TcpCase{"modbustcp://identifier=INV;host=10.1.2.3;slaveid=0", "INV", "10.1.2.3", 502, 0},
        TcpCase{"modbustcp://slaveid=255;port=1502;host=GW-1.Example.net;identifier=M", "M",
                "gw-1.example.net", 1502, 255},
        TcpCase{"modbustcp://identifier=M;host=[::1];port=5020;slaveid=7;", "M", "::1", 5020, 7},
        TcpCase{"modbustcp://identifier=M;host=2001:DB8:0:0::1;slaveid=7", "M", "2001:db8::1", 502,
                7},
        TcpCase{"modbustcp://identifier=;host=localhost;slaveid=007", "", "localhost", 502, 7}));

class TcpStringRefused : public testing::TestWithParam<const char*> {};

TEST_P(TcpStringRefused, SaysWhatIsWrong) {
    try {
        parseConnectionParams(GetParam());
        // FAIL records the failure and returns without throwing, so the handler below does not see
        // it.
        FAIL() << "parsed: " << GetParam();
    } catch (const std::invalid_argument& e) {
        // The text has to name the modbustcp string, which shows that the TCP grammar turned it
        // down and not the RTU one.
        EXPECT_NE(std::string(e.what()).find("modbustcp string"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, TcpStringRefused,
    testing::Values("modbustcp://", "modbustcp://identifier=M;host=10.0.0.1",
                    "modbustcp://identifier=M;slaveid=1", "modbustcp://host=10.0.0.1;slaveid=1",
                    "modbustcp://identifier=M;host=10.0.0.1;slaveid=256",
                    "modbustcp://identifier=M;host=10.0.0.1;slaveid=-1",
                    "modbustcp://identifier=M;host=10.0.0.1;slaveid=1x",
                    "modbustcp://identifier=M;host=10.0.0.1;port=0;slaveid=1",
                    "modbustcp://identifier=M;host=10.0.0.1;port=65536;slaveid=1",
                    "modbustcp://identifier=M;host=10.0.0.1;port= 502;slaveid=1",
                    "modbustcp://identifier=M;host=10.0.0.1;slaveid=1;slaveid=2",
                    "modbustcp://identifier=M;host=10.0.0.1;baud=9600;slaveid=1",
                    "modbustcp://identifier=M;host=10.0.0.256;slaveid=1",
                    "modbustcp://identifier=M;host=bad_name;slaveid=1",
                    "modbustcp://identifier=M;host=;slaveid=1",
                    "modbustcp://identifier=M;host=10.0.0.1;;slaveid=1"));

TEST(TcpString, FormatsTheFourKeysInOrderAndParsesBack) {
    ConnectionParams p;
    // The scheme has to be set for the formatter to write the TCP keys.
    p.scheme = kTcpScheme;
    p.identifier = "INV";
    p.host = "::1";
    p.tcpPort = 1502;
    p.slaveid = 3;
    const std::string text = formatConnectionParams(p);
    // An IPv6 host is written without brackets here: the port has a key of its own, so the colons
    // cannot be mistaken for its separator.
    EXPECT_EQ(text, "modbustcp://identifier=INV;host=::1;port=1502;slaveid=3");
    const ConnectionParams back = parseConnectionParams(text);
    EXPECT_EQ(back.identifier, "INV");
    EXPECT_EQ(back.host, "::1");
    EXPECT_EQ(back.tcpPort, 1502);
    EXPECT_EQ(back.slaveid, 3);
}

// An RTU string keeps its grammar: only a text that begins with modbustcp:// is a TCP one.
TEST(TcpString, OtherSchemesStayRtu) {
    const std::string rtu =
        "identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;"
        "slaveid=3";
    // The prefix must match from the first character and in lower case, so a leading blank or
    // capitals make the text an RTU one. The result then says modbusrtu whatever stood before the
    // keys, even xyz.
    for (const std::string scheme : {"modbusrtu://", "xyz://", " modbustcp://", "MODBUSTCP://"}) {
        const ConnectionParams p = parseConnectionParams(scheme + rtu);
        EXPECT_FALSE(p.isTcp()) << scheme;
        EXPECT_EQ(p.scheme, "modbusrtu");
        EXPECT_EQ(p.port, "/dev/ttyUSB0");
        EXPECT_EQ(p.slaveid, 3);
    }
}

struct EntryCase {
    const char* entry;
    bool valid;
    // Host and port are compared for valid entries only.
    const char* host;
    int port;
};

class TcpInterfaceEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(TcpInterfaceEntry, ParsesOrSaysWhy) {
    const EntryCase& c = GetParam();
    std::string problem;
    const auto endpoint = parseTcpInterface(c.entry, problem);
    // An assertion that ends the test, because the lines below use the endpoint and it may be
    // empty.
    ASSERT_EQ(endpoint.has_value(), c.valid) << c.entry << ": " << problem;
    if (c.valid) {
        EXPECT_EQ(endpoint->host, c.host);
        EXPECT_EQ(endpoint->port, c.port);
    } else {
        EXPECT_FALSE(problem.empty());
    }
}

// Unlike the connection string, an entry has no default port. It also needs brackets round an IPv6
// host, since in ::1:502 nothing tells the last group from the port. A host of digits and dots
// that is not a full IPv4 address, such as 1.2.3, is refused rather than taken as a name.
INSTANTIATE_TEST_SUITE_P(
    Entries, TcpInterfaceEntry,
    testing::Values(
        EntryCase{"tcp://192.168.1.20:502", true, "192.168.1.20", 502},
        EntryCase{"tcp://[::1]:1502", true, "::1", 1502},
        EntryCase{"tcp://[2001:DB8::0:1]:502", true, "2001:db8::1", 502},
        EntryCase{"tcp://Inverter.local:502", true, "inverter.local", 502},
        EntryCase{"tcp://192.168.1.20", false, "", 0}, EntryCase{"tcp://::1:502", false, "", 0},
        EntryCase{"tcp://[::1]", false, "", 0}, EntryCase{"tcp://:502", false, "", 0},
        EntryCase{"tcp://host:0", false, "", 0}, EntryCase{"tcp://host:502x", false, "", 0},
        EntryCase{"tcp://-host:502", false, "", 0}, EntryCase{"tcp://1.2.3:502", false, "", 0},
        EntryCase{"/dev/ttyUSB0", false, "", 0}));

TEST(TcpEndpointText, BracketsIpv6Only) {
    EXPECT_EQ(describeEndpoint(TcpEndpoint{"::1", 502}), "tcp://[::1]:502");
    EXPECT_EQ(describeEndpoint(TcpEndpoint{"10.0.0.1", 1502}), "tcp://10.0.0.1:1502");
    EXPECT_TRUE(isTcpInterface("tcp://x:1"));
    EXPECT_FALSE(isTcpInterface("/dev/tcp://x:1"));
}

}  // namespace
}  // namespace vantrel
