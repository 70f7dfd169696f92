// The settings file: any content gives settings (the build's defaults for what is unreadable), and the
// settings written back read back the same, so a save never changes what the client uses.
#include "app/settings_file.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const app::PersistedSettings loaded = app::decodeSettingsFile(fuzz::AsText(data, size));
    const std::string written = app::encodeSettingsFile(loaded.settings.MembersBaseURL, loaded.settings.ProvisioningURL,
                                                        loaded.settings.SVNRepositoryURL, loaded.dataFolder);
    const app::PersistedSettings reread = app::decodeSettingsFile(written);
    fuzz::Require(reread.settings.MembersBaseURL == loaded.settings.MembersBaseURL, "the members site reads back",
                  reread.settings.MembersBaseURL, loaded.settings.MembersBaseURL);
    fuzz::Require(reread.settings.ProvisioningURL == loaded.settings.ProvisioningURL, "the exchange address reads back",
                  reread.settings.ProvisioningURL, loaded.settings.ProvisioningURL);
    // A blank repository address is written as blank and read as "the build's": only a set one must survive.
    if (!loaded.settings.SVNRepositoryURL.empty())
        fuzz::Require(reread.settings.SVNRepositoryURL == loaded.settings.SVNRepositoryURL, "the repository reads back",
                      reread.settings.SVNRepositoryURL, loaded.settings.SVNRepositoryURL);
    fuzz::Require(reread.dataFolder == loaded.dataFolder, "the data folder reads back", reread.dataFolder, loaded.dataFolder);
    return 0;
}
