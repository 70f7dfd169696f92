// DLLs come from System32 only: the load configuration for the static imports, the delay-load hook for
// the lazily loaded system DLLs, and the process-wide default search path.
#include "platform/dll_search.h"

#include <windows.h>
#include <delayimp.h>

#include <cstddef>
#include <cstdint>

#include "platform/win32/wide.h"

namespace {

// IMAGE_LOAD_CONFIG_DIRECTORY64 as the current Windows SDK lays it out; MinGW's headers stop before the
// fields Windows 10 added and call DependentLoadFlags "Reserved1". Everything but the size and the
// load flags is zero: no security cookie for the loader to set, no control-flow guard tables.
struct LoadConfig64 {
    uint32_t Size;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t GlobalFlagsClear;
    uint32_t GlobalFlagsSet;
    uint32_t CriticalSectionDefaultTimeout;
    uint64_t DeCommitFreeBlockThreshold;
    uint64_t DeCommitTotalFreeThreshold;
    uint64_t LockPrefixTable;
    uint64_t MaximumAllocationSize;
    uint64_t VirtualMemoryThreshold;
    uint64_t ProcessAffinityMask;
    uint32_t ProcessHeapFlags;
    uint16_t CSDVersion;
    uint16_t DependentLoadFlags;
    uint64_t EditList;
    uint64_t SecurityCookie;
    uint64_t SEHandlerTable;
    uint64_t SEHandlerCount;
    uint64_t GuardCFCheckFunctionPointer;
    uint64_t GuardCFDispatchFunctionPointer;
    uint64_t GuardCFFunctionTable;
    uint64_t GuardCFFunctionCount;
    uint32_t GuardFlags;
    uint16_t CodeIntegrityFlags;
    uint16_t CodeIntegrityCatalog;
    uint32_t CodeIntegrityCatalogOffset;
    uint32_t CodeIntegrityReserved;
    uint64_t GuardAddressTakenIatEntryTable;
    uint64_t GuardAddressTakenIatEntryCount;
    uint64_t GuardLongJumpTargetTable;
    uint64_t GuardLongJumpTargetCount;
    uint64_t DynamicValueRelocTable;
    uint64_t CHPEMetadataPointer;
    uint64_t GuardRFFailureRoutine;
    uint64_t GuardRFFailureRoutineFunctionPointer;
    uint32_t DynamicValueRelocTableOffset;
    uint16_t DynamicValueRelocTableSection;
    uint16_t Reserved2;
    uint64_t GuardRFVerifyStackPointerFunctionPointer;
    uint32_t HotPatchTableOffset;
    uint32_t Reserved3;
    uint64_t EnclaveConfigurationPointer;
    uint64_t VolatileMetadataPointer;
    uint64_t GuardEHContinuationTable;
    uint64_t GuardEHContinuationCount;
    uint64_t GuardXFGCheckFunctionPointer;
    uint64_t GuardXFGDispatchFunctionPointer;
    uint64_t GuardXFGTableDispatchFunctionPointer;
    uint64_t CastGuardOsDeterminedFailureMode;
    uint64_t GuardMemcpyFunctionPointer;
};
static_assert(offsetof(LoadConfig64, DependentLoadFlags) == 0x4E);
static_assert(sizeof(LoadConfig64) == 0x140);

// Loads a delay-loaded DLL from System32 and nowhere else. Should that fail, the helper's own fall-back
// LoadLibraryA runs after SetDefaultDllDirectories and so searches System32 only as well.
FARPROC WINAPI LoadDelayedFromSystem32(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE module = ::LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace

extern "C" {

// GNU ld 2.40 does not fill in the load configuration directory itself: the record has a section of its
// own, which cmake/pe_load_config.py names in the image's data directory after the link.
__attribute__((used, section(".lcfg"))) extern const LoadConfig64 _load_config_used = {
    .Size = sizeof(LoadConfig64),
    .DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32,
};

// Consulted by MinGW's __delayLoadHelper2 before each delay-loaded DLL is loaded. Defined in the same
// object as LoadDllsFromSystem32Only, which main calls, so this definition, not the library's empty one,
// is the one linked.
PfnDliHook __pfnDliNotifyHook2 = LoadDelayedFromSystem32;

}  // extern "C"

namespace kelvo::platform::process {

Error LoadDllsFromSystem32Only() {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return errors::Wrap(win32::LastError(), "restrict DLL loading to System32: %w");
    return {};
}

}  // namespace kelvo::platform::process
