/*
 * Wraps nlohmann::json parsing, member lookup, typed field reads and serialization so that parser
 * exceptions and type mismatches come back as Error values instead of propagating. Each public
 * function is a thin forwarder to a template in the anonymous namespace, instantiated once for
 * Json and once for OrderedJson, so both document kinds share one implementation. The readers go
 * through Find for name matching and through TypeNameOf and WrongType for their messages. Marshal
 * dumps with nlohmann first and then rewrites the dumped text with EscapeLikeGo.
 */
#include "core/json_util.h"

#include <limits>
#include <sstream>

#include "core/text.h"

namespace kelvo::jsonutil {

namespace {

// nlohmann's what() starts with "[json.exception.parse_error.101] "; the rest is the useful detail.
std::string ExceptionDetail(const std::exception& exception) {
    // Everything up to and including the first "] " is dropped from nlohmann messages; text
    // without that bracket, or from any other std::exception, is kept whole.
    std::string_view what = exception.what();
    if (what.starts_with("[json.exception.")) {
        std::size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

Error InvalidJSON(const std::exception& exception) { return errors::New("invalid JSON: " + ExceptionDetail(exception)); }

template <class J>
Result<J> ParseWhole(std::string_view text) {
    try {
        // The iterator-pair parse must consume the whole range, so trailing non-white-space text
        // makes the parser throw, and the catch below turns that into the "invalid JSON: " error.
        return J::parse(text.begin(), text.end());
    } catch (const std::exception& exception) {
        return Fail(InvalidJSON(exception));
    }
}

template <class J>
Result<J> ParseFirst(std::string_view text) {
    try {
        // The stream form parses one value and leaves whatever follows unread.
        std::istringstream stream{std::string(text)};
        J value;
        // A stream with no value, such as empty or white-space-only text, also throws here, which
        // is why it fails like malformed input.
        stream >> value;
        return value;
    } catch (const std::exception& exception) {
        return Fail(InvalidJSON(exception));
    }
}

template <class J>
std::string_view TypeNameOf(const J& value) {
    // All three numeric storage kinds collapse to "number"; the default branch covers binary and
    // any other value_t.
    switch (value.type()) {
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "boolean";
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::object: return "object";
        case nlohmann::json::value_t::array: return "array";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "number";
        default: return "binary";
    }
}

template <class J>
const J* Find(const J& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    // The exact lookup runs first so a member whose name matches exactly wins over a case-folded
    // one; the fallback scan returns the first folded match in iteration order, which is
    // key-sorted for Json and insertion order for OrderedJson.
    if (auto it = object.find(name); it != object.end()) return &*it;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (text::EqualFold(it.key(), name)) return &*it;
    return nullptr;
}

Error WrongType(std::string_view name, std::string_view expected, std::string_view found) {
    return errors::Errorf("json field \"{}\": expected {}, found {}", name, expected, found);
}

template <class J>
Error ReadStringOf(const J& object, std::string_view name, std::string& out) {
    const J* member = Find(object, name);
    // Missing and null members both succeed without touching out, so a caller's default value
    // survives.
    if (member == nullptr || member->is_null()) return Error();
    if (!member->is_string()) return WrongType(name, "string", TypeNameOf(*member));
    // The template keyword is needed because member has a dependent type J.
    out = member->template get<std::string>();
    return Error();
}

template <class J>
Error ReadBoolOf(const J& object, std::string_view name, bool& out) {
    const J* member = Find(object, name);
    if (member == nullptr || member->is_null()) return Error();
    if (!member->is_boolean()) return WrongType(name, "boolean", TypeNameOf(*member));
    out = member->template get<bool>();
    return Error();
}

template <class J>
Error ReadInt64Of(const J& object, std::string_view name, std::int64_t& out) {
    const J* member = Find(object, name);
    if (member == nullptr || member->is_null()) return Error();
    // Non-negative integers can be stored as unsigned, so they are checked against the int64 range
    // here; 42 converts, while 9223372036854775808 (2^63) fails with the "does not fit" message.
    if (member->is_number_unsigned()) {
        auto value = member->template get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return errors::Errorf("json field \"{}\": number {} does not fit a 64-bit integer", name, value);
        out = static_cast<std::int64_t>(value);
        return Error();
    }
    if (member->is_number_integer()) {
        out = member->template get<std::int64_t>();
        return Error();
    }
    // Any float value is refused, including whole-looking ones such as 1e3; the message shows its
    // dumped text, e.g. "found number 1.5".
    if (member->is_number_float()) return WrongType(name, "integer", "number " + member->dump());
    return WrongType(name, "integer", TypeNameOf(*member));
}

template <class J>
Error ReadDoubleOf(const J& object, std::string_view name, double& out) {
    const J* member = Find(object, name);
    if (member == nullptr || member->is_null()) return Error();
    if (!member->is_number()) return WrongType(name, "number", TypeNameOf(*member));
    out = member->template get<double>();
    return Error();
}

template <class J>
Error ReadStringListOf(const J& object, std::string_view name, std::vector<std::string>& out) {
    const J* member = Find(object, name);
    if (member == nullptr || member->is_null()) return Error();
    if (!member->is_array()) return WrongType(name, "array", TypeNameOf(*member));
    // Elements are collected into a local vector and moved into out only at the end, so a bad
    // element leaves out unchanged; null elements become empty strings. For ["a", null, 3] under
    // "tags" the error names "tags[2]".
    std::vector<std::string> values;
    for (std::size_t i = 0; i < member->size(); ++i) {
        const J& element = (*member)[i];
        if (element.is_null()) {
            values.emplace_back();
        } else if (element.is_string()) {
            values.push_back(element.template get<std::string>());
        } else {
            return WrongType(fmt::format("{}[{}]", name, i), "string", TypeNameOf(element));
        }
    }
    out = std::move(values);
    return Error();
}

template <class J>
Error ReadContainerOf(const J& object, std::string_view name, std::optional<J>& out, bool wantObject) {
    const J* member = Find(object, name);
    if (member == nullptr || member->is_null()) {
        // Unlike the scalar readers, a missing or null container clears out rather than leaving it
        // as it was.
        out.reset();
        return Error();
    }
    if (wantObject ? !member->is_object() : !member->is_array())
        return WrongType(name, wantObject ? "object" : "array", TypeNameOf(*member));
    // The member is copied into out.
    out = *member;
    return Error();
}

template <class J>
Error RequireObjectOf(const J& value) {
    // Null counts as acceptable, matching the header's rule that it decodes to nothing.
    if (value.is_object() || value.is_null()) return Error();
    return errors::Errorf("json: expected object, found {}", TypeNameOf(value));
}

// Go's encoder escapes these inside strings; they occur nowhere else in JSON text, so replacing them
// in the dumped text is exact.
std::string EscapeLikeGo(std::string text, bool escapeHTML) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (escapeHTML && (ch == '<' || ch == '>' || ch == '&')) {
            out += ch == '<' ? "\\u003c" : ch == '>' ? "\\u003e" : "\\u0026";
        } else if (ch == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

template <class J>
std::string MarshalOf(const J& value, MarshalOptions options) {
    // ensure_ascii is false, so non-ASCII text stays raw UTF-8, which EscapeLikeGo needs in order
    // to find the E2 80 A8/A9 bytes; the replace handler writes invalid UTF-8 as U+FFFD instead of
    // throwing; the default indent of -1 gives compact output.
    std::string dumped = value.dump(options.indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return EscapeLikeGo(std::move(dumped), options.escapeHTML);
}

}  // namespace

// The Ordered variants keep members in insertion order, which matters when the document is written
// back out.
Result<Json> ParseStrict(std::string_view text) { return ParseWhole<Json>(text); }
Result<OrderedJson> ParseStrictOrdered(std::string_view text) { return ParseWhole<OrderedJson>(text); }
Result<Json> ParseFirstValue(std::string_view text) { return ParseFirst<Json>(text); }
Result<OrderedJson> ParseFirstValueOrdered(std::string_view text) { return ParseFirst<OrderedJson>(text); }

std::string_view TypeName(const Json& value) { return TypeNameOf(value); }
std::string_view TypeName(const OrderedJson& value) { return TypeNameOf(value); }

const Json* FindMember(const Json& object, std::string_view name) { return Find(object, name); }
const OrderedJson* FindMember(const OrderedJson& object, std::string_view name) { return Find(object, name); }

Error ReadString(const Json& object, std::string_view name, std::string& out) { return ReadStringOf(object, name, out); }
Error ReadBool(const Json& object, std::string_view name, bool& out) { return ReadBoolOf(object, name, out); }
Error ReadInt64(const Json& object, std::string_view name, std::int64_t& out) { return ReadInt64Of(object, name, out); }
Error ReadDouble(const Json& object, std::string_view name, double& out) { return ReadDoubleOf(object, name, out); }
Error ReadStringList(const Json& object, std::string_view name, std::vector<std::string>& out) {
    return ReadStringListOf(object, name, out);
}
Error ReadObject(const Json& object, std::string_view name, std::optional<Json>& out) {
    return ReadContainerOf(object, name, out, true);
}
Error ReadArray(const Json& object, std::string_view name, std::optional<Json>& out) {
    return ReadContainerOf(object, name, out, false);
}
Error RequireObject(const Json& value) { return RequireObjectOf(value); }

Error ReadString(const OrderedJson& object, std::string_view name, std::string& out) { return ReadStringOf(object, name, out); }
Error ReadBool(const OrderedJson& object, std::string_view name, bool& out) { return ReadBoolOf(object, name, out); }
Error ReadInt64(const OrderedJson& object, std::string_view name, std::int64_t& out) {
    return ReadInt64Of(object, name, out);
}
Error ReadDouble(const OrderedJson& object, std::string_view name, double& out) { return ReadDoubleOf(object, name, out); }
Error ReadStringList(const OrderedJson& object, std::string_view name, std::vector<std::string>& out) {
    return ReadStringListOf(object, name, out);
}
Error ReadObject(const OrderedJson& object, std::string_view name, std::optional<OrderedJson>& out) {
    return ReadContainerOf(object, name, out, true);
}
Error ReadArray(const OrderedJson& object, std::string_view name, std::optional<OrderedJson>& out) {
    return ReadContainerOf(object, name, out, false);
}
Error RequireObject(const OrderedJson& value) { return RequireObjectOf(value); }

// An empty value leaves any existing member with that name in place rather than removing it.
void SetIfNotEmpty(OrderedJson& object, std::string_view name, std::string_view value) {
    if (!value.empty()) object[std::string(name)] = std::string(value);
}
void SetIfNotEmpty(Json& object, std::string_view name, std::string_view value) {
    if (!value.empty()) object[std::string(name)] = std::string(value);
}
void SetIfNotZero(OrderedJson& object, std::string_view name, std::int64_t value) {
    // Zero is treated as absent and the member is not written.
    if (value != 0) object[std::string(name)] = value;
}
void SetIfTrue(OrderedJson& object, std::string_view name, bool value) {
    if (value) object[std::string(name)] = true;
}
void SetIfNotEmpty(OrderedJson& object, std::string_view name, const std::vector<std::string>& values) {
    if (!values.empty()) object[std::string(name)] = values;
}

// Marshal does not change value; the options only shape the text.
std::string Marshal(const Json& value, MarshalOptions options) { return MarshalOf(value, options); }
std::string Marshal(const OrderedJson& value, MarshalOptions options) { return MarshalOf(value, options); }

}  // namespace kelvo::jsonutil
