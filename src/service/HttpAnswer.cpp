/*
 * Turns an HttpAnswer into the bytes of an HTTP/1.1 response, leaving out the optional headers
 * that the answer or `close` does not ask for.
 */
#include "service/HttpAnswer.h"

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace vantrel {

std::string serialize(const HttpAnswer& answer, bool close) {
    const auto reason =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(answer.status));
    std::string bytes;
    bytes.reserve(128 + answer.body.size());
    bytes += "HTTP/1.1 ";
    bytes += std::to_string(answer.status);
    bytes += ' ';
    bytes.append(reason.data(), reason.size());
    bytes += "\r\n";
    if (answer.contentType != nullptr) {
        bytes += "Content-Type: ";
        bytes += answer.contentType;
        bytes += "\r\n";
    }
    if (answer.allowHeader) {
        bytes += "Allow: POST, OPTIONS\r\n";
    }
    if (close) {
        bytes += "Connection: close\r\n";
    }
    // Sent for an empty body too, as 0, so that a client on a connection kept open knows where the
    // answer ends.
    bytes += "Content-Length: ";
    bytes += std::to_string(answer.body.size());
    bytes += "\r\n\r\n";
    bytes += answer.body;
    return bytes;
}

}  // namespace vantrel
