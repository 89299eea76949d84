/*
 * Builds HTTP/1.1 requests as text, sends them over a socket and turns the bytes that come back
 * into a status, headers and a body, with JSON-RPC calls layered on top. A call runs from rpcCall
 * or rpcNotify through httpRequest and formatRequest to httpRaw, which connects, sends, receives
 * and parses. One absolute deadline bounds the connecting, sending and receiving of a request.
 * Network failures are not thrown: they show up as status 0, a shortened body or a null JSON
 * value. No state is kept between requests.
 */
#include "support/HttpClient.h"

#include "common/FileDescriptor.h"
#include "support/SocketIo.h"

#include <json/reader.h>
#include <json/writer.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

using Socket = FileDescriptor;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point end) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a connection closed by the peer come back as an error instead of a
        // SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The deadline is consulted only here, when the socket takes no more bytes for now; a
            // partial send simply continues from `sent`.
            if (!awaitSocket(fd, POLLOUT, end)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Reads what the peer sends until `complete` says the answer is whole, the peer closes, or the
// deadline passes.
template <typename Complete>
void receive(int fd, std::string& data, Clock::time_point end, Complete complete) {
    char buffer[16384];
    // Checked before each read, so a connection the peer keeps open does not hold the caller until
    // the deadline once the answer is whole.
    while (!complete(data)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!awaitSocket(fd, POLLIN, end)) {
                return;
            }
        } else {
            return;  // closed by the peer, or reset
        }
    }
}

// A size in the given base; nothing for text that is not one.
std::optional<std::size_t> number(const std::string& text, int base) {
    try {
        std::size_t used = 0;
        // stoul stops at the first character that is no digit of the base, so a chunk line
        // "1a;name=x" in base 16 gives 26. It throws when there are no digits or the value
        // overflows, and both become nullopt.
        const std::size_t value = std::stoul(text, &used, base);
        return used == 0 ? std::nullopt : std::optional<std::size_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Decodes a chunked body; false while it is not complete (or not well formed).
bool dechunk(const std::string& raw, std::string& body) {
    // For "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, so the data starts at 3 and the next
    // size line at 3 + 5 + 2 = 10, where size 0 ends the body. Chunks decoded before a false
    // return stay in `body`.
    body.clear();
    std::size_t at = 0;
    for (;;) {
        const auto lineEnd = raw.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            return false;
        }
        const auto chunk = number(raw.substr(at, lineEnd - at), 16);
        if (!chunk) {
            return false;
        }
        const std::size_t size = *chunk;
        at = lineEnd + 2;
        if (size == 0) {
            return true;  // trailers, if any, are not needed
        }
        // The 2 is the line break that closes the chunk's data; a chunk counts only once that has
        // arrived too.
        if (raw.size() < at + size + 2) {
            return false;
        }
        body.append(raw, at, size);
        at += size + 2;
    }
}

struct Head {
    bool whole = false;
    std::size_t bodyStart = 0;
    int status = 0;
    std::map<std::string, std::string> headers;
};

Head parseHead(const std::string& data) {
    Head head;
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) {
        return head;
    }
    head.whole = true;
    head.bodyStart = end + 4;
    // The blank line is cut off, so the last header line has no line break after it, which is how
    // parseAnswerHead knows where to stop.
    HttpResponse parsed = parseAnswerHead(data.substr(0, end));
    head.status = parsed.status;
    head.headers = std::move(parsed.headers);
    return head;
}

// True once `data` holds a whole answer: head plus the body its headers announce.
bool answerComplete(const std::string& data) {
    const Head head = parseHead(data);
    if (!head.whole) {
        return false;
    }
    const std::string raw = data.substr(head.bodyStart);
    const auto encoding = head.headers.find("transfer-encoding");
    // Chunked coding is tested before Content-Length, and toResponse uses the same order, so both
    // agree on where the body ends.
    if (encoding != head.headers.end() && lower(encoding->second) == "chunked") {
        std::string body;
        return dechunk(raw, body);
    }
    const auto length = head.headers.find("content-length");
    if (length != head.headers.end()) {
        const auto size = number(length->second, 10);
        // An unreadable length never counts as complete, so reading goes on until the peer closes
        // or the deadline passes.
        return size && raw.size() >= *size;
    }
    return false;  // read to the close
}

HttpResponse toResponse(const std::string& data) {
    HttpResponse response;
    const Head head = parseHead(data);
    if (!head.whole || head.status == 0) {
        return response;
    }
    response.status = head.status;
    response.headers = head.headers;
    const std::string raw = data.substr(head.bodyStart);
    const auto encoding = head.headers.find("transfer-encoding");
    const auto length = head.headers.find("content-length");
    if (encoding != head.headers.end() && lower(encoding->second) == "chunked") {
        // The result is ignored on purpose of keeping what came: an answer cut off midway yields
        // the chunks that arrived whole.
        dechunk(raw, response.body);
    } else if (length != head.headers.end()) {
        // Bytes beyond the announced length are dropped; a body shorter than announced is returned
        // as far as it came.
        response.body = raw.substr(0, number(length->second, 10).value_or(raw.size()));
    } else {
        response.body = raw;
    }
    return response;
}

// `name` must already be in lower case, since only the map's keys are converted.
bool hasHeader(const std::map<std::string, std::string>& headers, const std::string& name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return lower(header.first) == name; });
}

// An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8383 give
// "[::1]:8383".
std::string hostHeader(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

HttpResponse parseAnswerHead(const std::string& head) {
    HttpResponse response;
    std::size_t at = head.find("\r\n");
    const std::string statusLine = head.substr(0, at);
    const auto space = statusLine.find(' ');
    if (statusLine.compare(0, 5, "HTTP/") == 0 && space != std::string::npos) {
        // atoi stops at the space after the code, so "HTTP/1.1 200 OK" gives 200; a code that is
        // not a number gives 0, which callers read as no answer.
        response.status = std::atoi(statusLine.c_str() + space + 1);
    }
    // `at` is the line break before the header line being read, hence the steps of 2. A head with
    // only a status line skips the loop.
    while (at != std::string::npos) {
        const auto next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            response.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        at = next;
    }
    return response;
}

std::string keepAlivePost(const std::string& body) {
    HttpRequest request;
    request.body = body;
    // A Connection header given here stops formatRequest from adding its default "close".
    request.headers["Connection"] = "keep-alive";
    return formatRequest(request);
}

std::string formatRequest(const HttpRequest& request) {
    std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
    auto add = [&](const std::string& name, const std::string& value) {
        // A header the caller set wins whatever its case, so a test can send a Content-Length that
        // does not match the body.
        if (!hasHeader(request.headers, lower(name))) {
            text += name + ": " + value + "\r\n";
        }
    };
    add("Host", hostHeader(request.host, request.port));
    // A POST with an empty body still announces "Content-Length: 0".
    if (!request.body.empty() || request.method == "POST") {
        add("Content-Length", std::to_string(request.body.size()));
    }
    if (request.method == "POST") {
        add("Content-Type", "application/json");
    }
    add("Connection", "close");
    for (const auto& [name, value] : request.headers) {
        text += name + ": " + value + "\r\n";
    }
    return text + "\r\n" + request.body;
}

HttpResponse httpRaw(const std::string& bytes, const std::string& host, int port,
                     std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    const Socket socket(connectSocket(host, port, end));
    if (socket.get() < 0 || !sendAll(socket.get(), bytes, end)) {
        return {};
    }
    std::string data;
    // The outcome is not checked: whatever arrived by the deadline goes to toResponse, which gives
    // status 0 if the head is incomplete.
    receive(socket.get(), data, end, answerComplete);
    return toResponse(data);
}

HttpResponse httpRequest(const HttpRequest& request) {
    return httpRaw(formatRequest(request), request.host, request.port, request.timeout);
}

bool portOpen(const std::string& host, int port, std::chrono::milliseconds timeout) {
    const Socket socket(connectSocket(host, port, Clock::now() + timeout));
    return socket.get() >= 0;
}

Json::Value rpcCall(const std::string& method, const Json::Value& params, int id,
                    std::chrono::milliseconds timeout) {
    Json::Value call;
    call["jsonrpc"] = "2.0";
    call["method"] = method;
    if (!params.isNull()) {
        call["params"] = params;
    }
    call["id"] = id;
    HttpRequest request;
    request.body = compact(call);
    request.timeout = timeout;
    // A failed connection leaves the body empty, so it gives null just as an answer that is not
    // JSON does.
    return parseJson(httpRequest(request).body);
}

HttpResponse rpcNotify(const std::string& method, const Json::Value& params) {
    Json::Value call;
    call["jsonrpc"] = "2.0";
    call["method"] = method;
    if (!params.isNull()) {
        call["params"] = params;
    }
    // There is no timeout parameter, so the HttpRequest default applies.
    HttpRequest request;
    request.body = compact(call);
    return httpRequest(request);
}

Json::Value parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    // Text after the value makes parsing fail, so "{} x" gives null instead of an empty object.
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        // A new value is returned because a failed parse may have filled `value` in part.
        return Json::Value();
    }
    return value;
}

}  // namespace vantrel::test
