// Publisher signatures of downloaded programs (Authenticode). Used before any downloaded installer is
// run with administrator rights. Windows: WinVerifyTrust with the generic verify action, the whole chain
// checked, revocation included (every certificate but the root). Simulated host: the host's record
// signed-files.json ({"files": {"<sha256 hex>": {"subject": "CN=...", "revocation": "good"}}}) lists the
// signed files and how their revocation check ends ("good" when absent, "revoked", "offline").
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::authenticode {

struct Signer {
    std::string subject;     // the signer certificate's subject ("CN=Tailscale Inc., O=Tailscale Inc., C=CA")
    std::string commonName;  // its common name ("Tailscale Inc."), the publisher Windows shows
};

// The signer of a file whose signature Windows trusts. An unsigned file fails with TRUST_E_NOSIGNATURE
// (0x800B0100), a file changed after signing with TRUST_E_BAD_DIGEST (0x80096010) or, on the simulated
// host, TRUST_E_NOSIGNATURE as its digest is in no record; a revoked certificate in the signer's chain
// with CERT_E_REVOKED (0x800B010C), a revocation check that could not be made (server unreachable)
// with CERT_E_REVOCATION_FAILURE (0x800B010E); other trust failures carry their own code.
[[nodiscard]] Result<Signer> Verify(std::string_view path);

// The common name within an X.500 subject text ("CN=A, O=B" -> "A"); "" when it has none.
[[nodiscard]] std::string CommonNameOf(std::string_view subject);

}  // namespace kelvo::platform::authenticode
