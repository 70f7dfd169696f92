// Reading and writing JSON wire records over nlohmann::json the way Go's encoding/json does: members
// matched by exact name first and then without letter case, unknown members ignored, a value of the
// wrong type an error, "first JSON value only" decoding, and omit-when-empty writing.
// No exception leaves these functions: parser and type errors come back as Error values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kelvo::jsonutil {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses text that must be exactly one JSON value (surrounding white space allowed).
// Errors read "invalid JSON: " and the parser's detail (position and what it expected).
[[nodiscard]] Result<Json> ParseStrict(std::string_view text);
[[nodiscard]] Result<OrderedJson> ParseStrictOrdered(std::string_view text);

// Parses the first complete JSON value and ignores whatever follows it (Go json.Decoder.Decode).
// Empty or white-space-only input fails like malformed input.
[[nodiscard]] Result<Json> ParseFirstValue(std::string_view text);
[[nodiscard]] Result<OrderedJson> ParseFirstValueOrdered(std::string_view text);

// Name of a JSON value's type for messages: "string", "number", "boolean", "null", "object", "array".
[[nodiscard]] std::string_view TypeName(const Json& value);
[[nodiscard]] std::string_view TypeName(const OrderedJson& value);

// The member named name in object: exact match first, then the first member whose name equals it
// without letter case (text::EqualFold). Null when object is not an object or has no such member.
[[nodiscard]] const Json* FindMember(const Json& object, std::string_view name);
[[nodiscard]] const OrderedJson* FindMember(const OrderedJson& object, std::string_view name);

// Typed readers in the manner of decoding into a record field: a missing member or a JSON null leaves
// out unchanged and succeeds; a value of another type fails with
// `json field "svn_username": expected string, found number` and leaves out unchanged.
// Integers must be whole JSON numbers within the target's range ("1.5" and "1e3" fail).
[[nodiscard]] Error ReadString(const Json& object, std::string_view name, std::string& out);
[[nodiscard]] Error ReadBool(const Json& object, std::string_view name, bool& out);
[[nodiscard]] Error ReadInt64(const Json& object, std::string_view name, std::int64_t& out);
[[nodiscard]] Error ReadDouble(const Json& object, std::string_view name, double& out);
[[nodiscard]] Error ReadStringList(const Json& object, std::string_view name, std::vector<std::string>& out);
// A member that is null or missing gives an empty optional; one that is not an object fails.
[[nodiscard]] Error ReadObject(const Json& object, std::string_view name, std::optional<Json>& out);
// A member that must be an array when present (null or missing gives an empty optional).
[[nodiscard]] Error ReadArray(const Json& object, std::string_view name, std::optional<Json>& out);
// "object" as a whole must be a JSON object (or null, which decodes to nothing in Go); otherwise
// `json: expected object, found array`.
[[nodiscard]] Error RequireObject(const Json& value);

// The same readers for ordered documents.
[[nodiscard]] Error ReadString(const OrderedJson& object, std::string_view name, std::string& out);
[[nodiscard]] Error ReadBool(const OrderedJson& object, std::string_view name, bool& out);
[[nodiscard]] Error ReadInt64(const OrderedJson& object, std::string_view name, std::int64_t& out);
[[nodiscard]] Error ReadDouble(const OrderedJson& object, std::string_view name, double& out);
[[nodiscard]] Error ReadStringList(const OrderedJson& object, std::string_view name, std::vector<std::string>& out);
[[nodiscard]] Error ReadObject(const OrderedJson& object, std::string_view name, std::optional<OrderedJson>& out);
[[nodiscard]] Error ReadArray(const OrderedJson& object, std::string_view name, std::optional<OrderedJson>& out);
[[nodiscard]] Error RequireObject(const OrderedJson& value);

// Omit-when-empty writing: the member is set only when value is non-empty (or non-zero / true).
void SetIfNotEmpty(OrderedJson& object, std::string_view name, std::string_view value);
void SetIfNotEmpty(Json& object, std::string_view name, std::string_view value);
void SetIfNotZero(OrderedJson& object, std::string_view name, std::int64_t value);
void SetIfTrue(OrderedJson& object, std::string_view name, bool value);
void SetIfNotEmpty(OrderedJson& object, std::string_view name, const std::vector<std::string>& values);

struct MarshalOptions {
    // Spaces per level; a negative value writes compact JSON on one line.
    int indent = -1;
    // Escape <, >, & as \u003c \u003e \u0026 as Go's json.Marshal does by default.
    bool escapeHTML = true;
};

// JSON text of value; never throws: invalid UTF-8 in strings is written as U+FFFD; U+2028 and U+2029
// are escaped as Go does.
[[nodiscard]] std::string Marshal(const Json& value, MarshalOptions options = {});
[[nodiscard]] std::string Marshal(const OrderedJson& value, MarshalOptions options = {});

}  // namespace kelvo::jsonutil
