/*
 * Turns the arguments of vantrel-ctl into a CtlCommandLine and holds the help texts. The parser
 * reads from left to right, sorting each argument into an option or an operand, the first operand
 * being the command. Once all are read, it checks that the operands and options suit that command.
 * Help, version and the first usage error end the reading early by moving the action away from
 * kRun. Bad input is not thrown but returned as kUsageError with a message.
 */
#include "CtlCommandLine.h"

#include <charconv>
#include <map>

namespace vantrel::ctl {

namespace {

using Command = CtlCommandLine::Command;

// ctlUsage returns this text for a command that has no entry in kCommandUsage.
const char* const kProgramUsage = R"(NAME
    vantrel-ctl - the vantrel-modbusd service from a terminal

SYNOPSIS
    vantrel-ctl [--url URL] [--json] models
    vantrel-ctl [--url URL] [--json] discover IDENTIFIER | --all
    vantrel-ctl [--url URL] [--json] read CONNECTION [--block N | --all]
    vantrel-ctl [--url URL] [--json] limit CONNECTION PERCENT --nominal WATTS [--revert SECONDS]
    vantrel-ctl [--url URL] [--json] status
    vantrel-ctl COMMAND --help
    vantrel-ctl --version

DESCRIPTION
    Calls the service's JSON-RPC procedures and prints their answers as tables.

    models     the models of the catalogue: identifier, manufacturer, model
    discover   scans the serial lines and TCP endpoints for the devices of one model (or
               of every model with --all) as a background scan, with its progress; Ctrl-C
               cancels the scan and prints what was found so far. The finds are numbered
               and kept, so that read and limit take a find's number instead of its
               connection string.
    read       the current values of a device, block by block (every block unless --block)
    limit      sets a device's export limit to PERCENT of WATTS
    status     the service's health: its version and uptime, and per serial line and per
               device the exchanges, timeouts, bad frames, exception and foreign answers, late
               answers thrown away, the last success and the last error; running scans

    CONNECTION is a connection string (modbusrtu://identifier=...;port=...;slaveid=... or
    modbustcp://identifier=...;host=...;port=...;slaveid=...) or the number of a find of the
    last discover.

OPTIONS
    --url URL  the service (default http://localhost:8383)
    --json     print the service's result as JSON instead of a table, for scripts
    --help     this text, or a command's own with the command
    --version  the version

EXIT STATUS
    0    success
    1    the service answered with an error, the device gave no values, or a limit failed
    2    a bad command line
    3    the service cannot be reached
    130  a discover cancelled with Ctrl-C (the finds so far are printed)

FILES
    $XDG_CACHE_HOME/vantrel-ctl/finds.json (else ~/.cache/vantrel-ctl/finds.json): the finds
    of the last discover.

EXAMPLES
    vantrel-ctl models
    vantrel-ctl discover --all
    vantrel-ctl read 1
    vantrel-ctl limit 3 60 --nominal 5000
    vantrel-ctl limit 5 60 --nominal 6000 --revert 60
    vantrel-ctl status
)";

// Command::kNone has no entry on purpose of the lookup in ctlUsage, which falls back to the
// program's text. A new command needs an entry here, one in kCommands and a case in
// Parser::finish.
const std::map<Command, const char*> kCommandUsage = {
    {Command::kModels, R"(Usage: vantrel-ctl [--url URL] [--json] models

The models of the service's catalogue as a table: identifier, manufacturer and model.
)"},
    {Command::kDiscover, R"(Usage: vantrel-ctl [--url URL] [--json] discover IDENTIFIER | --all

Starts a background scan of the ports, baud rates and slave addresses (or TCP endpoints and
unit ids) that the model's definition lists (every model's with --all), shows its progress (a bar on a terminal, a line
every few seconds otherwise, on standard error), then prints the finds as a numbered table
with their connection strings. Ctrl-C cancels the scan and prints the finds so far (exit
status 130). The finds are kept for read and limit, which take a find's number.
)"},
    {Command::kRead, R"(Usage: vantrel-ctl [--url URL] [--json] read CONNECTION [--block N | --all]

The current values of a device as a table: block, name, value. Every block unless --block N
names one (counted from 0). Numbers print as the shortest text that reads back as the same
value; texts are quoted. CONNECTION is a connection string or the number of a find of the last
discover. A block that was not read shows as (not read), with the service's reason, which
names the port and the slave. With --json it prints the service's values as they are.
)"},
    {Command::kLimit,
     R"(Usage: vantrel-ctl [--url URL] [--json] limit CONNECTION PERCENT --nominal WATTS [--revert SECONDS]

Sets the export limit of a device to PERCENT (a whole number) of WATTS, and prints the outcome
and, where the service reports them, each register written. With --revert the device drops the
limit after SECONDS unless it is set again (0: never), if the device has a revert register.
Exit status 1 when the limit was not set, with the service's reason (a port that did not open,
a device without an export limit register, the device's own answer).
)"},
    {Command::kStatus, R"(Usage: vantrel-ctl [--url URL] [--json] status

The service's version and uptime, then one table of the serial lines and one of the devices
(line and slave address) that requests have used since the service started: exchanges,
timeouts, bad frames (CRC or framing errors), exception answers, foreign answers (from another
slave), late answers thrown away before the next request, and the time of the last success and
of the last error with its reason (times in UTC). Discovery probes are not counted. Then the
background scans that are running. The service answers at once, even while every worker waits
on a bus.
)"},
};

const std::map<std::string, Command> kCommands = {{"models", Command::kModels},
                                                  {"discover", Command::kDiscover},
                                                  {"read", Command::kRead},
                                                  {"limit", Command::kLimit},
                                                  {"status", Command::kStatus}};

// Accepts a text only when the whole of it is a decimal int. from_chars takes a leading minus but
// no plus sign or spaces, and stops at the first character that does not fit, so "12x" leaves ptr
// short of the end and gives nothing. "3000000000" gives nothing either where int has 32 bits,
// because from_chars reports it as out of range.
std::optional<int> integer(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Parses one argument list. line_ is filled as the arguments pass, while operands_, allBlocks_ and
// nominal_ hold what can be judged only at the end, when the command and its options are all
// known.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    CtlCommandLine parse() {
        // Reading stops as soon as the action is no longer kRun. In "limit --help" the command is
        // therefore already known and the missing operands are never complained about, while in
        // "--help limit" the command is still kNone.
        for (next_ = 0; next_ < arguments_.size() && line_.action == Action::kRun;) {
            take(arguments_[next_++]);
        }
        if (line_.action == Action::kRun) {
            finish();
        }
        return line_;
    }

  private:
    using Action = CtlCommandLine::Action;

    // Only the first failure is kept. Callers can go on after a failure without replacing its
    // message, and help or version is not turned into an error.
    void fail(const std::string& message) {
        if (line_.action == Action::kRun) {
            line_.action = Action::kUsageError;
            line_.error = message;
        }
    }

    // Takes the next argument as it stands, even one that begins with a dash, so "--block -1"
    // reaches the range check in finishRead. Advancing next_ here keeps parse() from reading the
    // value again as an operand.
    std::string value(const std::string& option) {
        if (next_ >= arguments_.size()) {
            fail(option + " needs a value");
            return "";
        }
        return arguments_[next_++];
    }

    // When no argument is left, value() has already failed and returned an empty text. The action
    // test then keeps the "needs a value" message instead of adding a complaint about an empty
    // number.
    std::optional<int> integerValue(const std::string& option) {
        const std::string text = value(option);
        const auto number = integer(text);
        if (!number && line_.action == Action::kRun) {
            fail(option + " takes a whole number, not \"" + text + "\"");
        }
        return number;
    }

    // The order of the tests matters. The options of a single command match only after that
    // command has been read: "read --block 2" sets the block, but "--block 2 read" fails as an
    // unknown option because the command is still kNone. --url and --json carry no such condition
    // and may stand on either side of the command.
    void take(const std::string& argument) {
        if (argument == "--help" || argument == "-h") {
            line_.action = Action::kHelp;
        } else if (argument == "--version") {
            line_.action = Action::kVersion;
        } else if (argument == "--url") {
            line_.url = value(argument);
        } else if (argument == "--json") {
            line_.json = true;
        } else if (argument == "--all" && line_.command == Command::kDiscover) {
            // --all has a meaning for two commands, so the command read so far decides whether it
            // selects all models or all blocks.
            line_.allModels = true;
        } else if (argument == "--all" && line_.command == Command::kRead) {
            allBlocks_ = true;
        } else if (argument == "--block" && line_.command == Command::kRead) {
            line_.block = integerValue(argument);
        } else if (argument == "--nominal" && line_.command == Command::kLimit) {
            nominal_ = integerValue(argument);
        } else if (argument == "--revert" && line_.command == Command::kLimit) {
            line_.revertSeconds = integerValue(argument);
        } else if (argument.size() > 1 && argument[0] == '-' && !integer(argument)) {
            fail("unknown option \"" + argument + "\"");
        } else {
            // A lone "-" and whole negative numbers such as "-5" also come here as operands; other
            // arguments with a leading dash were refused just above.
            operand(argument);
        }
    }

    // The first operand has to be a command from kCommands. Later ones are only collected, since
    // how many are right can depend on an option that comes after them, as in "discover X --all".
    void operand(const std::string& argument) {
        if (line_.command == Command::kNone) {
            const auto command = kCommands.find(argument);
            if (command == kCommands.end()) {
                fail("unknown command \"" + argument + "\"");
            } else {
                line_.command = command->second;
            }
            return;
        }
        operands_.push_back(argument);
    }

    // Runs only when every argument was read without a failure, help or version. Each case checks
    // the operands and moves them into the fields its command uses.
    void finish() {
        switch (line_.command) {
            case Command::kNone:
                fail("no command given");
                break;
            case Command::kModels:
            case Command::kStatus:
                expectOperands(0);
                break;
            case Command::kDiscover:
                finishDiscover();
                break;
            case Command::kRead:
                finishRead();
                break;
            case Command::kLimit:
                finishLimit();
                break;
        }
    }

    void expectOperands(std::size_t count) {
        if (operands_.size() > count) {
            // The index `count` is that of the first surplus operand: with one expected and "1 2"
            // given, the message names "2".
            fail("unexpected argument \"" + operands_[count] + "\"");
        } else if (operands_.size() < count) {
            fail("missing argument");
        }
    }

    // With --all an identifier is refused as an unexpected argument, so identifier stays empty
    // whenever allModels is set in a successful parse.
    void finishDiscover() {
        expectOperands(line_.allModels ? 0 : 1);
        if (!line_.allModels && operands_.size() == 1) {
            line_.identifier = operands_[0];
        }
    }

    void finishRead() {
        expectOperands(1);
        // allBlocks_ serves only this test. It need not reach the result, because an empty `block`
        // already stands for every block.
        if (allBlocks_ && line_.block) {
            fail("--block and --all exclude each other");
        } else if (line_.block && *line_.block < 0) {
            fail("--block takes a block number from 0");
        }
        // With no operand expectOperands has already failed; the test only guards the access to
        // the first element.
        if (!operands_.empty()) {
            line_.connection = operands_[0];
        }
    }

    void finishLimit() {
        expectOperands(2);
        // With any other number of operands the failure is already recorded, and reading
        // operands_[1] could go past the end.
        if (operands_.size() == 2) {
            line_.connection = operands_[0];
            const auto percent = integer(operands_[1]);
            if (!percent) {
                fail("PERCENT takes a whole number, not \"" + operands_[1] + "\"");
            }
            // The 0 is only a filler for text that is not a number: the action is then
            // kUsageError, so it is not a percentage to use.
            line_.percent = percent.value_or(0);
        }
        // Being optional, nominal_ tells a missing --nominal from "--nominal 0", which the plain
        // int in the result could not do.
        if (!nominal_) {
            fail("limit needs --nominal WATTS");
        }
        line_.nominalWatts = nominal_.value_or(0);
    }

    // Held by reference, so the caller's vector must outlive the parser. parseCtlCommandLine uses
    // a temporary parser within one expression and gets the result by value.
    const std::vector<std::string>& arguments_;
    // Index of the next unread argument, shared by parse() and value(), which both move it
    // forward.
    std::size_t next_ = 0;
    CtlCommandLine line_;
    std::vector<std::string> operands_;
    bool allBlocks_ = false;
    std::optional<int> nominal_;
};

}  // namespace

CtlCommandLine parseCtlCommandLine(const std::vector<std::string>& arguments) {
    return Parser(arguments).parse();
}

std::string ctlUsage(Command command) {
    const auto usage = kCommandUsage.find(command);
    return usage == kCommandUsage.end() ? kProgramUsage : usage->second;
}

std::optional<std::size_t> findNumber(const std::string& connection) {
    const auto number = integer(connection);
    if (!number || *number < 1) {
        return std::nullopt;
    }
    // The value is at least 1 here, so the conversion to an unsigned type cannot wrap.
    return static_cast<std::size_t>(*number);
}

}  // namespace vantrel::ctl
