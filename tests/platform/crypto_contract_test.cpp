// Digests and secure random bytes against published test vectors, on both implementations.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/random.h"

namespace kelvo::platform::crypto {
namespace {

const std::string kMillionA(1000000, 'a');
constexpr std::string_view kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(CryptoContract, Sha1MatchesKnownVectors) {
    struct Case { std::string_view in, want; } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(Sha1Hex(in), want) << in.substr(0, 16);
}

TEST(CryptoContract, Sha256MatchesKnownVectors) {
    struct Case { std::string_view in, want; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The PKCE example verifier of RFC 7636 (its challenge is this digest in base64url).
        {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
         "13d31e961a1ad8ec2f16b10c4c982e0876a878ad6df144566ee1894acb70f9c3"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(Sha256Hex(in), want) << in.substr(0, 16);
}

TEST(CryptoContract, IncrementalSha256EqualsOneShotForAnySplit) {
    for (size_t piece : {1u, 63u, 64u, 65u, 4096u, 333333u}) {
        Sha256Hasher hasher;
        for (size_t at = 0; at < kMillionA.size(); at += piece)
            hasher.Update(std::string_view(kMillionA).substr(at, piece));
        EXPECT_EQ(HexEncode(hasher.Finish()), Sha256Hex(kMillionA)) << "piece " << piece;
    }
}

TEST(CryptoContract, HasherStartsOverAfterFinish) {
    Sha256Hasher hasher;
    hasher.Update("something else");
    (void)hasher.Finish();
    hasher.Update("a");
    hasher.Update("bc");
    EXPECT_EQ(HexEncode(hasher.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexEncode(hasher.Finish()), Sha256Hex(""));
}

TEST(CryptoContract, HexRoundTripsAndRejectsBadText) {
    EXPECT_EQ(HexEncode(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(HexDecode("000FA5ff").value(), std::string("\x00\x0f\xa5\xff", 4));
    EXPECT_EQ(HexDecode("").value(), "");
    for (std::string_view bad : {"abc", "zz", "0g", " 00"}) EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
}

TEST(RandomContract, GivesTheRequestedNumberOfDistinctBytes) {
    EXPECT_EQ(RandomBytes(0).value(), "");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto bytes = RandomBytes(48);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
        EXPECT_EQ(bytes->size(), 48u);
        seen.insert(*bytes);
    }
    EXPECT_EQ(seen.size(), 8u);
    // All 256 values turn up in a large sample: the bytes are not limited to some alphabet.
    std::set<unsigned char> values;
    std::string sample = RandomBytes(1 << 16).value();
    for (char c : sample) values.insert(static_cast<unsigned char>(c));
    EXPECT_EQ(values.size(), 256u);
}

}  // namespace
}  // namespace kelvo::platform::crypto
