// The page files under frontend/, embedded in the executable at build time (library kelvo_frontend).
#pragma once

#include "shell/shell.h"

namespace kelvo::frontend {

const shell::AssetMap& Assets();

}  // namespace kelvo::frontend
