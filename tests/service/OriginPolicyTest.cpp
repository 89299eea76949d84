#include "service/OriginPolicy.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vantrel {
namespace {

// This machine's name in every case.
constexpr const char* kMachine = "gateway";

constexpr OriginVerdict kAllowed = OriginVerdict::Allowed;
constexpr OriginVerdict kForeignOrigin = OriginVerdict::ForeignOrigin;
constexpr OriginVerdict kForeignHost = OriginVerdict::ForeignHost;

struct OriginCase {
    const char* origin;  // nullptr: no Origin header
    const char* host;    // nullptr: no Host header
    OriginVerdict verdict;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << "Origin " << (c.origin ? c.origin : "(none)") << ", Host "
        << (c.host ? c.host : "(none)");
}

class OriginAllowed : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginAllowed, ServesOnlyRequestsFromTheServiceItsOwnHost) {
    const OriginCase& c = GetParam();
    EXPECT_EQ(judgeOrigin(c.origin, c.host, kMachine), c.verdict);
    EXPECT_EQ(originAllowed(c.origin, c.host, kMachine), c.verdict == kAllowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginAllowed,
    testing::Values(
        // Controllers, curl and scripts send no Origin, and are served under any host name.
        OriginCase{nullptr, "127.0.0.1:8383", kAllowed}, OriginCase{nullptr, nullptr, kAllowed},
        OriginCase{nullptr, "attacker.example:8383", kAllowed},
        // The same host and port.
        OriginCase{"http://127.0.0.1:8383", "127.0.0.1:8383", kAllowed},
        OriginCase{"http://Gateway.Local:8383", "gateway.local:8383", kAllowed},
        OriginCase{"HTTP://gateway.local:8383", "GATEWAY.LOCAL:8383", kAllowed},
        OriginCase{"http://[::1]:8383", "[::1]:8383", kAllowed},
        OriginCase{"https://10.0.0.5:8383", "10.0.0.5:8383", kAllowed},
        // Default ports on either side.
        OriginCase{"http://gateway", "gateway", kAllowed},
        OriginCase{"http://gateway", "gateway:80", kAllowed},
        OriginCase{"http://gateway:80", "gateway", kAllowed},
        OriginCase{"https://gateway", "gateway:443", kAllowed},
        OriginCase{"https://gateway", "gateway", kForeignOrigin},
        // Another host, or another port of the same host.
        OriginCase{"http://evil.example", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.1:8080", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.1", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.10:8383", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.1:8383", "127.0.0.1:83830", kForeignOrigin},
        OriginCase{"http://[::1]:8383", "127.0.0.1:8383", kForeignOrigin},
        // Opaque, malformed or other schemes.
        OriginCase{"null", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"file://127.0.0.1:8383", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"127.0.0.1:8383", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.1:8383/", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://user@127.0.0.1:8383", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.1:", "127.0.0.1:", kForeignOrigin},
        OriginCase{"http://127.0.0.1:+8383", "127.0.0.1:8383", kForeignOrigin},
        OriginCase{"http://127.0.0.1:99999", "127.0.0.1:99999", kForeignOrigin},
        OriginCase{"http://[::1", "[::1", kForeignOrigin},
        OriginCase{"http://127.0.0.1:8383", "", kForeignOrigin},
        // A browser always names the host; without one nothing can be compared.
        OriginCase{"http://127.0.0.1:8383", nullptr, kForeignOrigin},
        // DNS rebinding: a page whose own name now points at this machine. Origin and Host
        // agree, but only names no other site can own are served to browsers.
        OriginCase{"http://attacker.example:8383", "attacker.example:8383", kForeignHost},
        OriginCase{"http://127.0.0.1.nip.io:8383", "127.0.0.1.nip.io:8383", kForeignHost},
        OriginCase{"http://gateway.lan:8383", "gateway.lan:8383", kForeignHost},
        OriginCase{"http://gateway.local.example:8383", "gateway.local.example:8383", kForeignHost},
        OriginCase{"http://gateway2:8383", "gateway2:8383", kForeignHost},
        OriginCase{"http://localhost:8383", "localhost:8383", kAllowed},
        OriginCase{"http://LocalHost:8383", "localhost:8383", kAllowed},
        OriginCase{"http://GATEWAY:8383", "gateway:8383", kAllowed},
        OriginCase{"http://192.168.1.20:8383", "192.168.1.20:8383", kAllowed},
        OriginCase{"http://[fe80::1]:8383", "[fe80::1]:8383", kAllowed},
        OriginCase{"http://[::ffff:10.0.0.5]:8383", "[::ffff:10.0.0.5]:8383", kAllowed},
        OriginCase{"http://[gateway]:8383", "[gateway]:8383", kForeignHost}));

// Without a host name of its own the machine is named only by its addresses and "localhost".
TEST(OriginPolicy, ServesBrowsersOnlyAddressesAndLocalhostWhenTheMachineHasNoName) {
    EXPECT_EQ(judgeOrigin("http://gateway:8383", "gateway:8383", ""), kForeignHost);
    EXPECT_EQ(judgeOrigin("http://.local:8383", ".local:8383", ""), kForeignHost);
    EXPECT_EQ(judgeOrigin("http://localhost:8383", "localhost:8383", ""), kAllowed);
    EXPECT_EQ(judgeOrigin("http://10.1.2.3:8383", "10.1.2.3:8383", ""), kAllowed);
}

}  // namespace
}  // namespace vantrel
