#include "browser.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/process.h"

namespace kelvo::fakes {

Result<std::string> BrowserCommand() { return platform::env::Getenv("KELVO_FAKE_BROWSER").value_or(""); }

Error StartBrowser(std::string_view command, std::string_view address) {
    std::vector<std::string> words = text::Fields(command);
    std::string program = words.front();
    std::vector<std::string> args(words.begin() + 1, words.end());
    args.emplace_back(address);
    TRY(platform::process::StartDetached(program, args));
    return Error();
}

}  // namespace kelvo::fakes
