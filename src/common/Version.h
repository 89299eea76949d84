#pragma once

#include <string>

namespace vantrel {

// The version that every program of the project prints with --version: the project's
// version, followed in a build from a git checkout by what `git describe` says of the commit
// ("0.1.0-g1a2b3c4-dirty").
const char* version();

// "PROGRAM VERSION", the --version line of each program.
std::string versionLine(const std::string& program);

}  // namespace vantrel
