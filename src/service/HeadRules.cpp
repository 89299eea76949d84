/*
 * Decides from a request's head alone whether it is refused or answered before its body is read.
 * Two checks find heads that could be read in more than one way, and answerFromHead applies the
 * origin rules, then the method, then the announced length; the first rule that matches gives the
 * answer.
 */
#include "service/HeadRules.h"

#include "service/OriginPolicy.h"

#include <string>

namespace vantrel {
namespace {

namespace http = boost::beast::http;

// The header's value as a C string for the origin rules; nothing when absent.
std::optional<std::string> value(const http::fields& fields, http::field name) {
    const auto found = fields.find(name);
    if (found == fields.end()) {
        return std::nullopt;
    }
    return std::string(found->value());
}

OriginVerdict judge(const http::fields& fields) {
    // Both strings stay in locals because judgeOrigin gets pointers into them; an absent header is
    // passed as null, which differs from an empty one.
    const auto origin = value(fields, http::field::origin);
    const auto host = value(fields, http::field::host);
    return judgeOrigin(origin ? origin->c_str() : nullptr, host ? host->c_str() : nullptr);
}

}  // namespace

bool foldedHeader(std::string_view raw) {
    // Looks at the character after each line feed: "A: b\r\n c" has a space there and counts as
    // folded. A line feed that ends `raw` has nothing behind it and stops the loop.
    for (std::size_t end = raw.find('\n'); end != std::string_view::npos && end + 1 < raw.size();
         end = raw.find('\n', end + 1)) {
        const char next = raw[end + 1];
        if (next == ' ' || next == '\t') {
            return true;
        }
    }
    return false;
}

bool duplicateHeader(const http::fields& fields) {
    return fields.count(http::field::host) > 1 || fields.count(http::field::origin) > 1;
}

std::optional<HttpAnswer> answerFromHead(const http::request_header<http::fields>& head,
                                         boost::optional<std::uint64_t> contentLength,
                                         std::size_t maxBody) {
    // Judged before the method, so a foreign OPTIONS request gets 403 and not the 200 with Allow.
    const OriginVerdict verdict = judge(head);
    if (verdict == OriginVerdict::ForeignOrigin) {
        return HttpAnswer::text(403, "Cross-origin request refused");
    }
    if (verdict == OriginVerdict::ForeignHost) {
        return HttpAnswer::text(
            403, "Browser request for a host name that is not this machine's refused");
    }
    if (head.method() == http::verb::options) {
        HttpAnswer answer{200, nullptr, ""};
        answer.allowHeader = true;
        return answer;
    }
    if (head.method() != http::verb::post) {
        HttpAnswer answer = HttpAnswer::text(405, "Not allowed HTTP Method");
        answer.allowHeader = true;
        return answer;
    }
    // A body of exactly `maxBody` passes, and so does a request that announces no length, whose
    // size is not known yet.
    if (contentLength && *contentLength > maxBody) {
        return HttpAnswer::text(413, "Request body too large");
    }
    return std::nullopt;
}

}  // namespace vantrel
