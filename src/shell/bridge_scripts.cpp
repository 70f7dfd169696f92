#include "shell/bridge_scripts.h"

namespace kelvo::shell {

namespace {
std::string_view Script(std::string_view name) {
    auto it = bridge::Scripts().find(name);
    return it == bridge::Scripts().end() ? std::string_view() : it->second.bytes;
}
}  // namespace

std::string_view WebBridgeScript() { return Script("web.js"); }
std::string_view GtkBridgeScript() { return Script("gtk.js"); }

}  // namespace kelvo::shell
