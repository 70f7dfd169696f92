#include "tailscale/installer_download.h"

#include <regex>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/url.h"
#include "core/windows_path.h"
#include "installers/download_failure.h"
#include "installers/download_time.h"
#include "installers/package_header.h"
#include "logsafe/logger.h"
#include "platform/admin_folder.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace kelvo::tailscale {

namespace http = platform::http;

namespace {

constexpr std::string_view kArchitecture = "amd64";
constexpr std::string_view kTempFolderPrefix = "kelvo-connect-tailscale-";
// The body of a refused reply is never used; only a little of it is read.
constexpr size_t kErrorBodyBytes = 4096;

bool isSupportedInstallerName(std::string_view name) {
    std::string ext = text::ToLower(installerExtension(name));
    return ext == ".exe" || ext == ".msi";
}

// Go's path.Base of a URL path.
std::string urlPathBase(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    if (size_t slash = path.rfind('/'); slash != std::string_view::npos) path = path.substr(slash + 1);
    return std::string(path);
}

std::string escapeForPattern(std::string_view word) {
    static const std::string_view special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char ch : word) {
        if (special.find(ch) != std::string_view::npos) out += '\\';
        out += ch;
    }
    return out;
}

http::Options requestOptions(const Settings& settings, size_t bodyLimit) {
    return http::Options{.timeout = settings.timings.downloadTimeout, .followRedirects = true, .bodyLimit = bodyLimit};
}

Result<std::string> downloadText(const Context& ctx, const Settings& settings, const std::string& pageURL) {
    installers::DownloadTimer timed;
    Result<http::Response> reply =
        http::Do(ctx, http::Request{.url = pageURL}, requestOptions(settings, settings.limits.pageBytes));
    if (!reply) {
        const installers::downloadFailure failure = installers::classifyDownloadFailure(reply.error());
        if (failure.kind == installers::downloadFailureKind::Status)
            return Fail(errors::Errorf("Tailscale package source returned HTTP {}", failure.status));
        if (failure.kind == installers::downloadFailureKind::Body) return Fail(reply.error());
        return Fail(errors::Wrap(reply.error(), "unable to reach the Tailscale package source: %w"));
    }
    http::Response response = std::move(*reply);
    if (response.statusCode != 200)
        return Fail(errors::Errorf("Tailscale package source returned HTTP {}", response.statusCode));
    return std::move(response.body);
}

// Streams the installer into path and returns the SHA-256 of the bytes written.
Result<std::string> downloadFile(const Context& ctx, const Settings& settings, const std::string& installerURL,
                                 const std::string& path, const installers::DownloadProgressReceiver& progress) {
    installers::DownloadTimer timed;
    http::Options options = requestOptions(settings, kErrorBodyBytes);
    options.download = http::Download{.path = path, .maxBytes = settings.limits.installerBytes};
    if (progress)
        options.download->progress = [&progress](uint64_t written, std::optional<uint64_t> total) {
            progress(installers::DownloadProgress{.BytesDone = written, .BytesTotal = total});
        };
    Result<http::Response> response = http::Do(ctx, http::Request{.url = installerURL}, options);
    if (!response) {
        const installers::downloadFailure failure = installers::classifyDownloadFailure(response.error());
        if (failure.kind == installers::downloadFailureKind::Exchange)
            return Fail(errors::Wrap(response.error(), "unable to download Tailscale installer: %w"));
        if (failure.kind == installers::downloadFailureKind::Status)
            return Fail(errors::Errorf("Tailscale installer download returned HTTP {}", failure.status));
        return Fail(response.error());
    }
    if (response->statusCode != 200)
        return Fail(errors::Errorf("Tailscale installer download returned HTTP {}", response->statusCode));
    return std::move(response->sha256);
}

Result<std::string> downloadChecksum(const Context& ctx, const Settings& settings, const std::string& installerURL) {
    installers::DownloadTimer timed;
    Result<http::Response> reply =
        http::Do(ctx, http::Request{.url = installerURL + ".sha256"}, requestOptions(settings, settings.limits.checksumBytes));
    if (!reply) {
        const installers::downloadFailure failure = installers::classifyDownloadFailure(reply.error());
        if (failure.kind == installers::downloadFailureKind::Status)
            return Fail(errors::Errorf("Tailscale checksum download returned HTTP {}", failure.status));
        if (failure.kind == installers::downloadFailureKind::Body) return Fail(reply.error());
        return Fail(errors::Wrap(reply.error(), "unable to download Tailscale checksum: %w"));
    }
    http::Response response = std::move(*reply);
    if (response.statusCode != 200)
        return Fail(errors::Errorf("Tailscale checksum download returned HTTP {}", response.statusCode));
    std::vector<std::string> fields = text::Fields(response.body);
    if (fields.empty()) return Fail(errors::New("Tailscale checksum response was empty"));
    return text::ToLower(fields.front());
}

Error verifyChecksum(std::string_view fileDigest, std::string_view expected) {
    if (fileDigest != text::ToLower(expected)) return errors::New("Tailscale installer checksum did not match");
    return {};
}

}  // namespace

std::string installerExtension(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    size_t separator = path.find_last_of("/\\");
    if (separator != std::string_view::npos && separator > dot) return {};
    return std::string(path.substr(dot));
}

bool isDirectInstallerURL(std::string_view rawURL) {
    Result<url::URL> parsed = url::Parse(rawURL);
    if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return false;
    return isSupportedInstallerName(parsed->path);
}

Result<std::string> selectInstallerURL(std::string_view pageURL, std::string_view page) {
    const std::regex pattern("tailscale-setup-[0-9.]+-" + escapeForPattern(kArchitecture) + "\\.msi");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(page.begin(), page.end(), match, pattern))
        return Fail(errors::Errorf("could not find an official Windows MSI for architecture {}", kArchitecture));
    url::URL base = TRY(url::Parse(pageURL));
    url::URL resolved = TRY(base.Parse(match.str()));
    return resolved.String();
}

std::string installerFileName(std::string_view rawURL) {
    Result<url::URL> parsed = url::Parse(rawURL);
    if (!parsed) return "tailscale-installer";
    std::string name = urlPathBase(parsed->path);
    if (!name.empty() && name != "." && isSupportedInstallerName(name)) return name;
    return "tailscale-installer.exe";
}

Error verifyInstallerFile(const std::string& path) {
    std::string head = TRY(installers::readLeadingBytes(path, 4));
    std::string ext = text::ToLower(installerExtension(path));
    if (ext == ".exe") {
        if (!head.starts_with("MZ")) return errors::New("downloaded Tailscale file did not look like a Windows executable");
        return {};
    }
    if (ext == ".msi") {
        if (!head.starts_with(installers::kCompoundFileHeader))
            return errors::New("downloaded Tailscale file did not look like an MSI package");
        return {};
    }
    return errors::Errorf("Tailscale installer type {} is not supported", text::Quote(ext));
}

Result<DownloadedInstaller> downloadInstaller(const Context& ctx, const Settings& settings, const logsafe::Logger& logger,
                                              const installers::DownloadProgressReceiver& progress) {
    std::string installerURL(text::TrimSpace(settings.installerURL));
    const bool direct = isDirectInstallerURL(installerURL);
    if (!direct) {
        std::string page = TRY(downloadText(ctx, settings, installerURL));
        installerURL = TRY(selectInstallerURL(installerURL, page));
    }
    logger.Infof("selected tailscale installer {}", installerURL);

    // The installer runs with administrator rights: it is written, checked and run where the member's
    // ordinary processes cannot replace it in between.
    std::string folder = TRY(platform::adminfolder::Create(kTempFolderPrefix));
    auto cleanup = [folder] { platform::fs::RemoveAll(folder).Ignore(); };
    const std::string path = winpath::Join({folder, installerFileName(installerURL)});

    auto fetchAndVerify = [&]() -> Error {
        std::string digest = TRY(downloadFile(ctx, settings, installerURL, path, progress));
        if (direct) return verifyInstallerFile(path);
        std::string expected = TRY(downloadChecksum(ctx, settings, installerURL));
        return verifyChecksum(digest, expected);
    };
    if (Error err = fetchAndVerify()) {
        cleanup();
        return Fail(err);
    }
    return DownloadedInstaller{path, cleanup};
}

}  // namespace kelvo::tailscale
