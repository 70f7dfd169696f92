// The member's default web browser on the Wine test computer, registered there as the program that
// opens http and https addresses (HKCR\http\shell\open\command), which is where Windows' URL handler
// (rundll32 url.dll,FileProtocolHandler, what the client starts) sends an address. It does what the
// member does in a browser on the members site: loads the page, fills the sign-in form's email and
// password with the member's (member.txt beside this program: email on the first line, password on the
// second), keeps the form's hidden fields, submits it to the form's action and follows the redirect,
// which leads back to the client's loopback listener. Each address it was asked to open, and how the
// visit ended, are appended to opened.txt beside it.
#include <windows.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/url.h"
#include "platform/http.h"
#include "program_args.h"

namespace {

namespace http = kelvo::platform::http;

std::string besideMe(const char* name) {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.resize(folder.rfind(L'\\') + 1);
    int size = ::WideCharToMultiByte(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), out.data(), size, nullptr, nullptr);
    return out + name;
}

void record(const std::string& line) {
    std::ofstream(besideMe("opened.txt"), std::ios::app | std::ios::binary) << line << "\n";
}

std::string unescapeHTML(std::string text) {
    const std::vector<std::pair<std::string, std::string>> entities = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, ch] : entities)
        for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), ch);
    return text;
}

kelvo::Result<http::Response> visit(http::Request request) {
    return http::Do(kelvo::Context::Background(), request, {.timeout = std::chrono::seconds(30), .bodyLimit = 1 << 20});
}

int fail(const std::string& what) {
    record("failed " + what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = kelvo::fakes::ProgramArgs(argc, argv);
    if (args.size() != 1) return fail("usage: browser URL");
    const std::string address = args[0];
    record("open " + address);

    std::ifstream member(besideMe("member.txt"));
    std::string email, password;
    std::getline(member, email);
    std::getline(member, password);
    if (email.empty() || password.empty()) return fail("no member.txt");

    kelvo::Result<http::Response> page = visit({.url = address});
    if (!page) return fail("loading the page: " + page.error().Message());
    if (page->statusCode != 200) return fail("the page answered " + page->statusLine);
    std::smatch form;
    if (!std::regex_search(page->body, form, std::regex(R"re(<form[^>]*action="([^"]*)")re")))
        return fail("the page has no form");
    std::vector<std::string> fields;
    const std::regex hidden(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
    for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), hidden); it != std::sregex_iterator(); ++it)
        fields.push_back(kelvo::url::QueryEscape(unescapeHTML((*it)[1])) + "=" + kelvo::url::QueryEscape(unescapeHTML((*it)[2])));
    fields.push_back("email=" + kelvo::url::QueryEscape(email));
    fields.push_back("password=" + kelvo::url::QueryEscape(password));
    std::string body;
    for (const std::string& field : fields) body += (body.empty() ? "" : "&") + field;

    kelvo::Result<kelvo::url::URL> base = kelvo::url::Parse(address);
    kelvo::Result<kelvo::url::URL> action = base ? base->Parse(unescapeHTML(form[1])) : base;
    if (!action) return fail("the form's action: " + action.error().Message());
    kelvo::Result<http::Response> sent = visit({.method = "POST", .url = action->String(),
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}}, .body = body});
    if (!sent) return fail("submitting the form: " + sent.error().Message());
    std::optional<std::string> next = sent->Header("Location");
    if (sent->statusCode != 302 || !next) return fail("the form answered " + sent->statusLine);

    kelvo::Result<http::Response> back = visit({.url = *next});
    if (!back) return fail("following the redirect: " + back.error().Message());
    record("signed in, the client answered " + back->statusLine);
    return 0;
}
