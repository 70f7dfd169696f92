// Percent-encoding by URL component, shared by the URL parser and the escape functions (internal to
// core). The rules follow Go's net/url so that texts round-trip exactly as they do there.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::url::detail {

enum class Component { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

[[nodiscard]] bool ShouldEscape(unsigned char ch, Component component);
[[nodiscard]] std::string Escape(std::string_view text, Component component);
// Errors: `invalid URL escape "%zz"`, `invalid character " " in host name`.
[[nodiscard]] Result<std::string> Unescape(std::string_view text, Component component);
// True when text needs no escaping beyond what it already has (sub-delims and "%" allowed).
[[nodiscard]] bool ValidEncoded(std::string_view text, Component component);

}  // namespace kelvo::url::detail
