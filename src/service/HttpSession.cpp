#include "service/HttpSession.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "service/HeadRules.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vantrel {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHeadBytes = std::size_t{16} * 1024;
constexpr std::size_t kSmallBody = std::size_t{16} * 1024;
constexpr std::size_t kReadSize = std::size_t{16} * 1024;
// What a client may send ahead of its answer (the next request) before reading pauses.
constexpr std::size_t kMaxAhead = std::size_t{64} * 1024;
// After an answer sent before the request was read: how long and how much is still read and
// thrown away, so that a client still sending reads the answer instead of a reset.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = std::size_t{8} * 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Where the bytes a lingering connection throws away are read, shared by the connections of
// a thread: what lands there is never looked at.
std::array<char, kReadSize>& discarded() {
    thread_local std::array<char, kReadSize> bytes{};
    return bytes;
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, SessionOwner& owner, std::size_t home)
    : socket_(std::move(socket)), owner_(owner), home_(home) {}

HttpSession::~HttpSession() = default;

void HttpSession::start() {
    error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    newRequest();
    readSome();
}

void HttpSession::newRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeadBytes);
    // No limit while the head is read: an announced length over it is answered 413 once the
    // other rules have been applied (onHead).
    // (Not boost::none, which this Beast compares as less than any length.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->eager(false);
    state_ = State::Head;
    share_.release();
    gone_.reset();
    headScanned_ = 0;
    lastRead_ = Clock::now();
    requestStarted_ = buffer_.size() > 0;
    if (!requestStarted_) {
        buffer_.shrink_to_fit();
    }
    phaseDeadline_ = lastRead_ + owner_.limits().headDeadline;
}

// A read goes straight into the request's buffer while a request is arriving, when nothing
// else touches that buffer until the read completes. Otherwise (a connection that waits for its
// next request, or that is watched while its request is served) it goes into a small array of
// the session's own: an idle connection then holds no large buffer, and the buffer can be
// parsed while the read waits.
void HttpSession::readSome() {
    if (reading_ || state_ == State::Closed || peerEnded_ ||
        (state_ == State::Serving && buffer_.size() >= kMaxAhead)) {
        return;
    }
    reading_ = true;
    discarding_ = state_ == State::Lingering;
    direct_ = state_ == State::Body || (state_ == State::Head && buffer_.size() > 0);
    asio::mutable_buffer target = asio::buffer(small_);
    if (discarding_) {
        target = asio::buffer(discarded());
    } else if (direct_) {
        target = buffer_.prepare(kReadSize);
    }
    socket_.async_read_some(
        target, [self = shared_from_this()](const error_code& error, std::size_t bytes) {
            self->onRead(error, bytes);
        });
}

void HttpSession::onRead(const error_code& error, std::size_t bytes) {
    reading_ = false;
    if (state_ == State::Closed) {
        return;
    }
    if (error) {
        onPeerEnd(error);
        return;
    }
    lastRead_ = Clock::now();
    if (state_ == State::Lingering) {
        lingered_ += bytes;
        lingered_ >= kLingerBytes ? shut() : readSome();
        return;
    }
    if (discarding_) {
        return;  // cannot be: only a lingering connection discards
    }
    if (direct_) {
        buffer_.commit(bytes);
    } else {
        buffer_.commit(asio::buffer_copy(buffer_.prepare(bytes), asio::buffer(small_, bytes)));
    }
    if (state_ == State::Serving) {
        readSome();
        return;
    }
    if (!requestStarted_) {
        requestStarted_ = true;
        phaseDeadline_ = lastRead_ + owner_.limits().headDeadline;
    }
    parse();
}

// The end of the stream ends a request that is not whole; a whole one is still answered (the
// client may have shut only its sending side). A reset means the client has gone.
void HttpSession::onPeerEnd(const error_code& error) {
    if (error == asio::error::eof) {
        peerEnded_ = true;
        if (state_ == State::Serving) {
            closeAfter_ = true;
            return;
        }
    } else if (gone_) {
        gone_->store(true);
    }
    shut();
}

void HttpSession::parse() {
    while (state_ == State::Head || state_ == State::Body) {
        if (state_ == State::Head && !headArrived()) {
            if (buffer_.size() > kMaxHeadBytes) {
                answerEarly(HttpAnswer::text(431, "Request head too large"));
                return;
            }
            break;
        }
        if (state_ == State::Body && buffer_.size() == 0) {
            break;
        }
        const bool folded =
            state_ == State::Head &&
            foldedHeader({static_cast<const char*>(buffer_.data().data()), headEnd_});
        error_code error;
        const std::size_t used = parser_->put(buffer_.data(), error);
        buffer_.consume(used);
        if (error == http::error::need_more) {
            break;
        }
        if (error) {
            state_ == State::Head ? answerEarly(HttpAnswer::text(400, "Bad Request"))
                                  : onBodyError(error);
            return;
        }
        if (state_ == State::Head) {
            if (folded) {
                answerEarly(HttpAnswer::text(400, "Bad Request"));
                return;
            }
            if (!onHead()) {
                return;
            }
        } else if (!reserveBody()) {
            return;
        }
        if (parser_->is_done()) {
            onRequest();
            return;
        }
    }
    readSome();
}

bool HttpSession::headArrived() {
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t from = headScanned_ > 3 ? headScanned_ - 3 : 0;
    const std::size_t end = data.find(kHeadEnd, from);
    headScanned_ = data.size();
    if (end == std::string_view::npos) {
        return false;
    }
    headEnd_ = end + kHeadEnd.size();
    return true;
}

// The head is in: what it alone decides is answered before any of the body is read.
bool HttpSession::onHead() {
    const auto& head = parser_->get();
    if (duplicateHeader(head)) {
        answerEarly(HttpAnswer::text(400, "Bad Request"));
        return false;
    }
    if (owner_.stopping()) {
        answerEarly(HttpAnswer::text(503, "Server stopping"));
        return false;
    }
    if (auto early =
            answerFromHead(head, parser_->content_length(), owner_.limits().maxBodyBytes)) {
        answerEarly(*early);
        return false;
    }
    share_ = BudgetShare(owner_.budget());
    if (!reserveBody()) {
        return false;
    }
    if (boost::beast::iequals(head[http::field::expect], "100-continue")) {
        send(std::string(kContinue));
    }
    state_ = State::Body;
    parser_->body_limit(owner_.limits().maxBodyBytes);
    parser_->eager(true);
    phaseDeadline_ = Clock::now() + owner_.limits().bodyDeadline;
    return true;
}

// A body's bytes are in the budget before they are read: an announced length at once (the
// parser's length is what remains of it), a chunked body as it grows. A small body is not
// counted: what small bodies hold is bounded by the connection limit, and a budget taken by
// large bodies must not shut out every request.
bool HttpSession::reserveBody() {
    const std::string& body = parser_->get().body();
    std::size_t wanted =
        parser_->chunked()
            ? body.capacity()
            : body.size() + static_cast<std::size_t>(parser_->content_length().value_or(0));
    if (wanted <= kSmallBody) {
        wanted = 0;
    }
    if (wanted > share_.bytes() && !share_.grow(wanted - share_.bytes())) {
        answerEarly(HttpAnswer::text(503, "Server busy"));
        return false;
    }
    return true;
}

void HttpSession::onBodyError(const error_code& error) {
    if (error == http::error::body_limit) {
        answerEarly(HttpAnswer::text(413, "Request body too large"));
    } else {
        answerEarly(HttpAnswer::text(400, "Bad Request"));
    }
}

void HttpSession::onRequest() {
    state_ = State::Serving;
    closeAfter_ = closeAfter_ || !parser_->keep_alive();
    gone_ = std::make_shared<std::atomic<bool>>(false);
    std::string body = std::move(parser_->get().body());
    parser_.reset();
    owner_.serve(shared_from_this(), std::move(body), std::move(share_), gone_);
    readSome();
}

bool HttpSession::hasBody() const {
    return parser_ && (parser_->chunked() || parser_->content_length().value_or(0) > 0);
}

// A request refused before its body was read: one without a body keeps its connection; after
// one with a body (or a head that could not be read) the rest of the stream is not a request,
// so the connection is closed, lingering.
void HttpSession::answerEarly(const HttpAnswer& answer) {
    const bool whole = parser_ && parser_->is_header_done() && !hasBody() && answer.status != 400;
    state_ = State::Serving;
    share_.release();
    if (whole) {
        closeAfter_ = closeAfter_ || !parser_->keep_alive() || owner_.stopping();
    } else {
        closeAfter_ = true;
        lingerAfter_ = true;
    }
    parser_.reset();
    send(serialize(answer, closeAfter_));
}

void HttpSession::deliver(const HttpAnswer& answer) {
    if (state_ != State::Serving) {
        return;
    }
    closeAfter_ = closeAfter_ || peerEnded_ || owner_.stopping();
    send(serialize(answer, closeAfter_));
}

void HttpSession::send(std::string bytes) {
    outbox_.push_back(std::move(bytes));
    if (!writing_) {
        writeNext();
    }
}

void HttpSession::writeNext() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                          self->onWritten(error);
                      });
}

void HttpSession::onWritten(const error_code& error) {
    writing_ = false;
    if (state_ == State::Closed) {
        return;
    }
    if (error) {
        shut();
        return;
    }
    outbox_.pop_front();
    if (!outbox_.empty()) {
        writeNext();
    } else if (state_ == State::Serving) {
        afterAnswer();
    }
}

// The answer is out: the next request, or the close.
void HttpSession::afterAnswer() {
    if (lingerAfter_) {
        linger();
        return;
    }
    if (closeAfter_) {
        error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        shut();
        return;
    }
    newRequest();
    parse();
}

// Stop reading the request, shut the sending side so the client sees the answer end, and
// read on for a while so that its unread bytes do not turn the close into a reset.
void HttpSession::linger() {
    if (peerEnded_) {
        shut();
        return;
    }
    state_ = State::Lingering;
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    lingered_ = 0;
    phaseDeadline_ = Clock::now() + kLingerTime;
    readSome();
}

// The deadlines are checked by the owner's sweep rather than by a timer per connection, which
// would be set again on every read: a request costs no timer call at all.
void HttpSession::expireIfDue(Clock::time_point now) {
    const auto idle = std::chrono::seconds(owner_.limits().idleTimeoutSeconds);
    Clock::time_point at;
    if (state_ == State::Head) {
        at = requestStarted_ ? std::min(lastRead_ + idle, phaseDeadline_) : lastRead_ + idle;
    } else if (state_ == State::Body) {
        at = std::min(lastRead_ + idle, phaseDeadline_);
    } else if (state_ == State::Lingering) {
        at = phaseDeadline_;
    } else {
        return;
    }
    if (now >= at) {
        shut();
    }
}

void HttpSession::close() {
    if (state_ == State::Serving && writing_) {
        closeAfter_ = true;
        lingerAfter_ = false;
        return;
    }
    shut();
}

void HttpSession::shut() {
    if (state_ == State::Closed) {
        return;
    }
    state_ = State::Closed;
    if (gone_) {
        gone_->store(true);
    }
    error_code ignored;
    socket_.close(ignored);
    share_.release();
    parser_.reset();
    owner_.ended(*this);
}

}  // namespace vantrel
