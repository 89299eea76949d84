#pragma once

#include <json/value.h>

#include <string>

namespace vantrel {

// What a connector's request handler may offer besides answering: a look at a body on the
// network thread, so that a request that can never reach a serial line is answered there at
// once instead of waiting for a worker, and a request that needs a worker is not parsed twice.
class RequestTriage {
  public:
    virtual ~RequestTriage() = default;
    RequestTriage(const RequestTriage&) = delete;
    RequestTriage& operator=(const RequestTriage&) = delete;
    RequestTriage(RequestTriage&&) = delete;
    RequestTriage& operator=(RequestTriage&&) = delete;

    // True when answering `body` runs no handler that may touch a serial line (or wait for
    // one), so the thread that received it may answer it. When it is false and the body is a
    // single call, `call` receives that call as read, for answerCall(); otherwise `call` is
    // left null and the body goes to the handler as it is.
    virtual bool answerableAtOnce(const std::string& body, Json::Value& call) const = 0;

    // Answers a call that answerableAtOnce() gave, with the bytes the handler would answer
    // the body it came in.
    virtual void answerCall(const Json::Value& call, std::string& answer) const = 0;

  protected:
    RequestTriage() = default;
};

}  // namespace vantrel
