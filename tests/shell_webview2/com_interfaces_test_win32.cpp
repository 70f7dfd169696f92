// The shell's own declarations of the WebView2 interfaces against the published definitions: each
// interface identifier, each vtable's length (IUnknown's three methods included), and the slot of every
// method the shell calls. A slot read from the compiled declaration is the runtime's contract: one
// method missing or out of order moves every call after it.
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/webview2/com_interfaces.h"

namespace kelvo::shell::webview2 {
namespace {

using namespace abi;

std::string GuidText(const GUID& guid) {
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", guid.Data1,
                       guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                       guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

// The vtable slot of a virtual member function. GCC's x86-64 ABI (MinGW included) stores a pointer to a
// virtual member as one plus the slot's byte offset in the vtable.
template <class Method>
size_t Slot(Method method) {
    struct Raw {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof(Method) == sizeof(Raw));
    std::memcpy(&raw, &method, sizeof raw);
    EXPECT_EQ(raw.pointer % sizeof(void*), 1u) << "not a virtual member";
    return (raw.pointer - 1) / sizeof(void*);
}

TEST(WebView2Interfaces, MatchThePublishedIdentifiersAndVtableLengths) {
    struct Case {
        const char* name;
        const char* publishedIid;
        size_t publishedMethods;  // including QueryInterface, AddRef and Release
        GUID declaredIid;
        size_t declaredMethods;  // slot of the declaration's last method + 1
    } cases[] = {
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d", 4,
         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid,
         Slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke) + 1},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "6c4819f3-c9b7-4260-8127-c9f5bde7f68c", 4,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid,
         Slot(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke) + 1},
        {"ICoreWebView2WebResourceRequestedEventHandler", "ab00b74c-15f1-4646-80e8-e76341d25d71", 4,
         ICoreWebView2WebResourceRequestedEventHandler::kIid, Slot(&ICoreWebView2WebResourceRequestedEventHandler::Invoke) + 1},
        {"ICoreWebView2WebMessageReceivedEventHandler", "57213f19-00e6-49fa-8e07-898ea01ecbd2", 4,
         ICoreWebView2WebMessageReceivedEventHandler::kIid, Slot(&ICoreWebView2WebMessageReceivedEventHandler::Invoke) + 1},
        {"ICoreWebView2NavigationStartingEventHandler", "9adbe429-f36d-432b-9ddc-f8881fbd76e3", 4,
         ICoreWebView2NavigationStartingEventHandler::kIid, Slot(&ICoreWebView2NavigationStartingEventHandler::Invoke) + 1},
        {"ICoreWebView2NewWindowRequestedEventHandler", "d4c185fe-c81c-4989-97af-2d3fa7ab5651", 4,
         ICoreWebView2NewWindowRequestedEventHandler::kIid, Slot(&ICoreWebView2NewWindowRequestedEventHandler::Invoke) + 1},
        {"ICoreWebView2NewWindowRequestedEventArgs", "34acb11c-fc37-4418-9132-f9c21d1eafb9", 11,
         ICoreWebView2NewWindowRequestedEventArgs::kIid, Slot(&ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures) + 1},
        {"ICoreWebView2ProcessFailedEventHandler", "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1", 4,
         ICoreWebView2ProcessFailedEventHandler::kIid, Slot(&ICoreWebView2ProcessFailedEventHandler::Invoke) + 1},
        {"ICoreWebView2ProcessFailedEventArgs", "8155a9a4-1474-4a86-8cae-151b0fa6b8ca", 4,
         ICoreWebView2ProcessFailedEventArgs::kIid, Slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind) + 1},
        {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", "b99369f3-9b11-47b5-bc6f-8e7895fcea17", 4,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::kIid,
         Slot(&ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Invoke) + 1},
        {"ICoreWebView2EnvironmentOptions", "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5", 11, ICoreWebView2EnvironmentOptions::kIid,
         Slot(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount) + 1},
        {"ICoreWebView2Environment", "b96d755e-0319-4e92-a296-23436f46a1fc", 8, ICoreWebView2Environment::kIid,
         Slot(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable) + 1},
        {"ICoreWebView2Controller", "4d00c0d1-9434-4eb6-8078-8697a560334f", 26, ICoreWebView2Controller::kIid,
         Slot(&ICoreWebView2Controller::get_CoreWebView2) + 1},
        {"ICoreWebView2Controller2", "c979903e-d4ca-4228-92eb-47ee3fa96eab", 28, ICoreWebView2Controller2::kIid,
         Slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor) + 1},
        {"ICoreWebView2Settings", "e562e4f0-d7fa-43ac-8d71-c05150499f00", 21, ICoreWebView2Settings::kIid,
         Slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled) + 1},
        {"ICoreWebView2", "76eceacb-0462-4d94-ac83-423a6793775e", 61, ICoreWebView2::kIid,
         Slot(&ICoreWebView2::remove_WindowCloseRequested) + 1},
        {"ICoreWebView2WebResourceRequest", "97055cd4-512c-4264-8b5f-e3f446cea6a5", 10, ICoreWebView2WebResourceRequest::kIid,
         Slot(&ICoreWebView2WebResourceRequest::get_Headers) + 1},
        {"ICoreWebView2WebResourceResponse", "aafcc94f-fa27-48fd-97df-830ef75aaec9", 10,
         ICoreWebView2WebResourceResponse::kIid, Slot(&ICoreWebView2WebResourceResponse::put_ReasonPhrase) + 1},
        {"ICoreWebView2WebResourceRequestedEventArgs", "453e667f-12c7-49d4-be6d-ddbe7956f57a", 8,
         ICoreWebView2WebResourceRequestedEventArgs::kIid, Slot(&ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext) + 1},
        {"ICoreWebView2WebMessageReceivedEventArgs", "0f99a40c-e962-4207-9e92-e3d542eff849", 6,
         ICoreWebView2WebMessageReceivedEventArgs::kIid,
         Slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString) + 1},
        {"ICoreWebView2NavigationStartingEventArgs", "5b495469-e119-438a-9b18-7604f25f2e49", 10,
         ICoreWebView2NavigationStartingEventArgs::kIid, Slot(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId) + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuidText(c.declaredIid), c.publishedIid) << c.name;
        EXPECT_EQ(c.declaredMethods, c.publishedMethods) << c.name;
    }
}

TEST(WebView2Interfaces, PutEveryCalledMethodInItsPublishedSlot) {
    struct Case {
        const char* method;
        size_t publishedSlot;
        size_t declaredSlot;
    } cases[] = {
        {"ICoreWebView2Environment::CreateCoreWebView2Controller", 3, Slot(&ICoreWebView2Environment::CreateCoreWebView2Controller)},
        {"ICoreWebView2Environment::CreateWebResourceResponse", 4, Slot(&ICoreWebView2Environment::CreateWebResourceResponse)},
        {"ICoreWebView2Controller::put_IsVisible", 4, Slot(&ICoreWebView2Controller::put_IsVisible)},
        {"ICoreWebView2Controller::put_Bounds", 6, Slot(&ICoreWebView2Controller::put_Bounds)},
        {"ICoreWebView2Controller::NotifyParentWindowPositionChanged", 23,
         Slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged)},
        {"ICoreWebView2Controller::Close", 24, Slot(&ICoreWebView2Controller::Close)},
        {"ICoreWebView2Controller::get_CoreWebView2", 25, Slot(&ICoreWebView2Controller::get_CoreWebView2)},
        {"ICoreWebView2Controller2::put_DefaultBackgroundColor", 27, Slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor)},
        {"ICoreWebView2::get_Settings", 3, Slot(&ICoreWebView2::get_Settings)},
        {"ICoreWebView2::Navigate", 5, Slot(&ICoreWebView2::Navigate)},
        {"ICoreWebView2::add_NavigationStarting", 7, Slot(&ICoreWebView2::add_NavigationStarting)},
        {"ICoreWebView2::add_ProcessFailed", 25, Slot(&ICoreWebView2::add_ProcessFailed)},
        {"ICoreWebView2::Reload", 31, Slot(&ICoreWebView2::Reload)},
        {"ICoreWebView2::PostWebMessageAsJson", 32, Slot(&ICoreWebView2::PostWebMessageAsJson)},
        {"ICoreWebView2::add_WebMessageReceived", 34, Slot(&ICoreWebView2::add_WebMessageReceived)},
        {"ICoreWebView2::GoForward", 41, Slot(&ICoreWebView2::GoForward)},
        {"ICoreWebView2::add_NewWindowRequested", 44, Slot(&ICoreWebView2::add_NewWindowRequested)},
        {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled", 6,
         Slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled)},
        {"ICoreWebView2::add_WebResourceRequested", 55, Slot(&ICoreWebView2::add_WebResourceRequested)},
        {"ICoreWebView2::AddWebResourceRequestedFilter", 57, Slot(&ICoreWebView2::AddWebResourceRequestedFilter)},
        {"ICoreWebView2Settings::put_IsWebMessageEnabled", 6, Slot(&ICoreWebView2Settings::put_IsWebMessageEnabled)},
        {"ICoreWebView2Settings::put_AreDevToolsEnabled", 12, Slot(&ICoreWebView2Settings::put_AreDevToolsEnabled)},
        {"ICoreWebView2Settings::put_AreDefaultContextMenusEnabled", 14,
         Slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled)},
        {"ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString", 5,
         Slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString)},
        {"ICoreWebView2NavigationStartingEventArgs::put_Cancel", 8, Slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel)},
        {"ICoreWebView2WebResourceRequestedEventArgs::put_Response", 5,
         Slot(&ICoreWebView2WebResourceRequestedEventArgs::put_Response)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.declaredSlot, c.publishedSlot) << c.method;
}

}  // namespace
}  // namespace kelvo::shell::webview2
