// The publisher check every downloaded installer passes before it runs with administrator rights:
// Windows must trust its signature and, when the build names a publisher, that publisher signed it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "logsafe/logger.h"

namespace kelvo::installers {

// Refuses the file at path unless its signature is trusted (and by expectedPublisher's common name
// when that is not empty). product names the installer in the member-facing refusal ("Tailscale");
// on success "<logName> installer signature verified signer=%q" is logged.
[[nodiscard]] Error verifyPublisherSignature(std::string_view product, std::string_view logName,
                                             const std::string& path, std::string_view expectedPublisher,
                                             const logsafe::Logger& logger);

}  // namespace kelvo::installers
