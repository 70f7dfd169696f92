#include "support/test_host.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/fs.h"
#include "platform/simhost/host.h"
#include "platform/simhost/host_init.h"

namespace kelvo::test {

namespace stdfs = std::filesystem;
namespace simhost = platform::simhost;

// The variables the fixture changes, restored when the host goes away.
struct TestHost::Saved {
    std::optional<std::string> host, elevated, user;
};

namespace {

std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

stdfs::path UniqueFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvo-host-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
    return tmpl;
}

}  // namespace

TestHost::TestHost(TestHostOptions options) : saved_(new Saved{Get(simhost::kHostEnv), Get(simhost::kElevatedEnv), Get(simhost::kUserEnv)}) {
    root_ = UniqueFolder();
    simhost::HostOptions hostOptions;
    hostOptions.computerName = options.computerName;
    hostOptions.user = options.user;
    hostOptions.displayName = options.displayName;
    hostOptions.consent = options.consent;
    hostOptions.browser = options.browser;
    auto report = simhost::InitHost(root_, hostOptions);
    if (!report) ADD_FAILURE() << "create simulated host: " << report.error().Message();
    ::setenv(simhost::kHostEnv, root_.c_str(), 1);
    ::unsetenv(simhost::kUserEnv);
    SetElevated(options.elevated);
    auto scratch = platform::fs::MakeTempDir("", "kelvo-test-");
    if (!scratch) ADD_FAILURE() << "create scratch folder: " << scratch.error().Message();
    else scratch_ = *scratch;
}

TestHost::~TestHost() {
    Restore(simhost::kHostEnv, saved_->host);
    Restore(simhost::kElevatedEnv, saved_->elevated);
    Restore(simhost::kUserEnv, saved_->user);
    delete saved_;
    std::error_code ec;
    stdfs::remove_all(root_, ec);
}

bool TestHost::IsSimulated() { return true; }

bool TestHost::Elevated() const { return simhost::ProcessIsElevated(); }

void TestHost::SetElevated(bool elevated) {
    if (elevated) ::setenv(simhost::kElevatedEnv, "1", 1);
    else ::unsetenv(simhost::kElevatedEnv);
}

void TestHost::SetEnv(const std::string& name, const std::string& value) {
    Error err = simhost::UpdateHostFile("host.json", [&](nlohmann::json& host) {
        auto& environment = host["environment"];
        for (auto it = environment.begin(); it != environment.end(); ++it) {
            std::string key = it.key();
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                environment.erase(it);
                break;
            }
        }
        if (!value.empty()) environment[name] = value;
        return Error();
    });
    if (err) ADD_FAILURE() << "set " << name << ": " << err.Message();
}

stdfs::path TestHost::HostPath(const std::string& windowsPath) const {
    auto mapped = simhost::MapPath(windowsPath);
    if (!mapped) ADD_FAILURE() << "map " << windowsPath << ": " << mapped.error().Message();
    return mapped.value_or(stdfs::path());
}

}  // namespace kelvo::test
