// Stand-in for tailscaled.exe, the Tailscale service, as the Windows service manager runs it: started by
// the service manager it reports SERVICE_RUNNING and stays until SERVICE_CONTROL_STOP or a system
// shutdown, as Tailscale's service does; the tailscale.exe stand-in asks the service manager whether it
// runs before it answers. Started by hand (not by the service manager) it says so and ends with the
// dispatcher's error, 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
#include <windows.h>

#include <cstdio>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;
SERVICE_STATUS status{};

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwWin32ExitCode = exitCode;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : status.dwCheckPoint + 1;
    ::SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING);
            ::SetEvent(stopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
    statusHandle = ::RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"Tailscale", Control, nullptr);
    if (statusHandle == nullptr) return;
    Report(SERVICE_START_PENDING);
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        Report(SERVICE_STOPPED, ::GetLastError());
        return;
    }
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(stopEvent, INFINITE);
    ::CloseHandle(stopEvent);
    Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
    wchar_t name[] = L"Tailscale";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherW(table)) return 0;
    DWORD err = ::GetLastError();
    std::fprintf(stderr, "tailscaled: not started by the service manager (error %lu)\n", static_cast<unsigned long>(err));
    return static_cast<int>(err);
}
