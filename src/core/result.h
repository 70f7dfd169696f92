// Result<T> carries a value or an Error; TRY returns early on failure so the happy path reads straight down.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace kelvo {

template <class T>
using Result = std::expected<T, Error>;

// Converts to any Result<T> or to Error, so TRY works in functions returning either.
struct Failure {
    Error err;
    operator Error() const& { return err; }
    operator Error() && { return std::move(err); }
    template <class T>
    operator std::expected<T, Error>() && { return std::unexpected(std::move(err)); }
    template <class T>
    operator std::expected<T, Error>() const& { return std::unexpected(err); }
};

inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

namespace detail {
template <class T>
bool Failed(const std::expected<T, Error>& r) { return !r.has_value(); }
inline bool Failed(const Error& e) { return static_cast<bool>(e); }
template <class T>
Error TakeError(std::expected<T, Error>& r) { return std::move(r).error(); }
inline Error TakeError(Error& e) { return std::move(e); }
template <class T>
decltype(auto) TakeValue(std::expected<T, Error>& r) {
    if constexpr (std::is_void_v<T>) return;
    else return T(std::move(r).value());
}
inline void TakeValue(Error&) {}
}  // namespace detail

}  // namespace kelvo

// TRY(expr): expr is a Result<T> or an Error. On failure the enclosing function returns the error; on
// success the expression yields the value (void for Error / Result<void>).
#define TRY(expr)                                                                       \
    ({                                                                                  \
        auto&& kelvo_try_result_ = (expr);                                              \
        if (::kelvo::detail::Failed(kelvo_try_result_))                                 \
            return ::kelvo::Failure{::kelvo::detail::TakeError(kelvo_try_result_)};     \
        ::kelvo::detail::TakeValue(kelvo_try_result_);                                  \
    })

// TRY_WRAP(expr, "doing something: %w", args...): as TRY, wrapping the error first.
#define TRY_WRAP(expr, ...)                                                                            \
    ({                                                                                                 \
        auto&& kelvo_try_result_ = (expr);                                                             \
        if (::kelvo::detail::Failed(kelvo_try_result_))                                                \
            return ::kelvo::Failure{                                                                   \
                ::kelvo::errors::Wrap(::kelvo::detail::TakeError(kelvo_try_result_), __VA_ARGS__)};    \
        ::kelvo::detail::TakeValue(kelvo_try_result_);                                                 \
    })
