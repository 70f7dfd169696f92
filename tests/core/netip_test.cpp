#include <gtest/gtest.h>

#include "core/netip.h"

namespace kelvo::netip {
namespace {

TEST(ParseAddr, ParsesAndPrintsCanonically) {
    struct Case {
        std::string_view in, want;
        int bits;
    } cases[] = {
        {"100.64.0.1", "100.64.0.1", 32},
        {"0.0.0.0", "0.0.0.0", 32},
        {"255.255.255.255", "255.255.255.255", 32},
        {"::", "::", 128},
        {"::1", "::1", 128},
        {"fd7a:115c:a1e0::1", "fd7a:115c:a1e0::1", 128},
        {"FD7A:115C:A1E0:0:0:0:0:1", "fd7a:115c:a1e0::1", 128},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3", 128},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", 128},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", 128},
        {"::ffff:100.64.0.1", "::ffff:100.64.0.1", 128},
        {"::ffff:6440:1", "::ffff:100.64.0.1", 128},
        {"64:ff9b::1.2.3.4", "64:ff9b::102:304", 128},
        {"fe80::1%eth0", "fe80::1%eth0", 128},
    };
    for (auto [in, want, bits] : cases) {
        Result<Addr> addr = ParseAddr(in);
        ASSERT_TRUE(addr.has_value()) << in << ": " << addr.error().Message();
        EXPECT_EQ(addr->String(), want) << in;
        EXPECT_EQ(addr->BitLen(), bits) << in;
    }
    EXPECT_TRUE(ParseAddr("::ffff:1.2.3.4")->Is4In6());
    EXPECT_EQ(ParseAddr("::ffff:1.2.3.4")->Unmap(), ParseAddr("1.2.3.4").value());
    EXPECT_EQ(Addr().String(), "invalid IP");
}

TEST(ParseAddr, RejectsMalformedAddressesWithGoTexts) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"", R"(ParseAddr(""): unable to parse IP)"},
        {"kelvo", R"(ParseAddr("kelvo"): unable to parse IP)"},
        {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
        {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
        {"1.2.3.256", R"(ParseAddr("1.2.3.256"): IPv4 field has value >255)"},
        {"1.2.3.04", R"(ParseAddr("1.2.3.04"): IPv4 field has octet with leading zero)"},
        {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
        {"1.2.3.4 ", R"(ParseAddr("1.2.3.4 "): unexpected character (at " "))"},
        {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
        {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
        {"1:2:3", R"(ParseAddr("1:2:3"): address string too short)"},
        {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
        {"12345::", R"(ParseAddr("12345::"): each colon-separated field must have at most 4 hex digits (at "12345::"))"},
        {"1:2:3:4:5:6:7:8:9", R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
        {"1:2:3:4::5:6:7:8", R"(ParseAddr("1:2:3:4::5:6:7:8"): the :: must expand to at least one field of zeros)"},
        {"::1.2.3", R"(ParseAddr("::1.2.3"): IPv4 address too short)"},
        {"1:2:3:4:5:6:1.2.3.4:7", R"(ParseAddr("1:2:3:4:5:6:1.2.3.4:7"): unexpected character (at ":7"))"},
        {"g::1", R"(ParseAddr("g::1"): each colon-separated field must have at least one digit (at "g::1"))"},
        {"1:", R"(ParseAddr("1:"): colon must be followed by more characters (at ":"))"},
    };
    for (auto [in, want] : cases) {
        Result<Addr> addr = ParseAddr(in);
        ASSERT_FALSE(addr.has_value()) << in;
        EXPECT_EQ(addr.error().Message(), want);
    }
}

TEST(Prefix, OverlayRangeMembership) {
    Prefix overlay = ParsePrefix("100.64.0.0/10").value();
    Prefix narrow = ParsePrefix("100.64.0.0/24").value();
    struct Case {
        std::string_view addr;
        bool inOverlay, inNarrow;
    } cases[] = {
        {"100.64.0.1", true, true},
        {"100.64.0.255", true, true},
        {"100.64.1.0", true, false},
        {"100.127.255.255", true, false},
        {"100.128.0.0", false, false},
        {"100.63.255.255", false, false},
        {"::ffff:100.64.0.1", false, false},  // IPv4-mapped IPv6 is not in an IPv4 prefix
        {"fd7a:115c:a1e0::1", false, false},
    };
    for (auto [text, inOverlay, inNarrow] : cases) {
        Addr addr = ParseAddr(text).value();
        EXPECT_EQ(overlay.Contains(addr), inOverlay) << text;
        EXPECT_EQ(narrow.Contains(addr), inNarrow) << text;
    }
    Prefix v6 = ParsePrefix("fd7a:115c:a1e0::/48").value();
    EXPECT_TRUE(v6.Contains(ParseAddr("fd7a:115c:a1e0:ab12::1").value()));
    EXPECT_FALSE(v6.Contains(ParseAddr("fd7a:115c:a1e1::1").value()));
    EXPECT_FALSE(v6.Contains(ParseAddr("fd7a:115c:a1e0::1%eth0").value()));  // zoned addresses are in no prefix
    EXPECT_FALSE(v6.Contains(ParseAddr("100.64.0.1").value()));
    EXPECT_TRUE(ParsePrefix("0.0.0.0/0")->Contains(ParseAddr("8.8.8.8").value()));
    EXPECT_TRUE(ParsePrefix("1.2.3.4/32")->Contains(ParseAddr("1.2.3.4").value()));
    EXPECT_FALSE(Prefix().Contains(ParseAddr("1.2.3.4").value()));
}

TEST(Prefix, KeepsHostBitsUntilMasked) {
    Prefix prefix = ParsePrefix("100.64.3.7/10").value();
    EXPECT_EQ(prefix.String(), "100.64.3.7/10");
    EXPECT_EQ(prefix.Masked().String(), "100.64.0.0/10");
    EXPECT_TRUE(prefix.Contains(ParseAddr("100.65.0.1").value()));
    EXPECT_EQ(ParsePrefix("fd7a:115c:a1e0:ffff::1/52")->Masked().String(), "fd7a:115c:a1e0:f000::/52");
    EXPECT_EQ(ParsePrefix("1.2.3.4/0")->Masked().String(), "0.0.0.0/0");
}

TEST(Prefix, RejectsMalformedPrefixesWithGoTexts) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"100.64.0.0", R"(netip.ParsePrefix("100.64.0.0"): no '/')"},
        {"100.64.0.0/33", R"(netip.ParsePrefix("100.64.0.0/33"): prefix length out of range)"},
        {"::/129", R"(netip.ParsePrefix("::/129"): prefix length out of range)"},
        {"100.64.0.0/1000", R"(netip.ParsePrefix("100.64.0.0/1000"): prefix length out of range)"},
        {"100.64.0.0/", R"(netip.ParsePrefix("100.64.0.0/"): bad bits after slash: "")"},
        {"100.64.0.0/-1", R"(netip.ParsePrefix("100.64.0.0/-1"): bad bits after slash: "-1")"},
        {"100.64.0.0/+8", R"(netip.ParsePrefix("100.64.0.0/+8"): bad bits after slash: "+8")"},
        {"100.64.0.0/010", R"(netip.ParsePrefix("100.64.0.0/010"): bad bits after slash: "010")"},
        {"100.64.0.0/1x", R"(netip.ParsePrefix("100.64.0.0/1x"): bad bits after slash: "1x")"},
        {"100.64.0/10", R"(netip.ParsePrefix("100.64.0/10"): ParseAddr("100.64.0"): IPv4 address too short)"},
        {"fe80::%eth0/64", R"(netip.ParsePrefix("fe80::%eth0/64"): IPv6 zones cannot be present in a prefix)"},
        {"", R"(netip.ParsePrefix(""): no '/')"},
    };
    for (auto [in, want] : cases) {
        Result<Prefix> prefix = ParsePrefix(in);
        ASSERT_FALSE(prefix.has_value()) << in;
        EXPECT_EQ(prefix.error().Message(), want);
    }
}

}  // namespace
}  // namespace kelvo::netip
