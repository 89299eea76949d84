#include "common/Console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantrel::console {
namespace {

// Decided once per stream: the process never moves its standard streams while it writes.
bool toJournal(int fd) {
    static const bool out = journalStreamOf(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
    static const bool err = journalStreamOf(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
    return fd == STDOUT_FILENO ? out : err;
}

void writeLine(std::FILE* stream, int fd, const std::string& line, Priority priority) {
    const std::string whole = formatLine(line, priority, toJournal(fd));
    // stdio locks the stream for each call, so one fwrite is one uninterrupted line.
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void out(const std::string& line, Priority priority) {
    writeLine(stdout, STDOUT_FILENO, line, priority);
}

void err(const std::string& line) {
    writeLine(stderr, STDERR_FILENO, line, Priority::Error);
}

void warn(const std::string& line) {
    writeLine(stderr, STDERR_FILENO, line, Priority::Warning);
}

std::string formatLine(const std::string& line, Priority priority, bool journal) {
    std::string whole;
    if (journal) {
        whole = "<" + std::to_string(static_cast<int>(priority)) + ">";
    }
    whole += line;
    whole += '\n';
    return whole;
}

bool journalStreamOf(int fd, const char* journalStream) {
    if (journalStream == nullptr || *journalStream == '\0') {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    const std::string expected =
        std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return expected == journalStream;
}

}  // namespace vantrel::console
