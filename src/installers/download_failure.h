// Where a failed installer or page request stopped, which decides how the installers report it: the
// exchange itself failed (wrapped in the installer's own sentence), a reply came with a status the
// installer refuses, or the body of a 200 reply could not be read or written (returned unchanged).
#pragma once

#include "core/error.h"

namespace kelvo::installers {

enum class downloadFailureKind {
    Other,     // not an exchange failure (invalid request, the download file): returned unchanged
    Exchange,  // nothing usable came back: wrapped ("unable to download ... installer: %w")
    Status,    // a final reply head with a status other than 200 arrived before the failure
    Body,      // a 200 reply's body failed while being read or stored: returned unchanged
};

struct downloadFailure {
    downloadFailureKind kind = downloadFailureKind::Other;
    int status = 0;  // the reply's status for Status and Body
};

[[nodiscard]] downloadFailure classifyDownloadFailure(const Error& err);

}  // namespace kelvo::installers
