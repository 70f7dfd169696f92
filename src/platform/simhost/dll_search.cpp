// The Linux build loads no Windows DLLs: its libraries come from the dynamic linker's own system paths.
#include "platform/dll_search.h"

namespace kelvo::platform::process {

Error LoadDllsFromSystem32Only() { return {}; }

}  // namespace kelvo::platform::process
