// Windows paths from settings, listings and the registry: cleaning is stable, and a relative path that
// does not begin by going up never leaves the folder it is joined to.
#include "core/windows_path.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    const std::string cleaned = winpath::Clean(input);
    fuzz::Require(cleaned.find('/') == std::string::npos, "a clean path has backslashes only", cleaned);
    // Only where cleaning kept the volume: as with Go's Clean, a path that is all volume (a device path
    // such as \??\F) gets "." added each time, and "\a\..\:" cleans to "\:", which reads as a volume.
    if (winpath::VolumeName(cleaned) == winpath::VolumeName(input))
        fuzz::Require(winpath::Clean(cleaned) == cleaned, "cleaning a clean path changes nothing",
                      winpath::Clean(cleaned), cleaned);
    (void)winpath::Dir(input);
    (void)winpath::Base(input);
    (void)winpath::Ext(input);
    (void)winpath::ToSlash(input);

    constexpr std::string_view root = "C:\\Kelvorn\\Docs";
    const std::string relative = winpath::Clean(winpath::FromSlash(input));
    const bool staysInside = !winpath::IsAbs(relative) && winpath::VolumeName(relative).empty() && relative != ".." &&
                             !relative.starts_with("..\\");
    if (staysInside) {
        const std::string joined = winpath::Join({root, relative});
        fuzz::Require(winpath::HasPrefixFold(joined, root), "a relative path joined to a folder stays inside it", joined,
                      root);
    }
    return 0;
}
