// The provisioning reply of the members site: only its first JSON value counts. The merged credentials
// are already in their normal form, and written as JSON they read back the same.
#include "api/models.h"
#include "core/json_util.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = jsonutil::ParseFirstValue(fuzz::AsText(data, size));
    if (!value) return 0;
    auto envelope = api::DecodeProvisioningEnvelope(*value);
    if (!envelope) return 0;
    const api::ProvisionResponse merged = envelope->Flatten();

    api::ProvisionResponse normalized = merged;
    normalized.Normalize();
    fuzz::Require(normalized == merged, "merged credentials are normal already", normalized.SVNUsername,
                  merged.SVNUsername);

    nlohmann::ordered_json written = merged;
    auto reread = api::DecodeProvisionResponse(nlohmann::json::parse(written.dump()));
    fuzz::Require(reread.has_value(), "written credentials decode", written.dump());
    api::ProvisionResponse back = *reread;
    back.Normalize();
    fuzz::Require(back == merged, "written credentials read back the same", written.dump());
    return 0;
}
