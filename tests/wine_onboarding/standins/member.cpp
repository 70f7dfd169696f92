// The member at the Wine test computer's screen, answering the message boxes the client shows: the
// offer to install the WebView2 runtime (a box titled with the product's name, "Yes"/"No") is answered
// "No" by clicking the button, as a member without a network connection to Microsoft would, after
// reading it for a moment (long enough for the test to photograph the screen). Each box is recorded in
// answered.txt beside this program when it is seen ("shown: TEXT") and when answered ("answered No").
// Runs until it is ended.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring folder() {
    wchar_t self[MAX_PATH];
    std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    path.resize(path.rfind(L'\\') + 1);
    return path;
}

std::string narrow(const std::wstring& text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

struct Box {
    std::wstring text;
    HWND no = nullptr;
};

BOOL CALLBACK inspect(HWND child, LPARAM out) {
    Box& box = *reinterpret_cast<Box*>(out);
    wchar_t buffer[2048];
    int length = ::GetWindowTextW(child, buffer, 2048);
    std::wstring text(buffer, static_cast<size_t>(length > 0 ? length : 0));
    for (size_t at; (at = text.find(L'\n')) != std::wstring::npos;) text[at] = L' ';
    wchar_t kind[64];
    ::GetClassNameW(child, kind, 64);
    if (std::wstring(kind) == L"Button" && (text == L"&No" || text == L"No")) box.no = child;
    else if (length > static_cast<int>(box.text.size())) box.text = text;
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring title = argc > 1 ? argv[1] : L"Orvale Kelvo Vedivov";
    for (;;) {
        HWND dialog = ::FindWindowW(L"#32770", title.c_str());
        if (dialog != nullptr && ::IsWindowVisible(dialog)) {
            Box box;
            ::EnumChildWindows(dialog, inspect, reinterpret_cast<LPARAM>(&box));
            if (box.no != nullptr) {
                std::ofstream(std::filesystem::path(folder() + L"answered.txt"), std::ios::app | std::ios::binary)
                    << "shown: " << narrow(box.text) << "\n";
                ::Sleep(1500);
                ::SendMessageW(box.no, BM_CLICK, 0, 0);
                std::ofstream(std::filesystem::path(folder() + L"answered.txt"), std::ios::app | std::ios::binary) << "answered No\n";
            }
        }
        ::Sleep(100);
    }
}
