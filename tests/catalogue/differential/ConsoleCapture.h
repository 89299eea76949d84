#pragma once

#include "common/FileDescriptor.h"

#include <functional>
#include <string>
#include <vector>

namespace vantrel::test::differential {

// The console lines that a piece of work writes: standard output and standard error go to
// files of `folder` while it runs. No ConsoleWriter may exist meanwhile (the tests make none),
// so every line is written by the thread that made it, before the work returns.
class ConsoleCapture {
  public:
    explicit ConsoleCapture(const std::string& folder);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    struct Lines {
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    // Runs `work` with both streams captured; what it throws is rethrown once they are back.
    Lines run(const std::function<void()>& work);

  private:
    FileDescriptor out_;
    FileDescriptor err_;
    FileDescriptor savedOut_;
    FileDescriptor savedErr_;
};

}  // namespace vantrel::test::differential
