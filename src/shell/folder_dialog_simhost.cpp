#include "shell/folder_dialog.h"

namespace kelvo::shell {

Result<std::string> ShowFolderDialog(std::string_view, std::string_view) {
    return Fail(errors::New("the folder chooser is not available in the browser window; type the folder path instead"));
}

}  // namespace kelvo::shell
