#include "service/OriginPolicy.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vantrel {
namespace {

struct OriginCase {
    const char* origin;  // nullptr: no Origin header
    const char* host;    // nullptr: no Host header
    bool allowed;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << "Origin " << (c.origin ? c.origin : "(none)") << ", Host "
        << (c.host ? c.host : "(none)");
}

class OriginAllowed : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginAllowed, ServesOnlyRequestsFromTheServiceItsOwnHost) {
    const OriginCase& c = GetParam();
    EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginAllowed,
    testing::Values(
        // Controllers, curl and scripts send no Origin.
        OriginCase{nullptr, "127.0.0.1:8383", true}, OriginCase{nullptr, nullptr, true},
        // The same host and port.
        OriginCase{"http://127.0.0.1:8383", "127.0.0.1:8383", true},
        OriginCase{"http://Gateway.Local:8383", "gateway.local:8383", true},
        OriginCase{"HTTP://gateway.local:8383", "GATEWAY.LOCAL:8383", true},
        OriginCase{"http://[::1]:8383", "[::1]:8383", true},
        OriginCase{"https://10.0.0.5:8383", "10.0.0.5:8383", true},
        // Default ports on either side.
        OriginCase{"http://gateway", "gateway", true},
        OriginCase{"http://gateway", "gateway:80", true},
        OriginCase{"http://gateway:80", "gateway", true},
        OriginCase{"https://gateway", "gateway:443", true},
        OriginCase{"https://gateway", "gateway", false},
        // Another host, or another port of the same host.
        OriginCase{"http://evil.example", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.1:8080", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.1", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.10:8383", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.1:8383", "127.0.0.1:83830", false},
        OriginCase{"http://[::1]:8383", "127.0.0.1:8383", false},
        // Opaque, malformed or other schemes.
        OriginCase{"null", "127.0.0.1:8383", false}, OriginCase{"", "127.0.0.1:8383", false},
        OriginCase{"file://127.0.0.1:8383", "127.0.0.1:8383", false},
        OriginCase{"127.0.0.1:8383", "127.0.0.1:8383", false},
        OriginCase{"http://", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.1:8383/", "127.0.0.1:8383", false},
        OriginCase{"http://user@127.0.0.1:8383", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.1:", "127.0.0.1:", false},
        OriginCase{"http://127.0.0.1:+8383", "127.0.0.1:8383", false},
        OriginCase{"http://127.0.0.1:99999", "127.0.0.1:99999", false},
        OriginCase{"http://[::1", "[::1", false}, OriginCase{"http://127.0.0.1:8383", "", false},
        // A browser always names the host; without one nothing can be compared.
        OriginCase{"http://127.0.0.1:8383", nullptr, false}));

}  // namespace
}  // namespace vantrel
