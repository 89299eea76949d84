#pragma once

#include <string>

namespace vantrel {

// What a connector's request handler may offer besides answering: a look at a body on the
// network thread, so that a request that can never reach a serial line is answered there at
// once instead of waiting for a worker.
class RequestTriage {
  public:
    virtual ~RequestTriage() = default;
    RequestTriage(const RequestTriage&) = delete;
    RequestTriage& operator=(const RequestTriage&) = delete;
    RequestTriage(RequestTriage&&) = delete;
    RequestTriage& operator=(RequestTriage&&) = delete;

    // True when answering `body` runs no handler that may touch a serial line (or wait for
    // one), so the thread that received it may answer it.
    virtual bool answerableAtOnce(const std::string& body) const = 0;

  protected:
    RequestTriage() = default;
};

}  // namespace vantrel
