#include "auth/callback_reply.h"

#include <fmt/format.h>

#include "core/html.h"

namespace kelvo::auth {

namespace {

constexpr std::string_view kPageStyle =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#11141a;color:#f6f7fb;font-family:\"Segoe UI\",system-ui,sans-serif}"
    "main{max-width:360px;padding:32px;text-align:center}"
    "h1{font-size:24px;margin:0 0 10px 0}"
    "p{color:#c7cbd6;line-height:1.5;margin:0}";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Counts down once a second in the countdown element and closes the window at 0 (browsers allow that
// only for windows a script opened; otherwise the page simply stays).
std::string countdownScript(int seconds) {
    return fmt::format(
        "<script>(function(){{var remaining={0};var el=document.getElementById(\"countdown\");"
        "var timer=setInterval(function(){{remaining=Math.max(0,remaining-1);if(el){{el.textContent=String(remaining);}}"
        "if(remaining<=0){{clearInterval(timer);window.close();}}}},1000);}})();</script>",
        seconds);
}

}  // namespace

CallbackReply writeHTML(std::string_view title, std::string_view message, int countdownSeconds) {
    std::string escapedTitle = text::HTMLEscape(title);
    std::string escapedMessage = text::HTMLEscape(message);
    std::string script;
    if (countdownSeconds > 0) {
        std::string words = fmt::format("{} seconds", countdownSeconds);
        std::string marked = fmt::format("<span id=\"countdown\">{}</span> seconds", countdownSeconds);
        escapedMessage = replaceAll(std::move(escapedMessage), words, marked);
        script = countdownScript(countdownSeconds);
    }
    std::string page = fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>{0}</title>\n<style>{1}</style>\n</head>\n<body>\n<main>\n<h1>{0}</h1>\n<p>{2}</p>\n</main>\n{3}"
        "</body>\n</html>\n",
        escapedTitle, kPageStyle, escapedMessage, script.empty() ? std::string() : script + "\n");
    return CallbackReply{
        .status = 200,
        .headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
        .body = std::move(page),
    };
}

CallbackReply plainTextError(int status, std::string_view text) {
    return CallbackReply{
        .status = status,
        .headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
        .body = std::string(text) + "\n",
    };
}

}  // namespace kelvo::auth
