// What the fuzz targets share: the input as text, and a property check that ends the run the way a
// crash does (libFuzzer then keeps the input as a crash file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kelvo::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run when a property does not hold, naming it and the values that broke it.
inline void Require(bool holds, std::string_view property, std::string_view got = {}, std::string_view want = {}) {
    if (holds) return;
    std::fprintf(stderr, "property does not hold: %.*s\n  got:  %.*s\n  want: %.*s\n", static_cast<int>(property.size()),
                 property.data(), static_cast<int>(got.size()), got.data(), static_cast<int>(want.size()), want.data());
    std::abort();
}

}  // namespace kelvo::fuzz
