// URLs from settings, the members site and download pages: parsing, reassembly, resolution and queries.
// A parsed URL's own text parses again to the same text; an encoded query parses back to its values.
#include <algorithm>

#include "core/url.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    static const url::URL base = url::Parse("https://members.example.org/a/b/c?q=1#top").value();

    if (auto parsed = url::Parse(input)) {
        // As in Go, raw bytes outside printable ASCII in a host (an IPv6 zone) are taken when parsing but
        // written escaped, and the escaped form is refused: only printable hosts must survive the trip.
        const bool printableHost = std::all_of(parsed->host.begin(), parsed->host.end(),
                                               [](unsigned char c) { return c > 0x20 && c < 0x7f; });
        const std::string once = parsed->String();
        auto again = url::Parse(once);
        if (printableHost) {
            fuzz::Require(again.has_value(), "a URL's own text parses", once, again ? "" : again.error().Message());
            fuzz::Require(again->String() == once, "a URL's own text is stable", again->String(), once);
        }
        (void)parsed->RequestURI();
        (void)parsed->Hostname();
        (void)parsed->Port();
        (void)parsed->Query();
        (void)base.ResolveReference(*parsed).String();
        (void)parsed->Parse("../x?y#z");
    }
    if (auto request = url::ParseRequestURI(input)) (void)request->String();

    url::ParsedQuery query = url::ParseQuery(input);
    const std::string encoded = query.values.Encode();
    url::ParsedQuery reparsed = url::ParseQuery(encoded);
    fuzz::Require(!reparsed.err, "an encoded query parses", encoded, reparsed.err.Message());
    fuzz::Require(reparsed.values == query.values, "an encoded query gives its values back", reparsed.values.Encode(),
                  encoded);
    return 0;
}
