// On the simulated host a file counts as signed when its SHA-256 is listed in signed-files.json. Its
// entry may say how the revocation check of the signer's chain ends, as WinVerifyTrust checks it:
// "revocation": "revoked" (a certificate of the chain is revoked: CERT_E_REVOKED) or "offline" (no
// revocation server answered and nothing fresh is cached: CERT_E_REVOCATION_FAILURE); absent or "good"
// passes.
#include "platform/authenticode.h"

#include <fstream>

#include "platform/crypto.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::authenticode {

namespace {

constexpr const char* kSignedFilesRecord = "signed-files.json";

Result<std::string> fileDigest(std::string_view path) {
    std::filesystem::path hostPath = TRY(simhost::MapPath(path));
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return Fail(WinError(std::filesystem::exists(hostPath) ? kErrorAccessDenied : kErrorFileNotFound));
    crypto::Sha256Hasher hasher;
    std::string chunk(64 * 1024, '\0');
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        hasher.Update(std::string_view(chunk.data(), static_cast<size_t>(in.gcount())));
    }
    if (in.bad()) return Fail(WinError(kErrorInvalidData));
    return crypto::HexEncode(hasher.Finish());
}

}  // namespace

Result<Signer> Verify(std::string_view path) {
    std::string digest = TRY(fileDigest(path));
    nlohmann::json record = nlohmann::json::object();
    if (Result<nlohmann::json> read = simhost::ReadHostFile(kSignedFilesRecord)) record = std::move(*read);
    else if (!HasWindowsError(read.error(), kErrorFileNotFound)) return Fail(read.error());

    auto files = record.find("files");
    if (files == record.end() || !files->is_object()) return Fail(WinError(kTrustENoSignature));
    auto entry = files->find(digest);
    if (entry == files->end() || !entry->is_object()) return Fail(WinError(kTrustENoSignature));
    auto subject = entry->find("subject");
    if (subject == entry->end() || !subject->is_string()) return Fail(WinError(kTrustENoSignature));
    if (auto revocation = entry->find("revocation"); revocation != entry->end()) {
        if (!revocation->is_string()) return Fail(WinError(kCertERevocationFailure));
        const std::string state = revocation->get<std::string>();
        if (state == "revoked") return Fail(WinError(kCertERevoked));
        if (state != "good") return Fail(WinError(kCertERevocationFailure));
    }
    Signer signer;
    signer.subject = subject->get<std::string>();
    signer.commonName = CommonNameOf(signer.subject);
    return signer;
}

}  // namespace kelvo::platform::authenticode
