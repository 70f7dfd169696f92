// HTML escaping of texts put into generated pages (Go html.EscapeString).
#pragma once

#include <string>
#include <string_view>

namespace kelvo::text {

// Replaces & ' < > " by &amp; &#39; &lt; &gt; &#34;.
[[nodiscard]] std::string HTMLEscape(std::string_view text);

}  // namespace kelvo::text
