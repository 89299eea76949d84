#pragma once

#include <gtest/gtest.h>

#include <filesystem>

// Skips the current test when the program `path` is missing, in the words scripts/ctest.sh
// looks for: the skip fails the test run unless scripts/install-deps.sh does not install the
// Debian package `package`, which then only gets a note.
#define VANTREL_REQUIRE_TOOL(path, package)                                            \
    do {                                                                               \
        if (!std::filesystem::exists(path)) {                                          \
            GTEST_SKIP() << "optional tool missing: " << (path) << " (Debian package " \
                         << (package) << ")";                                          \
        }                                                                              \
    } while (false)
