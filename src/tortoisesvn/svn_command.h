// How this package hands its arguments to svn.exe. svn runs as the member with the member's own
// configuration and credential cache (%APPDATA%\Subversion, the one TortoiseSVN uses), so the
// credentials given here are cached there and the member's later updates need no password. The
// password travels on standard input (--password-from-stdin), never on a command line every local
// program can read, and "--" ends the options so that no URL or path is ever taken for one. A run
// given no password (this program forgets it once the onboarding has ended) names the account alone
// and svn signs in with the password it cached for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {

// subcommand, the options, "--", then the operands (URLs and paths).
[[nodiscard]] std::vector<std::string> svnArgs(std::string_view subcommand, std::vector<std::string> options,
                                               const std::vector<std::string>& operands = {});

// "--username", the trimmed user name, "--password-from-stdin", "--non-interactive": the password
// itself goes to standard input (svnPasswordInput); svn caches it as it caches any password it is
// given (on Windows encrypted for the member's account, in the member's own Subversion folder).
// Without a password, "--username", the name, "--non-interactive": svn takes the password it cached for
// that account, and never asks for one.
[[nodiscard]] std::vector<std::string> svnAuthArgs(const Credentials& credentials);

// svn.exe turns its wide command line into the computer's ANSI code page (WideCharToMultiByte with
// CP_ACP) before reading it, so a character that page cannot hold reaches it as "?" and names another
// path. Every svn of this package therefore runs in the data folder and names it ".", its top-level
// folders by their names relative to it, and the repository by its percent-encoded URL.
inline constexpr std::string_view kDataFolderOperand = ".";

// Whether svn.exe receives text unchanged under codePage.
[[nodiscard]] bool svnCanReceive(std::string_view text, uint32_t codePage);

// The short (8.3) form of an existing full path (platform::fs::ShortPath in the product).
using shortPathLookup = std::function<Result<std::string>(std::string_view path)>;

// What names top-level folder `name` for an svn running in dataFolder: the name when svn can receive
// it; else the folder's short full path when Windows keeps one that svn can receive; else the error
// "SVN folder %q cannot be handed to svn: its name has characters that this computer's code page (%d)
// cannot hold".
[[nodiscard]] Result<std::string> svnFolderOperand(std::string_view dataFolder, std::string_view name,
                                                   uint32_t codePage, const shortPathLookup& shortPath);

// What standard input carries for svnAuthArgs: the password, unchanged and without a line end (svn
// reads up to the platform's line end or the end of input, so a "\n" would become part of the password
// on Windows); nothing without one. A view of credentials.Password.
[[nodiscard]] std::string_view svnPasswordInput(const Credentials& credentials);

}  // namespace kelvo::tortoisesvn
