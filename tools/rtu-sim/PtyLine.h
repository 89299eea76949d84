#pragma once

#include "RtuFrame.h"
#include "common/FileDescriptor.h"

#include <string>

namespace vantrel::sim {

// The simulated serial line: a pseudo-terminal pair whose slave side is what masters open
// (through a symbolic link at a path of the user's choice), and whose master side the
// simulated devices read and write. The simulator keeps a descriptor of the slave side open
// itself, so the line survives masters that open and close it many times (without it, reads
// on the master side fail with EIO whenever no master has the line open).
class PtyLine {
  public:
    // Opens the pair in raw mode at `baud` and points `linkPath` (if not empty) at the slave.
    PtyLine(const std::string& linkPath, int baud);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int fd() const { return master_.get(); }
    bool open() const { return master_.valid(); }

    // The rate the line is set to now, as the last master configured it (0 if unknown).
    // The slave's settings are visible through the master side on Linux.
    int baud() const;

    // Writes one whole answer. False when the line is gone.
    bool send(const Bytes& bytes);

    // Closes both sides and removes the link, as a line that disappears.
    void drop();

  private:
    FileDescriptor master_;
    FileDescriptor slave_;
    std::string slavePath_;
    std::string linkPath_;
};

// The termios speed constant for a rate, or 0 when termios has none.
unsigned speedFor(int baud);

}  // namespace vantrel::sim
