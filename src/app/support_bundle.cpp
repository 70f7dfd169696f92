#include "app/support_bundle.h"

#include <algorithm>
#include <cstring>

#include <fmt/chrono.h>
#include <minizip/zip.h>
#include <nlohmann/json.hpp>

#include "core/print_verbs.h"

namespace kelvo::app {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// minizip writes through these callbacks into one growing buffer; it seeks back only to patch the
// sizes of a member it has just written.
struct MemoryArchive {
    std::string bytes;
    size_t position = 0;
};

voidpf openMemory(voidpf opaque, const void*, int) { return opaque; }

uLong readMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    size_t available = archive->position < archive->bytes.size() ? archive->bytes.size() - archive->position : 0;
    size_t count = std::min<size_t>(size, available);
    std::memcpy(buffer, archive->bytes.data() + archive->position, count);
    archive->position += count;
    return static_cast<uLong>(count);
}

uLong writeMemory(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    if (archive->position + size > archive->bytes.size()) archive->bytes.resize(archive->position + size);
    std::memcpy(archive->bytes.data() + archive->position, buffer, size);
    archive->position += size;
    return size;
}

ZPOS64_T tellMemory(voidpf, voidpf stream) { return static_cast<MemoryArchive*>(stream)->position; }

long seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = archive->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) base = archive->bytes.size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
    if (base + offset > archive->bytes.size()) return -1;
    archive->position = static_cast<size_t>(base + offset);
    return 0;
}

int closeMemory(voidpf, voidpf) { return 0; }
int errorMemory(voidpf, voidpf) { return 0; }

Error zipFailure(std::string_view what, int code) { return errors::Errorf("{} (minizip error {})", what, code); }

tm_zip zipDate(std::chrono::system_clock::time_point modified) {
    using namespace std::chrono;
    const auto day = floor<days>(modified);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(modified - day)};
    return tm_zip{.tm_sec = static_cast<uInt>(time.seconds().count()),
                  .tm_min = static_cast<uInt>(time.minutes().count()),
                  .tm_hour = static_cast<uInt>(time.hours().count()),
                  .tm_mday = static_cast<uInt>(unsigned(date.day())),
                  .tm_mon = static_cast<uInt>(unsigned(date.month()) - 1),
                  .tm_year = static_cast<uInt>(int(date.year()))};
}

void replaceAll(std::string& text, std::string_view needle) {
    if (needle.empty()) return;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kRedacted.size()))
        text.replace(at, needle.size(), kRedacted);
}

std::string withoutQuotes(std::string quoted) { return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted; }

}  // namespace

Result<std::string> buildZipArchive(const std::vector<BundleMember>& members,
                                    std::chrono::system_clock::time_point modified) {
    MemoryArchive archive;
    zlib_filefunc64_def io{openMemory, readMemory, writeMemory, tellMemory, seekMemory, closeMemory, errorMemory,
                           &archive};
    zipFile zip = zipOpen2_64("support-bundle.zip", APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip) return Fail(errors::New("start the zip archive"));

    const zip_fileinfo info{.tmz_date = zipDate(modified), .dosDate = 0, .internal_fa = 0, .external_fa = 0};
    Error failure;
    for (const BundleMember& member : members) {
        // Members of 4 GiB or more would need zip64; a bundle is a few megabytes at most.
        if (member.content.size() >= 0xFFFFFFFFull) {
            failure = errors::Errorf("bundle member {} is too large", text::Quote(member.name));
            break;
        }
        int code = zipOpenNewFileInZip64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0);
        if (code == ZIP_OK && !member.content.empty())
            code = zipWriteInFileInZip(zip, member.content.data(), static_cast<unsigned>(member.content.size()));
        int closed = zipCloseFileInZip(zip);
        if (code == ZIP_OK) code = closed;
        if (code != ZIP_OK) {
            failure = zipFailure(fmt::format("add {} to the zip archive", text::Quote(member.name)), code);
            break;
        }
    }
    int closed = zipClose(zip, nullptr);
    if (failure) return Fail(failure);
    if (closed != ZIP_OK) return Fail(zipFailure("finish the zip archive", closed));
    return std::move(archive.bytes);
}

std::string redactSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        replaceAll(text, secret);
        replaceAll(text, withoutQuotes(text::Quote(secret)));
        replaceAll(text, withoutQuotes(nlohmann::json(secret).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
    return text;
}

std::string supportBundleName(std::chrono::system_clock::time_point now) {
    return fmt::format("kelvo-support-{:%Y%m%d-%H%M%S}Z.zip", std::chrono::floor<std::chrono::seconds>(now));
}

}  // namespace kelvo::app
