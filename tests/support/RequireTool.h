#pragma once

#include <gtest/gtest.h>

#include <filesystem>

// Skips the current test when the program `path` is missing, naming the Debian package
// `package` that scripts/install-deps.sh installs it with; the skip fails the test run.
#define VANTREL_REQUIRE_TOOL(path, package)                                            \
    do {                                                                               \
        if (!std::filesystem::exists(path)) {                                          \
            GTEST_SKIP() << "optional tool missing: " << (path) << " (Debian package " \
                         << (package) << ")";                                          \
        }                                                                              \
    } while (false)
