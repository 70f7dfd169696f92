#include "platform/hostport.h"

#include <charconv>

namespace kelvo::platform::net {

Result<HostPort> SplitHostPort(std::string_view address) {
    HostPort out;
    std::string_view portText;
    if (address.starts_with('[')) {
        size_t close = address.find(']');
        if (close == std::string_view::npos) return Fail(errors::Errorf("address {}: missing ']' in address", address));
        out.host = std::string(address.substr(1, close - 1));
        std::string_view rest = address.substr(close + 1);
        if (rest.empty() || rest[0] != ':') return Fail(errors::Errorf("address {}: missing port in address", address));
        portText = rest.substr(1);
    } else {
        size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return Fail(errors::Errorf("address {}: missing port in address", address));
        if (address.find(':') != colon) return Fail(errors::Errorf("address {}: too many colons in address", address));
        out.host = std::string(address.substr(0, colon));
        portText = address.substr(colon + 1);
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port > 65535)
        return Fail(errors::Errorf("address {}: invalid port", address));
    if (out.host.empty()) return Fail(errors::Errorf("address {}: missing host in address", address));
    out.port = std::string(portText);
    return out;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

}  // namespace kelvo::platform::net
