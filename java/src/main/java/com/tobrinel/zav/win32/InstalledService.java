package com.tobrinel.zav.win32;

/** A service whose executable is the launcher {@code vokel.exe}, as {@link ServiceManager#list()} finds it. */
public final class InstalledService {
    private final String name;
    private final String displayName;
    private final ServiceState state;
    private final int processId;

    InstalledService(String name, String displayName, ServiceState state, int processId) {
        this.name = name;
        this.displayName = displayName;
        this.state = state;
        this.processId = processId;
    }

    /**
     * Returns the service name (the key name).
     *
     * @return the name
     */
    public String getName() {
        return name;
    }

    /**
     * Returns the name Windows shows for the service.
     *
     * @return the display name, empty when it has none
     */
    public String getDisplayName() {
        return displayName;
    }

    /**
     * Returns the state the service was in when it was listed.
     *
     * @return the state
     */
    public ServiceState getState() {
        return state;
    }

    /**
     * Returns the id of the service's process when it was listed, 0 when it had none.
     *
     * @return the process id
     */
    public int getProcessId() {
        return processId;
    }

    /** Describes the service. */
    @Override
    public String toString() {
        return "InstalledService[name=" + name + ", displayName=" + displayName + ", state=" + state
                + ", processId=" + processId + "]";
    }
}
