// Links on Windows: reparse points with a name-surrogate tag (junctions, symbolic links, mount points).
// Files are opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link at the file itself is opened as the link;
// the path the system reached (GetFinalPathNameByHandleW) is then compared with the path asked for, so
// a link at any folder above is seen as well.
#include "platform/links.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/links_internal.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::fs {

namespace win32_links {

namespace {

std::wstring WithoutVerbatimPrefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

Result<std::wstring> FullPath(std::string_view path) {
    std::wstring wide = win32::Widen(path);
    DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return Fail(win32::LastError());
    std::wstring full(size, L'\0');
    size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(size);
    return WithoutVerbatimPrefix(std::move(full));
}

bool IsLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

}  // namespace

Error Refused(std::string_view path) { return errors::Wrap(WinError(kErrorStoppedOnSymlink), "open {}: %w", path); }

Error CheckPath(std::string_view path) {
    if (path.find_first_of("*?") != std::string_view::npos)
        return errors::Wrap(WinError(kErrorInvalidParameter), "open {}: %w", path);
    std::wstring full = TRY_WRAP(FullPath(path), "open {}: %w", path);
    // The drive root ("C:\") or share ("\\server\share\") is where the walk starts.
    size_t start = 3;
    if (full.starts_with(L"\\\\")) {
        size_t server = full.find(L'\\', 2);
        size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
        if (share == std::wstring::npos) return {};
        start = share + 1;
    }
    while (start <= full.size()) {
        size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos) end = full.size();
        if (end > start) {
            std::wstring prefix = full.substr(0, end);
            WIN32_FIND_DATAW data;
            HANDLE find = ::FindFirstFileExW(prefix.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
            if (find == INVALID_HANDLE_VALUE) {
                DWORD code = ::GetLastError();
                if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
                return errors::Wrap(win32::SystemError(code), "open {}: %w", path);
            }
            ::FindClose(find);
            if (IsLink(data.dwFileAttributes, data.dwReserved0)) return Refused(path);
        }
        start = end + 1;
    }
    return {};
}

Error CheckOpened(HANDLE file, std::string_view path) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
        return errors::Wrap(win32::LastError(), "open {}: %w", path);
    if (IsLink(info.FileAttributes, info.ReparseTag)) return Refused(path);
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return errors::Wrap(WinError(kErrorAccessDenied), "open {}: %w", path);
    if (::GetFileType(file) != FILE_TYPE_DISK) return errors::Wrap(WinError(kErrorAccessDenied), "open {}: %w", path);

    std::wstring reached(32768, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, reached.data(), static_cast<DWORD>(reached.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= reached.size()) return errors::Wrap(win32::LastError(), "open {}: %w", path);
    reached = WithoutVerbatimPrefix(reached.substr(0, length));
    std::wstring asked = TRY_WRAP(FullPath(path), "open {}: %w", path);
    // Short (8.3) names in the path asked for, as %TEMP% sometimes has them, are written out first.
    std::wstring longAsked(32768, L'\0');
    DWORD longLength = ::GetLongPathNameW(asked.c_str(), longAsked.data(), static_cast<DWORD>(longAsked.size()));
    if (longLength > 0 && longLength < longAsked.size()) asked = WithoutVerbatimPrefix(longAsked.substr(0, longLength));
    if (::CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), asked.c_str(),
                               static_cast<int>(asked.size()), TRUE) != CSTR_EQUAL)
        return Refused(path);
    return {};
}

}  // namespace win32_links

Error CheckNoLinks(std::string_view path) { return win32_links::CheckPath(path); }

Result<std::string> ReadOrdinaryFile(std::string_view path, size_t maxBytes) {
    TRY(win32_links::CheckPath(path));
    HANDLE file = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(errors::Wrap(win32::LastError(), "open {}: %w", path));
    if (Error err = win32_links::CheckOpened(file, path)) {
        ::CloseHandle(file);
        return Fail(err);
    }
    std::string out;
    char buffer[64 * 1024];
    while (out.size() < maxBytes) {
        DWORD want = static_cast<DWORD>(std::min(sizeof buffer, maxBytes - out.size()));
        DWORD got = 0;
        if (!::ReadFile(file, buffer, want, &got, nullptr)) {
            Error err = errors::Wrap(win32::LastError(), "read {}: %w", path);
            ::CloseHandle(file);
            return Fail(err);
        }
        if (got == 0) break;
        out.append(buffer, got);
    }
    ::CloseHandle(file);
    return out;
}

}  // namespace kelvo::platform::fs
