// Errors as values: a null Error means success; a set Error holds a message and may wrap a cause that
// stays reachable through errors::As / errors::Is. Every layer of the program returns these.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kelvo {

class Error;

// One link of an error chain. Typed errors (HTTPError, WindowsError, ...) derive from it.
class ErrorNode {
public:
    virtual ~ErrorNode() = default;
    virtual std::string Message() const = 0;
    // The wrapped cause, or a null Error.
    virtual Error Unwrap() const;
};

class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

    explicit operator bool() const { return node_ != nullptr; }
    // The full message of the chain's head ("" for no error).
    std::string Message() const { return node_ ? node_->Message() : std::string(); }
    Error Unwrap() const;
    const ErrorNode* Node() const { return node_.get(); }
    bool operator==(const Error& other) const { return node_ == other.node_; }

    // Marks a deliberately ignored error.
    void Ignore() const {}

private:
    std::shared_ptr<const ErrorNode> node_;
};

namespace errors {

// A plain message, no cause.
Error New(std::string message);

// A message built elsewhere that wraps cause (its text should already contain the cause's message).
Error WithCause(std::string message, Error cause);

namespace detail {
std::string ReplaceWrapMarker(std::string formatted, const Error& cause);
inline constexpr std::string_view kWrapMarker = "\x01w\x01";
std::string PrepareWrapFormat(std::string_view format);
}  // namespace detail

// Builds the message from a {fmt} format in which "%w" stands for the cause's message; the cause stays
// reachable. A null cause gives a null Error, so `return errors::Wrap(err, ...)` passes success through.
template <class... Args>
Error Wrap(Error cause, std::string_view format, Args&&... args) {
    if (!cause) return Error();
    std::string prepared = detail::PrepareWrapFormat(format);
    std::string text = fmt::vformat(prepared, fmt::make_format_args(args...));
    std::string message = detail::ReplaceWrapMarker(std::move(text), cause);
    return WithCause(std::move(message), std::move(cause));
}

// A formatted message without a cause ({fmt} syntax).
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
    return New(fmt::format(format, std::forward<Args>(args)...));
}

// The first link of type T in the chain, or null.
template <class T>
const T* As(const Error& err) {
    for (Error cur = err; cur; cur = cur.Unwrap())
        if (auto* typed = dynamic_cast<const T*>(cur.Node())) return typed;
    return nullptr;
}

// True when target (a sentinel such as context::Canceled) is a link of err's chain.
bool Is(const Error& err, const Error& target);

}  // namespace errors
}  // namespace kelvo

template <>
struct fmt::formatter<kelvo::Error> : fmt::formatter<std::string> {
    auto format(const kelvo::Error& err, fmt::format_context& ctx) const {
        return fmt::formatter<std::string>::format(err ? err.Message() : std::string("<nil>"), ctx);
    }
};
