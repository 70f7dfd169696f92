#include <gtest/gtest.h>

#include "core/json_util.h"

namespace kelvo::jsonutil {
namespace {

TEST(JsonParse, StrictNeedsExactlyOneValue) {
    EXPECT_EQ(ParseStrict(" {\"revision\": 7}\n").value()["revision"], 7);
    struct Case {
        std::string_view in;
    } bad[] = {{""}, {"   "}, {"{\"a\":1} trailing"}, {"{\"a\":1}{\"b\":2}"}, {"{\"a\":}"}, {"<html>500</html>"},
               {"{\"a\":\"\xff\"}"}, {"[1,2"}, {"{'a':1}"}};
    for (auto [in] : bad) {
        Result<Json> parsed = ParseStrict(in);
        ASSERT_FALSE(parsed.has_value()) << in;
        EXPECT_TRUE(parsed.error().Message().starts_with("invalid JSON: ")) << parsed.error().Message();
        EXPECT_EQ(parsed.error().Message().find("[json.exception"), std::string::npos);
    }
}

TEST(JsonParse, FirstValueIgnoresWhatFollows) {
    EXPECT_EQ(ParseFirstValue("{\"success\":true} trailing garbage").value()["success"], true);
    EXPECT_EQ(ParseFirstValue("{\"a\":1}{\"a\":2}").value()["a"], 1);
    EXPECT_EQ(ParseFirstValue("\n [1,2]\n\n").value().size(), 2u);
    OrderedJson ordered = ParseFirstValueOrdered("{\"z\":1,\"a\":2} x").value();
    EXPECT_EQ(ordered.begin().key(), "z");
    EXPECT_FALSE(ParseFirstValue("").has_value());
    EXPECT_FALSE(ParseFirstValue("  ").has_value());
    EXPECT_FALSE(ParseFirstValue("{\"a\": tru").has_value());
    EXPECT_FALSE(ParseFirstValue("garbage {\"a\":1}").has_value());
}

TEST(JsonMembers, ExactNameFirstThenWithoutLetterCase) {
    Json object = ParseStrict(R"({"SVN_Username":"folded","svn_username":"exact","Data":{"x":1}})").value();
    EXPECT_EQ(*FindMember(object, "svn_username"), "exact");
    EXPECT_EQ(*FindMember(object, "SVN_USERNAME"), "folded");  // no exact match: first match without case
    ASSERT_NE(FindMember(object, "data"), nullptr);
    EXPECT_EQ(FindMember(object, "missing"), nullptr);
    EXPECT_EQ(FindMember(Json::array(), "a"), nullptr);
    Json kelvin = ParseStrict("{\"\u212a\":1}").value();  // KELVIN SIGN folds with k, as in Go
    EXPECT_NE(FindMember(kelvin, "k"), nullptr);
}

TEST(JsonReaders, DecodeLikeARecordField) {
    Json object = ParseStrict(R"({"name":"trunk","Size_Bytes":12,"required":true,"gone":null,
        "ratio":0.5,"errors":["a",null,"b"],"data":{"k":"v"},"folders":[]})").value();
    std::string name = "before";
    std::int64_t size = -1;
    bool required = false;
    double ratio = 0;
    std::string untouched = "keep";
    std::vector<std::string> list;
    std::optional<Json> data, folders, missing;
    EXPECT_FALSE(ReadString(object, "name", name));
    EXPECT_FALSE(ReadInt64(object, "size_bytes", size));
    EXPECT_FALSE(ReadBool(object, "required", required));
    EXPECT_FALSE(ReadDouble(object, "ratio", ratio));
    EXPECT_FALSE(ReadString(object, "gone", untouched));
    EXPECT_FALSE(ReadString(object, "absent", untouched));
    EXPECT_FALSE(ReadStringList(object, "errors", list));
    EXPECT_FALSE(ReadObject(object, "data", data));
    EXPECT_FALSE(ReadArray(object, "folders", folders));
    EXPECT_FALSE(ReadObject(object, "absent", missing));
    EXPECT_EQ(name, "trunk");
    EXPECT_EQ(size, 12);
    EXPECT_TRUE(required);
    EXPECT_EQ(ratio, 0.5);
    EXPECT_EQ(untouched, "keep");
    EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)["k"], "v");
    ASSERT_TRUE(folders.has_value());
    EXPECT_TRUE(folders->empty());
    EXPECT_FALSE(missing.has_value());
}

TEST(JsonReaders, WrongTypesAreErrorsThatNameFieldAndTypes) {
    Json object = ParseStrict(R"({"svn_username":5,"required":"yes","revision":1.5,"big":18446744073709551615,
        "exp":1e3,"errors":["a",2],"data":[1],"folders":{}})").value();
    std::string text = "keep";
    bool flag = false;
    std::int64_t number = 7;
    std::vector<std::string> list{"keep"};
    std::optional<Json> container;
    struct Case {
        Error err;
        std::string_view want;
    } cases[] = {
        {ReadString(object, "svn_username", text), R"(json field "svn_username": expected string, found number)"},
        {ReadBool(object, "required", flag), R"(json field "required": expected boolean, found string)"},
        {ReadInt64(object, "revision", number), R"(json field "revision": expected integer, found number 1.5)"},
        {ReadInt64(object, "big", number), R"(json field "big": number 18446744073709551615 does not fit a 64-bit integer)"},
        {ReadInt64(object, "exp", number), R"(json field "exp": expected integer, found number 1000.0)"},
        {ReadStringList(object, "errors", list), R"(json field "errors[1]": expected string, found number)"},
        {ReadObject(object, "data", container), R"(json field "data": expected object, found array)"},
        {ReadArray(object, "folders", container), R"(json field "folders": expected array, found object)"},
        {RequireObject(Json::array()), "json: expected object, found array"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.err.Message(), c.want);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(list, std::vector<std::string>{"keep"});
    EXPECT_FALSE(RequireObject(Json()));
    EXPECT_FALSE(RequireObject(Json::object()));
}

TEST(JsonWrite, OmitsEmptyValuesAndKeepsOrder) {
    OrderedJson record = OrderedJson::object();
    record["svn_username"] = "ana";
    SetIfNotEmpty(record, "headscale_login_key", "");
    SetIfNotEmpty(record, "svn_repository_url", "http://100.64.0.5:9095/svn/kelvo_current");
    SetIfNotZero(record, "revision", 0);
    SetIfNotZero(record, "size_bytes", 42);
    SetIfTrue(record, "required", false);
    SetIfNotEmpty(record, "folders", std::vector<std::string>{});
    EXPECT_EQ(Marshal(record),
              R"({"svn_username":"ana","svn_repository_url":"http://100.64.0.5:9095/svn/kelvo_current","size_bytes":42})");
}

TEST(JsonWrite, EscapesLikeGoAndNeverThrows) {
    OrderedJson value = OrderedJson::object();
    value["url"] = "https://x/?a=1&b=<2>";
    value["sep"] = "\u2028\u2029";
    value["bad"] = "\xff";
    value["path"] = "C:\\Kelvorn";
    EXPECT_EQ(Marshal(value), R"({"url":"https://x/?a=1\u0026b=\u003c2\u003e","sep":"\u2028\u2029","bad":")"
                              "\xef\xbf\xbd"
                              R"(","path":"C:\\Kelvorn"})");
    EXPECT_EQ(Marshal(OrderedJson{{"a", "<"}}, {.indent = -1, .escapeHTML = false}), "{\"a\":\"<\"}");
    OrderedJson settings = OrderedJson::object();
    settings["members_base_url"] = "https://m.kelvo.test";
    settings["data_folder"] = "C:\\Kelvorn";
    EXPECT_EQ(Marshal(settings, {.indent = 2}),
              "{\n  \"members_base_url\": \"https://m.kelvo.test\",\n  \"data_folder\": \"C:\\\\Kelvorn\"\n}");
}

}  // namespace
}  // namespace kelvo::jsonutil
