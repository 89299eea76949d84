#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::ctl {

inline constexpr const char* kDefaultUrl = "http://localhost:8383";

// What vantrel-ctl was asked to do.
struct CtlCommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    enum class Command { kNone, kModels, kDiscover, kRead, kLimit, kStatus };

    Action action = Action::kRun;
    Command command = Command::kNone;
    std::string url = kDefaultUrl;
    bool json = false;

    std::string identifier;  // discover
    bool allModels = false;  // discover --all

    std::string connection;            // read, limit: a connection string or the number of a find
    std::optional<int> block;          // read --block N; none: every block
    int percent = 0;                   // limit
    int nominalWatts = 0;              // limit --nominal
    std::optional<int> revertSeconds;  // limit --revert

    std::string error;  // kUsageError
};

// Parses the arguments after the program name; options may stand before or after the command.
CtlCommandLine parseCtlCommandLine(const std::vector<std::string>& arguments);

// The help text of one command, or of the program for Command::kNone.
std::string ctlUsage(CtlCommandLine::Command command);

// A find of the last discover named by its number (1, 2, ...), or nothing for any other text.
std::optional<std::size_t> findNumber(const std::string& connection);

}  // namespace vantrel::ctl
