#include "platform/neterrors.h"

namespace kelvo::platform::net {

const Error& ConnectionRefused() {
    static const Error err = errors::New("connection refused");
    return err;
}

const Error& HostNotFound() {
    static const Error err = errors::New("no such host");
    return err;
}

}  // namespace kelvo::platform::net
