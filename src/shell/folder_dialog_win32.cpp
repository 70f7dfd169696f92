// The system's folder dialog (IFileOpenDialog with FOS_PICKFOLDERS), shown on the calling worker
// thread in an apartment of its own.
#include "shell/folder_dialog.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include "platform/win32/wide.h"

namespace kelvo::shell {

namespace {

template <class T>
struct ComRelease {
    T* object = nullptr;
    ~ComRelease() {
        if (object) object->Release();
    }
};

Error ComError(const char* what, HRESULT hr) {
    return errors::Errorf("{}: HRESULT {:#x}", what, static_cast<unsigned long>(hr));
}

}  // namespace

Result<std::string> ShowFolderDialog(std::string_view title, std::string_view startFolder) {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr)) return Fail(ComError("initialise COM for the folder dialog", hr));
    struct Uninitialise {
        ~Uninitialise() { ::CoUninitialize(); }
    } uninitialise;

    ComRelease<IFileOpenDialog> dialog;
    hr = ::CoCreateInstance(__uuidof(FileOpenDialog), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IFileOpenDialog),
                            reinterpret_cast<void**>(&dialog.object));
    if (FAILED(hr)) return Fail(ComError("create the folder dialog", hr));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.object->GetOptions(&options);
    dialog.object->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    std::wstring wideTitle = platform::win32::Widen(title);
    if (!wideTitle.empty()) dialog.object->SetTitle(wideTitle.c_str());
    if (!startFolder.empty()) {
        ComRelease<IShellItem> start;
        std::wstring wideStart = platform::win32::Widen(startFolder);
        if (SUCCEEDED(::SHCreateItemFromParsingName(wideStart.c_str(), nullptr, __uuidof(IShellItem),
                                                    reinterpret_cast<void**>(&start.object))))
            dialog.object->SetFolder(start.object);
    }
    hr = dialog.object->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
    if (FAILED(hr)) return Fail(ComError("show the folder dialog", hr));
    ComRelease<IShellItem> chosen;
    hr = dialog.object->GetResult(&chosen.object);
    if (FAILED(hr)) return Fail(ComError("read the chosen folder", hr));
    PWSTR path = nullptr;
    hr = chosen.object->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr)) return Fail(ComError("read the chosen folder", hr));
    std::string result = platform::win32::Narrow(path);
    ::CoTaskMemFree(path);
    return result;
}

}  // namespace kelvo::shell
