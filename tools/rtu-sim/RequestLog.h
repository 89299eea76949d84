#pragma once

#include "common/FileDescriptor.h"

#include <string>

namespace vantrel::sim {

// Where the simulator records what it did with each request, one whole line per write so a
// reader polling the file never sees half a line.
class RequestLog {
  public:
    // Standard output when `path` is empty; otherwise the file, truncated.
    explicit RequestLog(const std::string& path);

    void line(const std::string& text);

  private:
    int fd() const { return file_.valid() ? file_.get() : 1; }

    FileDescriptor file_;  // empty: standard output, which is not ours to close
};

}  // namespace vantrel::sim
