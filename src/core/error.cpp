#include "core/error.h"

namespace kelvo {

Error ErrorNode::Unwrap() const { return Error(); }

Error Error::Unwrap() const { return node_ ? node_->Unwrap() : Error(); }

namespace {

class MessageError final : public ErrorNode {
public:
    MessageError(std::string message, Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
    std::string Message() const override { return message_; }
    Error Unwrap() const override { return cause_; }

private:
    std::string message_;
    Error cause_;
};

}  // namespace

namespace errors {

Error New(std::string message) { return Error(std::make_shared<MessageError>(std::move(message), Error())); }

Error WithCause(std::string message, Error cause) {
    return Error(std::make_shared<MessageError>(std::move(message), std::move(cause)));
}

bool Is(const Error& err, const Error& target) {
    if (!target) return !err;
    for (Error cur = err; cur; cur = cur.Unwrap())
        if (cur == target) return true;
    return false;
}

namespace detail {

// "%w" is swapped for a marker before formatting so that braces or "%w" inside the cause's text are
// never interpreted, then the marker is swapped for the cause's message.
std::string PrepareWrapFormat(std::string_view format) {
    std::string out(format);
    if (auto pos = out.find("%w"); pos != std::string::npos) out.replace(pos, 2, kWrapMarker);
    return out;
}

std::string ReplaceWrapMarker(std::string formatted, const Error& cause) {
    if (auto pos = formatted.find(kWrapMarker); pos != std::string::npos)
        formatted.replace(pos, kWrapMarker.size(), cause.Message());
    return formatted;
}

}  // namespace detail
}  // namespace errors
}  // namespace kelvo
