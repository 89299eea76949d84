#include "support/TempDir.h"

#include "support/RemoveTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vantrel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

// A mount left below the folder (a bind of a system folder, say) is never followed: removing
// through it would delete the files of the machine. It stays, and the test fails naming it.
TempDir::~TempDir() {
    for (const auto& mount : removeTreeOnItsMount(path_)) {
        ADD_FAILURE() << "a temporary folder was not removed below " << mount
                      << ": another mount; unmount what a test mounts there before it ends";
    }
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file.string();
}

std::string TempDir::mkdir(const std::string& relative) const {
    const std::filesystem::path dir = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace vantrel::test
