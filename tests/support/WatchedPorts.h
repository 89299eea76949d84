#pragma once

#include "common/FileDescriptor.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace vantrel::test {

// One port a connection string may name, and what a link must make of it.
struct PortCase {
    std::string name;    // the entry in the watched folder ("pty": the pty slave itself)
    std::string path;    // what the connection string names
    bool serial;         // a link opens it
    std::string reason;  // for the others: the text after "Connection failed: "
};

// A folder holding one port of every kind: a regular file, a FIFO, a folder, a link to the
// file, a socket, copies of the device nodes /dev/null, /dev/zero, /dev/tty and /dev/console
// (the same device numbers, so the kernel treats them as those), and a link to a simulated
// line; plus that line's pty slave itself. Every open of an entry of the folder is watched
// (inotify IN_OPEN), so a test shows that a refused port was never opened.
class WatchedPorts {
  public:
    // `line` is the port of a simulated line (its pty slave, or a link to it).
    explicit WatchedPorts(const std::string& line);
    ~WatchedPorts();
    WatchedPorts(const WatchedPorts&) = delete;
    WatchedPorts& operator=(const WatchedPorts&) = delete;

    const std::vector<PortCase>& cases() const { return cases_; }
    // The entries of the folder opened since the last call, in order.
    std::vector<std::string> opened();

  private:
    void create(const std::string& line);
    void watch();
    void proveTheWatch();

    TempDir dir_;
    FileDescriptor inotify_;
    FileDescriptor socket_;
    std::vector<int> folderWatches_;  // the folder itself, then its subfolder
    std::vector<PortCase> cases_;
};

}  // namespace vantrel::test
