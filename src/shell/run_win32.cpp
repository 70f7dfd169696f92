// On Windows the web shell shows the page in Microsoft Edge until the WebView2 window exists.
#include "shell/shell.h"
#include "shell/web_shell.h"

namespace kelvo::shell {

Error Run(Application& app, const RunOptions& options) {
    return web::Run(app, options, web::OptionsFromEnvironment());
}

}  // namespace kelvo::shell
