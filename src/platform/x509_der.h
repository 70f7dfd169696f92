// The extent of one DER element, so both X.509 implementations refuse a blob with trailing bytes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvo::platform::x509 {

// Header plus content length of the element at the start of der; nullopt when the header is malformed
// or claims more bytes than der holds.
std::optional<size_t> DerElementLength(std::span<const uint8_t> der);

}  // namespace kelvo::platform::x509
