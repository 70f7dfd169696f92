// The simulated computer's ANSI code page (host.json "code_page", 1252 when absent) and conversions
// through glibc's iconv, which knows the Windows code pages by the names "CP1252", "CP932", ...
#include <iconv.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/codepage.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::codepage {

namespace {

constexpr uint32_t kDefaultCodePage = 1252;

std::string charsetOf(uint32_t codePage) { return codePage == kUTF8 ? "UTF-8" : fmt::format("CP{}", codePage); }

struct Converter {
    iconv_t handle;
    ~Converter() { ::iconv_close(handle); }
};

// Converts the whole input or reports the first byte sequence the target cannot hold (or the source
// does not define) through onInvalid, which may append a replacement and returns the bytes to skip.
template <class OnInvalid>
Result<std::string> convert(std::string_view in, const std::string& from, const std::string& to, OnInvalid onInvalid) {
    iconv_t handle = ::iconv_open(to.c_str(), from.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1))
        return Fail(errors::Wrap(WinError(kErrorInvalidParameter), "code page {} is not known: %w", from + "->" + to));
    Converter converter{handle};
    std::string out;
    char buffer[1024];
    char* input = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* output = buffer;
        size_t room = sizeof buffer;
        size_t result = ::iconv(handle, &input, &left, &output, &room);
        out.append(buffer, static_cast<size_t>(output - buffer));
        if (result != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        Result<size_t> skip = onInvalid(out, std::string_view(input, left));
        if (!skip) return Fail(skip.error());
        input += *skip;
        left -= *skip;
        ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

uint32_t AnsiCodePage() {
    Result<nlohmann::json> host = simhost::ReadHostFile("host.json");
    if (!host || !host->is_object()) return kDefaultCodePage;
    auto found = host->find("code_page");
    if (found == host->end() || !found->is_number_unsigned()) return kDefaultCodePage;
    return found->get<uint32_t>();
}

Result<std::string> ToUTF8(std::string_view bytes, uint32_t codePage) {
    if (codePage == kUTF8) return std::string(bytes);
    return convert(bytes, charsetOf(codePage), "UTF-8", [](std::string& out, std::string_view) -> Result<size_t> {
        out += "\xEF\xBF\xBD";  // U+FFFD, as MultiByteToWideChar gives for an undefined byte
        return size_t{1};
    });
}

Result<std::string> FromUTF8(std::string_view text, uint32_t codePage) {
    if (codePage == kUTF8) return std::string(text);
    return convert(text, "UTF-8", charsetOf(codePage), [codePage](std::string&, std::string_view) -> Result<size_t> {
        return Fail(errors::Wrap(WinError(kErrorNoUnicodeTranslation), "convert to code page {}: %w", codePage));
    });
}

}  // namespace kelvo::platform::codepage
