#include "shell/bridge_scripts.h"

#include <string>

namespace kelvo::shell {

namespace {

std::string_view Script(std::string_view name) {
    auto it = bridge::Scripts().find(name);
    return it == bridge::Scripts().end() ? std::string_view() : it->second.bytes;
}

// The shell's part, then the shared message bridge, in one strict function of their own so that
// nothing of either reaches the page's global scope but what they define on window.
std::string MessageBridge(std::string_view shellPart) {
    std::string script = "(() => {\n'use strict';\n";
    script += shellPart;
    script += "\n";
    script += Script(kMessageBridgeFileName);
    script += "})();\n";
    return script;
}

}  // namespace

std::string_view WebBridgeScript() { return Script("web.js"); }

std::string_view GtkBridgeScript() {
    static const std::string script = MessageBridge(Script("gtk.js"));
    return script;
}

std::string_view WebView2BridgeScript() {
    static const std::string script = MessageBridge(Script("webview2.js"));
    return script;
}

}  // namespace kelvo::shell
