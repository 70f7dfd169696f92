// Construction checks the embedded certificate once; Inspect and Install only read it afterwards, so
// the service needs no lock.
#include "signingtrust/service.h"

#include <chrono>

#include "core/time_format.h"
#include "platform/local_time.h"
#include "platform/x509.h"
#include "signingtrust/local_machine_store.h"

namespace kelvo::signingtrust {

namespace x509 = platform::x509;

namespace {

constexpr std::string_view kRootStore = "Root";
constexpr std::string_view kPublisherStore = "TrustedPublisher";
// Root makes the self-signed certificate its own trusted authority; TrustedPublisher lets software
// signed with it run without a publisher prompt. Checked and filled in this order.
constexpr std::string_view kTrustStores[] = {kRootStore, kPublisherStore};

constexpr std::string_view kNotConfigured = "code-signing trust service is not configured";
constexpr std::string_view kTrustedMessage = "Future Orvale Kelvo app updates can be verified by Windows.";
constexpr std::string_view kNotTrustedMessage = "Orvale Kelvo is not yet trusted for future app updates.";

}  // namespace

Result<Service> Service::New(std::span<const uint8_t> certificateDER) {
    x509::CertificateFacts facts =
        TRY_WRAP(x509::Parse(certificateDER), "parse embedded code-signing certificate: %w");
    // Compared as encoded, before the signature: a certificate from another authority is refused as
    // such rather than as a signature that does not verify.
    if (!facts.SelfIssued()) return Fail(errors::New("embedded code-signing certificate is not self-signed"));
    TRY_WRAP(x509::VerifySelfSignature(certificateDER), "verify embedded code-signing certificate: %w");
    if ((facts.keyUsage & x509::kKeyUsageDigitalSignature) == 0)
        return Fail(errors::New("embedded certificate is not valid for digital signatures"));
    if (!facts.HasExtendedKeyUsage(x509::kEkuCodeSigning))
        return Fail(errors::New("embedded certificate is not valid for code signing"));
    // Added to the machine's Root store, a certificate that may issue others would make Windows trust
    // every certificate its key signs, for any purpose: websites, drivers, anything.
    if (facts.isCertificateAuthority)
        return Fail(errors::New("embedded code-signing certificate is a certificate authority (basic constraints "
                                "CA=TRUE) and could issue certificates Windows would trust; only a code-signing "
                                "certificate that is not a CA is accepted"));
    auto now = std::chrono::system_clock::now();
    if (!facts.ValidAt(now))
        return Fail(errors::Errorf("embedded code-signing certificate is not valid at {}",
                                   text::FormatRFC3339(now, platform::zone::LocalOffset(now))));

    Service service;
    service.certificateDER_.assign(certificateDER.begin(), certificateDER.end());
    service.thumbprint_ = facts.thumbprint;
    return service;
}

Result<Summary> Service::Inspect(const Context& ctx) const {
    if (certificateDER_.empty()) return Fail(errors::New(std::string(kNotConfigured)));
    if (Error err = ctx.Err()) return Fail(err);
    bool inRoot = TRY_WRAP(certificateInLocalMachineStore(kRootStore, thumbprint_), "inspect Windows trusted root store: %w");
    bool inPublisher = TRY_WRAP(certificateInLocalMachineStore(kPublisherStore, thumbprint_),
                                "inspect Windows trusted publisher store: %w");
    return makeSummary(thumbprint_, inRoot, inPublisher);
}

Service::InstallResult Service::Install(const Context& ctx) const {
    if (certificateDER_.empty()) return {{}, errors::New(std::string(kNotConfigured))};
    if (Error err = ctx.Err()) return {{}, err};
    for (std::string_view store : kTrustStores) {
        auto present = certificateInLocalMachineStore(store, thumbprint_);
        if (!present) return {{}, errors::Wrap(present.error(), "inspect Windows {} certificate store: %w", store)};
        // A store that already has it is never opened for writing, so a repeated run needs no rights.
        if (*present) continue;
        if (Error err = addCertificateToLocalMachineStore(store, certificateDER_))
            return {{}, errors::Wrap(err, "install code-signing certificate in Windows {} store: %w", store)};
    }
    auto summary = Inspect(ctx);
    if (!summary) return {{}, summary.error()};
    if (!summary->Installed)
        return {*summary, errors::New("Windows did not retain the code-signing certificate in every required store")};
    return {*summary, Error()};
}

Summary makeSummary(std::span<const uint8_t> thumbprint, bool inRootStore, bool inPublisherStore) {
    Summary summary;
    summary.RootTrusted = inRootStore;
    summary.PublisherTrusted = inPublisherStore;
    summary.Installed = inRootStore && inPublisherStore;
    summary.Thumbprint = x509::HexUpper(thumbprint);
    summary.Message = std::string(summary.Installed ? kTrustedMessage : kNotTrustedMessage);
    return summary;
}

}  // namespace kelvo::signingtrust
