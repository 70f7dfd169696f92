// The TortoiseSVN download page: the link picked from any page is a package of the project-hosting
// host, fetched through its "/download" address.
#include "core/text.h"
#include "core/url.h"
#include "fuzz_check.h"
#include "tortoisesvn/installer_download.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page = fuzz::AsText(data, size);
    constexpr std::string_view kHost = "downloads.example.org";
    auto picked = tortoisesvn::selectInstallerURL(page, kHost);
    (void)tortoisesvn::isDirectMSIURL(page);
    (void)tortoisesvn::installerFileName(page);
    if (!picked) return 0;
    // The pattern allows any character but quotes and angle brackets, so the link need not be a valid
    // URL (the download then refuses it); its address part is fixed all the same.
    fuzz::Require(picked->starts_with("https://downloads.example.org/projects/tortoisesvn/files/"),
                  "the picked link is on the project host, over https", *picked);
    fuzz::Require(picked->ends_with(".msi/download"), "the picked link is a package's download address", *picked);
    if (auto parsed = url::Parse(*picked))
        fuzz::Require(text::EqualFold(parsed->Hostname(), kHost), "a picked link that parses names the project host",
                      *picked);
    return 0;
}
