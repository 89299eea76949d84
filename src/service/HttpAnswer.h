#pragma once

#include <string>

namespace vantrel {

// One HTTP answer as the front sends it: status, body and the few headers it ever sets.
struct HttpAnswer {
    unsigned status = 0;  // 0 until the answer is known
    const char* contentType = nullptr;
    std::string body;
    bool allowHeader = false;  // "Allow: POST, OPTIONS"

    static HttpAnswer json(std::string text) { return {200, "application/json", std::move(text)}; }
    static HttpAnswer text(unsigned status, const char* text) {
        return {status, "text/plain", text};
    }
};

// The answer's bytes: status line, headers and body; `close` adds "Connection: close".
std::string serialize(const HttpAnswer& answer, bool close);

}  // namespace vantrel
