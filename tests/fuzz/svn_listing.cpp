// The recursive listing `svn list -R` prints for one top-level folder, checked against a data folder
// on a simulated computer: an entry either lies inside the folder or stops the check, so no reported
// entry and no looked-up path ever climbs above the folder.
#include <cstdlib>
#include <filesystem>

#include "core/text.h"
#include "core/windows_path.h"
#include "fuzz_check.h"
#include "platform/fs.h"
#include "platform/simhost/host_init.h"
#include "tortoisesvn/verification.h"

using namespace kelvo;

namespace {

constexpr std::string_view kName = "Docs";
constexpr const char* kPresent = "C:\\Kelvorn\\Docs";
constexpr const char* kMissing = "C:\\Kelvorn\\Missing";

}  // namespace

static std::filesystem::path hostFolder;  // the simulated computer of this run

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One simulated computer for the whole run, removed when the run ends.
    char folder[] = "/tmp/kelvo-fuzz-listing-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    hostFolder = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(hostFolder, ignored);
    });
    auto made = platform::simhost::InitHost(std::filesystem::path(folder) / "host", {.computerName = "FUZZ"});
    if (!made) std::abort();
    ::setenv("KELVO_SIMHOST", (std::filesystem::path(folder) / "host").c_str(), 1);
    if (platform::fs::MkdirAll(std::string(kPresent) + "\\Sub") || platform::fs::WriteFile(std::string(kPresent) + "\\a.txt", "a"))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view listing = fuzz::AsText(data, size);
    for (const char* local : {kPresent, kMissing}) {
        auto missing = tortoisesvn::missingEntriesOfListing(kName, listing, local);
        if (!missing) {
            fuzz::Require(missing.error().Message().starts_with("SVN folder \"Docs\" returned an unsafe path ") ||
                              missing.error().Message().find("Docs") != std::string::npos,
                          "a refused listing names the folder", missing.error().Message());
            continue;
        }
        for (const std::string& entry : *missing) {
            fuzz::Require(entry.starts_with("Docs/"), "an entry lies in the folder", entry);
            const std::string relative = winpath::FromSlash(std::string_view(entry).substr(kName.size() + 1));
            const std::string joined = winpath::Join({local, relative});
            fuzz::Require(winpath::HasPrefixFold(joined, local), "an entry never climbs above the folder", joined, local);
            for (std::string_view part : text::Split(relative, "\\"))
                fuzz::Require(part != "..", "no entry goes up", entry);
        }
    }
    return 0;
}
