#include "installers/package_header.h"

#include "platform/fs.h"

namespace kelvo::installers {

Result<std::string> readLeadingBytes(const std::string& path, size_t count) {
    std::string head = TRY(platform::fs::ReadFile(path, count));
    if (head.empty() && count > 0) return Fail(errors::New("EOF"));
    if (head.size() < count) return Fail(errors::New("unexpected EOF"));
    return head;
}

}  // namespace kelvo::installers
