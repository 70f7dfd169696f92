// Secure random bytes from the system-preferred CNG generator.
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace kelvo::platform {

Result<std::string> RandomBytes(size_t n) {
    std::string out(n, '\0');
    size_t filled = 0;
    while (filled < n) {
        ULONG take = static_cast<ULONG>(n - filled < (1u << 30) ? n - filled : (1u << 30));
        NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled), take,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            return Fail(errors::Errorf("read secure random bytes: BCryptGenRandom failed (0x{:08x})",
                                       static_cast<unsigned long>(status)));
        filled += take;
    }
    return out;
}

}  // namespace kelvo::platform
