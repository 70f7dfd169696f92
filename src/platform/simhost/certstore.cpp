// Local Machine certificate stores of the simulated host: certstores/LocalMachine/<Store>/ holds one DER
// file per certificate, named by its upper-case SHA-1 thumbprint ("<THUMBPRINT>.cer"). Look-ups hash
// the content, so a file placed by hand under another name is found too.
#include "platform/certstore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::certstore {

namespace fs = std::filesystem;

namespace {

// The store's folder: an existing one matched without letter case, else the name as given.
Result<fs::path> StoreDir(std::string_view name) {
    fs::path base = TRY(simhost::Root()) / "certstores" / "LocalMachine";
    std::error_code ec;
    std::string wanted = text::ToLowerASCII(name);
    for (const auto& entry : fs::directory_iterator(base, ec))
        if (entry.is_directory(ec) && text::ToLowerASCII(entry.path().filename().string()) == wanted) return entry.path();
    return base / std::string(name);
}

struct StoredCertificate {
    fs::path file;
    Bytes der;
};

Result<std::vector<StoredCertificate>> ReadAll(const fs::path& dir) {
    std::vector<StoredCertificate> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Fail(WinError(ec == std::errc::no_such_file_or_directory ? kErrorFileNotFound : kErrorAccessDenied));
    for (const auto& entry : it) {
        std::string filename = entry.path().filename().string();
        if (filename.starts_with(".") || !entry.is_regular_file(ec)) continue;  // temporaries of atomic writes
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string bytes = buffer.str();
        found.push_back({entry.path(), Bytes(bytes.begin(), bytes.end())});
    }
    std::ranges::sort(found, {}, &StoredCertificate::file);
    return found;
}

bool ThumbprintMatches(const Bytes& der, std::span<const uint8_t> thumbprint) {
    auto digest = crypto::Sha1(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
    return std::ranges::equal(digest, thumbprint);
}

Error CheckThumbprint(std::span<const uint8_t> thumbprint) {
    if (thumbprint.empty()) return errors::Wrap(WinError(kErrorInvalidParameter), "certificate thumbprint is empty: %w");
    return Error();
}

}  // namespace

struct Store::Impl {
    fs::path dir;
    OpenMode mode;
};

Store::Store() = default;
Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
bool Store::IsOpen() const { return impl_ != nullptr; }
void Store::Close() { impl_.reset(); }

Result<std::optional<Bytes>> Store::FindBySha1(std::span<const uint8_t> thumbprint) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    TRY(CheckThumbprint(thumbprint));
    for (auto& stored : TRY(ReadAll(impl_->dir)))
        if (ThumbprintMatches(stored.der, thumbprint)) return std::optional<Bytes>(std::move(stored.der));
    return std::optional<Bytes>();
}

namespace {

// Store entry properties live in the host file certstore-properties.json:
// {"<store folder name>": {"<THUMBPRINT>": {"enhanced_key_usage": [oids]}}}.
constexpr std::string_view kPropertiesFile = "certstore-properties.json";

Error SetProperties(const fs::path& dir, std::span<const uint8_t> thumbprint, const std::vector<std::string>& usages) {
    const std::string store = dir.filename().string();
    const std::string key = x509::HexUpper(thumbprint);
    return simhost::UpdateHostFile(kPropertiesFile, [&](nlohmann::json& doc) {
        if (!doc.is_object()) doc = nlohmann::json::object();
        if (!doc[store].is_object()) doc[store] = nlohmann::json::object();
        if (usages.empty()) doc[store].erase(key);
        else doc[store][key] = {{"enhanced_key_usage", usages}};
        return Error();
    });
}

}  // namespace

Result<std::optional<std::vector<std::string>>> Store::AllowedUsagesBySha1(std::span<const uint8_t> thumbprint) const {
    std::optional<Bytes> found = TRY(FindBySha1(thumbprint));
    if (!found) return Fail(WinError(kCryptENotFound));
    Result<nlohmann::json> doc = simhost::ReadHostFile(kPropertiesFile);
    if (!doc) {
        if (HasWindowsError(doc.error(), kErrorFileNotFound)) return std::optional<std::vector<std::string>>();
        return Fail(doc.error());
    }
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& store = doc->is_object() ? doc->value(impl_->dir.filename().string(), none) : none;
    const nlohmann::json& entry = store.is_object() ? store.value(x509::HexUpper(thumbprint), none) : none;
    auto usage = entry.is_object() ? entry.find("enhanced_key_usage") : entry.end();
    if (!entry.is_object() || usage == entry.end()) return std::optional<std::vector<std::string>>();
    if (!usage->is_array()) return Fail(WinError(kErrorInvalidData));
    std::vector<std::string> oids;
    for (const auto& oid : *usage) {
        if (!oid.is_string()) return Fail(WinError(kErrorInvalidData));
        oids.push_back(oid.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(oids));
}

Error Store::AddEncoded(std::span<const uint8_t> der, const std::vector<std::string>& allowedUsages) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (impl_->mode != OpenMode::Writable) return WinError(kErrorAccessDenied);
    if (der.empty()) return errors::Wrap(WinError(kErrorInvalidParameter), "certificate is empty: %w");
    x509::CertificateFacts facts = TRY(x509::Parse(der));
    std::string name = x509::HexUpper(facts.thumbprint) + ".cer";
    // Replace-existing: one file per certificate, whatever name an earlier copy had.
    for (const auto& stored : TRY(ReadAll(impl_->dir))) {
        if (stored.file.filename() != name && ThumbprintMatches(stored.der, facts.thumbprint)) {
            std::error_code ec;
            fs::remove(stored.file, ec);
        }
    }
    // The entry's properties go with it: a replaced entry keeps none unless given anew, as on Windows.
    TRY(SetProperties(impl_->dir, facts.thumbprint, allowedUsages));
    return simhost::WriteFileAtomic(impl_->dir / name,
                                    std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
}

Result<std::vector<Bytes>> Store::Enumerate() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    std::vector<Bytes> all;
    for (auto& stored : TRY(ReadAll(impl_->dir))) all.push_back(std::move(stored.der));
    return all;
}

Error Store::DeleteBySha1(std::span<const uint8_t> thumbprint) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (impl_->mode != OpenMode::Writable) return WinError(kErrorAccessDenied);
    TRY(CheckThumbprint(thumbprint));
    bool removed = false;
    for (const auto& stored : TRY(ReadAll(impl_->dir))) {
        if (!ThumbprintMatches(stored.der, thumbprint)) continue;
        std::error_code ec;
        if (!fs::remove(stored.file, ec) && ec) return WinError(kErrorAccessDenied);
        removed = true;
    }
    if (removed) TRY(SetProperties(impl_->dir, thumbprint, {}));
    return removed ? Error() : WinError(kCryptENotFound);
}

Result<Store> OpenLocalMachineStore(std::string_view name, OpenMode mode, bool openExisting) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..")
        return Fail(WinError(kErrorInvalidParameter));
    fs::path dir = TRY(StoreDir(name));
    std::error_code ec;
    bool exists = fs::is_directory(dir, ec);
    // Windows answers a missing store before looking at rights.
    if (!exists && (openExisting || mode == OpenMode::ReadOnly)) return Fail(WinError(kErrorFileNotFound));
    // Local Machine stores live in HKLM: writing needs an administrator token.
    if (mode == OpenMode::Writable && !simhost::ProcessIsElevated()) return Fail(WinError(kErrorAccessDenied));
    if (!exists && !fs::create_directories(dir, ec) && ec) return Fail(WinError(kErrorAccessDenied));
    return Store(std::make_unique<Store::Impl>(Store::Impl{dir, mode}));
}

}  // namespace kelvo::platform::certstore
