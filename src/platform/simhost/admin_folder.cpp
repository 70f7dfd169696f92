// Administrators-only folders on the simulated host. The host's folders all belong to one Linux account,
// so the protection a DACL gives on Windows, and the owner, BUILTIN\Administrators, are kept as a record
// in admin-folders.json (paths relative to the host folder) that every changing file operation consults
// through CheckChange. Anything else in the Windows temporary folder may be a member's: it has no owner
// the clean-up trusts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/admin_folder.h"
#include "core/windows_path.h"
#include "platform/admin_folder_internal.h"
#include "platform/machine_programs.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/simhost/admin_folders.h"
#include "platform/simhost/host.h"
#include "platform/simhost/unique_fd.h"
#include "platform/winerror.h"

namespace kelvo::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kRecordFile = "admin-folders.json";
constexpr int kNameAttempts = 100;

// True when path is folder or lies below it (both lexically normal, absolute).
bool IsWithin(const stdfs::path& path, const stdfs::path& folder) {
    const std::string p = path.generic_string();
    const std::string f = folder.generic_string();
    return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

stdfs::path Normal(const stdfs::path& path) {
    stdfs::path normal = path.lexically_normal();
    if (normal.has_filename()) return normal;
    return normal.parent_path();  // "a/b/" -> "a/b"
}

// The recorded folders as absolute host paths; none when nothing was ever recorded.
Result<std::vector<stdfs::path>> RecordedFolders() {
    stdfs::path root = TRY(simhost::Root());
    std::vector<stdfs::path> folders;
    std::error_code ec;
    if (!stdfs::exists(root / std::string(kRecordFile), ec)) return folders;
    nlohmann::json doc = TRY(simhost::ReadHostFile(kRecordFile));
    if (auto list = doc.find("folders"); list != doc.end() && list->is_array())
        for (const auto& entry : *list)
            if (entry.is_string()) folders.push_back(Normal(root / entry.get<std::string>()));
    return folders;
}

Result<std::string> RandomDigits() {
    std::string bytes = TRY(RandomBytes(4));
    uint32_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return fmt::format("{}", value);
}

}  // namespace

namespace simhost {

Error CheckChange(const stdfs::path& hostPath, bool withContents) {
    if (ProcessIsElevated()) return {};
    const stdfs::path target = Normal(hostPath);
    std::vector<stdfs::path> folders = TRY(RecordedFolders());
    for (const stdfs::path& folder : folders)
        if (IsWithin(target, folder) || (withContents && IsWithin(folder, target))) return WinError(kErrorAccessDenied);
    return {};
}

bool InAdminFolder(const stdfs::path& hostPath) {
    const stdfs::path target = Normal(hostPath);
    Result<std::vector<stdfs::path>> folders = RecordedFolders();
    if (!folders) return false;
    for (const stdfs::path& folder : *folders)
        if (IsWithin(target, folder)) return true;
    return false;
}

void ForgetAdminFolders(const stdfs::path& hostPath) {
    Result<stdfs::path> root = Root();
    std::error_code ec;
    if (!root || !stdfs::exists(*root / std::string(kRecordFile), ec)) return;
    const stdfs::path target = Normal(hostPath);
    UpdateHostFile(kRecordFile, [&](nlohmann::json& doc) {
        nlohmann::json kept = nlohmann::json::array();
        if (auto list = doc.find("folders"); list != doc.end() && list->is_array())
            for (const auto& entry : *list)
                if (entry.is_string() && !IsWithin(Normal(*root / entry.get<std::string>()), target)) kept.push_back(entry);
        doc["folders"] = kept;
        return Error();
    }).Ignore();
}

}  // namespace simhost

namespace adminfolder {

Result<std::string> Create(std::string_view prefix) {
    if (!simhost::ProcessIsElevated())
        return Fail(errors::Wrap(WinError(kErrorAccessDenied), "create administrators-only folder: %w"));
    const std::string parent = TRY(detail::Parent());
    TRY(fs::MkdirAll(parent));
    stdfs::path root = TRY(simhost::Root());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string path = parent + "\\" + std::string(prefix) + TRY(RandomDigits());
        const stdfs::path host = TRY(simhost::MapPath(path));
        const std::string relative = Normal(host).lexically_relative(root).generic_string();
        // Recorded before it exists, so no ordinary process ever finds it unprotected.
        TRY(simhost::UpdateHostFile(kRecordFile, [&](nlohmann::json& doc) {
            if (!doc.contains("folders") || !doc["folders"].is_array()) doc["folders"] = nlohmann::json::array();
            doc["folders"].push_back(relative);
            return Error();
        }));
        if (::mkdir(host.c_str(), 0755) == 0) return path;
        const int saved = errno;
        simhost::ForgetAdminFolders(host);
        if (saved != EEXIST)
            return Fail(errors::Wrap(WinError(saved == ENOENT ? kErrorPathNotFound : kErrorAccessDenied),
                                     "create administrators-only folder {}: %w", path));
    }
    return Fail(errors::Wrap(WinError(kErrorFileExists), "create administrators-only folder in {}: %w", parent));
}

namespace detail {

Result<std::string> Parent() {
    // The machine's own Windows folder: this folder is where the elevated environment's TEMP is made.
    return winpath::Join({winpath::Dir(TRY(machine::SystemFolder())), "Temp"});
}

Result<Found> Inspect(const std::string& path) {
    const stdfs::path host = TRY(simhost::MapPath(path));
    simhost::UniqueFd opened(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.Get() < 0) {
        // A symbolic link (ELOOP), a file (ENOTDIR) or a folder closed to this process is none of ours.
        if (errno == ELOOP || errno == ENOTDIR || errno == EACCES) return Found{};
        return Fail(WinError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied));
    }
    struct stat st {};
    if (::fstat(opened.Get(), &st) != 0) return Fail(WinError(kErrorAccessDenied));
    // Where the kernel reached it, as the host's Windows path: a link above would show here.
    std::error_code ec;
    const stdfs::path reached = stdfs::read_symlink("/proc/self/fd/" + std::to_string(opened.Get()), ec);
    if (ec) return Fail(WinError(kErrorAccessDenied));
    const std::string reachedPath = TRY(simhost::UnmapPath(reached));
    if (!winpath::EqualFoldPath(reachedPath, path)) return Fail(WinError(kErrorStoppedOnSymlink));
    // The record of the folder the handle reached stands for its owner.
    std::vector<stdfs::path> folders = TRY(RecordedFolders());
    const bool administrators = std::find(folders.begin(), folders.end(), Normal(host)) != folders.end();
    return Found{
        .folder = true,
        .owner = administrators ? Owner::Administrators : Owner::Other,
        .lastChanged = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))),
    };
}

}  // namespace detail

}  // namespace adminfolder

}  // namespace kelvo::platform
