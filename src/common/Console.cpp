#include "common/Console.h"

#include <cstdio>

namespace vantrel::console {
namespace {

void writeLine(std::FILE* stream, const std::string& line) {
    std::string whole = line;
    whole += '\n';
    // stdio locks the stream for each call, so one fwrite is one uninterrupted line.
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void out(const std::string& line) {
    writeLine(stdout, line);
}

void err(const std::string& line) {
    writeLine(stderr, line);
}

}  // namespace vantrel::console
