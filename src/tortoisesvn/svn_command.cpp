#include "tortoisesvn/svn_command.h"

#include <utility>

#include "core/text.h"
#include "platform/admin_folder.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kelvo::tortoisesvn {

Result<svnConfigFolder> svnConfigFolder::Create() {
    Result<bool> elevated = platform::process::IsElevated();
    if (elevated && *elevated) {
        std::string folder = TRY_WRAP(platform::adminfolder::Create(kSVNConfigFolderPrefix),
                                      "create the SVN configuration folder: %w");
        return svnConfigFolder(std::move(folder));
    }
    std::string folder = TRY_WRAP(platform::fs::MakeTempDir("", kSVNConfigFolderPrefix),
                                  "create the SVN configuration folder: %w");
    return svnConfigFolder(std::move(folder));
}

svnConfigFolder::svnConfigFolder(svnConfigFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

svnConfigFolder& svnConfigFolder::operator=(svnConfigFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

svnConfigFolder::~svnConfigFolder() { remove(); }

void svnConfigFolder::remove() {
    if (!path_.empty()) platform::fs::RemoveAll(path_).Ignore();
    path_.clear();
}

std::vector<std::string> svnArgs(std::string_view subcommand, std::vector<std::string> options,
                                 std::string_view configFolder, const std::vector<std::string>& operands) {
    std::vector<std::string> args{std::string(subcommand)};
    for (std::string& option : options) args.push_back(std::move(option));
    args.insert(args.end(), {"--config-dir", std::string(configFolder), "--"});
    args.insert(args.end(), operands.begin(), operands.end());
    return args;
}

std::vector<std::string> svnAuthArgs(const Credentials& credentials) {
    return {"--username", std::string(text::TrimSpace(credentials.Username)), "--password-from-stdin",
            "--non-interactive", "--no-auth-cache"};
}

std::string_view svnPasswordInput(const Credentials& credentials) { return credentials.Password; }

}  // namespace kelvo::tortoisesvn
