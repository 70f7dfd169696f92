#include "platform/registry.h"

namespace kelvo::platform::registry {

std::string_view ValueTypeName(ValueType type) {
    switch (type) {
        case ValueType::String: return "REG_SZ";
        case ValueType::ExpandString: return "REG_EXPAND_SZ";
        case ValueType::Binary: return "REG_BINARY";
        case ValueType::Dword: return "REG_DWORD";
        case ValueType::MultiString: return "REG_MULTI_SZ";
        case ValueType::Qword: return "REG_QWORD";
        case ValueType::None: break;
    }
    return "REG_NONE";
}

}  // namespace kelvo::platform::registry
