// The error of a Result, or a null Error on success (std::expected::error_or arrives after GCC 12).
#pragma once

#include "core/result.h"

namespace kelvo::test {

template <class T>
Error ErrorOf(const Result<T>& result) {
    return result ? Error() : result.error();
}

}  // namespace kelvo::test
