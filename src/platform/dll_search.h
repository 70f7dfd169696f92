// Where this process takes the DLLs it loads from. A DLL that is not on Windows' KnownDLLs list is
// looked for beside the executable first, and the executable sits in the member's Downloads folder,
// where any program of the member can drop a winhttp.dll that then runs inside the elevated copy.
//
// The Windows build therefore (1) loads the system DLLs that are not KnownDLLs lazily, through the
// linker's delay-load thunks, whose loads this process answers from System32 only; (2) carries a PE
// load configuration whose DependentLoadFlags restrict its static imports to System32
// (cmake/pe_load_config.py points the image at it); (3) calls LoadDllsFromSystem32Only first thing in
// main, so every later LoadLibrary of the process and of the DLLs it loads searches System32 only.
#pragma once

#include "core/result.h"

namespace kelvo::platform::process {

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32): from now on a DLL named without a path is
// taken from System32 only (a full path still loads that file). The simulated host loads no Windows
// DLLs: nothing to do there.
[[nodiscard]] Error LoadDllsFromSystem32Only();

}  // namespace kelvo::platform::process
