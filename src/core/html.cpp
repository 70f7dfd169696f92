#include "core/html.h"

namespace kelvo::text {

std::string HTMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;  // shorter than &apos; and valid in HTML 4
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;  // shorter than &quot;
            default: out.push_back(ch);
        }
    }
    return out;
}

}  // namespace kelvo::text
