#include "tortoisesvn/folder_selection.h"

#include <map>
#include <set>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/windows_path.h"

namespace kelvo::tortoisesvn {

bool validateTopLevelFolderName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    return !winpath::IsAbs(name);
}

Result<normalizedSelection> normalizeFolderSelection(const FolderSelection& selection) {
    std::map<std::string, std::string> published;  // lower-case form -> name as published
    for (const std::string& raw : selection.Available) {
        std::string name(text::TrimSpace(raw));
        if (!validateTopLevelFolderName(name))
            return Fail(errors::Errorf("invalid SVN top-level folder name {}", text::Quote(name)));
        published[text::ToLower(name)] = name;
    }
    if (published.empty()) return normalizedSelection{.wholeRepository = true};

    normalizedSelection result;
    std::set<std::string> taken;
    for (const std::string& raw : selection.Selected) {
        const std::string key = text::ToLower(text::TrimSpace(raw));
        auto found = published.find(key);
        if (found == published.end())
            return Fail(errors::Errorf("SVN folder {} is not in the published folder list", text::Quote(raw)));
        if (!taken.insert(key).second) continue;
        result.folders.push_back(found->second);
    }
    if (result.folders.empty()) return Fail(errors::New("at least one SVN folder must be selected"));
    result.wholeRepository = taken.size() == published.size();
    return result;
}

}  // namespace kelvo::tortoisesvn
