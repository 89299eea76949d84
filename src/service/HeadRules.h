#pragma once

#include "service/HttpAnswer.h"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantrel {

// A head that a proxy or a browser may read otherwise than the service does is refused rather
// than served under one reading: a header folded onto a further line (`raw` is the head as
// received, up to its blank line), or two Host or two Origin headers.
bool foldedHeader(std::string_view raw);
bool duplicateHeader(const boost::beast::http::fields& fields);

// The answer due to a request from its head alone, before its body is read: 403 for an Origin
// or Host that judgeOrigin refuses, 200 with Allow for OPTIONS, 405 with Allow for any method
// but POST, 413 for an announced body over `maxBody`. Nothing when it may be read and served.
std::optional<HttpAnswer> answerFromHead(
    const boost::beast::http::request_header<boost::beast::http::fields>& head,
    boost::optional<std::uint64_t> contentLength, std::size_t maxBody);

}  // namespace vantrel
