// WinVerifyTrust over a file: the embedded signature (or, for an MSI package, its digital signature
// stream through the installer's subject interface package), the chain up to a trusted root, and the
// revocation of every certificate in the chain but the root (a self-signed root has nobody above it to
// revoke it; it is trusted by being in the Root store). The signer certificate is read from the provider's state
// before the state is closed.
#include "platform/authenticode.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/win32/wide.h"

namespace kelvo::platform::authenticode {

namespace {

std::string nameOf(PCCERT_CONTEXT certificate, DWORD type, DWORD flags) {
    DWORD size = ::CertGetNameStringW(certificate, type, flags, nullptr, nullptr, 0);
    if (size <= 1) return {};
    std::wstring name(size, L'\0');
    size = ::CertGetNameStringW(certificate, type, flags, nullptr, name.data(), size);
    name.resize(size > 0 ? size - 1 : 0);
    return win32::Narrow(name);
}

std::string subjectOf(PCCERT_CONTEXT certificate) {
    DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject, type, nullptr, 0);
    if (size <= 1) return {};
    std::wstring subject(size, L'\0');
    size = ::CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject, type, subject.data(), size);
    subject.resize(size > 0 ? size - 1 : 0);
    return win32::Narrow(subject);
}

}  // namespace

Result<Signer> Verify(std::string_view path) {
    std::wstring widePath = win32::Widen(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // A revoked publisher or intermediate certificate fails with CERT_E_REVOKED. The revocation lists and
    // OCSP answers may be fetched over the network (the installer was just downloaded, so it is there):
    // cache-only retrieval would fail on every computer that has not seen them lately. When no answer
    // can be had (the server is unreachable, nothing fresh is cached), WinVerifyTrust fails with
    // CERT_E_REVOCATION_FAILURE and the installer is refused: whoever can block the revocation server
    // could otherwise get a revoked certificate accepted.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    Signer signer;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signerInfo = provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (signerInfo != nullptr && signerInfo->csCertChain > 0 && signerInfo->pasCertChain[0].pCert != nullptr) {
            PCCERT_CONTEXT certificate = signerInfo->pasCertChain[0].pCert;
            signer.subject = subjectOf(certificate);
            signer.commonName = nameOf(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status != ERROR_SUCCESS) return Fail(win32::SystemError(static_cast<DWORD>(status)));
    if (signer.subject.empty() && signer.commonName.empty())
        return Fail(win32::SystemError(static_cast<DWORD>(TRUST_E_NOSIGNATURE)));
    if (signer.commonName.empty()) signer.commonName = CommonNameOf(signer.subject);
    return signer;
}

}  // namespace kelvo::platform::authenticode
