// What Windows makes of a signed release, run under Wine by release_test.sh:
//   trust CERT.der     adds the certificate to the Local Machine "Root" and "TrustedPublisher" stores
//   untrust CERT.der   removes it from both again (absent is fine)
//   verify FILE        WinVerifyTrust with the generic verify action, as Windows checks a downloaded
//                      program; prints "trusted <signer common name>" and exits 0, or prints
//                      "refused 0x<code>" and exits 1
// Any other failure exits 2 with the Windows code.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int failed(const char* what, DWORD code) {
    std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(code));
    return 2;
}

bool readFile(const wchar_t* path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
}

int changeStores(const wchar_t* certificatePath, bool add) {
    std::vector<unsigned char> der;
    if (!readFile(certificatePath, der)) return failed("reading the certificate", ERROR_FILE_NOT_FOUND);
    PCCERT_CONTEXT certificate =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (certificate == nullptr) return failed("CertCreateCertificateContext", ::GetLastError());
    int status = 0;
    for (const wchar_t* name : {L"Root", L"TrustedPublisher"}) {
        HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name);
        if (store == nullptr) {
            status = failed("CertOpenStore", ::GetLastError());
            break;
        }
        if (add) {
            if (!::CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
                status = failed("CertAddCertificateContextToStore", ::GetLastError());
        } else {
            PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                                certificate, nullptr);
            // CertDeleteCertificateFromStore frees the context it is given, whatever it returns.
            if (found != nullptr && !::CertDeleteCertificateFromStore(found))
                status = failed("CertDeleteCertificateFromStore", ::GetLastError());
        }
        ::CertCloseStore(store, 0);
        if (status != 0) break;
    }
    ::CertFreeCertificateContext(certificate);
    return status;
}

int verify(const wchar_t* path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::wstring signer;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signerInfo = provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (signerInfo != nullptr && signerInfo->csCertChain > 0 && signerInfo->pasCertChain[0].pCert != nullptr) {
            wchar_t name[256] = L"";
            ::CertGetNameStringW(signerInfo->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                                 256);
            signer = name;
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status != ERROR_SUCCESS) {
        std::printf("refused 0x%08lx\n", static_cast<unsigned long>(status));
        return 1;
    }
    std::printf("trusted %ls\n", signer.c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"trust") return changeStores(argv[2], true);
    if (argc == 3 && std::wstring(argv[1]) == L"untrust") return changeStores(argv[2], false);
    if (argc == 3 && std::wstring(argv[1]) == L"verify") return verify(argv[2]);
    std::fprintf(stderr, "usage: trust_check trust|untrust CERT.der | verify FILE\n");
    return 2;
}
