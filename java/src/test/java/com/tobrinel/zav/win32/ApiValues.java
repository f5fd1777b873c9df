package com.tobrinel.zav.win32;

/**
 * Values of the API that only Windows (through the natives) makes, made here for fakes of the
 * API in other packages' tests.
 */
public final class ApiValues {
    private ApiValues() {
    }

    public static ServiceStatus status(ServiceState state, int processId, int win32ExitCode) {
        return new ServiceStatus(state.code(), processId, win32ExitCode, 0, 0, 0, 0);
    }

    public static InstalledService installed(String name, String displayName, ServiceState state,
            int processId) {
        return new InstalledService(name, displayName, state, processId);
    }

    /** A demand-start service under LocalSystem with the launcher's class and class path. */
    public static ServiceConfiguration configuration(String displayName, String serviceClass,
            String classPath) {
        ServiceConfiguration c = new ServiceConfiguration();
        c.configuration("\"C:\\zav\\vokel.exe\"", ServiceConfiguration.StartType.DEMAND.ordinal(),
                "LocalSystem", displayName);
        c.setting("ServiceClassName", 1, serviceClass);
        c.setting("ClassPath", 1, classPath);
        c.setting("JvmOptions", 7, "-Xmx64m\u0000-Dk=v");
        return c;
    }
}
