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

    /** A status with the launcher's run record, read from the items of its State value. */
    public static ServiceStatus status(ServiceState state, int processId, int win32ExitCode, int serviceExitCode,
            java.util.List<String> runItems) {
        return new ServiceStatus(state.code(), processId, win32ExitCode, serviceExitCode, 0, 0, 0)
                .withRun(ServiceRun.parse(runItems));
    }

    public static InstalledService installed(String name, String displayName, ServiceState state,
            int processId) {
        return new InstalledService(name, displayName, state, processId);
    }

    /**
     * A demand-start service under LocalSystem with the launcher's class and class path, whose
     * arguments and environment hold the secrets hunter2 and "correct horse".
     */
    public static ServiceConfiguration configuration(String displayName, String serviceClass,
            String classPath) {
        ServiceConfiguration c = new ServiceConfiguration();
        c.configuration("\"C:\\zav\\vokel.exe\"", ServiceConfiguration.StartType.DEMAND.ordinal(),
                "LocalSystem", displayName);
        c.setting("ServiceClassName", 1, serviceClass);
        c.setting("ClassPath", 1, classPath);
        c.setting("JvmOptions", 7, "-Xmx64m\u0000-Dk=v");
        c.setting("Arguments", 7, "--password\u0000hunter2\u0000--port\u000080");
        c.setting("Environment", 7, "DB_PASSWORD=correct horse\u0000MODE=live");
        return c;
    }

    /** Adds a text value of the settings key to {@code c}. */
    public static void setting(ServiceConfiguration c, String name, String text) {
        c.setting(name, 1, text);
    }

    /** What applying {@code wanted} to a machine that holds {@code installed} (or nothing) would do. */
    public static ServicePlan plan(ServiceDefinition wanted, ServiceDefinition installed) throws DefinitionException {
        if (installed == null) {
            return new ServicePlan(wanted.getName(), ServicePlan.Action.INSTALL,
                    wanted.differencesFrom(new ServiceDefinition(wanted.getName(), java.util.Map.of())), wanted);
        }
        ServiceDefinition resolved = wanted.unmasked(installed);
        java.util.List<SettingChange> changes = resolved.differencesFrom(installed);
        return new ServicePlan(wanted.getName(), changes.isEmpty() ? ServicePlan.Action.NONE : ServicePlan.Action.UPDATE,
                changes, resolved);
    }

    /** The definition with the changes of an update made. */
    public static ServiceDefinition with(ServiceDefinition definition, java.util.Map<String, Object> changes) {
        return definition.with(changes);
    }
}
