// The hand-off record the elevated copy reads back: a record that decodes is written again in the same
// form, and that form reads back to the same record.
#include "app/connect_options.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto record = app::DecodeHandoff(fuzz::AsText(data, size));
    if (!record) return 0;
    const std::string written = app::EncodeHandoff(*record);
    auto again = app::DecodeHandoff(written);
    fuzz::Require(again.has_value(), "a written record decodes", written);
    const std::string rewritten = app::EncodeHandoff(*again);
    fuzz::Require(rewritten == written, "a written record reads back the same", rewritten, written);
    return 0;
}
