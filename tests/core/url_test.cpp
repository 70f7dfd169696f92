#include <gtest/gtest.h>

#include "core/url.h"

namespace kelvo::url {
namespace {

TEST(URLParse, SplitsIntoGoParts) {
    struct Case {
        std::string_view in;
        std::string_view scheme, opaque, user, host, hostname, port, path, rawPath, rawQuery, fragment, text;
    } cases[] = {
        {"https://members.kelvo.test", "https", "", "", "members.kelvo.test", "members.kelvo.test", "", "", "", "", "",
         "https://members.kelvo.test"},
        {"http://user:p%40ss@[fd7a::1]:9095/svn/kelvo_current?x=1#frag", "http", "", "user:p%40ss", "[fd7a::1]:9095",
         "fd7a::1", "9095", "/svn/kelvo_current", "", "x=1", "frag",
         "http://user:p%40ss@[fd7a::1]:9095/svn/kelvo_current?x=1#frag"},
        {"HTTP://Host.Kelvo/a%20b", "http", "", "", "Host.Kelvo", "Host.Kelvo", "", "/a b", "", "", "",
         "http://Host.Kelvo/a%20b"},
        {"http://x/a%2Fb", "http", "", "", "x", "x", "", "/a/b", "/a%2Fb", "", "", "http://x/a%2Fb"},
        {"mailto:ana@kelvo.test", "mailto", "ana@kelvo.test", "", "", "", "", "", "", "", "", "mailto:ana@kelvo.test"},
        {"file:///C:/Kelvorn", "file", "", "", "", "", "", "/C:/Kelvorn", "", "", "", "file:///C:/Kelvorn"},
        {"http:///svn/x", "http", "", "", "", "", "", "/svn/x", "", "", "", "http:///svn/x"},
        {"/auth/check?state=a", "", "", "", "", "", "", "/auth/check", "", "state=a", "", "/auth/check?state=a"},
        {"//host/path", "", "", "", "host", "host", "", "/path", "", "", "", "//host/path"},
        {"?x=1", "", "", "", "", "", "", "", "", "x=1", "", "?x=1"},
        {"#top", "", "", "", "", "", "", "", "", "", "top", "#top"},
        {"http://a/b c", "http", "", "", "a", "a", "", "/b c", "/b c", "", "", "http://a/b%20c"},
        {"http://a/?q=a b", "http", "", "", "a", "a", "", "/", "", "q=a b", "", "http://a/?q=a b"},
        {"http://[fe80::1%25en0]:8080/", "http", "", "", "[fe80::1%en0]:8080", "fe80::1%en0", "8080", "/", "", "", "",
         "http://[fe80::1%25en0]:8080/"},
        {"http://m\u00fcnchen.test/", "http", "", "", "m\u00fcnchen.test", "m\u00fcnchen.test", "", "/", "", "", "",
         "http://m%C3%BCnchen.test/"},
        {"http://127.0.0.1:50123/kelvo_connect/", "http", "", "", "127.0.0.1:50123", "127.0.0.1", "50123",
         "/kelvo_connect/", "", "", "", "http://127.0.0.1:50123/kelvo_connect/"},
        {"http://host:/x", "http", "", "", "host:", "host", "", "/x", "", "", "", "http://host:/x"},
        {"", "", "", "", "", "", "", "", "", "", "", ""},
        {"./a:b", "", "", "", "", "", "", "./a:b", "", "", "", "./a:b"},
    };
    for (const auto& c : cases) {
        Result<URL> parsed = Parse(c.in);
        ASSERT_TRUE(parsed.has_value()) << c.in << ": " << parsed.error().Message();
        const URL& u = *parsed;
        EXPECT_EQ(u.scheme, c.scheme) << c.in;
        EXPECT_EQ(u.opaque, c.opaque) << c.in;
        EXPECT_EQ(u.user ? u.user->String() : "", c.user) << c.in;
        EXPECT_EQ(u.host, c.host) << c.in;
        EXPECT_EQ(u.Hostname(), c.hostname) << c.in;
        EXPECT_EQ(u.Port(), c.port) << c.in;
        EXPECT_EQ(u.path, c.path) << c.in;
        EXPECT_EQ(u.rawPath, c.rawPath) << c.in;
        EXPECT_EQ(u.rawQuery, c.rawQuery) << c.in;
        EXPECT_EQ(u.fragment, c.fragment) << c.in;
        EXPECT_EQ(u.String(), c.text) << c.in;
    }
}

TEST(URLParse, DecodesUserInfo) {
    URL u = Parse("https://ana%20b:s%3Acret@h/").value();
    ASSERT_TRUE(u.user.has_value());
    EXPECT_EQ(u.user->username, "ana b");
    EXPECT_EQ(u.user->password, "s:cret");
    EXPECT_TRUE(u.user->passwordSet);
    EXPECT_EQ(u.String(), "https://ana%20b:s%3Acret@h/");
    URL noPassword = Parse("svn://ana@h/").value();
    EXPECT_FALSE(noPassword.user->passwordSet);
    EXPECT_EQ(noPassword.String(), "svn://ana@h/");
    EXPECT_TRUE(u.IsAbs());
    EXPECT_FALSE(Parse("/x").value().IsAbs());
}

TEST(URLParse, RejectsMalformedURLsWithGoTexts) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
        {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
        {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
        {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
        {"://x", R"(parse "://x": missing protocol scheme)"},
        {"1http://x", R"(parse "1http://x": first path segment in URL cannot contain colon)"},
        {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
        {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
        {"http://x/a\nb", R"(parse "http://x/a\nb": net/url: invalid control character in URL)"},
        {"http://us er@x/", R"(parse "http://us er@x/": net/url: invalid userinfo)"},
        {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
        {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
        {"http://x\x7f/", R"(parse "http://x\x7f/": net/url: invalid control character in URL)"},
    };
    for (auto [in, want] : cases) {
        Result<URL> parsed = Parse(in);
        ASSERT_FALSE(parsed.has_value()) << in;
        EXPECT_EQ(parsed.error().Message(), want);
        EXPECT_NE(errors::As<URLError>(parsed.error()), nullptr);
    }
}

TEST(URLParse, RequestURIForms) {
    EXPECT_EQ(ParseRequestURI("").error().Message(), R"(parse "": empty url)");
    EXPECT_EQ(ParseRequestURI("x/y").error().Message(), R"(parse "x/y": invalid URI for request)");
    URL u = ParseRequestURI("/kelvo_connect/?state=a&conn_ref=b#not-a-fragment").value();
    EXPECT_EQ(u.path, "/kelvo_connect/");
    EXPECT_EQ(u.rawQuery, "state=a&conn_ref=b#not-a-fragment");
    EXPECT_EQ(Parse("http://127.0.0.1:5/kelvo_connect/?state=a").value().RequestURI(), "/kelvo_connect/?state=a");
    EXPECT_EQ(Parse("http://x").value().RequestURI(), "/");
    EXPECT_EQ(Parse("http://x/a%2Fb?").value().RequestURI(), "/a%2Fb?");
}

TEST(URLString, APathBeginningWithTwoSlashesNeverBecomesAHost) {
    // Found by fuzzing: the escaped slash decodes to a path "//evil.example/x\xFF" with no host, and the
    // raw byte makes the path be escaped afresh, so the slash is no longer escaped.
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"https:/%2Fevil.example/x\xFF", "https:/.//evil.example/x%FF"},
        {"/%2Fevil.example/x\xFF", "/.//evil.example/x%FF"},
        {"https:/%2Fevil.example/x", "https:/%2Fevil.example/x"},
        {"https:////evil.example/x", "https:////evil.example/x"},  // an empty authority is written as such
        {"https://members.example/%2F%2Fx", "https://members.example/%2F%2Fx"},
    };
    for (auto [in, want] : cases) {
        auto parsed = Parse(in);
        ASSERT_TRUE(parsed) << in;
        EXPECT_EQ(parsed->String(), want) << in;
        auto again = Parse(parsed->String());
        ASSERT_TRUE(again) << in;
        EXPECT_EQ(again->host, parsed->host) << in;
        EXPECT_EQ(again->String(), want) << in;
    }
}

TEST(ResolveReference, FollowsRFC3986Examples) {
    URL base = Parse("http://a/b/c/d;p?q").value();
    struct Case {
        std::string_view ref, want;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (auto [ref, want] : cases) {
        Result<URL> resolved = base.Parse(ref);
        ASSERT_TRUE(resolved.has_value()) << ref;
        EXPECT_EQ(resolved->String(), want) << ref;
    }
}

TEST(ResolveReference, PicksAFileNextToAPage) {
    URL page = Parse("https://pkgs.kelvo.test/stable/").value();
    URL file = Parse("tailscale-setup-1.2.3-amd64.msi").value();
    EXPECT_EQ(ResolveReference(page, file).String(), "https://pkgs.kelvo.test/stable/tailscale-setup-1.2.3-amd64.msi");
    URL pageFile = Parse("https://pkgs.kelvo.test/stable/index.html?x=1").value();
    EXPECT_EQ(ResolveReference(pageFile, file).String(),
              "https://pkgs.kelvo.test/stable/tailscale-setup-1.2.3-amd64.msi");
    EXPECT_EQ(page.Parse("/other/a b.msi").value().String(), "https://pkgs.kelvo.test/other/a%20b.msi");
    EXPECT_FALSE(page.Parse("%zz").has_value());
}

TEST(Values, EncodesSortedAndParsesBack) {
    Values query = Parse("https://m.kelvo.test/auth/check?zeta=1&state=old").value().Query();
    query.Set("state", "st");
    query.Set("callback", "http://127.0.0.1:50123/kelvo_connect/");
    query.Set("code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    query.Set("code_challenge_method", "S256");
    EXPECT_EQ(query.Encode(),
              "callback=http%3A%2F%2F127.0.0.1%3A50123%2Fkelvo_connect%2F"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=st&zeta=1");
    Values multi;
    multi.Add("b", "x y");
    multi.Add("a", "2");
    multi.Add("b", "&");
    EXPECT_EQ(multi.Encode(), "a=2&b=x+y&b=%26");
    EXPECT_EQ(ParseQuery(multi.Encode()).values, multi);
    EXPECT_EQ(Values().Encode(), "");
    multi.Del("b");
    EXPECT_FALSE(multi.Has("b"));
    EXPECT_EQ(multi.Get("b"), "");
}

TEST(Values, ParseQueryKeepsOrderAndReportsTheFirstProblem) {
    ParsedQuery parsed = ParseQuery("state=x&state=y&conn_ref=z+1&&flag&=v");
    EXPECT_FALSE(parsed.err);
    EXPECT_EQ(parsed.values.Get("state"), "x");
    EXPECT_EQ(parsed.values.GetAll("state"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(parsed.values.Get("conn_ref"), "z 1");
    EXPECT_TRUE(parsed.values.Has("flag"));
    EXPECT_EQ(parsed.values.Get(""), "v");

    ParsedQuery bad = ParseQuery("a=%zz&b=1");
    EXPECT_EQ(bad.err.Message(), R"(invalid URL escape "%zz")");
    EXPECT_FALSE(bad.values.Has("a"));
    EXPECT_EQ(bad.values.Get("b"), "1");

    ParsedQuery semicolon = ParseQuery("x=1;y=2&z=3");
    EXPECT_EQ(semicolon.err.Message(), "invalid semicolon separator in query");
    EXPECT_EQ(semicolon.values.Get("z"), "3");
    EXPECT_FALSE(semicolon.values.Has("x"));
}

TEST(Escaping, QueryAndPathEscapesAsGo) {
    EXPECT_EQ(QueryEscape("a b&c=d/\u00e9~-_."), "a+b%26c%3Dd%2F%C3%A9~-_.");
    EXPECT_EQ(PathEscape("a b/c;d,e?f:g@h&i=j+k$"), "a%20b%2Fc%3Bd%2Ce%3Ff:g@h&i=j+k$");
    EXPECT_EQ(PathUnescape("a%20b+c").value(), "a b+c");
    EXPECT_EQ(QueryUnescape("a%20b+c").value(), "a b c");
    EXPECT_EQ(QueryUnescape("%C3%A9").value(), "\u00e9");
    struct Case {
        std::string_view in, want;
    } bad[] = {
        {"%zz", R"(invalid URL escape "%zz")"},
        {"%", R"(invalid URL escape "%")"},
        {"abc%4", R"(invalid URL escape "%4")"},
        {"%g1rest", R"(invalid URL escape "%g1")"},
    };
    for (auto [in, want] : bad) {
        EXPECT_EQ(QueryUnescape(in).error().Message(), want) << in;
        EXPECT_EQ(PathUnescape(in).error().Message(), want) << in;
    }
}

}  // namespace
}  // namespace kelvo::url
