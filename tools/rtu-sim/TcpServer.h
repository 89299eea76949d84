#pragma once

#include "RegisterMap.h"
#include "RequestLog.h"
#include "Responder.h"
#include "TcpListener.h"

#include "common/FileDescriptor.h"

#include <cstdint>
#include <vector>

namespace vantrel::sim {

// The serving loop of a Modbus TCP endpoint: accepts connections (at most the map's
// maxConnections at once; more are accepted and closed at once), gathers MBAP frames from each,
// and answers them with the same responder as the serial line, one request at a time for the
// whole endpoint (a delayed answer keeps the device busy for every connection). Stops on a
// signal read from `signalFd`.
class TcpServer {
  public:
    TcpServer(RegisterMap map, TcpListener& listener, RequestLog& log, int signalFd);

    void stopWithParent(int parentPid) { parent_ = parentPid; }

    // Serves until told to stop; returns the exit status.
    int run();

  private:
    struct Client {
        FileDescriptor socket;
        long number;  // counted from 1 in the order of acceptance
        Bytes buffer;
    };
    enum class Step { Go, Stop };

    void accept();
    bool receive(Client& client);
    bool takeFrames(Client& client);
    bool answer(Client& client, const Bytes& frame);
    bool send(Client& client, const Bytes& bytes);
    void closeClient(std::size_t index, const char* why);
    Step signalArrived();
    bool waitQuietly(int ms);
    int pollTimeout() const;

    RegisterMap map_;
    TcpListener& listener_;
    RequestLog& log_;
    int signalFd_;
    std::vector<Client> clients_;
    long accepted_ = 0;
    int parent_ = 0;
    bool stopping_ = false;
};

}  // namespace vantrel::sim
