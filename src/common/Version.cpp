#include "common/Version.h"

// Generated into the build folder at each build (cmake/BuildVersion.cmake).
#include "BuildVersion.h"

namespace vantrel {

const char* version() {
    return VANTREL_BUILD_VERSION;
}

std::string versionLine(const std::string& program) {
    return program + " " + version();
}

}  // namespace vantrel
