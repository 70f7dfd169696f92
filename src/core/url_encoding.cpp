#include "core/url_encoding.h"

#include "core/print_verbs.h"
#include "core/url.h"

namespace kelvo::url {

namespace detail {

namespace {

bool IsAlphanumeric(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool IsHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

unsigned char HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return static_cast<unsigned char>(ch - '0');
    if (ch >= 'a' && ch <= 'f') return static_cast<unsigned char>(ch - 'a' + 10);
    return static_cast<unsigned char>(ch - 'A' + 10);
}

Error EscapeError(std::string_view text) { return errors::New("invalid URL escape " + text::Quote(text)); }
Error InvalidHostError(std::string_view text) {
    return errors::New("invalid character " + text::Quote(text) + " in host name");
}

}  // namespace

bool ShouldEscape(unsigned char ch, Component component) {
    if (IsAlphanumeric(ch)) return false;
    if (component == Component::Host || component == Component::Zone) {
        // Sub-delims, ":" and the IP-literal brackets stay; "<", ">" and '"' too, as browsers send them.
        switch (ch) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
                return false;
            default: break;
        }
    }
    switch (ch) {
        case '-': case '_': case '.': case '~':
            return false;
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            switch (component) {
                case Component::Path: return ch == '?';
                case Component::PathSegment: return ch == '/' || ch == ';' || ch == ',' || ch == '?';
                case Component::UserPassword: return ch == '@' || ch == '/' || ch == '?' || ch == ':';
                case Component::QueryComponent: return true;
                case Component::Fragment: return false;
                default: break;
            }
            break;
        default: break;
    }
    if (component == Component::Fragment) {
        switch (ch) {
            case '!': case '(': case ')': case '*':
                return false;
            default: break;
        }
    }
    return true;
}

std::string Escape(std::string_view text, Component component) {
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        auto ch = static_cast<unsigned char>(raw);
        if (ch == ' ' && component == Component::QueryComponent) {
            out.push_back('+');
        } else if (ShouldEscape(ch, component)) {
            out.push_back('%');
            out.push_back(kUpperHex[ch >> 4]);
            out.push_back(kUpperHex[ch & 15]);
        } else {
            out.push_back(raw);
        }
    }
    return out;
}

Result<std::string> Unescape(std::string_view text, Component component) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char ch = text[i];
        if (ch == '%') {
            if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))
                return Fail(EscapeError(text.substr(i, 3)));
            unsigned char value = static_cast<unsigned char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
            // In a host, %-encoding may only stand for non-ASCII bytes (RFC 3986 3.2.2); "%25" introduces a zone.
            if (component == Component::Host && HexValue(text[i + 1]) < 8 && text.substr(i, 3) != "%25")
                return Fail(EscapeError(text.substr(i, 3)));
            if (component == Component::Zone && text.substr(i, 3) != "%25" && value != ' ' &&
                ShouldEscape(value, Component::Host))
                return Fail(EscapeError(text.substr(i, 3)));
            out.push_back(static_cast<char>(value));
            i += 3;
            continue;
        }
        if (ch == '+') {
            out.push_back(component == Component::QueryComponent ? ' ' : '+');
        } else {
            auto byte = static_cast<unsigned char>(ch);
            if ((component == Component::Host || component == Component::Zone) && byte < 0x80 &&
                ShouldEscape(byte, component))
                return Fail(InvalidHostError(text.substr(i, 1)));
            out.push_back(ch);
        }
        ++i;
    }
    return out;
}

bool ValidEncoded(std::string_view text, Component component) {
    for (char raw : text) {
        switch (raw) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '@': case '[': case ']': case '%':
                continue;
            default:
                if (ShouldEscape(static_cast<unsigned char>(raw), component)) return false;
        }
    }
    return true;
}

}  // namespace detail

std::string QueryEscape(std::string_view text) { return detail::Escape(text, detail::Component::QueryComponent); }
Result<std::string> QueryUnescape(std::string_view text) {
    return detail::Unescape(text, detail::Component::QueryComponent);
}
std::string PathEscape(std::string_view text) { return detail::Escape(text, detail::Component::PathSegment); }
Result<std::string> PathUnescape(std::string_view text) {
    return detail::Unescape(text, detail::Component::PathSegment);
}

}  // namespace kelvo::url
