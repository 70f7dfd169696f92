#include "api/http_diagnostics.h"

#include <algorithm>
#include <map>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>

#include "core/json_util.h"
#include "core/print_verbs.h"
#include "core/text.h"
#include "core/url.h"

namespace kelvo::api {

namespace http = platform::http;

namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// "content-type" -> "Content-Type"; a name with a byte outside the token set stays as it is.
std::string canonicalHeaderName(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); }))
        return std::string(name);
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        upper = c == '-';
    }
    return out;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string withholdCodeVerifier(std::string_view body) {
    auto parsed = jsonutil::ParseStrictOrdered(body);
    if (!parsed || !parsed->is_object()) return std::string(body);
    bool changed = false;
    for (auto& [name, value] : parsed->items()) {
        if (text::EqualFold(name, "code_verifier")) {
            value = std::string(kRedacted);
            changed = true;
        }
    }
    return changed ? jsonutil::Marshal(*parsed) : std::string(body);
}

namespace {

bool withholdIn(jsonutil::OrderedJson& value) {
    bool changed = false;
    if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            bool secret = text::EqualFold(name, "svn_password") || text::EqualFold(name, "headscale_key") ||
                          text::EqualFold(name, "headscale_login_key");
            if (secret && member.is_string() && !member.get<std::string>().empty()) {
                member = std::string(kRedacted);
                changed = true;
            } else {
                changed = withholdIn(member) || changed;
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) changed = withholdIn(element) || changed;
    }
    return changed;
}

}  // namespace

std::string withholdCredentials(std::string_view body) {
    auto parsed = jsonutil::ParseStrictOrdered(body);
    if (!parsed || !withholdIn(*parsed)) return std::string(body);
    return jsonutil::Marshal(*parsed);
}

Result<std::string> dumpHTTPRequest(const http::Request& request, std::string_view body) {
    http::Request copy = request;
    copy.body = withholdCodeVerifier(body);
    return http::RenderRequest(copy);
}

std::string quotePowerShell(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string formatPowerShellCurl(const http::Request& request, std::string_view body) {
    std::string line = "curl.exe --request " + quotePowerShell(request.method) + " --url " + quotePowerShell(request.url);
    std::vector<std::string> names;
    for (const auto& header : request.headers)
        if (std::find(names.begin(), names.end(), header.name) == names.end()) names.push_back(header.name);
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        for (const auto& header : request.headers)
            if (header.name == name) line += " --header " + quotePowerShell(header.name + ": " + header.value);
    if (!body.empty()) line += " --data-raw " + quotePowerShell(withholdCodeVerifier(body));
    return line;
}

std::string formatHTTPHeaders(const http::Headers& headers) {
    std::map<std::string, std::vector<std::string>> byName;  // ascending byte order of the names
    for (const auto& header : headers) byName[canonicalHeaderName(header.name)].push_back(header.value);
    jsonutil::OrderedJson object = jsonutil::OrderedJson::object();
    for (const auto& [name, values] : byName) object[name] = values;
    return text::Quote(jsonutil::Marshal(object));
}

Result<std::string> compactJSON(std::string_view body) {
    TRY(jsonutil::ParseStrict(body));
    std::string out;
    out.reserve(body.size());
    bool inString = false, escaped = false;
    for (char c : body) {
        if (inString) {
            out += c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (!isJSONSpace(c)) {
            out += c;
            if (c == '"') inString = true;
        }
    }
    return out;
}

std::string formatHTTPBody(std::string_view body, std::string_view contentType) {
    std::string_view trimmed = text::TrimSpace(body);
    if (trimmed.empty()) return text::Quote("");
    // Compacting fails for anything that is not JSON, which then stays as received.
    auto compact = compactJSON(trimmed);
    (void)contentType;  // a JSON content type and JSON content are both written compactly
    return text::Quote(compact ? *compact : std::string(trimmed));
}

std::string formatHTTPResponseBody(std::string_view body, std::string_view contentType, bool successfulProvisioning) {
    if (successfulProvisioning) return text::Quote(kOmittedProvisioningBody);
    return formatHTTPBody(withholdCredentials(body), contentType);
}

std::string errorTypeName(const Error& err) {
    const ErrorNode* node = err.Node();
    if (node == nullptr) return "<nil>";
    const char* mangled = typeid(*node).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);
    return name;
}

std::string requestURI(std::string_view rawURL) {
    auto parsed = url::Parse(rawURL);
    return parsed ? parsed->RequestURI() : std::string();
}

}  // namespace kelvo::api
