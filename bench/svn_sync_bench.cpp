// Prints two figures of the TortoiseSVN synchronisation on a simulated computer:
//  1. the time of Sync of a multi-folder selection of the seeded (full) repository divided by the time
//     of the same svn commands run one after the other directly (the goal is at most 1.05);
//  2. the time to check a generated 100,000-entry listing against the disk, as the verification does.
// It asserts nothing.
//   kelvo_bench_svn_sync FAKE_SVN [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/url.h"
#include "platform/process.h"
#include "support/svn_test_server.h"
#include "support/test_host.h"
#include "tortoisesvn/service.h"
#include "tortoisesvn/verification.h"

namespace {

using namespace kelvo;
using Seconds = std::chrono::duration<double>;
namespace stdfs = std::filesystem;

constexpr const char* kSvnExe = "C:\\Program Files\\TortoiseSVN\\bin\\svn.exe";
const std::vector<std::string> kSelection{"Common", "Electronics", "M\xC3\xA9" "canique", "Software"};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Fn>
double timed(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

bool runSvn(std::vector<std::string> args, const test::SvnTestServer& server, bool withAuth = true) {
    if (withAuth)
        for (const std::string& arg : server.AuthArgs()) args.push_back(arg);
    auto run = platform::process::Run(Context::Background(), {.program = kSvnExe, .args = args});
    if (!run || run->exitCode != 0) {
        std::fprintf(stderr, "svn %s failed: %s\n", args.front().c_str(),
                     run ? run->stderrBytes.c_str() : run.error().Message().c_str());
        return false;
    }
    return true;
}

// The command lines Sync runs for a fresh folder and a sparse selection, without Sync around them.
bool runDirectly(const test::SvnTestServer& server, const std::string& folder) {
    bool ok = runSvn({"--version", "--quiet"}, server, false);
    ok = ok && runSvn({"checkout", server.RepositoryURL(), folder, "--depth", "empty"}, server);
    for (const std::string& name : kSelection)
        ok = ok && runSvn({"update", folder + "\\" + name, "--set-depth", "infinity"}, server);
    for (const std::string& name : kSelection)
        ok = ok && runSvn({"list", "-R", "--xml", server.RepositoryURL() + "/" + url::PathEscape(name)}, server);
    return ok;
}

void benchSync(const test::TestHost& host, int rounds) {
    test::SvnTestServer server({.seed = test::SvnSeed::Full});
    if (!server.Started()) {
        std::fprintf(stderr, "the Subversion server did not start\n");
        return;
    }
    tortoisesvn::FolderSelection selection;
    for (std::string_view name : test::kSeededSvnFolders) selection.Available.emplace_back(name);
    selection.Selected = kSelection;
    const tortoisesvn::Service service = tortoisesvn::Service::New(logsafe::Logger());
    const tortoisesvn::Credentials member{.Username = server.Username(), .Password = server.Password()};

    // One untimed run of each warms the server and the file cache.
    runDirectly(server, host.ScratchDir() + "\\warm-direct");
    service.Sync(Context::Background(), server.RepositoryURL(), host.ScratchDir() + "\\warm-sync", member, selection).Ignore();

    std::vector<double> syncTimes, directTimes;
    for (int round = 0; round < rounds; ++round) {
        const std::string suffix = std::to_string(round);
        // Alternate the order so neither side always runs on the warmer server.
        auto runSync = [&] {
            syncTimes.push_back(timed([&] {
                Error err = service.Sync(Context::Background(), server.RepositoryURL(),
                                         host.ScratchDir() + "\\sync-" + suffix, member, selection);
                if (err) std::fprintf(stderr, "Sync failed: %s\n", err.Message().c_str());
            }));
        };
        auto runDirect = [&] { directTimes.push_back(timed([&] { runDirectly(server, host.ScratchDir() + "\\direct-" + suffix); })); };
        if (round % 2 == 0) { runSync(); runDirect(); }
        else { runDirect(); runSync(); }
    }
    const double syncMedian = median(syncTimes), directMedian = median(directTimes);
    std::printf("sync of %zu folders of the full seed: Sync %.3f s, same svn commands directly %.3f s, ratio %.3f "
                "(median of %d rounds; goal <= 1.05)\n",
                kSelection.size(), syncMedian, directMedian, syncMedian / directMedian, rounds);
    std::printf("figure: svn sync over the same svn commands | %.3f (%.2f s vs %.2f s) | <= 1.05\n",
                syncMedian / directMedian, syncMedian, directMedian);
}

void benchListing(const test::TestHost& host) {
    constexpr int kFolders = 1000, kFilesPerFolder = 99;  // 1,000 folder lines + 99,000 file lines
    const std::string local = host.ScratchDir() + "\\Kelvorn\\Big";
    const stdfs::path localOnLinux = host.HostPath(local);
    std::string listing;
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string dir = "dir-" + std::to_string(folder);
        listing += dir + "/\n";
        stdfs::create_directories(localOnLinux / dir);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const std::string name = "file-" + std::to_string(file) + ".txt";
            listing += dir + "/" + name + "\n";
            std::ofstream(localOnLinux / dir / name);
        }
    }
    const size_t entries = static_cast<size_t>(kFolders) * (kFilesPerFolder + 1);
    size_t missingCount = 0;
    const double present = timed([&] {
        auto missing = tortoisesvn::missingEntriesOfListing("Big", listing, local);
        missingCount = missing ? missing->size() : SIZE_MAX;
    });
    std::printf("verification of a %zu-entry listing, everything present: %.3f s (%zu missing)\n", entries, present,
                missingCount);
    stdfs::remove_all(localOnLinux / "dir-0");
    const double oneFolderGone = timed([&] {
        auto missing = tortoisesvn::missingEntriesOfListing("Big", listing, local);
        missingCount = missing ? missing->size() : SIZE_MAX;
    });
    std::printf("verification of a %zu-entry listing, one folder gone: %.3f s (%zu missing)\n", entries, oneFolderGone,
                missingCount);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvo_bench_svn_sync FAKE_SVN [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    test::TestHost host;
    const stdfs::path svn = host.HostPath(kSvnExe);
    stdfs::create_directories(svn.parent_path());
    stdfs::create_symlink(stdfs::absolute(argv[1]), svn);
    benchSync(host, rounds);
    benchListing(host);
    return 0;
}
