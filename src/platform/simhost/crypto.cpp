// Digests through OpenSSL's EVP interface.
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

namespace kelvo::platform::crypto {

namespace {

[[noreturn]] void ProviderFailed(const char* what) {
    std::fprintf(stderr, "fatal: OpenSSL %s failed\n", what);
    std::abort();
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Sha1Digest Sha1(std::string_view bytes) {
    Sha1Digest digest{};
    if (SHA1(Bytes(bytes), bytes.size(), digest.data()) == nullptr) ProviderFailed("SHA-1");
    return digest;
}

Sha256Digest Sha256(std::string_view bytes) {
    Sha256Digest digest{};
    if (SHA256(Bytes(bytes), bytes.size(), digest.data()) == nullptr) ProviderFailed("SHA-256");
    return digest;
}

struct Sha256Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    State() {
        ctx = EVP_MD_CTX_new();
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) ProviderFailed("SHA-256 init");
    }
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) ProviderFailed("SHA-256 update");
}

Sha256Digest Sha256Hasher::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size())
        ProviderFailed("SHA-256 final");
    if (EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) ProviderFailed("SHA-256 init");
    return digest;
}

}  // namespace kelvo::platform::crypto
