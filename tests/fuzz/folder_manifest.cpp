// The folder manifest of the members site: exactly one JSON value. A decoded manifest written back as
// JSON decodes to the same manifest.
#include "api/models.h"
#include "core/json_util.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = jsonutil::ParseStrict(fuzz::AsText(data, size));
    if (!value) return 0;
    auto manifest = api::DecodeSVNFoldersResponse(*value);
    if (!manifest) return 0;

    nlohmann::json written = {{"revision", manifest->Revision}, {"folders", nlohmann::json::array()}};
    for (const api::SVNFolder& folder : manifest->Folders)
        written["folders"].push_back({{"name", folder.Name}, {"size_bytes", folder.SizeBytes}, {"required", folder.Required}});
    auto reread = api::DecodeSVNFoldersResponse(nlohmann::json::parse(written.dump()));
    fuzz::Require(reread.has_value() && *reread == *manifest, "a written manifest reads back the same", written.dump());
    return 0;
}
