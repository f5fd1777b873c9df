package com.tobrinel.zav.win32;

/** The state of a Windows service, as the service control manager reports it. */
public enum ServiceState {
    /** Not running. */
    STOPPED(1),
    /** Starting, not yet running. */
    START_PENDING(2),
    /** Asked to stop, not yet stopped. */
    STOP_PENDING(3),
    /** Running. */
    RUNNING(4),
    /** Asked to continue after a pause. */
    CONTINUE_PENDING(5),
    /** Asked to pause. */
    PAUSE_PENDING(6),
    /** Paused. */
    PAUSED(7);

    private final int code;

    ServiceState(int code) {
        this.code = code;
    }

    /**
     * Returns Windows' number for this state ({@code SERVICE_RUNNING} is 4).
     *
     * @return the state's code
     */
    public int code() {
        return code;
    }

    /**
     * Returns the state of Windows' number.
     *
     * @param code a {@code SERVICE_*} state code
     * @return the state
     * @throws IllegalArgumentException if Windows knows no such state
     */
    public static ServiceState of(int code) {
        for (ServiceState state : values()) {
            if (state.code == code) {
                return state;
            }
        }
        throw new IllegalArgumentException("Windows reported the unknown service state " + code);
    }
}
