// Windows command lines: quoting of arguments the way the Microsoft C runtime reads them back
// (CommandLineToArgvW), joining them into one line for process creation, and splitting a line again
// (for fake tools and tests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::cmdline {

// One argument for a Windows command line: "" for an empty one; unchanged when it holds no space, tab
// or double quote; otherwise double-quoted, with the backslashes before a double quote doubled plus one
// and those before the closing quote doubled. `C:\My Files\` -> `"C:\My Files\\"`, `a"b` -> `"a\"b"`.
[[nodiscard]] std::string QuoteWindowsArg(std::string_view argument);

// The arguments quoted one by one and joined by single spaces.
[[nodiscard]] std::string JoinWindowsArgs(const std::vector<std::string>& arguments);

// Splits a command line as the Microsoft C runtime does for argv[1..] (2008 rules): white space
// (space, tab) separates arguments outside quotes; 2n backslashes + '"' give n backslashes and toggle
// quoting; 2n+1 backslashes + '"' give n backslashes and a literal '"'; '""' inside quotes gives a
// literal '"'; other backslashes are literal. The first element is parsed as an argument too (the
// program-name rule of CommandLineToArgvW is not applied).
[[nodiscard]] std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

}  // namespace kelvo::cmdline
