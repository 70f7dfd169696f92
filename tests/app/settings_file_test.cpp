#include <gtest/gtest.h>

#include "app/settings_file.h"
#include "app/settings_rules.h"
#include "config/config.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

namespace fs = platform::fs;

class SettingsFileTest : public test::HostTest {
protected:
    std::string path() const { return host.ScratchDir() + "\\OrvaleKelvoConnect\\settings.json"; }
    PersistedSettings loadWith(std::string_view content) {
        EXPECT_FALSE(fs::MkdirAll(host.ScratchDir() + "\\OrvaleKelvoConnect"));
        EXPECT_FALSE(fs::WriteFile(path(), content));
        return loadSettingsFile(path());
    }
    const RuntimeSettings defaults = defaultRuntimeSettings();
};

TEST_F(SettingsFileTest, DefaultsComeFromTheBuild) {
    std::string base(config::MembersBaseURL);
    EXPECT_EQ(defaults.MembersBaseURL, base);
    EXPECT_EQ(defaults.ProvisioningURL, base + "/connect_app/");
    EXPECT_EQ(defaults.SVNRepositoryURL, config::DefaultSVNRepositoryURL);
    EXPECT_EQ(defaultDataFolder(), "C:\\Kelvorn");
}

TEST_F(SettingsFileTest, LoadsSavedValuesAndFillsTheRestFromDefaults) {
    struct Case {
        std::string name, content;
        RuntimeSettings want;
        std::string wantFolder;
    } cases[] = {
        {"missing file", "", defaults, "C:\\Kelvorn"},
        {"only the data folder", R"({"data_folder": "D:/Team//Kelvo/"})", defaults, "D:\\Team\\Kelvo"},
        {"legacy folder", R"({"data_folder": "c:/kelvorn/current/"})", defaults, "C:\\Kelvorn"},
        {"legacy members site", R"({"members_base_url": "https://MEMBERS-TEST.orvale-kelvo.org/"})", defaults,
         "C:\\Kelvorn"},
        {"saved base without provisioning URL", R"({"members_base_url": "members.team.test/"})",
         {"https://members.team.test", "https://members.team.test/connect_app/", defaults.SVNRepositoryURL},
         "C:\\Kelvorn"},
        {"saved base with empty provisioning URL", R"({"members_base_url": "localhost:9", "provisioning_url": ""})",
         {"http://localhost:9", "http://localhost:9/connect_app/", defaults.SVNRepositoryURL}, "C:\\Kelvorn"},
        {"all four, keys in any letter case, unknown keys ignored",
         R"({"Members_Base_URL": "https://m.test", "PROVISIONING_URL": " https://p.test/x/ ",
             "svn_repository_url": " http://svn.test/r ", "Data_Folder": "E:\\Kelvo", "colour": 3})",
         {"https://m.test", "https://p.test/x/", "http://svn.test/r"}, "E:\\Kelvo"},
        {"white-space repository URL becomes empty", R"({"svn_repository_url": "   "})",
         {defaults.MembersBaseURL, defaults.ProvisioningURL, ""}, "C:\\Kelvorn"},
        {"a repository URL svn would reach through a tunnel program", R"({"svn_repository_url": "svn+x://host:135/r"})",
         defaults, "C:\\Kelvorn"},
        {"a file repository URL", R"({"svn_repository_url": "file://server:1/share/repo"})", defaults, "C:\\Kelvorn"},
        {"null values mean the default", R"({"members_base_url": null, "data_folder": null})", defaults, "C:\\Kelvorn"},
        {"a number where a text is expected", R"({"data_folder": "E:\\Kelvo", "members_base_url": 42})", defaults,
         "C:\\Kelvorn"},
        {"members site with a space in its host", R"({"members_base_url": "members.test /"})", defaults,
         "C:\\Kelvorn"},
        {"members site with an invalid host character", R"({"members_base_url": "https://mem|bers.test"})",
         defaults, "C:\\Kelvorn"},
        {"members site whose path ends in a space", R"({"members_base_url": "members.test/ /"})", defaults,
         "C:\\Kelvorn"},
        {"provisioning URL with a space in its host", R"({"provisioning_url": "https://p.test /x/"})", defaults,
         "C:\\Kelvorn"},
        {"provisioning URL of another scheme", R"({"provisioning_url": "ftp://p.test/x/"})", defaults,
         "C:\\Kelvorn"},
        {"not JSON", "members_base_url=https://m.test", defaults, "C:\\Kelvorn"},
        {"not an object", R"(["https://m.test"])", defaults, "C:\\Kelvorn"},
        {"trailing garbage", R"({"data_folder": "E:\\Kelvo"} x)", defaults, "C:\\Kelvorn"},
    };
    for (const auto& c : cases) {
        PersistedSettings loaded;
        if (c.content.empty()) {
            fs::RemoveFile(path()).Ignore();
            loaded = loadSettingsFile(path());
        } else {
            loaded = loadWith(c.content);
        }
        EXPECT_EQ(loaded.settings, c.want) << c.name;
        EXPECT_EQ(loaded.dataFolder, c.wantFolder) << c.name;
    }
}

TEST_F(SettingsFileTest, WritesTheNormalisedValuesInTheirFixedForm) {
    ASSERT_FALSE(writeSettingsFile(path(), " members.team.test/ ", "", " http://svn.test/r ", "d:/Team/<Kelvo>/"));
    auto content = fs::ReadFile(path());
    ASSERT_TRUE(content);
    std::string base(config::MembersBaseURL);
    EXPECT_EQ(*content, "{\n"
                        "  \"members_base_url\": \"https://members.team.test\",\n"
                        "  \"provisioning_url\": \"" + base + "/connect_app/\",\n"
                        "  \"svn_repository_url\": \"http://svn.test/r\",\n"
                        "  \"data_folder\": \"d:\\\\Team\\\\\\u003cKelvo\\u003e\"\n"
                        "}\n");
    // Written and read back, the values survive unchanged.
    PersistedSettings loaded = loadSettingsFile(path());
    EXPECT_EQ(loaded.settings.MembersBaseURL, "https://members.team.test");
    EXPECT_EQ(loaded.dataFolder, "d:\\Team\\<Kelvo>");
    // Nothing but the settings file is left in its folder.
    auto entries = fs::ListDir(host.ScratchDir() + "\\OrvaleKelvoConnect");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().name, "settings.json");
}

TEST_F(SettingsFileTest, LivesUnderLocalAppDataOrElseUnderTheRoamingFolder) {
    const std::string local = host.ScratchDir() + "\\Local";
    const std::string roaming = host.ScratchDir() + "\\Roaming";
    struct Case {
        std::string localAppData, appData, want, err;
    } cases[] = {
        {local, roaming, local + "\\OrvaleKelvoConnect\\settings.json", ""},
        {"", roaming, roaming + "\\OrvaleKelvoConnect\\settings.json", ""},
        {"", "", "", "%AppData% is not defined"},
    };
    for (const auto& c : cases) {
        host.SetEnv("LOCALAPPDATA", c.localAppData);
        host.SetEnv("APPDATA", c.appData);
        auto got = adminSettingsPath();
        if (c.err.empty()) {
            ASSERT_TRUE(got) << c.want << ": " << got.error().Message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().Message(), c.err);
        }
    }

    // Without LOCALAPPDATA the saved settings go to the roaming folder and are read back from there.
    host.SetEnv("LOCALAPPDATA", "");
    host.SetEnv("APPDATA", roaming);
    ASSERT_FALSE(persistAdminSettings("https://members.team.test", "", "http://svn.test/r", "D:\\Kelvo"));
    EXPECT_TRUE(fs::Exists(roaming + "\\OrvaleKelvoConnect\\settings.json"));
    PersistedSettings loaded = loadPersistedAdminSettings();
    EXPECT_EQ(loaded.settings.MembersBaseURL, "https://members.team.test");
    EXPECT_EQ(loaded.settings.SVNRepositoryURL, "http://svn.test/r");
    EXPECT_EQ(loaded.dataFolder, "D:\\Kelvo");

    // With neither variable there is no file to read: the build's defaults.
    host.SetEnv("APPDATA", "");
    PersistedSettings fallback = loadPersistedAdminSettings();
    EXPECT_EQ(fallback.settings, defaults);
    EXPECT_EQ(fallback.dataFolder, defaultDataFolder());
}

}  // namespace
}  // namespace kelvo::app
