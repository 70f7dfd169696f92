// The administrator panel's operations as the page calls them: arguments arrive as a JSON array.
#include "app/app.h"

namespace kelvo::app {

namespace {

using Args = nlohmann::json;

// The argument at index, or null when the page sent fewer.
const Args& argumentAt(const Args& args, size_t index) {
    static const Args kNull;
    return args.is_array() && index < args.size() ? args[index] : kNull;
}

Result<std::string> textArgument(const Args& args, size_t index, std::string_view method) {
    const Args& value = argumentAt(args, index);
    if (value.is_null()) return std::string();
    if (!value.is_string()) return Fail(errors::Errorf("{} expects text as argument {}", method, index + 1));
    return value.get<std::string>();
}

}  // namespace

void App::addAdminBindings(std::map<std::string, shell::BoundMethod, std::less<>>& bindings) {
    bindings["AdminGetStatus"] = [this](const Args&) -> Result<shell::PageJson> {
        return shell::PageJson(AdminGetStatus());
    };
    bindings["AdminSetVerboseLogging"] = [this](const Args& args) -> Result<shell::PageJson> {
        const Args& enabled = argumentAt(args, 0);
        if (!enabled.is_boolean()) return Fail(errors::New("AdminSetVerboseLogging expects true or false"));
        return shell::PageJson(AdminSetVerboseLogging(enabled.get<bool>()));
    };
    bindings["AdminSetRuntimeSettings"] = [this](const Args& args) -> Result<shell::PageJson> {
        AdminSettingsInput input = TRY(DecodeAdminSettingsInput(argumentAt(args, 0)));
        return shell::PageJson(TRY(AdminSetRuntimeSettings(input)));
    };
    bindings["AdminSetManualProvisioning"] = [this](const Args& args) -> Result<shell::PageJson> {
        ManualProvisioningInput input = TRY(DecodeManualProvisioningInput(argumentAt(args, 0)));
        return shell::PageJson(TRY(AdminSetManualProvisioning(input)));
    };
    bindings["AdminRunAction"] = [this](const Args& args) -> Result<shell::PageJson> {
        std::string action = TRY(textArgument(args, 0, "AdminRunAction"));
        ConnectOptions options;
        if (const Args& given = argumentAt(args, 1); !given.is_null()) options = TRY(DecodeConnectOptions(given));
        return shell::PageJson(AdminRunAction(action, std::move(options)));
    };
    bindings["AdminSaveSupportBundle"] = [this](const Args& args) -> Result<shell::PageJson> {
        std::string folder = TRY(textArgument(args, 0, "AdminSaveSupportBundle"));
        return shell::PageJson(AdminSaveSupportBundle(folder));
    };
}

}  // namespace kelvo::app
