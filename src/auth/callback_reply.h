// The replies of the loopback callback: the small HTML page the browser shows after sign-in and the
// plain-text error replies, built as values so the server only has to write them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::auth {

struct CallbackReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool operator==(const CallbackReply&) const = default;
};

// Status 200, no-store HTML page with the escaped title as title and heading and the escaped message
// as paragraph. With a countdown above 0 the words "<n> seconds" show the remaining seconds and a
// script closes the window when they reach 0.
[[nodiscard]] CallbackReply writeHTML(std::string_view title, std::string_view message, int countdownSeconds);

// A plain-text error reply: the status, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff"
// and the text followed by a line feed.
[[nodiscard]] CallbackReply plainTextError(int status, std::string_view text);

}  // namespace kelvo::auth
