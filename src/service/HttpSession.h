#pragma once

#include "service/BodyBudget.h"
#include "service/HttpAnswer.h"
#include "service/HttpLimits.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class HttpSession;

// What a session needs of the connector that owns it.
class SessionOwner {
  public:
    virtual ~SessionOwner() = default;
    SessionOwner() = default;
    SessionOwner(const SessionOwner&) = delete;
    SessionOwner& operator=(const SessionOwner&) = delete;
    SessionOwner(SessionOwner&&) = delete;
    SessionOwner& operator=(SessionOwner&&) = delete;

    virtual const HttpLimits& limits() const = 0;
    virtual BodyBudget& budget() = 0;
    // True from the start of a stop: a request that comes now gets 503.
    virtual bool stopping() const = 0;
    // A whole request: answered through session.deliver(), now or later from a worker.
    // `gone` becomes true when the client is known to have gone; `share` holds the body's
    // bytes in the budget until the answer is known.
    virtual void serve(const std::shared_ptr<HttpSession>& session, std::string body,
                       BudgetShare share, std::shared_ptr<std::atomic<bool>> gone) = 0;
    // The session has ended; called once, on the session's thread.
    virtual void ended(HttpSession& session) = 0;
};

// One client connection, from its accept to its close, on one network thread: reads each
// request with its deadlines and limits, answers what its head alone decides, hands whole
// requests to the owner, and writes the answers in order. While a request is being answered
// it keeps watching the connection, so that a client that resets it is known to have gone.
//
// Every member runs on the connection's own thread (its io_context); a worker reaches it only
// by posting deliver() there.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // `home` is the owner's tag for the thread the session runs on.
    HttpSession(boost::asio::ip::tcp::socket socket, SessionOwner& owner, std::size_t home);
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;
    HttpSession(HttpSession&&) = delete;
    HttpSession& operator=(HttpSession&&) = delete;
    ~HttpSession();

    void start();
    // The answer to the request being served; dropped when the connection has closed.
    void deliver(const HttpAnswer& answer);
    // Closes the connection now (a stop).
    void close();
    // Closes it when a deadline has passed: nothing arrived for the idle limit, or the head,
    // the body or the lingering after an early answer took too long. Called by the owner's
    // periodic sweep.
    using Clock = std::chrono::steady_clock;
    void expireIfDue(Clock::time_point now);

    boost::asio::any_io_executor executor() { return socket_.get_executor(); }
    std::size_t home() const { return home_; }

  private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    enum class State { Head, Body, Serving, Lingering, Closed };

    void newRequest();
    void readSome();
    void onRead(const boost::system::error_code& error, std::size_t bytes);
    void onPeerEnd(const boost::system::error_code& error);
    void parse();
    bool headArrived();
    bool onHead();
    bool reserveBody();
    void onBodyError(const boost::system::error_code& error);
    void onRequest();
    void answerEarly(const HttpAnswer& answer);
    bool hasBody() const;
    void send(std::string bytes);
    void writeNext();
    void onWritten(const boost::system::error_code& error);
    void afterAnswer();
    void linger();
    void shut();

    boost::asio::ip::tcp::socket socket_;
    SessionOwner& owner_;
    std::size_t home_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    State state_ = State::Head;
    BudgetShare share_;
    std::shared_ptr<std::atomic<bool>> gone_;
    std::array<char, 512> small_{};  // what a read received that did not go to buffer_
    bool direct_ = false;            // the read in progress goes straight to buffer_
    bool discarding_ = false;        // the read in progress throws its bytes away
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool reading_ = false;
    bool peerEnded_ = false;    // the client shut its sending side
    bool closeAfter_ = false;   // close once the queued answers are out
    bool lingerAfter_ = false;  // and read on for a while first (an early answer)
    Clock::time_point lastRead_;
    Clock::time_point phaseDeadline_;  // the head's or the body's
    bool requestStarted_ = false;      // a byte of the current request arrived
    std::size_t headScanned_ = 0;      // bytes already searched for the head's end
    std::size_t headEnd_ = 0;          // the head's length once it has arrived
    std::size_t lingered_ = 0;         // bytes discarded after an early answer
};

}  // namespace vantrel
