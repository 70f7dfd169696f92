#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "browser.h"
#include "core/text.h"
#include "platform/simhost/host.h"

extern char** environ;

namespace kelvo::fakes {

Result<std::string> BrowserCommand() {
    nlohmann::json host = TRY(platform::simhost::ReadHostFile("host.json"));
    auto browser = host.find("browser");
    if (browser == host.end() || browser->is_null()) return std::string();
    if (!browser->is_string()) return Fail(errors::New("host.json \"browser\" is not a text"));
    return browser->get<std::string>();
}

Error StartBrowser(std::string_view command, std::string_view address) {
    std::vector<std::string> words = text::Fields(command);
    words.emplace_back(address);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A session of its own: the browser outlives this launcher, as it does on Windows.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return errors::Errorf("start browser {}: {}", words.front(), std::strerror(err));
    return Error();
}

}  // namespace kelvo::fakes
