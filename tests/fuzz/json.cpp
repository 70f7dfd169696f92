// JSON from the members site, the settings file and the hand-off: a document that parses is written
// and parsed again to the same value; reading only the first value agrees with strict reading.
#include <optional>
#include <vector>

#include "core/json_util.h"
#include "core/text.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    auto strict = jsonutil::ParseStrict(input);
    auto first = jsonutil::ParseFirstValue(input);
    auto ordered = jsonutil::ParseFirstValueOrdered(input);
    if (strict) {
        fuzz::Require(first.has_value() && *first == *strict, "the first value of a single document is the document",
                      input);
        const std::string written = jsonutil::Marshal(*strict);
        auto reread = jsonutil::ParseStrict(written);
        fuzz::Require(reread.has_value() && *reread == *strict, "a written document reads back the same", written);
        if (strict->is_object()) {
            std::string text;
            bool flag = false;
            std::int64_t number = 0;
            std::vector<std::string> list;
            std::optional<jsonutil::Json> nested;
            for (const auto& [name, value] : strict->items()) {
                (void)jsonutil::ReadString(*strict, name, text);
                (void)jsonutil::ReadBool(*strict, name, flag);
                (void)jsonutil::ReadInt64(*strict, name, number);
                (void)jsonutil::ReadStringList(*strict, name, list);
                (void)jsonutil::ReadObject(*strict, name, nested);
                (void)jsonutil::FindMember(*strict, text::ToUpper(name));  // names match without letter case too
            }
        }
    }
    if (ordered) (void)jsonutil::Marshal(*ordered, {.indent = 2});
    return 0;
}
