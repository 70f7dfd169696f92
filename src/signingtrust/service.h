// The team's code-signing certificate in the Local Machine "Root" and "TrustedPublisher" stores, so that
// later releases signed with its key verify on this computer. Built once by the application object from
// the certificate compiled into the executable; used by the inspection and the provisioning pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace kelvo::signingtrust {

struct Summary {
    bool Installed = false;
    bool RootTrusted = false;
    bool PublisherTrusted = false;
    std::string Thumbprint;  // 40 upper-case hexadecimal digits
    std::string Message;

    bool operator==(const Summary&) const = default;
};

// Immutable after New: Inspect and Install may run on several tasks at once.
class Service {
public:
    // Accepts only a self-signed, currently valid certificate for digital signatures and code signing.
    [[nodiscard]] static Result<Service> New(std::span<const uint8_t> certificateDER);

    // Reads both stores; works without administrator rights.
    [[nodiscard]] Result<Summary> Inspect(const Context& ctx) const;
    // Adds the certificate to each store that lacks it (administrator rights needed), then inspects
    // again. When a store still lacks it, the summary comes back beside the error.
    struct InstallResult {
        Summary summary;
        Error err;
    };
    [[nodiscard]] InstallResult Install(const Context& ctx) const;

    [[nodiscard]] const std::array<uint8_t, 20>& thumbprint() const { return thumbprint_; }

private:
    Service() = default;
    std::vector<uint8_t> certificateDER_;
    std::array<uint8_t, 20> thumbprint_{};
};

[[nodiscard]] Summary makeSummary(std::span<const uint8_t> thumbprint, bool inRootStore, bool inPublisherStore);

}  // namespace kelvo::signingtrust
