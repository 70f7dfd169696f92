#include "tailscale/command_runner.h"

#include "core/print_verbs.h"
#include "core/text.h"
#include "logsafe/logger.h"
#include "logsafe/program_failure.h"
#include "logsafe/redact.h"
#include "platform/process.h"

namespace kelvo::tailscale {

Result<std::string> runCommand(const Context& ctx, const std::string& executable,
                               const std::vector<std::string>& args, bool redact, Duration timeout,
                               const logsafe::Logger& logger, const std::vector<std::string>& extraSecrets) {
    auto [runCtx, cancel] = WithTimeout(ctx, timeout);
    struct CancelOnExit {
        CancelFunc& cancel;
        ~CancelOnExit() { cancel(); }
    } cancelOnExit{cancel};

    {
        const std::vector<std::string> logged = redact ? logsafe::RedactCommandArgs(args) : args;
        logger.Infof("running command {} args={}", text::Quote(executable), text::QuoteList(logged));
    }

    Result<platform::process::RunResult> run =
        platform::process::Run(runCtx, platform::process::RunOptions{.program = executable, .args = args});
    // A time-out or cancellation wins over whatever the killed program reported.
    if (Error ended = runCtx.Err()) return Fail(ended);

    Error failure = run ? run->ExitErr() : run.error();
    if (!failure) return std::move(run->stdoutBytes);
    if (run)
        failure = logsafe::NewProgramFailure(failure, executable, run->exitCode, run->stdoutBytes, run->stderrBytes, args,
                                             extraSecrets);
    if (redact || !run) return Fail(failure);
    std::string combined = run->stdoutBytes + "\n" + run->stderrBytes;
    std::string_view output = text::TrimSpace(combined);
    if (output.empty()) return Fail(failure);
    return Fail(errors::Wrap(failure, "%w: {}", output));
}

}  // namespace kelvo::tailscale
