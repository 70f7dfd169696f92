// How this package hands its arguments to svn.exe. svn reads a configuration folder before anything
// else, and the member's own one (%APPDATA%\Subversion) may name a [tunnels] program or an SSL client
// certificate: every svn runs with a fresh, empty folder of its own instead, which in the elevated copy
// only administrators can change. The password travels on standard input (--password-from-stdin),
// never on a command line every local program can read, and "--" ends the options so that no URL or
// path is ever taken for one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {

inline constexpr std::string_view kSVNConfigFolderPrefix = "kelvo-svn-config-";

// An empty folder svn takes as its configuration (--config-dir) for the life of this object, removed
// with everything svn wrote into it when the object goes. In an elevated process it is an
// administrators-only folder under the Windows temporary folder; otherwise a new folder in the
// member's temporary folder, which only this account can reach.
class svnConfigFolder {
public:
    [[nodiscard]] static Result<svnConfigFolder> Create();
    svnConfigFolder(svnConfigFolder&& other) noexcept;
    svnConfigFolder& operator=(svnConfigFolder&& other) noexcept;
    svnConfigFolder(const svnConfigFolder&) = delete;
    svnConfigFolder& operator=(const svnConfigFolder&) = delete;
    ~svnConfigFolder();

    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    explicit svnConfigFolder(std::string path) : path_(std::move(path)) {}
    void remove();
    std::string path_;
};

// subcommand, the options, "--config-dir" and configFolder, "--", then the operands (URLs and paths).
[[nodiscard]] std::vector<std::string> svnArgs(std::string_view subcommand, std::vector<std::string> options,
                                               std::string_view configFolder,
                                               const std::vector<std::string>& operands = {});

// "--username", the trimmed user name, "--password-from-stdin", "--non-interactive", "--no-auth-cache":
// the password itself goes to standard input (svnPasswordInput) and is never cached on disk.
[[nodiscard]] std::vector<std::string> svnAuthArgs(const Credentials& credentials);

// What standard input carries for svnAuthArgs: the password, unchanged and without a line end (svn
// reads up to the platform's line end or the end of input, so a "\n" would become part of the password
// on Windows). A view of credentials.Password.
[[nodiscard]] std::string_view svnPasswordInput(const Credentials& credentials);

}  // namespace kelvo::tortoisesvn
