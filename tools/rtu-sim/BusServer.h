#pragma once

#include "PtyLine.h"
#include "RegisterMap.h"
#include "RequestLog.h"
#include "Responder.h"
#include "RtuFrame.h"

#include <chrono>
#include <optional>

namespace vantrel::sim {

// The serving loop: gathers request frames from the line, answers those addressed to its
// devices, and stops on a signal read from `signalFd` (SIGUSR1 drops the line first).
class BusServer {
  public:
    BusServer(RegisterMap map, PtyLine& line, RequestLog& log, int signalFd);

    // Also stop once the process that started the simulator is gone (checked at least once a
    // second), so a test that dies does not leave its line behind.
    void stopWithParent(int parentPid) { parent_ = parentPid; }

    // Serves until told to stop or the line is gone; returns the exit status.
    int run();

  private:
    enum class Step { Go, Stop };
    Step receive();
    Step takeFrames();
    Step endOfPause();
    Step handle(const Bytes& frame);
    Step answer(const Outcome& outcome);
    Step releaseHeld(const Request& next);
    Step signalArrived();
    bool waitQuietly(int ms);
    void revertDue();
    int pollTimeout() const;

    RegisterMap map_;
    PtyLine& line_;
    RequestLog& log_;
    int signalFd_;
    Bytes buffer_;
    std::chrono::steady_clock::time_point lastByte_;
    std::chrono::microseconds gap_;
    int parent_ = 0;
    std::optional<Outcome> held_;  // a late answer waiting for the next request
};

}  // namespace vantrel::sim
