// The team's code-signing certificate compiled into this executable (the build input
// KELVO_CODE_SIGNING_CERTIFICATE), which the entry point hands to the application object.
#pragma once

#include <string_view>

namespace kelvo::config {

// The certificate's DER bytes; empty when the build embeds none. Defined by the generated library
// kelvo_code_signing_certificate.
[[nodiscard]] std::string_view EmbeddedCodeSigningCertificate();

}  // namespace kelvo::config
