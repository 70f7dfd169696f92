// Secure random bytes from the kernel's generator.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace kelvo::platform {

Result<std::string> RandomBytes(size_t n) {
    std::string out(n, '\0');
    size_t filled = 0;
    while (filled < n) {
        ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(errors::Errorf("read secure random bytes: {}", std::strerror(errno)));
        }
        filled += static_cast<size_t>(got);
    }
    return out;
}

}  // namespace kelvo::platform
