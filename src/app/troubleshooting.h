// The troubleshooting catalogue: every failure text the member can see, as the code words it, with its
// likely cause and what the member (or the person assisting them) can do. The page shows the last part
// under the error; docs/troubleshooting.md is this table written out.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvo::app {

struct TroubleshootingEntry {
    std::string_view section;
    // The failure text; %q, %s, %d and %v stand for a value, %w for the reason that follows.
    std::string_view text;
    std::string_view cause;
    std::string_view whatToDo;
};

[[nodiscard]] std::span<const TroubleshootingEntry> troubleshootingCatalogue();

// The entry whose text matches message (a value may stand where the text has a verb; a message cut
// short with "..." matches on what is left), or nullptr.
[[nodiscard]] const TroubleshootingEntry* findTroubleshooting(std::string_view message);

// The "What you can do" line for a failure shown to the member, or "" when the catalogue has none.
[[nodiscard]] std::string_view whatToDo(std::string_view message);

// docs/troubleshooting.md as the catalogue gives it.
[[nodiscard]] std::string troubleshootingMarkdown();

}  // namespace kelvo::app
