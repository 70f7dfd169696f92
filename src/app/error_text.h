// How a failure is worded for the member, for the page's detail line and for the error report.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::app {

inline constexpr std::string_view kSomethingWentWrong = "Something went wrong.";

// The sentence shown for err: its trimmed text, cut to 217 bytes plus "..." when longer than 220
// bytes; "" for no error.
[[nodiscard]] std::string userMessage(const Error& err);

// "Endpoint: <url>" when err is or wraps a members-site HTTPError (with a note when the server says
// provisioning is not configured); "" otherwise.
[[nodiscard]] std::string errorDetail(const Error& err);

// The message and the error text combined for the error report, without repeating one in the other.
[[nodiscard]] std::string verboseErrorText(std::string_view message, const Error& err);

}  // namespace kelvo::app
