// URLs as Go's net/url handles them: parsing into parts, the text form, query encoding with sorted
// keys, escaping and reference resolution (RFC 3986 section 5). Used by the settings validation, the
// browser sign-in address, installer downloads and the SVN server probe. Errors are values whose text
// matches Go's, e.g. `parse "http://a b/": invalid character " " in host name`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace kelvo::url {

// The error of a failed parse: "<Op> <quoted URL>: <Err>" (Op is "parse").
class URLError final : public ErrorNode {
public:
    URLError(std::string op, std::string url, Error err);
    std::string Message() const override;
    Error Unwrap() const override { return err; }
    std::string op;
    std::string url;
    Error err;
};

// Query parameters: each key maps to its values in the order given (Go url.Values).
class Values {
public:
    // First value of key, or "" when there is none.
    [[nodiscard]] std::string Get(std::string_view key) const;
    // All values of key (empty when absent).
    [[nodiscard]] std::vector<std::string> GetAll(std::string_view key) const;
    [[nodiscard]] bool Has(std::string_view key) const;
    // Replaces all values of key by value.
    void Set(std::string key, std::string value);
    void Add(std::string key, std::string value);
    void Del(std::string_view key);
    [[nodiscard]] bool Empty() const { return values_.empty(); }
    [[nodiscard]] const std::map<std::string, std::vector<std::string>, std::less<>>& Map() const { return values_; }

    // Form encoding sorted by key in byte order: "a=1&b=x+y&b=%26" (QueryEscape on keys and values).
    [[nodiscard]] std::string Encode() const;

    bool operator==(const Values&) const = default;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Parses a form-encoded query ("a=1&b=2"). Malformed pairs are skipped; the first problem is returned
// as the error next to the values that did parse (Go url.ParseQuery). A ";" separator is an error.
struct ParsedQuery {
    Values values;
    Error err;
};
[[nodiscard]] ParsedQuery ParseQuery(std::string_view query);

// User name and optional password of the authority.
struct Userinfo {
    std::string username;
    std::string password;
    bool passwordSet = false;
    // Escaped form "user" or "user:pass" as written in a URL.
    [[nodiscard]] std::string String() const;
    bool operator==(const Userinfo&) const = default;
};

// scheme:opaque?query#fragment or scheme://userinfo@host/path?query#fragment. Path holds the
// decoded form; RawPath the original encoding when it differs from the default one.
struct URL {
    std::string scheme;
    std::string opaque;
    std::optional<Userinfo> user;
    std::string host;  // host or host:port; IPv6 literals keep their brackets
    std::string path;
    std::string rawPath;
    bool omitHost = false;
    bool forceQuery = false;
    std::string rawQuery;
    std::string fragment;
    std::string rawFragment;

    // Reassembles the URL in valid form (Go URL.String).
    [[nodiscard]] std::string String() const;
    // Host without port and without IPv6 brackets.
    [[nodiscard]] std::string Hostname() const;
    // Port without ":", or "" when there is none.
    [[nodiscard]] std::string Port() const;
    // True when the URL has a scheme.
    [[nodiscard]] bool IsAbs() const { return !scheme.empty(); }
    // Query parsed leniently (malformed pairs dropped).
    [[nodiscard]] Values Query() const;
    // Escaped path: RawPath when it is a valid encoding of Path, else the default encoding.
    [[nodiscard]] std::string EscapedPath() const;
    [[nodiscard]] std::string EscapedFragment() const;
    // Path and query as sent in an HTTP request line ("/a%20b?x=1"; "/" when the path is empty).
    [[nodiscard]] std::string RequestURI() const;
    // ref resolved against this URL as the base (RFC 3986 section 5.2, as Go).
    [[nodiscard]] URL ResolveReference(const URL& ref) const;
    // Resolves a textual reference; parse errors of ref are returned.
    [[nodiscard]] Result<URL> Parse(std::string_view ref) const;

    bool operator==(const URL&) const = default;
};

// Parses an absolute or relative URL, with an optional fragment (Go url.Parse).
[[nodiscard]] Result<URL> Parse(std::string_view rawURL);
// Parses a URL received in an HTTP request (no fragment; must be absolute or begin with "/").
[[nodiscard]] Result<URL> ParseRequestURI(std::string_view rawURL);

// Form escaping: space as "+", everything but A-Z a-z 0-9 - _ . ~ percent-encoded.
[[nodiscard]] std::string QueryEscape(std::string_view text);
// Inverse of QueryEscape; "+" is a space. Fails with `invalid URL escape "%zz"`.
[[nodiscard]] Result<std::string> QueryUnescape(std::string_view text);
// Escaping for one path segment: space as "%20", "/" ";" "," "?" escaped; keeps A-Z a-z 0-9 - _ . ~ $ & + : = @.
[[nodiscard]] std::string PathEscape(std::string_view text);
// Inverse of PathEscape; "+" stays "+".
[[nodiscard]] Result<std::string> PathUnescape(std::string_view text);

// Resolves ref against base (both parsed); equivalent to base.ResolveReference(ref).
[[nodiscard]] inline URL ResolveReference(const URL& base, const URL& ref) { return base.ResolveReference(ref); }

}  // namespace kelvo::url
