// The trust service against the simulated host's Local Machine stores (folders of DER files), where a
// process without the administrator prompt's token is refused every writable open, as on Windows. A
// certificate placed by hand under its own file name shows whether a store was written: any write
// through the store replaces it by a file named after the thumbprint.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/time_format.h"
#include "dated_certificates.h"
#include "fixtures/certificates/test_certificates.h"
#include "platform/certstore.h"
#include "platform/winerror.h"
#include "signingtrust/service.h"
#include "support/test_host.h"

namespace kelvo::signingtrust {
namespace {

namespace certs = test::certificates;
namespace dated = test::dated_certificates;
namespace stdfs = std::filesystem;

constexpr std::string_view kThumbprint = "4695B7A91985F724AC3D9C4BE6730B26B4B8C110";
const std::string kStoredName = std::string(kThumbprint) + ".cer";
constexpr std::string_view kTrusted = "Future Orvale Kelvo app updates can be verified by Windows.";
constexpr std::string_view kNotTrusted = "Orvale Kelvo is not yet trusted for future app updates.";

Service CodeSigningService() {
    auto service = Service::New(certs::kCodeSigning);
    if (!service) ADD_FAILURE() << service.error().Message();
    return std::move(service).value();
}

stdfs::path StoreFolder(const test::TestHost& host, std::string_view store) {
    return host.Root() / "certstores" / "LocalMachine" / std::string(store);
}

// As an administrator importing the file by hand would leave it.
void PlaceByHand(const test::TestHost& host, std::string_view store) {
    std::ofstream(StoreFolder(host, store) / "team.cer", std::ios::binary)
        .write(reinterpret_cast<const char*>(certs::kCodeSigning.data()), static_cast<std::streamsize>(certs::kCodeSigning.size()));
}

std::set<std::string> Files(const test::TestHost& host, std::string_view store) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(StoreFolder(host, store), ec)) names.insert(entry.path().filename().string());
    return names;
}

TEST(TrustStoresSimhost, InspectReadsBothStoresWithoutAdministratorRights) {
    struct Case {
        bool inRoot, inPublisher;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "root " << c.inRoot << ", publisher " << c.inPublisher);
        test::TestHost host;
        if (c.inRoot) PlaceByHand(host, "Root");
        if (c.inPublisher) PlaceByHand(host, "TrustedPublisher");
        auto summary = CodeSigningService().Inspect(Context::Background());
        ASSERT_TRUE(summary) << summary.error().Message();
        bool both = c.inRoot && c.inPublisher;
        EXPECT_EQ(*summary, (Summary{both, c.inRoot, c.inPublisher, std::string(kThumbprint),
                                     std::string(both ? kTrusted : kNotTrusted)}));
    }
}

TEST(TrustStoresSimhost, AStandardUserInstallsOnlyWhatIsAlreadyThere) {
    struct Case {
        std::string_view name;
        bool inRoot, inPublisher;
        std::string wantError;  // "" for success
    } cases[] = {
        {"in neither store", false, false,
         "install code-signing certificate in Windows Root store: open Root certificate store: Access is denied."},
        // Root is only read: the refusal comes from the store that still lacks it.
        {"in Root only", true, false,
         "install code-signing certificate in Windows TrustedPublisher store: open TrustedPublisher certificate store: "
         "Access is denied."},
        // Nothing is opened for writing, so no rights are needed.
        {"in both stores", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host;
        if (c.inRoot) PlaceByHand(host, "Root");
        if (c.inPublisher) PlaceByHand(host, "TrustedPublisher");
        auto rootBefore = Files(host, "Root");
        auto publisherBefore = Files(host, "TrustedPublisher");

        auto [summary, err] = CodeSigningService().Install(Context::Background());
        if (c.wantError.empty()) {
            ASSERT_FALSE(err) << err.Message();
            EXPECT_TRUE(summary.Installed);
            EXPECT_EQ(summary.Message, kTrusted);
        } else {
            EXPECT_EQ(err.Message(), c.wantError);
            EXPECT_TRUE(platform::HasWindowsError(err, platform::kErrorAccessDenied)) << err.Message();
            EXPECT_EQ(summary, Summary{});
        }
        EXPECT_EQ(Files(host, "Root"), rootBefore);
        EXPECT_EQ(Files(host, "TrustedPublisher"), publisherBefore);
    }
}

TEST(TrustStoresSimhost, AnAdministratorAddsItWhereItIsMissing) {
    struct Case {
        std::string_view name;
        bool inRoot;
        std::set<std::string> wantRoot;
    } cases[] = {
        {"in neither store", false, {kStoredName}},
        {"in Root only", true, {"team.cer"}},  // Root is left exactly as it was
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host({.elevated = true});
        if (c.inRoot) PlaceByHand(host, "Root");
        auto [summary, err] = CodeSigningService().Install(Context::Background());
        ASSERT_FALSE(err) << err.Message();
        EXPECT_EQ(summary, (Summary{true, true, true, std::string(kThumbprint), std::string(kTrusted)}));
        EXPECT_EQ(Files(host, "Root"), c.wantRoot);
        EXPECT_EQ(Files(host, "TrustedPublisher"), std::set<std::string>{kStoredName});
        // What this program adds, Windows may trust for code signing only; what an administrator put
        // there by hand stays as it was.
        for (std::string_view name : {"Root", "TrustedPublisher"}) {
            auto store = platform::certstore::OpenLocalMachineStore(name, platform::certstore::OpenMode::ReadOnly);
            ASSERT_TRUE(store) << store.error().Message();
            auto usages = store->AllowedUsagesBySha1(CodeSigningService().thumbprint());
            ASSERT_TRUE(usages) << usages.error().Message();
            if (name == "Root" && c.inRoot) EXPECT_EQ(*usages, std::nullopt);
            else EXPECT_EQ(*usages, std::optional<std::vector<std::string>>(std::vector<std::string>{"1.3.6.1.5.5.7.3.3"})) << name;
        }
    }
}

TEST(TrustStoresSimhost, AMissingStoreIsReportedNotCreatedAndALaterInstallGoesOn) {
    test::TestHost host({.elevated = true});
    stdfs::remove_all(StoreFolder(host, "TrustedPublisher"));
    const std::string openPublisher = "open TrustedPublisher certificate store: The system cannot find the file specified.";

    auto [summary, err] = CodeSigningService().Install(Context::Background());
    EXPECT_EQ(err.Message(), "inspect Windows TrustedPublisher certificate store: " + openPublisher);
    EXPECT_TRUE(platform::HasWindowsError(err, platform::kErrorFileNotFound));
    EXPECT_FALSE(stdfs::exists(StoreFolder(host, "TrustedPublisher")));
    // What was added stays.
    EXPECT_EQ(Files(host, "Root"), std::set<std::string>{kStoredName});

    auto inspected = CodeSigningService().Inspect(Context::Background());
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().Message(), "inspect Windows trusted publisher store: " + openPublisher);

    stdfs::create_directories(StoreFolder(host, "TrustedPublisher"));
    auto again = CodeSigningService().Install(Context::Background());
    ASSERT_FALSE(again.err) << again.err.Message();
    EXPECT_TRUE(again.summary.Installed);

    stdfs::remove_all(StoreFolder(host, "Root"));
    inspected = CodeSigningService().Inspect(Context::Background());
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().Message(),
              "inspect Windows trusted root store: open Root certificate store: The system cannot find the file specified.");
}

TEST(TrustStoresSimhost, AnEndedContextTouchesNoStore) {
    auto [cancelled, cancel] = WithCancel(Context::Background());
    cancel();
    auto [expired, stop] = WithTimeout(Context::Background(), Duration(0));
    struct Case { std::string_view name; const Context& ctx; std::string_view want; } cases[] = {
        {"cancelled", cancelled, "context canceled"},
        {"deadline passed", expired, "context deadline exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host({.elevated = true});
        auto [summary, err] = CodeSigningService().Install(c.ctx);
        EXPECT_EQ(err.Message(), c.want);
        EXPECT_EQ(err, c.ctx.Err());
        EXPECT_EQ(summary, Summary{});
        EXPECT_TRUE(Files(host, "Root").empty());
        EXPECT_TRUE(Files(host, "TrustedPublisher").empty());

        // Without its stores an inspection that looked would fail to open them.
        stdfs::remove_all(StoreFolder(host, "Root"));
        auto inspected = CodeSigningService().Inspect(c.ctx);
        ASSERT_FALSE(inspected);
        EXPECT_EQ(inspected.error(), c.ctx.Err());
    }
    stop();
}

// Sets the process's time zone for one scope. POSIX TZ rules need no zone database: "KEL-05:30" is
// 5 h 30 min east of UTC.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rule) {
        if (const char* saved = std::getenv("TZ")) saved_ = saved;
        ::setenv("TZ", rule, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(ServiceNewSimhost, TheNotValidAtTimeIsTheLocalClockWithTheZonesOffset) {
    using namespace std::chrono;
    struct Case { const char* rule; seconds offset; std::string_view suffix; } cases[] = {
        {"KEL-05:30", 5h + 30min, "+05:30"},
        {"KEL+03", -3h, "-03:00"},
        {"UTC0", 0s, "Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        ScopedTimeZone zone(c.rule);
        auto before = system_clock::now();
        auto service = Service::New(dated::kNotYetValid);
        auto after = system_clock::now();
        ASSERT_FALSE(service);
        std::string message = service.error().Message();
        const std::string prefix = "embedded code-signing certificate is not valid at ";
        EXPECT_TRUE(message == prefix + text::FormatRFC3339(before, c.offset) ||
                    message == prefix + text::FormatRFC3339(after, c.offset))
            << message;
        EXPECT_TRUE(message.ends_with(c.suffix)) << message;
    }
}

}  // namespace
}  // namespace kelvo::signingtrust
