// The XML that `svn info --xml` prints for the data folder: any text gives a URL or an error, and a URL
// comes back trimmed.
#include "core/text.h"
#include "fuzz_check.h"
#include "tortoisesvn/working_copy.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto url = tortoisesvn::workingCopyURLFromInfoXML(fuzz::AsText(data, size));
    if (url) fuzz::Require(text::TrimSpace(*url) == *url, "the URL is trimmed", *url);
    return 0;
}
