// The support bundle's pieces that need no unpacking tool: secret redaction, the file name, and the
// archive's structure as the zip format fixes it.
#include <gtest/gtest.h>

#include "app/support_bundle.h"

namespace kelvo::app {
namespace {

TEST(SupportBundle, RedactsEverySecretInEveryEscapedForm) {
    const std::vector<std::string> secrets{"pa\"ss\\word", "hskey-123", ""};
    struct Case {
        std::string in, want;
    } cases[] = {
        {"password=pa\"ss\\word end", "password=[redacted] end"},
        {R"(log value="pa\"ss\\word")", R"(log value="[redacted]")"},          // %q in a log line
        {R"({"svn_password": "pa\"ss\\word"})", R"({"svn_password": "[redacted]"})"},  // JSON
        {"hskey-123hskey-123 and hskey-12", "[redacted][redacted] and hskey-12"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.in, secrets), c.want) << c.in;
    // A secret that contains the replacement text cannot make redaction loop.
    EXPECT_EQ(redactSecrets("x[redacted]x", {"[redacted]"}), "x[redacted]x");
}

TEST(SupportBundle, NamesTheFileAfterTheUTCTime) {
    using namespace std::chrono;
    sys_seconds at = sys_days{year{2026} / 12 / 16} + hours{19} + minutes{5} + seconds{7};
    EXPECT_EQ(supportBundleName(at + milliseconds(900)), "kelvo-support-20261216-190507Z.zip");
}

uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
}
uint16_t le16(const std::string& bytes, size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); }

TEST(SupportBundle, BuildsADeflatedZipArchiveWithEveryMember) {
    using namespace std::chrono;
    std::string big(200'000, 'a');
    std::vector<BundleMember> members{{"logs/connect.log", big}, {"empty.txt", ""}, {"versions.txt", "v0.12.11\n"}};
    sys_seconds at = sys_days{year{2026} / 12 / 16} + hours{19} + minutes{5} + seconds{8};
    Result<std::string> archive = buildZipArchive(members, at);
    ASSERT_TRUE(archive) << archive.error().Message();

    ASSERT_GE(archive->size(), 22u);
    EXPECT_EQ(le32(*archive, 0), 0x04034b50u);  // local file header
    size_t end = archive->size() - 22;          // no archive comment
    ASSERT_EQ(le32(*archive, end), 0x06054b50u);
    EXPECT_EQ(le16(*archive, end + 10), 3u);    // members in the central directory
    EXPECT_LT(archive->size(), big.size() / 10) << "the log was compressed";

    size_t entry = le32(*archive, end + 16);
    for (const BundleMember& member : members) {
        ASSERT_EQ(le32(*archive, entry), 0x02014b50u) << member.name;
        EXPECT_EQ(le16(*archive, entry + 10), 8u) << member.name;  // Deflate
        EXPECT_EQ(le32(*archive, entry + 24), member.content.size()) << member.name;
        uint16_t dosTime = le16(*archive, entry + 12), dosDate = le16(*archive, entry + 14);
        EXPECT_EQ(dosDate, ((2026 - 1980) << 9) | (12 << 5) | 16) << member.name;
        EXPECT_EQ(dosTime, (19 << 11) | (5 << 5) | (8 / 2)) << member.name;
        uint16_t nameLength = le16(*archive, entry + 28);
        EXPECT_EQ(archive->substr(entry + 46, nameLength), member.name);
        entry += 46 + nameLength + le16(*archive, entry + 30) + le16(*archive, entry + 32);
    }
}

}  // namespace
}  // namespace kelvo::app
