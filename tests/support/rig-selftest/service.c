/* One binary: "svc.exe" drives a full install/start/stop/delete cycle of itself
   as a Windows service; "svc.exe --service NAME" is what the SCM launches. */
#include <windows.h>
#include <stdio.h>

static SERVICE_STATUS_HANDLE status_handle;
static HANDLE stop_event;
static char service_name[64];

static void report(DWORD state)
{
    SERVICE_STATUS st = {0};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    st.dwWaitHint = 5000;
    SetServiceStatus(status_handle, &st);
}

static DWORD WINAPI handler(DWORD control, DWORD type, LPVOID data, LPVOID ctx)
{
    (void)type; (void)data; (void)ctx;
    if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        SetEvent(stop_event);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

static void WINAPI service_main(DWORD argc, LPSTR *argv)
{
    (void)argc; (void)argv;
    status_handle = RegisterServiceCtrlHandlerExA(service_name, handler, NULL);
    if (!status_handle) return;
    stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
    report(SERVICE_RUNNING);
    WaitForSingleObject(stop_event, INFINITE);
    report(SERVICE_STOPPED);
}

static int wait_state(SC_HANDLE svc, DWORD want, DWORD ms)
{
    SERVICE_STATUS st;
    for (DWORD t0 = GetTickCount(); GetTickCount() - t0 < ms; Sleep(50)) {
        if (!QueryServiceStatus(svc, &st)) { fprintf(stderr, "QueryServiceStatus: %lu\n", GetLastError()); return 0; }
        if (st.dwCurrentState == want) return 1;
    }
    fprintf(stderr, "timed out waiting for state %lu (last %lu)\n", (unsigned long)want, (unsigned long)st.dwCurrentState);
    return 0;
}

static int drive(void)
{
    char exe[MAX_PATH], cmd[MAX_PATH + 100];
    int ok = 0;
    GetModuleFileNameA(NULL, exe, sizeof exe);
    snprintf(service_name, sizeof service_name, "RigSelfTest%lu", (unsigned long)GetCurrentProcessId());
    snprintf(cmd, sizeof cmd, "\"%s\" --service %s", exe, service_name);
    SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!scm) { fprintf(stderr, "OpenSCManagerA: %lu\n", GetLastError()); return 1; }
    SC_HANDLE svc = CreateServiceA(scm, service_name, service_name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, cmd, NULL, NULL, NULL, NULL, NULL);
    if (!svc) { fprintf(stderr, "CreateServiceA: %lu\n", GetLastError()); CloseServiceHandle(scm); return 1; }
    if (!StartServiceA(svc, 0, NULL)) fprintf(stderr, "StartServiceA: %lu\n", GetLastError());
    else if (wait_state(svc, SERVICE_RUNNING, 30000)) {
        SERVICE_STATUS st;
        if (!ControlService(svc, SERVICE_CONTROL_STOP, &st)) fprintf(stderr, "ControlService: %lu\n", GetLastError());
        else ok = wait_state(svc, SERVICE_STOPPED, 30000);
    }
    if (!DeleteService(svc)) { fprintf(stderr, "DeleteService: %lu\n", GetLastError()); ok = 0; }
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    printf("service cycle %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 2 && !strcmp(argv[1], "--service")) {
        SERVICE_TABLE_ENTRYA table[] = {{service_name, service_main}, {NULL, NULL}};
        lstrcpynA(service_name, argv[2], sizeof service_name);
        return StartServiceCtrlDispatcherA(table) ? 0 : 1;
    }
    return drive();
}
