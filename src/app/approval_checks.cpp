#include "app/approval_checks.h"

#include <fmt/format.h>

#include "core/text.h"
#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/volume.h"
#include "tortoisesvn/folder_selection.h"

namespace kelvo::app {

namespace {

namespace volume = platform::volume;

// The drive words of the refusal: "is on a removable drive".
constexpr std::pair<volume::DriveType, std::string_view> kRefusedDriveWords[] = {
    {volume::DriveType::Removable, "a removable drive"},
    {volume::DriveType::Remote, "a network drive"},
    {volume::DriveType::CDROM, "a CD or DVD drive"},
    {volume::DriveType::RAMDisk, "a RAM disk"},
    {volume::DriveType::Unknown, "a drive of unknown type"},
};

std::string_view refusedDriveWords(volume::DriveType type) {
    for (const auto& [known, words] : kRefusedDriveWords)
        if (known == type) return words;
    return "a drive of unknown type";
}

std::string quotedPath(std::string_view path) { return fmt::format("\"{}\"", path); }

// The folder itself or the deepest ancestor that exists; "" when nothing does (a missing drive).
std::string deepestExistingFolder(std::string path) {
    for (;;) {
        if (platform::fs::Exists(path)) return path;
        std::string parent = winpath::Dir(path);
        if (parent == path) return {};
        path = std::move(parent);
    }
}

// The SVN stage's own two judgements of the choice, in its order: the listed folders and the
// required ones, then the names the checkout will be asked for.
Error judgedFolderSelection(const ConnectOptions& options, const std::vector<SVNFolderOption>& folders,
                      std::vector<std::string>& selected) {
    FolderChoice choice = TRY(selectSVNFolders(folders, options.SelectedSVNFolders));
    TRY(tortoisesvn::normalizeFolderSelection({.Available = choice.available, .Selected = choice.selected}));
    selected = std::move(choice.selected);
    return {};
}

}  // namespace

std::string formatSize(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    return fmt::format("{:.{}f} {}", value, decimals, kUnits[unit]);
}

Error usableDataFolder(std::string_view folder) {
    // Paths in plain quotes: %q would double every backslash of a Windows path in front of the member.
    const std::string quoted = quotedPath(folder);
    std::string volumeName = winpath::VolumeName(folder);
    if (!winpath::IsAbs(folder) || volumeName.size() != 2 || volumeName[1] != ':')
        return errors::Errorf("Kelvo data folder {} must be a full path on a local drive, such as C:\\Kelvorn", quoted);
    volume::DriveType type = volume::TypeOfDrive(folder);
    if (type == volume::DriveType::NoRootDir)
        return errors::Errorf("Kelvo data folder {} is on drive {}, which this computer does not have", quoted,
                              text::ToUpper(volumeName));
    if (type != volume::DriveType::Fixed)
        return errors::Errorf("Kelvo data folder {} is on {}; choose a folder on a fixed local drive", quoted,
                              refusedDriveWords(type));
    for (const std::string& system : volume::SystemFolders())
        if (winpath::HasPrefixFold(folder, system))
            return errors::Errorf("Kelvo data folder {} is inside the system folder {}; choose another folder", quoted,
                                  quotedPath(system));
    std::string existing = deepestExistingFolder(std::string(folder));
    auto info = platform::fs::Stat(existing);
    if (!existing.empty() && info && !info->isDir) {
        if (winpath::EqualFoldPath(existing, folder))
            return errors::Errorf("Kelvo data folder {} is a file, not a folder", quoted);
        return errors::Errorf("Kelvo data folder {} lies under {}, which is a file", quoted, quotedPath(existing));
    }
    return {};
}

Error roomForFolders(std::string_view folder, const std::vector<SVNFolderOption>& folders,
                     const std::vector<std::string>& selected) {
    uint64_t needed = 0;
    for (const SVNFolderOption& option : folders) {
        bool chosen = false;
        for (const std::string& name : selected) chosen = chosen || text::EqualFold(name, option.Name);
        if (!chosen || option.EstimatedSizeBytes <= 0) continue;
        if (auto present = platform::fs::Stat(winpath::Join({folder, option.Name})); present && present->isDir) continue;
        needed += static_cast<uint64_t>(option.EstimatedSizeBytes);
    }
    if (needed == 0) return {};
    std::string existing = deepestExistingFolder(std::string(folder));
    if (existing.empty()) return {};  // the drive check has already refused a missing drive
    uint64_t free = TRY_WRAP(volume::FreeBytes(existing), "free space of the Kelvo data folder's drive could not be read: %w");
    if (free >= needed) return {};
    return errors::Errorf("drive {} has not enough free space for the selected SVN folders: {} needed, {} free",
                          text::ToUpper(winpath::VolumeName(folder)), formatSize(needed), formatSize(free));
}

Error approvalChecks(const ApprovalFacts& facts) {
    const ConnectOptions& options = facts.options;
    TRY(missingTailscaleCredentials(options, facts.credentials));
    if (options.SkipSVN) return {};
    TRY(missingSVNCredentials(options, facts.credentials));
    if (text::TrimSpace(facts.repositoryURL).empty() && text::TrimSpace(facts.credentials.SVNRepositoryURL).empty())
        return errors::New("SVN repository URL is not configured.");
    std::vector<std::string> selected;
    TRY(judgedFolderSelection(options, facts.folders, selected));
    TRY(usableDataFolder(options.DataFolder));
    TRY(roomForFolders(options.DataFolder, facts.folders, selected));
    return {};
}

}  // namespace kelvo::app
