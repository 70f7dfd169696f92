// DPAPI on the simulated host: AES-256-GCM under a per-account key kept in dpapi/<account>.key
// (created 0600 on first use). Blob layout: "KDP1", account name length (1 byte), account name,
// 12-byte nonce, ciphertext, 16-byte tag; the magic and account name are authenticated as well.
//
// Error codes follow CryptUnprotectData: a blob made by another account fails with
// NTE_BAD_KEY_STATE ("Key not valid for use in specified state.", its master key is not this
// user's), a damaged or altered blob with ERROR_INVALID_DATA.
#include "platform/dpapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::dpapi {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "KDP1";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Keeps key material off the heap's free lists once it is no longer needed.
class SecretBytes {
public:
    explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

Error BadKeyState() { return WinError(kNteBadKeyState, "Key not valid for use in specified state."); }

bool ValidAccountName(std::string_view user) {
    if (user.empty() || user.size() > 255 || user == "." || user == "..") return false;
    return user.find_first_of("/\\\0", 0, 3) == std::string_view::npos;
}

Result<std::string> ReadKeyFile(const stdfs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(WinError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied));
    std::string key(kKeySize, '\0');
    ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeySize)) {
        OPENSSL_cleanse(key.data(), key.size());
        return Fail(errors::Wrap(WinError(kErrorInvalidData), "simulated DPAPI key {} is damaged: %w", path.string()));
    }
    return key;
}

// The account's key; the first caller creates it. The new key is written to a private temporary
// file and linked into place, so concurrent first uses agree on one key.
Result<std::string> AccountKey(std::string_view user, bool create) {
    stdfs::path root = TRY(simhost::Root());
    stdfs::path folder = root / "dpapi";
    stdfs::path path = folder / (std::string(user) + ".key");
    auto existing = ReadKeyFile(path);
    if (existing || !HasWindowsError(existing.error(), kErrorFileNotFound) || !create) return existing;

    std::error_code ec;
    stdfs::create_directories(folder, ec);
    std::string key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        return Fail(errors::New("simulated DPAPI: no random bytes for a new key"));
    std::string tmpl = (folder / ("." + std::string(user) + ".key.XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());  // mode 0600
    if (fd < 0) return Fail(errors::Wrap(WinError(kErrorAccessDenied), "create simulated DPAPI key: %w"));
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    OPENSSL_cleanse(key.data(), key.size());
    if (!written) {
        ::unlink(tmpl.c_str());
        return Fail(errors::Wrap(WinError(kErrorAccessDenied), "write simulated DPAPI key: %w"));
    }
    int linked = ::link(tmpl.c_str(), path.c_str());
    int linkErrno = errno;
    ::unlink(tmpl.c_str());
    if (linked != 0 && linkErrno != EEXIST)
        return Fail(errors::Wrap(WinError(kErrorAccessDenied), "store simulated DPAPI key: %w"));
    return ReadKeyFile(path);
}

}  // namespace

Result<std::string> Protect(std::string_view plain) {
    std::string user = TRY(simhost::CurrentUser());
    if (!ValidAccountName(user)) return Fail(WinError(kErrorInvalidParameter));
    SecretBytes key(TRY(AccountKey(user, /*create=*/true)));

    std::string blob(kMagic);
    blob += static_cast<char>(user.size());
    blob += user;
    size_t headerSize = blob.size();
    blob.resize(headerSize + kNonceSize + plain.size() + kTagSize);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(out + headerSize, kNonceSize) != 1) return Fail(errors::New("simulated DPAPI: no random bytes"));

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out + headerSize) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &length, out, static_cast<int>(headerSize)) == 1 &&
              (plain.empty() ||
               EVP_EncryptUpdate(ctx.get(), out + headerSize + kNonceSize, &length,
                                 reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1) &&
              EVP_EncryptFinal_ex(ctx.get(), out + headerSize + kNonceSize + plain.size(), &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                  out + headerSize + kNonceSize + plain.size()) == 1;
    if (!ok) return Fail(errors::New("simulated DPAPI: encryption failed"));
    return blob;
}

Result<std::string> Unprotect(std::string_view blob) {
    std::string user = TRY(simhost::CurrentUser());
    if (blob.size() < kMagic.size() + 1 || blob.substr(0, kMagic.size()) != kMagic) return Fail(WinError(kErrorInvalidData));
    size_t userSize = static_cast<unsigned char>(blob[kMagic.size()]);
    size_t headerSize = kMagic.size() + 1 + userSize;
    if (blob.size() < headerSize + kNonceSize + kTagSize) return Fail(WinError(kErrorInvalidData));
    std::string_view owner = blob.substr(kMagic.size() + 1, userSize);
    // Account names are not case-sensitive on Windows.
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    if (lower(owner) != lower(user)) return Fail(BadKeyState());
    auto keyBytes = AccountKey(user, /*create=*/false);
    if (!keyBytes) return Fail(HasWindowsError(keyBytes.error(), kErrorFileNotFound) ? BadKeyState() : keyBytes.error());
    SecretBytes key(std::move(*keyBytes));

    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    size_t cipherSize = blob.size() - headerSize - kNonceSize - kTagSize;
    std::string plain(cipherSize, '\0');
    std::string tag(blob.substr(blob.size() - kTagSize));
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in + headerSize) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &length, in, static_cast<int>(headerSize)) == 1 &&
              (cipherSize == 0 ||
               EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                                 in + headerSize + kNonceSize, static_cast<int>(cipherSize)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + cipherSize, &length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Fail(WinError(kErrorInvalidData));
    }
    return plain;
}

}  // namespace kelvo::platform::dpapi
