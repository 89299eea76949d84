#pragma once

#include "catalogue/CatalogueCheck.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vantrel::test {

// The catalogue check of the folder's devices.d and datapoints.d, with the loading's lines kept
// off the test's output.
inline catalogue::CheckOutcome checkFoldersOf(const TempDir& dir) {
    testing::internal::CaptureStdout();
    catalogue::CheckOutcome outcome =
        catalogue::checkFolders({dir.path() + "/devices.d"}, {dir.path() + "/datapoints.d/"});
    testing::internal::GetCapturedStdout();
    return outcome;
}

}  // namespace vantrel::test
