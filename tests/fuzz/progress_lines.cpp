// svn.exe's output turned into progress messages: every message is a full sentence of ours, and a long
// line is cut by characters, never inside a UTF-8 sequence.
#include "core/text.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "tortoisesvn/progress.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view chunk = fuzz::AsText(data, size);
    constexpr std::string_view kPrefix = "Configuring Kelvo data folder (";
    for (const std::string& message : tortoisesvn::progressMessagesForChunk(chunk)) {
        fuzz::Require(message.starts_with(kPrefix) && message.ends_with(")"), "a message is one of ours", message);
        // The quoted part holds at most 72 characters (69 and "..." when cut).
        fuzz::Require(text::RuneCount(message) <= kPrefix.size() + 72 + 1, "a message stays short", message);
        if (text::ValidUTF8(chunk)) fuzz::Require(text::ValidUTF8(message), "a cut line stays valid UTF-8", message);
    }
    return 0;
}
