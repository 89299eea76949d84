#pragma once

#include <string>

namespace vantrel::sim {

// Where the simulator records what it did with each request, one whole line per write so a
// reader polling the file never sees half a line.
class RequestLog {
  public:
    // Standard output when `path` is empty; otherwise the file, truncated.
    explicit RequestLog(const std::string& path);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void line(const std::string& text);

  private:
    int fd_ = 1;
};

}  // namespace vantrel::sim
