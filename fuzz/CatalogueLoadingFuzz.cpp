// Random definition files and datapoint lists: the catalogue either loads or stops with the
// loading error; what loads goes through the catalogue check and the supported models query
// without an error of its own. Anything else (a crash, an abort, an exception that is not a
// std::exception) is a find.
//
// Input: the definition file "devices.d/fuzz.yaml", then optionally a zero byte and the
// datapoint list "datapoints.d/list.yaml" (without the zero byte there is no list file).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueCheck.h"

namespace {

namespace fs = std::filesystem;

// Where findings are reported; the console lines of the code under test go nowhere.
std::FILE* report = stderr;
std::string folder;

[[noreturn]] void fail(const char* what, const char* detail = "") {
    std::fprintf(report, "catalogue loading: %s %s\n", what, detail);
    std::fflush(report);
    std::abort();
}

void removeFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        fail("cannot write", path.c_str());
    }
}

void writeCatalogue(const std::string& input) {
    const auto zero = input.find('\0');
    writeFile(folder + "/devices.d/fuzz.yaml", input.substr(0, zero));
    const fs::path list = folder + "/datapoints.d/list.yaml";
    if (zero == std::string::npos) {
        std::error_code ignored;
        fs::remove(list, ignored);
    } else {
        writeFile(list, input.substr(zero + 1));
    }
}

void useLoaded(const vantrel::catalogue::Catalogue& catalogue,
               const vantrel::catalogue::LoadingCheck& check) {
    if (check.stopped()) {
        fail("the catalogue check raised:", check.stopped()->c_str());
    }
    try {
        catalogue.getSupportedModels();
    } catch (const std::exception& e) {
        fail("the supported models query raised:", e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/vantrel-catalogue-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        fail("cannot make a temporary folder");
    }
    folder = name;
    std::atexit(removeFolder);
    fs::create_directories(folder + "/devices.d");
    fs::create_directories(folder + "/datapoints.d");
    // Loading prints a line per file; libFuzzer and the sanitizers keep their own handle on
    // the descriptors, so their reports still get out.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeCatalogue(std::string(reinterpret_cast<const char*>(data), size));
    try {
        vantrel::catalogue::LoadingCheck check;
        const vantrel::catalogue::Catalogue catalogue(
            {folder + "/devices.d"}, {folder + "/datapoints.d/"}, check.observer());
        useLoaded(catalogue, check);
    } catch (const std::exception&) {
        // The loading error that stops the start-up: a CatalogueLoadError, or an error of the
        // file system (a list name longer than a file name may be), which the start-up and the
        // catalogue check report the same way.
    }
    return 0;
}
