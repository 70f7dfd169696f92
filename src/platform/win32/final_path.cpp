#include "platform/win32/final_path.h"

#include "platform/win32/wide.h"

namespace kelvo::platform::win32 {

Result<std::string> FinalPath(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return Fail(LastError());
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    std::string path = Narrow(buffer);
    if (path.starts_with("\\\\?\\UNC\\")) return "\\" + path.substr(7);
    if (path.starts_with("\\\\?\\")) return path.substr(4);
    return path;
}

}  // namespace kelvo::platform::win32
