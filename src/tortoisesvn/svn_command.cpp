#include "tortoisesvn/svn_command.h"

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/windows_path.h"
#include "platform/codepage.h"

namespace kelvo::tortoisesvn {

std::vector<std::string> svnArgs(std::string_view subcommand, std::vector<std::string> options,
                                 const std::vector<std::string>& operands) {
    std::vector<std::string> args{std::string(subcommand)};
    for (std::string& option : options) args.push_back(std::move(option));
    args.push_back("--");
    args.insert(args.end(), operands.begin(), operands.end());
    return args;
}

std::vector<std::string> svnAuthArgs(const Credentials& credentials) {
    std::string username(text::TrimSpace(credentials.Username));
    if (credentials.Password.empty()) return {"--username", std::move(username), "--non-interactive"};
    return {"--username", std::move(username), "--password-from-stdin", "--non-interactive"};
}

bool svnCanReceive(std::string_view text, uint32_t codePage) {
    return codePage == platform::codepage::kUTF8 || static_cast<bool>(platform::codepage::FromUTF8(text, codePage));
}

Result<std::string> svnFolderOperand(std::string_view dataFolder, std::string_view name, uint32_t codePage,
                                     const shortPathLookup& shortPath) {
    if (svnCanReceive(name, codePage)) return std::string(name);
    // A folder not pulled in yet has no short name either.
    if (shortPath) {
        Result<std::string> shortened = shortPath(winpath::Join({dataFolder, name}));
        if (shortened && svnCanReceive(*shortened, codePage)) return *shortened;
    }
    return Fail(errors::Errorf("SVN folder {} cannot be handed to svn: its name has characters that this "
                               "computer's code page ({}) cannot hold",
                               text::Quote(name), codePage));
}

std::string_view svnPasswordInput(const Credentials& credentials) { return credentials.Password; }

}  // namespace kelvo::tortoisesvn
