package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.Optional;
import java.util.function.IntFunction;

/** What the service control manager reports of a service's state at one moment. */
public final class ServiceStatus {
    /** {@code ERROR_SERVICE_SPECIFIC_ERROR}: the service's own exit code tells why it stopped. */
    static final int SERVICE_SPECIFIC_ERROR = 1066;

    private final ServiceState state;
    private final int processId;
    private final int win32ExitCode;
    private final int serviceExitCode;
    private final int controlsAccepted;
    private final int checkPoint;
    private final Duration waitHint;
    private final ServiceRun run; // null when the launcher published none

    ServiceStatus(int state, int processId, int win32ExitCode, int serviceExitCode,
            int controlsAccepted, int checkPoint, int waitHintMillis) {
        this(state, processId, win32ExitCode, serviceExitCode, controlsAccepted, checkPoint,
                waitHintMillis, null);
    }

    private ServiceStatus(int state, int processId, int win32ExitCode, int serviceExitCode,
            int controlsAccepted, int checkPoint, int waitHintMillis, ServiceRun run) {
        this.run = run;
        this.state = ServiceState.of(state);
        this.processId = processId;
        this.win32ExitCode = win32ExitCode;
        this.serviceExitCode = serviceExitCode;
        this.controlsAccepted = controlsAccepted;
        this.checkPoint = checkPoint;
        this.waitHint = Duration.ofMillis(Integer.toUnsignedLong(waitHintMillis));
    }

    /**
     * Returns the service's state.
     *
     * @return the state
     */
    public ServiceState getState() {
        return state;
    }

    /**
     * Returns the id of the service's process, 0 when it has none (stopped).
     *
     * @return the process id
     */
    public int getProcessId() {
        return processId;
    }

    /**
     * Returns the Windows error code with which the service stopped or failed to start; 0 when
     * it stopped normally, 1066 ({@code ERROR_SERVICE_SPECIFIC_ERROR}) when
     * {@link #getServiceExitCode()} tells why.
     *
     * @return the Win32 exit code
     */
    public int getWin32ExitCode() {
        return win32ExitCode;
    }

    /**
     * Returns the service's own exit code, meaningful when {@link #getWin32ExitCode()} is 1066.
     *
     * @return the service-specific exit code
     */
    public int getServiceExitCode() {
        return serviceExitCode;
    }

    /**
     * Returns the controls the service accepts now, as Windows' {@code SERVICE_ACCEPT_*} bits
     * ({@code SERVICE_ACCEPT_STOP} is 1).
     *
     * @return the accepted controls
     */
    public int getControlsAccepted() {
        return controlsAccepted;
    }

    /**
     * Returns the progress counter of a pending start, stop, pause or continue.
     *
     * @return the check point
     */
    public int getCheckPoint() {
        return checkPoint;
    }

    /**
     * Returns how long the service expects its pending operation to take before its next
     * report.
     *
     * @return the wait hint
     */
    public Duration getWaitHint() {
        return waitHint;
    }

    /**
     * Returns the launcher's record of the service's run, read when this status was taken:
     * Java's process and start, the phase, restarts, and how the last Java ended.
     *
     * @return the record; empty for a service that is not run by the launcher, one that has
     *     not run since Windows started, or one whose record cannot be read
     */
    public Optional<ServiceRun> getRun() {
        return Optional.ofNullable(run);
    }

    // The same status with the launcher's record.
    ServiceStatus withRun(Optional<ServiceRun> run) {
        return new ServiceStatus(state.code(), processId, win32ExitCode, serviceExitCode,
                controlsAccepted, checkPoint, (int) waitHint.toMillis(), run.orElse(null));
    }

    /** Describes the status, exit codes included. */
    @Override
    public String toString() {
        return "ServiceStatus[state=" + state + ", processId=" + processId
                + ", win32ExitCode=" + win32ExitCode + ", serviceExitCode=" + serviceExitCode
                + ", controlsAccepted=" + controlsAccepted + ", checkPoint=" + checkPoint
                + ", waitHint=" + waitHint + (run == null ? "" : ", run=" + run) + "]";
    }

    // Why the service stopped, for an exception's message.
    String exitReason(IntFunction<String> errorText) {
        if (win32ExitCode == SERVICE_SPECIFIC_ERROR) {
            return "its own exit code " + Integer.toUnsignedString(serviceExitCode);
        }
        return "exit code " + Integer.toUnsignedString(win32ExitCode) + " ("
                + errorText.apply(win32ExitCode) + ")";
    }
}
