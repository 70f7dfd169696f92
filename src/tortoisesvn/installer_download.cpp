#include "tortoisesvn/installer_download.h"

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/url.h"
#include "core/windows_path.h"
#include "installers/download_failure.h"
#include "installers/download_time.h"
#include "installers/package_header.h"
#include "platform/admin_folder.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace kelvo::tortoisesvn {

namespace http = platform::http;

namespace {

constexpr std::string_view kArchitecture = "amd64";
constexpr std::string_view kArchitectureWord = "x64";
constexpr std::string_view kTempFolderPrefix = "kelvo-connect-tortoisesvn-";
constexpr std::string_view kDefaultFileName = "TortoiseSVN.msi";
// The body of a refused package reply is never used; only a little of it is read.
constexpr size_t kErrorBodyBytes = 4096;

bool isLinkCharacter(char ch) { return ch != '"' && ch != '\'' && ch != '<' && ch != '>'; }
bool isReleaseCharacter(char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; }

// The package link starting at `start` of page, or 0 when none starts there. Mirrors the greedy
// match of  PREFIX[0-9.]+/Application/TortoiseSVN-[^"'<>]+-x64-svn-[^"'<>]+\.msi/?  without a
// backtracking engine, so a huge page cannot exhaust the stack.
size_t linkLengthAt(std::string_view page, size_t start, size_t prefixLength) {
    size_t at = start + prefixLength;
    const size_t releaseStart = at;
    while (at < page.size() && isReleaseCharacter(page[at])) ++at;
    if (at == releaseStart) return 0;
    constexpr std::string_view kApplication = "/Application/TortoiseSVN-";
    if (page.substr(at, kApplication.size()) != kApplication) return 0;
    const size_t nameStart = at + kApplication.size();
    size_t runEnd = nameStart;
    while (runEnd < page.size() && isLinkCharacter(page[runEnd])) ++runEnd;
    const std::string_view run = page.substr(nameStart, runEnd - nameStart);

    const std::string marker = "-" + std::string(kArchitectureWord) + "-svn-";
    // Greedy: the last marker that still leaves a non-empty name and ".msi" after it, then the last ".msi".
    for (size_t marked = run.rfind(marker); marked != std::string_view::npos && marked >= 1;
         marked = marked == 0 ? std::string_view::npos : run.rfind(marker, marked - 1)) {
        const size_t afterMarker = marked + marker.size();
        const size_t extension = run.rfind(".msi");
        if (extension == std::string_view::npos || extension < afterMarker + 1) continue;
        size_t end = nameStart + extension + 4;
        if (end < page.size() && page[end] == '/') ++end;
        return end - start;
    }
    return 0;
}

http::Options requestOptions(const Settings& settings, size_t bodyLimit) {
    return http::Options{.timeout = settings.timings.downloadTimeout, .followRedirects = true, .bodyLimit = bodyLimit};
}

Result<std::string> downloadText(const Context& ctx, const Settings& settings, const std::string& pageURL) {
    installers::DownloadTimer timed;
    Result<http::Response> response =
        http::Do(ctx, http::Request{.url = pageURL}, requestOptions(settings, settings.limits.pageBytes));
    if (!response) {
        const installers::downloadFailure failure = installers::classifyDownloadFailure(response.error());
        if (failure.kind == installers::downloadFailureKind::Exchange)
            return Fail(errors::Wrap(response.error(), "unable to reach the TortoiseSVN download source: %w"));
        if (failure.kind == installers::downloadFailureKind::Status)
            return Fail(errors::Errorf("TortoiseSVN download source returned HTTP {}", failure.status));
        return Fail(response.error());
    }
    if (response->statusCode != 200)
        return Fail(errors::Errorf("TortoiseSVN download source returned HTTP {}", response->statusCode));
    return std::move(response->body);
}

Error downloadFile(const Context& ctx, const Settings& settings, const std::string& packageURL, const std::string& path,
                   const installers::DownloadProgressReceiver& progress) {
    installers::DownloadTimer timed;
    http::Options options = requestOptions(settings, kErrorBodyBytes);
    options.download = http::Download{.path = path, .maxBytes = settings.limits.packageBytes};
    if (progress)
        options.download->progress = [&progress](uint64_t written, std::optional<uint64_t> total) {
            progress(installers::DownloadProgress{.BytesDone = written, .BytesTotal = total});
        };
    Result<http::Response> response = http::Do(ctx, http::Request{.url = packageURL}, options);
    if (!response) {
        const installers::downloadFailure failure = installers::classifyDownloadFailure(response.error());
        if (failure.kind == installers::downloadFailureKind::Exchange)
            return errors::Wrap(response.error(), "unable to download TortoiseSVN installer: %w");
        if (failure.kind == installers::downloadFailureKind::Status)
            return errors::Errorf("TortoiseSVN installer download returned HTTP {}", failure.status);
        return response.error();
    }
    if (response->statusCode != 200)
        return errors::Errorf("TortoiseSVN installer download returned HTTP {}", response->statusCode);
    return verifyMSI(path);
}

}  // namespace

bool isDirectMSIURL(std::string_view rawURL) {
    Result<url::URL> parsed = url::Parse(rawURL);
    if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return false;
    return text::ToLower(parsed->path).ends_with(".msi");
}

Result<std::string> selectInstallerURL(std::string_view page, std::string_view projectHost) {
    const std::string prefix = "https://" + std::string(projectHost) + "/projects/tortoisesvn/files/";
    for (size_t start = page.find(prefix); start != std::string_view::npos; start = page.find(prefix, start + 1)) {
        if (size_t length = linkLengthAt(page, start, prefix.size())) {
            std::string link(text::TrimRightChar(page.substr(start, length), '/'));
            return link + "/download";
        }
    }
    return Fail(errors::Errorf("could not find a TortoiseSVN Windows MSI for architecture {}", kArchitecture));
}

std::string installerFileName(std::string_view rawURL) {
    Result<url::URL> parsed = url::Parse(rawURL);
    if (!parsed) return std::string(kDefaultFileName);
    std::string_view path = parsed->path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string name;
    for (const std::string& element : text::Split(path, "/"))
        if (text::ToLower(element).ends_with(".msi")) name = element;
    return name.empty() ? std::string(kDefaultFileName) : name;
}

Error verifyMSI(const std::string& path) {
    std::string head = TRY(installers::readLeadingBytes(path, installers::kCompoundFileHeader.size()));
    if (head != installers::kCompoundFileHeader)
        return errors::New("downloaded TortoiseSVN file did not look like an MSI package");
    return {};
}

Result<downloadedInstaller> downloadInstaller(const Context& ctx, const Settings& settings,
                                              const logsafe::Logger& logger,
                                              const installers::DownloadProgressReceiver& progress) {
    std::string packageURL(text::TrimSpace(settings.downloadsURL));
    if (!isDirectMSIURL(packageURL)) {
        std::string page = TRY(downloadText(ctx, settings, packageURL));
        packageURL = TRY(selectInstallerURL(page, settings.projectHost));
    }
    logger.Infof("selected tortoisesvn installer {}", packageURL);

    // The package runs with administrator rights: it is written, checked and run where the member's
    // ordinary processes cannot replace it in between.
    std::string folder = TRY(platform::adminfolder::Create(kTempFolderPrefix));
    auto cleanup = [folder] { platform::fs::RemoveAll(folder).Ignore(); };
    const std::string path = winpath::Join({folder, installerFileName(packageURL)});
    if (Error err = downloadFile(ctx, settings, packageURL, path, progress)) {
        cleanup();
        return Fail(err);
    }
    return downloadedInstaller{path, cleanup};
}

}  // namespace kelvo::tortoisesvn
