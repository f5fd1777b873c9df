package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.function.IntSupplier;

/**
 * Starts, stops and inspects installed Windows services, those of {@link SCM} and any other.
 *
 * <p>Each failure is a {@link ServiceException} that carries Windows' error code, for example
 * 1060 ({@code ERROR_SERVICE_DOES_NOT_EXIST}) or 5 ({@code ERROR_ACCESS_DENIED}); a wait that
 * runs out carries 1053 ({@code ERROR_SERVICE_REQUEST_TIMEOUT}). Calls of different threads do
 * not interfere: no failure is kept in shared state.
 *
 * <p>A service manager works on one machine: {@link #ServiceManager()} and {@link #local()} on
 * this one, {@link #on(String)} on another Windows machine, through Windows' remote service
 * control manager ({@code OpenSCManagerW} with the machine's name) and, for the launcher's
 * settings, its remote registry, with the credentials of the account that runs the VM. Every
 * operation of such a manager names the machine in its failures. A machine that cannot be
 * reached fails with Windows' code: 53 ({@code ERROR_BAD_NETPATH}) for a name that does not
 * resolve, 1722 ({@code RPC_S_SERVER_UNAVAILABLE}) for a machine that does not answer, 5
 * ({@code ERROR_ACCESS_DENIED}) for one that refuses the caller. A connection that takes
 * longer than the manager's connection wait (or than the wait a call is given, when shorter)
 * is given up and fails with 1722; Windows' own attempt then ends in the background.
 */
public final class ServiceManager {
    static final int ERROR_INVALID_HANDLE = 6;
    static final int ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
    static final int ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
    static final int ERROR_SERVICE_DOES_NOT_EXIST = 1060;
    static final int ERROR_SERVICE_NOT_ACTIVE = 1062;

    private static final long FIRST_POLL_MILLIS = 20;
    private static final long LONGEST_POLL_MILLIS = 250;

    /** The calls that start, stop and query a service; the natives, but for tests. */
    interface Control {
        int start(String name);

        int stop(String name);

        int status(String name, StatusSink sink);

        /** Windows' text for an error code. */
        String errorText(int code);
    }

    /** The natives for the machine {@code host}, each call bounded by {@code wait}. */
    private static final class NativeControl implements Control {
        private final Host host;
        private final String machine;
        private final Duration wait;

        NativeControl(Host host, Duration wait) {
            this.host = host;
            this.machine = host.machine();
            this.wait = wait;
        }

        @Override
        public int start(String name) {
            return bounded(host, wait, () -> _start(machine, name));
        }

        @Override
        public int stop(String name) {
            return bounded(host, wait, () -> _stop(machine, name));
        }

        @Override
        public int status(String name, StatusSink sink) {
            return bounded(host, wait, () -> _status(machine, name, sink));
        }

        @Override
        public String errorText(int code) {
            return WindowsError.text(code);
        }
    }

    // A native call to `host`, 1722 when it did not end within `wait`.
    private static int bounded(Host host, Duration wait, IntSupplier call) {
        NativeLibrary.load();
        Host.Outcome<Integer> outcome = host.bounded(wait, call::getAsInt, code -> { });
        return outcome.timedOut ? Host.RPC_S_SERVER_UNAVAILABLE : outcome.result;
    }

    private static final ServiceManager NATIVE_MANAGER = new ServiceManager();

    private final Host host;
    private final Duration connectWait;
    private final Control control;

    /** Creates a service manager of this machine; the native library is loaded on first use. */
    public ServiceManager() {
        this(Host.local(), Host.DEFAULT_CONNECT_WAIT);
    }

    private ServiceManager(Host host, Duration connectWait) {
        this.host = host;
        this.connectWait = connectWait;
        this.control = new NativeControl(host, connectWait);
    }

    ServiceManager(Control control) {
        this(Host.local(), control);
    }

    ServiceManager(Host host, Control control) {
        this.host = host;
        this.connectWait = Host.DEFAULT_CONNECT_WAIT;
        this.control = control;
    }

    /**
     * The service manager of this machine.
     *
     * @return a manager of the services of this machine
     */
    public static ServiceManager local() {
        return new ServiceManager();
    }

    /**
     * The service manager of a machine named as {@link Host#of(String)} accepts, each
     * connection to it waiting at most {@link Host#DEFAULT_CONNECT_WAIT}.
     *
     * @param host {@code NAME} or {@code \NAME}; null, empty, {@code "."} or
     *     {@code "localhost"} for this machine
     * @return a manager of that machine's services
     * @throws IllegalArgumentException if the name is refused
     */
    public static ServiceManager on(String host) {
        return on(Host.of(host), Host.DEFAULT_CONNECT_WAIT);
    }

    /**
     * The service manager of a machine.
     *
     * @param host the machine
     * @param connectWait how long each connection to it may take at most
     * @return a manager of that machine's services
     * @throws IllegalArgumentException if the wait is negative
     * @throws NullPointerException if an argument is null
     */
    public static ServiceManager on(Host host, Duration connectWait) {
        Objects.requireNonNull(host, "host");
        if (Objects.requireNonNull(connectWait, "connectWait").isNegative()) {
            throw new IllegalArgumentException("A wait cannot be negative: " + connectWait);
        }
        return new ServiceManager(host, connectWait);
    }

    /**
     * The machine whose services this manager works on.
     *
     * @return the machine
     */
    public Host host() {
        return host;
    }

    // This manager, or one of the same machine whose connections wait no longer than `wait`.
    private ServiceManager within(Duration wait) {
        if (host.isLocal() || !(control instanceof NativeControl) || wait.compareTo(connectWait) >= 0) {
            return this;
        }
        return new ServiceManager(host, wait);
    }

    // " on host NAME" for another machine, to follow what an operation works on.
    private String where() {
        return host.isLocal() ? "" : " on host " + host;
    }

    /**
     * Asks Windows to start the service and returns at once.
     *
     * @param name the service name
     * @throws ServiceException if Windows refused, for example 1056
     *     ({@code ERROR_SERVICE_ALREADY_RUNNING}) for a service that runs
     * @throws NullPointerException if {@code name} is null
     */
    public void start(String name) throws ServiceException {
        check(name);
        failIf(control.start(name), "Starting service " + name + where());
    }

    /**
     * Starts the service and waits until it runs.
     *
     * @param name the service name
     * @param wait how long to wait at most
     * @return the status of the running service
     * @throws ServiceException if Windows refused; if the service stopped instead, with the
     *     exit code it stopped with (its own exit code in the message when Windows' is 1066);
     *     or with 1053 if it still was not running when the wait ran out
     * @throws NullPointerException if an argument is null
     */
    public ServiceStatus start(String name, Duration wait) throws ServiceException {
        Objects.requireNonNull(wait, "wait");
        ServiceManager bounded = within(wait);
        if (bounded != this) {
            return bounded.start(name, wait);
        }
        long deadline = deadline(wait);
        start(name);
        ServiceStatus status = waitWhile(name, deadline, ServiceState.START_PENDING);
        if (status.getState() == ServiceState.STOPPED) {
            throw new ServiceException("Service " + name + where() + " stopped while starting, with "
                    + status.exitReason(control::errorText), status.getWin32ExitCode());
        }
        if (status.getState() != ServiceState.RUNNING) {
            throw timeout(name, "run", wait, status);
        }
        return status;
    }

    /**
     * Sends the service one stop request and waits until it has stopped. A service that is
     * already stopping is waited for; one that is stopped is left as it is.
     *
     * @param name the service name
     * @param wait how long to wait at most
     * @return the status of the stopped service, with the exit code it stopped with
     * @throws ServiceException if Windows refused the request, or with 1053 if the service
     *     had not stopped when the wait ran out
     * @throws NullPointerException if an argument is null
     */
    public ServiceStatus stop(String name, Duration wait) throws ServiceException {
        check(name);
        Objects.requireNonNull(wait, "wait");
        ServiceManager bounded = within(wait);
        if (bounded != this) {
            return bounded.stop(name, wait);
        }
        long deadline = deadline(wait);
        int code = control.stop(name);
        if (code == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
            // Stopping already (waited for below), or starting (an error of its own).
            ServiceState state = required(name).getState();
            if (state == ServiceState.STOP_PENDING || state == ServiceState.STOPPED) {
                code = 0;
            }
        }
        if (code != ERROR_SERVICE_NOT_ACTIVE) {
            failIf(code, "Stopping service " + name + where());
        }
        ServiceStatus status = waitWhile(name, deadline, ServiceState.RUNNING,
                ServiceState.STOP_PENDING, ServiceState.PAUSED, ServiceState.PAUSE_PENDING,
                ServiceState.CONTINUE_PENDING);
        if (status.getState() != ServiceState.STOPPED) {
            throw timeout(name, "stop", wait, status);
        }
        return status;
    }

    /**
     * Stops the service if it runs, as {@link #stop(String, Duration)} does, then starts it as
     * {@link #start(String, Duration)} does, each with the whole wait.
     *
     * @param name the service name
     * @param wait how long to wait at most for each of the stop and the start
     * @return the status of the running service
     * @throws ServiceException as stop and start do
     * @throws NullPointerException if an argument is null
     */
    public ServiceStatus restart(String name, Duration wait) throws ServiceException {
        stop(name, wait);
        return start(name, wait);
    }

    /**
     * Returns the service's status.
     *
     * @param name the service name
     * @return the status, or empty when no service of that name is installed
     * @throws ServiceException if Windows refused the query
     * @throws NullPointerException if {@code name} is null
     */
    public Optional<ServiceStatus> status(String name) throws ServiceException {
        check(name);
        StatusSink sink = new StatusSink();
        int code = control.status(name, sink);
        if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
            return Optional.empty();
        }
        failIf(code, "Querying the status of service " + name + where());
        return Optional.of(sink.status);
    }

    /**
     * Returns the service's settings, with the values of its zav settings key.
     *
     * @param name the service name
     * @return the settings
     * @throws ServiceException if the service does not exist (1060) or Windows refused a query
     * @throws NullPointerException if {@code name} is null
     */
    public ServiceConfiguration configuration(String name) throws ServiceException {
        check(name);
        ServiceConfiguration configuration = new ServiceConfiguration();
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _configuration(machine, name, configuration)),
                "Reading the configuration of service " + name + where());
        return configuration;
    }

    /**
     * Lists the installed services whose executable is the launcher {@code vokel.exe}, in
     * whichever folder, with their state.
     *
     * @return the services, in Windows' order
     * @throws ServiceException if Windows refused the listing
     */
    public List<InstalledService> list() throws ServiceException {
        ListSink sink = new ListSink();
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _list(machine, sink)), "Listing the services" + where());
        return Collections.unmodifiableList(sink.services);
    }

    /**
     * Removes the service: sends it one stop request when it runs and marks it for deletion
     * without waiting; Windows deletes it once it has stopped and no one holds it open. A
     * service that cannot take the stop (stopped, stopping or starting) is marked all the same.
     * Its settings key stays, as with {@link SCM#removeService(String)}, which works on this
     * machine alone.
     *
     * @param name the service name
     * @throws ServiceException if Windows refused, for example 1060 for a missing service or
     *     1072 ({@code ERROR_SERVICE_MARKED_FOR_DELETE}) for one already marked
     * @throws NullPointerException if {@code name} is null
     */
    public void remove(String name) throws ServiceException {
        check(name);
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _remove(machine, name)), "Removing service " + name + where());
    }

    /**
     * Removes the service as {@link #remove(String)} does, then waits until Windows has deleted
     * it, so that a service of the same name can be installed right after.
     *
     * @param name the service name
     * @param wait how long to wait at most for the deletion
     * @throws ServiceException as {@link #remove(String)} does, or with 1053 when the service is
     *     still there after the wait
     * @throws NullPointerException if an argument is null
     */
    public void remove(String name, Duration wait) throws ServiceException {
        Objects.requireNonNull(wait, "wait");
        ServiceManager bounded = within(wait);
        long deadline = deadline(wait);
        bounded.remove(name);
        bounded.waitUntilGone(name, Duration.ofNanos(Math.max(0, deadline - System.nanoTime())));
    }

    /**
     * Waits until no service of that name is installed any more (a service marked for deletion
     * is gone once it has stopped and no one holds it open).
     *
     * @param name the service name
     * @param wait how long to wait at most
     * @throws ServiceException with 1053 if the service is still there when the wait runs out
     */
    void waitUntilGone(String name, Duration wait) throws ServiceException {
        long deadline = deadline(wait);
        for (long pause = FIRST_POLL_MILLIS;; pause = Math.min(pause * 2, LONGEST_POLL_MILLIS)) {
            Optional<ServiceStatus> status = statusRetried(name);
            if (!status.isPresent()) {
                return;
            }
            if (System.nanoTime() - deadline >= 0) {
                throw new ServiceException("Service " + name + where() + " was still installed after " + wait
                        + ", " + status.get().getState() + " and marked for deletion",
                        ERROR_SERVICE_REQUEST_TIMEOUT);
            }
            sleep(pause);
        }
    }

    static void applySettings(ServiceDescriptor service) throws ServiceException {
        NativeLibrary.load();
        NATIVE_MANAGER.failIf(_applySettings(null, service.getName(), service),
                "Applying the settings of service " + service.getName());
    }

    // Windows' SID_NAME_USE: what an account name stands for.
    private static final int SID_TYPE_USER = 1;
    private static final String[] SID_TYPES = {"", "a user", "a group", "a domain", "an alias (a local group)",
        "a well-known group", "a deleted account", "an invalid account", "an unknown account", "a computer",
        "a label", "a logon session"};

    /**
     * Makes sure that {@code account} names a user account, the only kind that is given the
     * right to log on as a service: a group would give it to each of its members.
     *
     * @throws IllegalArgumentException if the name stands for a group, an alias, a well-known
     *     group such as Everyone, or anything else but a user
     * @throws ServiceException if Windows does not know the name (1332) or refused the lookup
     */
    static void requireUserAccount(String account) throws ServiceException {
        NativeLibrary.load();
        int[] type = new int[1];
        NATIVE_MANAGER.failIf(_accountType(account, type), "Looking up account " + account);
        if (type[0] != SID_TYPE_USER) {
            String kind = type[0] > 0 && type[0] < SID_TYPES.length ? SID_TYPES[type[0]]
                    : "no user (kind " + type[0] + ")";
            throw new IllegalArgumentException("The account " + account + " is " + kind + ", not a user"
                    + " account: only a user account is given the right to log on as a service");
        }
    }

    /**
     * Gives a user account the right to log on as a service when it lacks it.
     *
     * @return {@code true} when this call gave it, {@code false} when the account held it
     */
    static boolean grantLogonRight(String account) throws ServiceException {
        NativeLibrary.load();
        int[] granted = new int[1];
        NATIVE_MANAGER.failIf(_grantLogonRight(account, granted),
                "Granting account " + account + " the right to log on as a service");
        return granted[0] != 0;
    }

    static void revokeLogonRight(String account) throws ServiceException {
        NativeLibrary.load();
        NATIVE_MANAGER.failIf(_revokeLogonRight(account),
                "Taking back from account " + account + " the right to log on as a service");
    }

    /**
     * Tells who, beside SYSTEM, Administrators and TrustedInstaller, may change the launcher at
     * {@code path} or its folder, as Windows sees them.
     *
     * @return the refusal, naming the file, the folder and the principal; empty when no one
     * @throws ServiceException if the security of the file or its folder cannot be read
     */
    static Optional<String> launcherProblem(String path) throws ServiceException {
        NativeLibrary.load();
        int[] status = new int[1];
        String problem = _launcherProblem(path, status);
        NATIVE_MANAGER.failIf(status[0], "Reading who may change the launcher " + path);
        return Optional.ofNullable(problem);
    }

    // --- waiting ---

    private static long deadline(Duration wait) {
        if (wait.isNegative()) {
            throw new IllegalArgumentException("A wait cannot be negative: " + wait);
        }
        long nanos = wait.compareTo(Duration.ofDays(365)) > 0 ? Duration.ofDays(365).toNanos()
                : wait.toNanos();
        return System.nanoTime() + nanos;
    }

    // Polls until the state is none of `pending` or the deadline has passed; the last status.
    private ServiceStatus waitWhile(String name, long deadline, ServiceState... pending)
            throws ServiceException {
        for (long pause = FIRST_POLL_MILLIS;; pause = Math.min(pause * 2, LONGEST_POLL_MILLIS)) {
            Optional<ServiceStatus> found = statusRetried(name);
            if (!found.isPresent()) {
                throw new ServiceException("Service " + name + where() + " was removed while waiting for it",
                        ERROR_SERVICE_DOES_NOT_EXIST);
            }
            ServiceStatus status = found.get();
            boolean waiting = false;
            for (ServiceState state : pending) {
                waiting |= status.getState() == state;
            }
            if (!waiting || System.nanoTime() - deadline >= 0) {
                return status;
            }
            sleep(pause);
        }
    }

    // The status; a query that Windows' (or Wine's) busy service control manager fails with
    // ERROR_INVALID_HANDLE is asked again, a few times.
    private Optional<ServiceStatus> statusRetried(String name) throws ServiceException {
        for (int attempt = 1;; attempt++) {
            try {
                return status(name);
            } catch (ServiceException e) {
                if (e.getErrorCode() != ERROR_INVALID_HANDLE || attempt == 5) {
                    throw e;
                }
                sleep(FIRST_POLL_MILLIS);
            }
        }
    }

    private ServiceStatus required(String name) throws ServiceException {
        Optional<ServiceStatus> status = statusRetried(name);
        if (!status.isPresent()) {
            throw new ServiceException("Service " + name + " is not installed" + where(),
                    ERROR_SERVICE_DOES_NOT_EXIST);
        }
        return status.get();
    }

    private ServiceException timeout(String name, String what, Duration wait, ServiceStatus status) {
        return new ServiceException("Service " + name + where() + " did not " + what + " within " + wait
                + "; it is " + status.getState(), ERROR_SERVICE_REQUEST_TIMEOUT);
    }

    private static void sleep(long millis) throws ServiceException {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new ServiceException("Interrupted while waiting for a service");
        }
    }

    private static void check(String name) {
        Objects.requireNonNull(name, "service name");
    }

    private void failIf(int code, String operation) throws ServiceException {
        if (code != 0) {
            throw new ServiceException(operation + " failed: " + control.errorText(code), code);
        }
    }

    // --- what the natives fill ---

    static final class StatusSink {
        ServiceStatus status;

        void status(int state, int processId, int win32ExitCode, int serviceExitCode,
                int controlsAccepted, int checkPoint, int waitHint) {
            status = new ServiceStatus(state, processId, win32ExitCode, serviceExitCode,
                    controlsAccepted, checkPoint, waitHint);
        }
    }

    private static final class ListSink {
        final List<InstalledService> services = new ArrayList<>();

        @SuppressWarnings("unused") // called by the native library
        void service(String name, String displayName, int state, int processId) {
            services.add(new InstalledService(name, displayName == null ? "" : displayName,
                    ServiceState.of(state), processId));
        }
    }

    // The first argument of each is the machine, "\\NAME", or null for this one.
    private static native int _start(String machine, String name);

    private static native int _stop(String machine, String name);

    private static native int _status(String machine, String name, Object sink);

    private static native int _configuration(String machine, String name, Object sink);

    private static native int _list(String machine, Object sink);

    private static native int _remove(String machine, String name);

    private static native int _applySettings(String machine, String name, Object descriptor);

    private static native int _grantLogonRight(String account, int[] granted);

    private static native int _accountType(String account, int[] type);

    private static native int _revokeLogonRight(String account);

    private static native String _launcherProblem(String path, int[] status);
}
