#pragma once

#include <json/value.h>

#include <stdexcept>
#include <string>

namespace vantrel::ctl {

// A failure to tell the user in one line, with the exit status it gives.
class CtlError : public std::runtime_error {
  public:
    CtlError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;
inline constexpr int kExitInterrupted = 130;

// Text to standard output, flushed.
void printText(const std::string& text);
// A result as indented JSON on standard output, for scripts.
void printJson(const Json::Value& value);
// One line "vantrel-ctl: message" on standard error.
void printProblem(const std::string& message);

}  // namespace vantrel::ctl
