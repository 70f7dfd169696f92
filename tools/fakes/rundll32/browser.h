// The computer's browser for the rundll32.exe stand-in: which command opens a web address and how it
// is started. On the simulated host the command is the host's "browser" setting (host.json), a Linux
// command line; on Windows it is the variable KELVO_FAKE_BROWSER, a Windows command line.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::fakes {

// The configured browser command, "" when none is set.
[[nodiscard]] Result<std::string> BrowserCommand();

// Starts the command's words (split at white space, no quoting) with address as one more argument,
// without a shell and without waiting for the browser.
[[nodiscard]] Error StartBrowser(std::string_view command, std::string_view address);

}  // namespace kelvo::fakes
