// Private folders on the simulated host: its files all belong to one Linux account, so the owner and
// the protection a DACL gives on Windows are kept as a record, folder-owners.json, next to the drives.
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/fs.h"
#include "platform/links.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::privatefolder {

namespace {

constexpr std::string_view kRecordFile = "folder-owners.json";

}  // namespace

Error Ensure(std::string_view path) {
    std::filesystem::path host = TRY_WRAP(simhost::MapPath(path), "data folder {}: %w", path);
    std::filesystem::path root = TRY(simhost::Root());
    const std::string key = host.lexically_normal().lexically_relative(root).generic_string();
    const std::string user = TRY(simhost::CurrentUser());
    TRY_WRAP(fs::CheckNoLinks(path), "data folder {}: %w", path);
    struct stat st {};
    if (::lstat(host.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return errors::Wrap(WinError(kErrorDirectory), "data folder {}: %w", path);
        Result<nlohmann::json> record = simhost::ReadHostFile(kRecordFile);
        if (record && record->is_object() && record->contains("folders") && (*record)["folders"].contains(key)) {
            const std::string owner = (*record)["folders"][key].value("owner", "");
            if (owner != user && owner != "Administrators")
                return errors::Wrap(WinError(kErrorAccessDenied), "data folder {} was created by another account ({}): %w",
                                    path, owner);
        }
    } else {
        TRY(fs::MkdirAll(path));
    }
    return simhost::UpdateHostFile(kRecordFile, [&](nlohmann::json& doc) {
        if (!doc.is_object()) doc = nlohmann::json::object();
        if (!doc["folders"].is_object()) doc["folders"] = nlohmann::json::object();
        doc["folders"][key] = {{"owner", user}, {"private", true}};
        return Error();
    });
}

}  // namespace kelvo::platform::privatefolder
