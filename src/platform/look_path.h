// The program search of env::LookPath, shared by both implementations: they differ only in where
// variables come from and how a file is checked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::detail {

struct LookPathSystem {
    std::function<std::optional<std::string>(std::string_view name)> getenv;
    std::function<bool(const std::string& windowsPath)> isRegularFile;
};

[[nodiscard]] Result<std::string> LookPath(std::string_view name, const LookPathSystem& system);

}  // namespace kelvo::platform::detail
