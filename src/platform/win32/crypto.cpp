// Digests through CNG. The algorithm providers are opened once and shared: BCrypt allows concurrent
// hash objects on one provider handle.
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace kelvo::platform::crypto {

namespace {

[[noreturn]] void ProviderFailed(const char* what, NTSTATUS status) {
    std::fprintf(stderr, "fatal: CNG %s failed (0x%08lx)\n", what, static_cast<unsigned long>(status));
    std::abort();
}

BCRYPT_ALG_HANDLE Provider(LPCWSTR algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) ProviderFailed("BCryptOpenAlgorithmProvider", status);
    return handle;
}

BCRYPT_ALG_HANDLE Sha1Provider() {
    static BCRYPT_ALG_HANDLE handle = Provider(BCRYPT_SHA1_ALGORITHM);
    return handle;
}

BCRYPT_ALG_HANDLE Sha256Provider() {
    static BCRYPT_ALG_HANDLE handle = Provider(BCRYPT_SHA256_ALGORITHM);
    return handle;
}

BCRYPT_HASH_HANDLE NewHash(BCRYPT_ALG_HANDLE provider) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) ProviderFailed("BCryptCreateHash", status);
    return hash;
}

void HashData(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
    // BCryptHashData takes a ULONG length: feed very large inputs in pieces.
    constexpr size_t kPiece = 1u << 30;
    while (!bytes.empty()) {
        size_t take = bytes.size() < kPiece ? bytes.size() : kPiece;
        NTSTATUS status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                           static_cast<ULONG>(take), 0);
        if (!BCRYPT_SUCCESS(status)) ProviderFailed("BCryptHashData", status);
        bytes.remove_prefix(take);
    }
}

template <size_t N>
std::array<uint8_t, N> FinishHash(BCRYPT_HASH_HANDLE hash) {
    std::array<uint8_t, N> digest{};
    NTSTATUS status = ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(N), 0);
    if (!BCRYPT_SUCCESS(status)) ProviderFailed("BCryptFinishHash", status);
    return digest;
}

template <size_t N>
std::array<uint8_t, N> OneShot(BCRYPT_ALG_HANDLE provider, std::string_view bytes) {
    BCRYPT_HASH_HANDLE hash = NewHash(provider);
    HashData(hash, bytes);
    auto digest = FinishHash<N>(hash);
    ::BCryptDestroyHash(hash);
    return digest;
}

}  // namespace

Sha1Digest Sha1(std::string_view bytes) { return OneShot<20>(Sha1Provider(), bytes); }
Sha256Digest Sha256(std::string_view bytes) { return OneShot<32>(Sha256Provider(), bytes); }

struct Sha256Hasher::State {
    BCRYPT_HASH_HANDLE hash = NewHash(Sha256Provider());
    ~State() { ::BCryptDestroyHash(hash); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(std::string_view bytes) { HashData(state_->hash, bytes); }

Sha256Digest Sha256Hasher::Finish() {
    auto digest = FinishHash<32>(state_->hash);
    // A finished CNG hash cannot be reused: start a fresh one.
    ::BCryptDestroyHash(state_->hash);
    state_->hash = NewHash(Sha256Provider());
    return digest;
}

}  // namespace kelvo::platform::crypto
