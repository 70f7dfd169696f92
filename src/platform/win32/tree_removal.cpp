// Removing a tree on Windows without following links: every file and folder is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, judged on that handle (its attributes, and the path the system reached
// compared with the path the walk expects, so a junction swapped in for a folder above is seen too),
// listed through the handle and deleted through the handle.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/windows_path.h"
#include "platform/tree_removal.h"
#include "platform/win32/links_internal.h"
#include "platform/win32/final_path.h"
#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::fs {

namespace {

std::mutex observerMu;
TreeWalkObserver observer;

void Observe(const std::string& folder) {
    TreeWalkObserver current;
    {
        std::lock_guard lock(observerMu);
        current = observer;
    }
    if (current) current(folder);
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

Error Stopped(std::string_view path) { return errors::Wrap(WinError(kErrorStoppedOnSymlink), "remove {}: %w", path); }

bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

Handle Open(const std::string& path) {
    return Handle(::CreateFileW(win32::Widen(path).c_str(),
                                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Result<std::vector<std::string>> List(HANDLE folder) {
    std::vector<std::string> names;
    alignas(8) unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) return names;
            return Fail(win32::LastError());
        }
        kind = FileIdBothDirectoryInfo;
        auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);
        for (;;) {
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
            if (entry->NextEntryOffset == 0) break;
            entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<unsigned char*>(entry) + entry->NextEntryOffset);
        }
    }
}

Error DeleteOpened(HANDLE handle, DWORD attributes, std::string_view path) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return errors::Wrap(win32::LastError(), "remove {}: %w", path);
    return {};
}

// Removes what path names, which the walk expects the system to reach at exactly that path; root: path
// is the tree itself (not observed).
Error RemoveAt(const std::string& path, bool root) {
    if (!root) Observe(path);
    Handle opened = Open(path);
    if (!opened.Valid()) {
        DWORD code = ::GetLastError();
        if (IsNotFound(code)) return {};
        return errors::Wrap(win32::SystemError(code), "remove {}: %w", path);
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(opened.Get(), FileAttributeTagInfo, &info, sizeof info))
        return errors::Wrap(win32::LastError(), "remove {}: %w", path);
    Result<std::string> reached = win32::FinalPath(opened.Get());
    if (!reached) return errors::Wrap(reached.error(), "remove {}: %w", path);
    if (!winpath::EqualFoldPath(*reached, path)) return Stopped(path);
    const bool link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
    if (link) return DeleteOpened(opened.Get(), info.FileAttributes, path);  // the link itself
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::vector<std::string> names = TRY_WRAP(List(opened.Get()), "remove {}: %w", path);
        for (const std::string& name : names) TRY(RemoveAt(path + "\\" + name, false));
    }
    return DeleteOpened(opened.Get(), info.FileAttributes, path);
}

}  // namespace

void SetTreeWalkObserver(TreeWalkObserver chosen) {
    std::lock_guard lock(observerMu);
    observer = std::move(chosen);
}

Error RemoveTreeWithoutLinks(std::string_view path) {
    if (!winpath::IsAbs(path)) return errors::Wrap(WinError(kErrorInvalidParameter), "remove {}: %w", path);
    // A link at a folder above shows as a path the system reached elsewhere; check the way there first
    // so that a missing tree behind a link is not taken as removed.
    TRY(win32_links::CheckPath(winpath::Dir(path)));
    // Short (8.3) names, as %APPDATA% sometimes has them, are written out first: the system reports
    // the long ones.
    std::string start = winpath::Clean(path);
    std::wstring wide = win32::Widen(start);
    std::wstring longName(32768, L'\0');
    DWORD length = ::GetLongPathNameW(wide.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
    if (length > 0 && length < longName.size()) start = win32::Narrow(longName.substr(0, length));
    return RemoveAt(start, true);
}

}  // namespace kelvo::platform::fs
