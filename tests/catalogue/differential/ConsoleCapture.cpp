/*
 * Points descriptors 1 and 2 at two files while a piece of work runs, then reads the files back as
 * lines. The constructor opens the files and keeps duplicates of the original streams. Each run
 * empties the files, redirects, works, flushes, restores the streams and only then reads.
 */
#include "catalogue/differential/ConsoleCapture.h"

#include "common/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vantrel::test::differential {
namespace {

// O_APPEND makes the first write after ftruncate land at offset 0. Without it the old offset would
// stay and leave a gap of zero bytes in front.
FileDescriptor openCapture(const std::string& path) {
    FileDescriptor file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (!file.valid()) {
        throw std::runtime_error("ConsoleCapture: cannot open " + path);
    }
    return file;
}

// pread leaves the file offset alone. A last line without a newline still counts: "a\nb" gives two
// lines, "a\n" one.
std::vector<std::string> linesOf(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return lines;
}

void redirect(int from, int to) {
    if (::dup2(from, to) < 0) {
        std::terminate();  // the test's own output would be lost
    }
}

}  // namespace

ConsoleCapture::ConsoleCapture(const std::string& folder)
    : out_(openCapture(folder + "/stdout")),
      err_(openCapture(folder + "/stderr")),
      savedOut_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)),
      savedErr_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {}

ConsoleCapture::~ConsoleCapture() = default;

ConsoleCapture::Lines ConsoleCapture::run(const std::function<void()>& work) {
    // Text still buffered from before the run would otherwise end up in the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    if (::ftruncate(out_.get(), 0) != 0 || ::ftruncate(err_.get(), 0) != 0) {
        throw std::runtime_error("ConsoleCapture: cannot empty the capture files");
    }
    redirect(out_.get(), STDOUT_FILENO);
    redirect(err_.get(), STDERR_FILENO);
    // Held back until both streams are restored, so the caller never handles it with its output
    // still redirected.
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    console::flush(std::chrono::milliseconds(1000));
    std::fflush(stdout);
    std::fflush(stderr);
    redirect(savedOut_.get(), STDOUT_FILENO);
    redirect(savedErr_.get(), STDERR_FILENO);
    if (failure) {
        std::rethrow_exception(failure);
    }
    return Lines{linesOf(out_.get()), linesOf(err_.get())};
}

}  // namespace vantrel::test::differential
