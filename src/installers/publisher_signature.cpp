#include "installers/publisher_signature.h"

#include "core/print_verbs.h"
#include "platform/authenticode.h"

namespace kelvo::installers {

Error verifyPublisherSignature(std::string_view product, std::string_view logName, const std::string& path,
                               std::string_view expectedPublisher, const logsafe::Logger& logger) {
    Result<platform::authenticode::Signer> signer = platform::authenticode::Verify(path);
    if (!signer)
        return errors::Wrap(signer.error(),
                            "The downloaded {} installer was not run because its publisher signature could not be "
                            "verified: %w",
                            product);
    if (!expectedPublisher.empty() && signer->commonName != expectedPublisher)
        return errors::Errorf("The downloaded {} installer was not run because it is signed by {}, not by {}.", product,
                              text::Quote(signer->commonName), text::Quote(expectedPublisher));
    logger.Infof("{} installer signature verified signer={}", logName, text::Quote(signer->subject));
    return {};
}

}  // namespace kelvo::installers
