#include "core/url.h"

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/url_encoding.h"

namespace kelvo::url {

using detail::Component;

URLError::URLError(std::string op, std::string url, Error err) : op(std::move(op)), url(std::move(url)), err(std::move(err)) {}

std::string URLError::Message() const { return op + " " + text::Quote(url) + ": " + err.Message(); }

namespace {

Error ParseError(std::string_view rawURL, Error cause) {
    return Error(std::make_shared<URLError>("parse", std::string(rawURL), std::move(cause)));
}

bool ContainsControlByte(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) return true;
    return false;
}

// "" or ":" followed by decimal digits only.
bool ValidOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char ch : port.substr(1))
        if (ch < '0' || ch > '9') return false;
    return true;
}

bool ValidUserinfo(std::string_view userinfo) {
    for (char ch : userinfo) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) continue;
        switch (ch) {
            case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
            case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
                continue;
            default:
                return false;  // includes every non-ASCII byte
        }
    }
    return true;
}

struct SchemeSplit {
    std::string scheme;
    std::string_view rest;
};

Result<SchemeSplit> SplitScheme(std::string_view rawURL) {
    for (std::size_t i = 0; i < rawURL.size(); ++i) {
        char ch = rawURL[i];
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) continue;
        if ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.') {
            if (i == 0) return SchemeSplit{"", rawURL};
            continue;
        }
        if (ch == ':') {
            if (i == 0) return Fail(errors::New("missing protocol scheme"));
            return SchemeSplit{std::string(rawURL.substr(0, i)), rawURL.substr(i + 1)};
        }
        return SchemeSplit{"", rawURL};  // not a scheme character: no scheme at all
    }
    return SchemeSplit{"", rawURL};
}

Result<std::string> ParseHost(std::string_view host) {
    if (host.starts_with('[')) {
        std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Fail(errors::New("missing ']' in host"));
        std::string_view colonPort = host.substr(close + 1);
        if (!ValidOptionalPort(colonPort))
            return Fail(errors::New("invalid port " + text::Quote(colonPort) + " after host"));
        // RFC 6874: "%25" introduces a zone, which may use any %-encoding, unlike the host itself.
        std::size_t zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            std::string address = TRY(detail::Unescape(host.substr(0, zone), Component::Host));
            std::string zoneText = TRY(detail::Unescape(host.substr(zone, close - zone), Component::Zone));
            std::string tail = TRY(detail::Unescape(host.substr(close), Component::Host));
            return address + zoneText + tail;
        }
    } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view colonPort = host.substr(colon);
        if (!ValidOptionalPort(colonPort))
            return Fail(errors::New("invalid port " + text::Quote(colonPort) + " after host"));
    }
    return detail::Unescape(host, Component::Host);
}

Error ParseAuthority(std::string_view authority, URL& url) {
    std::size_t at = authority.rfind('@');
    Result<std::string> host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return host.error();
    url.host = std::move(*host);
    if (at == std::string_view::npos) return Error();
    std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return errors::New("net/url: invalid userinfo");
    Userinfo user;
    std::size_t colon = userinfo.find(':');
    user.username = TRY(detail::Unescape(userinfo.substr(0, colon), Component::UserPassword));
    if (colon != std::string_view::npos) {
        user.password = TRY(detail::Unescape(userinfo.substr(colon + 1), Component::UserPassword));
        user.passwordSet = true;
    }
    url.user = std::move(user);
    return Error();
}

// Path holds the decoded form; RawPath keeps the original only when the default encoding differs.
Error SetPath(URL& url, std::string_view escapedPath) {
    url.path = TRY(detail::Unescape(escapedPath, Component::Path));
    url.rawPath = detail::Escape(url.path, Component::Path) == escapedPath ? "" : std::string(escapedPath);
    return Error();
}

Error SetFragment(URL& url, std::string_view escapedFragment) {
    url.fragment = TRY(detail::Unescape(escapedFragment, Component::Fragment));
    url.rawFragment =
        detail::Escape(url.fragment, Component::Fragment) == escapedFragment ? "" : std::string(escapedFragment);
    return Error();
}

Result<URL> ParseWithoutFragment(std::string_view rawURL, bool viaRequest) {
    if (ContainsControlByte(rawURL)) return Fail(errors::New("net/url: invalid control character in URL"));
    if (rawURL.empty() && viaRequest) return Fail(errors::New("empty url"));
    URL url;
    if (rawURL == "*") {
        url.path = "*";
        return url;
    }
    SchemeSplit split = TRY(SplitScheme(rawURL));
    url.scheme = text::ToLowerASCII(split.scheme);
    std::string_view rest = split.rest;
    if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
        url.forceQuery = true;
        rest.remove_suffix(1);
    } else if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (!rest.starts_with('/')) {
        if (!url.scheme.empty()) {
            // A rootless path after a scheme is opaque (mailto:x, urn:a:b).
            url.opaque = std::string(rest);
            return url;
        }
        if (viaRequest) return Fail(errors::New("invalid URI for request"));
        // A relative reference whose first segment holds ":" would read as a scheme (RFC 3986 3.3).
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos)
            return Fail(errors::New("first path segment in URL cannot contain colon"));
    }
    if ((!url.scheme.empty() || (!viaRequest && !rest.starts_with("///"))) && rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        TRY(ParseAuthority(authority, url));
    } else if (!url.scheme.empty() && rest.starts_with('/')) {
        url.omitHost = true;
    }
    TRY(SetPath(url, rest));
    return url;
}

// Merges paths and removes dot segments (RFC 3986 5.2.3 and 5.2.4) on escaped paths.
std::string ResolvePath(std::string_view base, std::string_view ref) {
    std::string full;
    if (ref.empty()) {
        full = base;
    } else if (ref[0] != '/') {
        std::size_t slash = base.rfind('/');
        full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1)) + std::string(ref);
    } else {
        full = ref;
    }
    if (full.empty()) return "";
    std::string out = "/";
    bool first = true;
    std::string_view remaining = full;
    std::string_view element;
    bool found = true;
    while (found) {
        std::size_t slash = remaining.find('/');
        found = slash != std::string_view::npos;
        element = remaining.substr(0, slash);
        remaining = found ? remaining.substr(slash + 1) : std::string_view();
        if (element == ".") {
            first = false;
            continue;
        }
        if (element == "..") {
            std::string written = out.substr(1);
            std::size_t last = written.rfind('/');
            out = "/";
            if (last == std::string::npos) first = true;
            else out += written.substr(0, last);
        } else {
            if (!first) out.push_back('/');
            out.append(element);
            first = false;
        }
    }
    if (element == "." || element == "..") out.push_back('/');
    if (out.size() > 1 && out[1] == '/') out.erase(0, 1);
    return out;
}

}  // namespace

std::string Values::Get(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() || it->second.empty() ? std::string() : it->second.front();
}

std::vector<std::string> Values::GetAll(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

bool Values::Has(std::string_view key) const { return values_.find(key) != values_.end(); }

void Values::Set(std::string key, std::string value) { values_[std::move(key)] = {std::move(value)}; }

void Values::Add(std::string key, std::string value) { values_[std::move(key)].push_back(std::move(value)); }

void Values::Del(std::string_view key) {
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

std::string Values::Encode() const {
    std::string out;
    for (const auto& [key, list] : values_) {
        std::string escapedKey = QueryEscape(key);
        for (const std::string& value : list) {
            if (!out.empty()) out.push_back('&');
            out += escapedKey;
            out.push_back('=');
            out += QueryEscape(value);
        }
    }
    return out;
}

ParsedQuery ParseQuery(std::string_view query) {
    ParsedQuery parsed;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.find(';') != std::string_view::npos) {
            parsed.err = errors::New("invalid semicolon separator in query");
            continue;
        }
        if (pair.empty()) continue;
        std::size_t equals = pair.find('=');
        Result<std::string> key = QueryUnescape(pair.substr(0, equals));
        Result<std::string> value =
            QueryUnescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!key || !value) {
            if (!parsed.err) parsed.err = !key ? key.error() : value.error();
            continue;
        }
        parsed.values.Add(std::move(*key), std::move(*value));
    }
    return parsed;
}

std::string Userinfo::String() const {
    std::string out = detail::Escape(username, Component::UserPassword);
    if (passwordSet) out += ":" + detail::Escape(password, Component::UserPassword);
    return out;
}

std::string URL::EscapedPath() const {
    if (!rawPath.empty() && detail::ValidEncoded(rawPath, Component::Path)) {
        Result<std::string> decoded = detail::Unescape(rawPath, Component::Path);
        if (decoded && *decoded == path) return rawPath;
    }
    if (path == "*") return "*";
    return detail::Escape(path, Component::Path);
}

std::string URL::EscapedFragment() const {
    if (!rawFragment.empty() && detail::ValidEncoded(rawFragment, Component::Fragment)) {
        Result<std::string> decoded = detail::Unescape(rawFragment, Component::Fragment);
        if (decoded && *decoded == fragment) return rawFragment;
    }
    return detail::Escape(fragment, Component::Fragment);
}

std::string URL::String() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (!opaque.empty()) {
        out += opaque;
    } else {
        bool authorityWritten = false;
        if (!scheme.empty() || !host.empty() || user) {
            if (!(omitHost && host.empty() && !user)) {
                if (!host.empty() || !path.empty() || user) {
                    out += "//";
                    authorityWritten = true;
                }
                if (user) out += user->String() + "@";
                if (!host.empty()) out += detail::Escape(host, Component::Host);
            }
        }
        std::string escapedPath = EscapedPath();
        // Without an authority a path cannot begin with "//" (RFC 3986 3.3): it would be read back as a
        // host ("https:" + "//evil.example/x"), so it keeps a "/." in front.
        if (!authorityWritten && escapedPath.starts_with("//")) out += "/.";
        if (!escapedPath.empty() && escapedPath[0] != '/' && !host.empty()) out.push_back('/');
        if (out.empty()) {
            // A first segment with ":" would read as a scheme: "./" keeps it a path (RFC 3986 4.2).
            std::string_view segment = std::string_view(escapedPath).substr(0, escapedPath.find('/'));
            if (segment.find(':') != std::string_view::npos) out += "./";
        }
        out += escapedPath;
    }
    if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
    if (!fragment.empty()) out += "#" + EscapedFragment();
    return out;
}

std::string URL::Hostname() const {
    std::string_view name = host;
    std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos && ValidOptionalPort(name.substr(colon))) name = name.substr(0, colon);
    if (name.size() >= 2 && name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
    return std::string(name);
}

std::string URL::Port() const {
    std::string_view name = host;
    std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos && ValidOptionalPort(name.substr(colon))) return std::string(name.substr(colon + 1));
    return "";
}

Values URL::Query() const { return ParseQuery(rawQuery).values; }

std::string URL::RequestURI() const {
    std::string result = opaque;
    if (result.empty()) {
        result = EscapedPath();
        if (result.empty()) result = "/";
    } else if (result.starts_with("//")) {
        result = scheme + ":" + result;
    }
    if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
    return result;
}

URL URL::ResolveReference(const URL& ref) const {
    URL resolved = ref;
    if (ref.scheme.empty()) resolved.scheme = scheme;
    if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
        // Absolute URI or network-path reference: only dot segments are removed.
        SetPath(resolved, ResolvePath(ref.EscapedPath(), "")).Ignore();
        return resolved;
    }
    if (!ref.opaque.empty()) {
        resolved.user.reset();
        resolved.host.clear();
        resolved.path.clear();
        return resolved;
    }
    if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
        resolved.rawQuery = rawQuery;
        if (ref.fragment.empty()) {
            resolved.fragment = fragment;
            resolved.rawFragment = rawFragment;
        }
    }
    if (ref.path.empty() && !opaque.empty()) {
        resolved.opaque = opaque;
        resolved.user.reset();
        resolved.host.clear();
        resolved.path.clear();
        return resolved;
    }
    resolved.host = host;
    resolved.user = user;
    // Both paths are validly escaped, so setting the merged one cannot fail.
    SetPath(resolved, ResolvePath(EscapedPath(), ref.EscapedPath())).Ignore();
    return resolved;
}

Result<URL> URL::Parse(std::string_view ref) const {
    URL parsed = TRY(url::Parse(ref));
    return ResolveReference(parsed);
}

Result<URL> Parse(std::string_view rawURL) {
    std::size_t hash = rawURL.find('#');
    std::string_view withoutFragment = rawURL.substr(0, hash);
    Result<URL> parsed = ParseWithoutFragment(withoutFragment, false);
    if (!parsed) return Fail(ParseError(withoutFragment, parsed.error()));
    if (hash == std::string_view::npos || hash + 1 == rawURL.size()) return parsed;
    if (Error err = SetFragment(*parsed, rawURL.substr(hash + 1))) return Fail(ParseError(rawURL, err));
    return parsed;
}

Result<URL> ParseRequestURI(std::string_view rawURL) {
    Result<URL> parsed = ParseWithoutFragment(rawURL, true);
    if (!parsed) return Fail(ParseError(rawURL, parsed.error()));
    return parsed;
}

}  // namespace kelvo::url
