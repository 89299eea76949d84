#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <cstring>

// Every test program starts here: the process takes its own namespaces while it still has a
// single thread, so each test case (one process per case under CTest) owns port 8383 and the
// absolute catalogue folders.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    // Listing the tests (done at build time) needs no namespaces.
    if (!listing) {
        vantrel::test::isolateProcess();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
