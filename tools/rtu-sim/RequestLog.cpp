/*
 * Opens the log target once and appends each text to it as one newline-terminated line, carrying
 * on after interrupted and partial writes.
 */
#include "RequestLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantrel::sim {

RequestLog::RequestLog(const std::string& path) {
    if (path.empty()) {
        return;
    }
    file_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!file_.valid()) {
        throw std::runtime_error("cannot open log " + path + ": " + std::strerror(errno));
    }
}

void RequestLog::line(const std::string& text) {
    const std::string whole = text + "\n";
    std::size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(fd(), whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Any other failure gives up the rest of this line without telling the caller, so a full
        // disk does not stop the simulator.
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace vantrel::sim
