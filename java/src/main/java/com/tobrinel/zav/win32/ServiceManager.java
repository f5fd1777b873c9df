package com.tobrinel.zav.win32;

import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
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
 *
 * <p>{@link #update}, {@link #plan} and {@link #apply} change the manager's machine: its
 * service control manager, the launcher's settings key through its remote registry, and a user
 * account's right to log on as a service in its policy. {@link #install} installs there too, with
 * the launcher the descriptor names as that machine sees it; {@link #apply} installs a service
 * missing on another machine with the launcher it is given, and without one refuses it before
 * anything is written, since a definition names no launcher. The launcher's run record
 * ({@link ServiceStatus#getRun()}) is read through that machine's remote registry, and
 * {@link #threadDump} sends its control through that machine's service control manager and
 * reads the output log through its administrative share
 * ({@code \\NAME\D$\...} for {@code D:\...}).
 */
public final class ServiceManager {
    static final int ERROR_INVALID_HANDLE = 6;
    static final int ERROR_NOT_SUPPORTED = 50;
    static final int ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
    static final int ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
    static final int ERROR_INVALID_OWNER = 1307;
    static final int ERROR_FILE_NOT_FOUND = 2;
    static final int ERROR_PATH_NOT_FOUND = 3;
    static final int ERROR_SERVICE_DOES_NOT_EXIST = 1060;
    static final int ERROR_SERVICE_NOT_ACTIVE = 1062;
    static final int ERROR_SERVICE_EXISTS = 1073;

    private static final long FIRST_POLL_MILLIS = 20;
    private static final long LONGEST_POLL_MILLIS = 250;

    /** The calls that start, stop and query a service; the natives, but for tests. */
    interface Control {
        int start(String name) throws ServiceException;

        int stop(String name) throws ServiceException;

        int status(String name, StatusSink sink) throws ServiceException;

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
        public int start(String name) throws ServiceException {
            return bounded(host, wait, () -> _start(machine, name));
        }

        @Override
        public int stop(String name) throws ServiceException {
            return bounded(host, wait, () -> _stop(machine, name));
        }

        @Override
        public int status(String name, StatusSink sink) throws ServiceException {
            return bounded(host, wait, () -> _status(machine, name, sink));
        }

        @Override
        public String errorText(int code) {
            return WindowsError.text(code);
        }
    }

    /** What the launcher publishes and takes beside Windows' own controls; natives but for tests. */
    interface Launcher {
        /** The items of the run record's {@code State} value in each registry view that has one. */
        List<List<String>> runRecords(String name);

        /** Sends a user-defined control code; Windows' error code, 0 for success. */
        int control(String name, int code) throws ServiceException;

        /** Reads the service's settings into {@code into}; Windows' error code, 0 for success. */
        int configuration(String name, ServiceConfiguration into) throws ServiceException;

        /** The file at a Windows path, as this VM opens it. */
        default Path file(String path) {
            return Paths.get(path);
        }

        /**
         * The output log at a Windows path ({@code log} as {@link #file} gives it): its size, and
         * what it holds from {@code offset} on, at most {@link #MOST_DUMP_BYTES}; size 0 when
         * there is none.
         *
         * @throws ServiceException with 161 when the log is a link or not a file
         */
        default LogRead readLog(String path, Path log, long offset) throws ServiceException {
            long size = sizeOf(log);
            return new LogRead(size, size <= offset ? new byte[0]
                    : read(log, offset, Math.min(size - offset, MOST_DUMP_BYTES)));
        }
    }

    /** What one read of the output log found. */
    static final class LogRead {
        final long size;
        final byte[] bytes;

        LogRead(long size, byte[] bytes) {
            this.size = size;
            this.bytes = bytes;
        }
    }

    /** Takes what {@code _readLog} found. */
    private static final class LogSink {
        LogRead found = new LogRead(0, new byte[0]);

        @SuppressWarnings("unused") // called by the native library
        void read(long size, byte[] bytes) {
            found = new LogRead(size, bytes);
        }
    }

    /** The launcher's record and controls on the machine {@code host}, through the natives. */
    private static final class NativeLauncher implements Launcher {
        private final Host host;
        private final Duration wait;

        NativeLauncher(Host host, Duration wait) {
            this.host = host;
            this.wait = wait;
        }

        @Override
        public List<List<String>> runRecords(String name) {
            List<List<String>> records = new ArrayList<>();
            // The launcher keeps its record below the settings key it read, in either view; on
            // another machine, read through its remote registry.
            for (RegistryView view : Arrays.asList(RegistryView.REGISTRY_64, RegistryView.REGISTRY_32)) {
                try (RegistryKey key = RegistryKey.openForReading(host, RegistryRoot.HKEY_LOCAL_MACHINE,
                        RUN_RECORD_BASE + name + "\\Run", view, wait)) {
                    key.getMultiString("State").ifPresent(records::add);
                } catch (RegistryException e) {
                    // No record in this view, or none that this user may read.
                }
            }
            return records;
        }

        @Override
        public int control(String name, int code) throws ServiceException {
            String machine = host.machine();
            return bounded(host, wait, () -> _control(machine, name, code));
        }

        @Override
        public int configuration(String name, ServiceConfiguration into) throws ServiceException {
            String machine = host.machine();
            return bounded(host, wait, () -> _configuration(machine, name, into));
        }

        // The log folder is the service's: the library opens the log through it without following
        // a link, a junction or an object-manager link, and reads only a file on a disk there.
        @Override
        public LogRead readLog(String path, Path log, long offset) throws ServiceException {
            LogSink sink = new LogSink();
            int status = bounded(host, wait, () -> _readLog(path, offset, sink));
            if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
                return sink.found;
            }
            if (status == ServiceLogs.ERROR_BAD_PATHNAME) {
                throw new ServiceException("The output log " + path + " is a link, leads out of its folder or is not"
                        + " a file on a disk: not read. Delete it; the launcher creates the log at the service's"
                        + " next start", ServiceLogs.ERROR_BAD_PATHNAME);
            }
            NATIVE_MANAGER.failIf(status, "Reading the output log " + path);
            return sink.found;
        }
    }

    private static final Launcher NO_LAUNCHER = new Launcher() {
        @Override
        public List<List<String>> runRecords(String name) {
            return Collections.emptyList();
        }

        @Override
        public int control(String name, int code) {
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        }

        @Override
        public int configuration(String name, ServiceConfiguration into) {
            return ERROR_SERVICE_DOES_NOT_EXIST;
        }
    };

    private static final String RUN_RECORD_BASE = "Software\\Tobrinel\\Ostrelvane\\";
    /** The control code at which the launcher has Java write a thread dump to its output. */
    static final int THREAD_DUMP_CONTROL = 200;
    private static final Duration THREAD_DUMP_WAIT = Duration.ofSeconds(10);
    // Once the dump's last block is seen, a moment without more output ends it.
    private static final long DUMP_QUIET_MILLIS = 300;
    private static final long DUMP_POLL_MILLIS = 50;
    // The most of the output log read for a dump: a dump of thousands of threads fits, and a
    // log the service grows while it is awaited costs no more memory than this.
    static final long MOST_DUMP_BYTES = 8L << 20;
    // A record whose Java ended this long before the start was asked for is an earlier run's.
    private static final Duration CLOCK_SLACK = Duration.ofSeconds(2);

    // A native call to `host`, 1722 when it did not end within `wait`.
    private static int bounded(Host host, Duration wait, IntSupplier call) throws ServiceException {
        loadNatives();
        Host.Outcome<Integer> outcome = host.bounded(wait, call::getAsInt, code -> { });
        return outcome.timedOut ? Host.RPC_S_SERVER_UNAVAILABLE : outcome.result;
    }

    /**
     * Loads {@code zav.dll} for a call that declares {@link ServiceException}, so that a caller's
     * {@code catch (ServiceException e)} sees a missing library as it sees Windows' refusals:
     * with 50 ({@code ERROR_NOT_SUPPORTED}) on another system, 126 ({@code ERROR_MOD_NOT_FOUND})
     * on Windows.
     */
    static void loadNatives() throws ServiceException {
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError e) {
            ServiceException failure = new ServiceException(e.getMessage(),
                    NativeLibrary.notLoadedCode(System.getProperty("os.name")));
            failure.initCause(e);
            throw failure;
        }
    }

    private static final ServiceManager NATIVE_MANAGER = new ServiceManager();

    private final Host host;
    private final Duration connectWait;
    private final Control control;
    private final Launcher launcher;
    private final ServiceApplier.Store store;

    /** Creates a service manager of this machine; the native library is loaded on first use. */
    public ServiceManager() {
        this(Host.local(), Host.DEFAULT_CONNECT_WAIT);
    }

    private ServiceManager(Host host, Duration connectWait) {
        this(host, connectWait, new NativeControl(host, connectWait), new NativeLauncher(host, connectWait), null);
    }

    ServiceManager(Control control) {
        this(Host.local(), control);
    }

    ServiceManager(Host host, Control control) {
        this(host, Host.DEFAULT_CONNECT_WAIT, control, NO_LAUNCHER, null);
    }

    ServiceManager(Control control, Launcher launcher) {
        this(Host.local(), Host.DEFAULT_CONNECT_WAIT, control, launcher, null);
    }

    ServiceManager(Control control, ServiceApplier.Store store) {
        this(Host.local(), control, store);
    }

    ServiceManager(Host host, Control control, ServiceApplier.Store store) {
        this(host, Host.DEFAULT_CONNECT_WAIT, control, NO_LAUNCHER, store);
    }

    ServiceManager(Host host, Control control, Launcher launcher) {
        this(host, Host.DEFAULT_CONNECT_WAIT, control, launcher, null);
    }

    // A null store: the natives' on this manager's machine.
    private ServiceManager(Host host, Duration connectWait, Control control, Launcher launcher,
            ServiceApplier.Store store) {
        this.host = host;
        this.connectWait = connectWait;
        this.control = control;
        this.launcher = launcher;
        this.store = store == null ? new NativeStore() : store;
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
        Instant asked = Instant.now();
        start(name);
        ServiceStatus status = waitWhile(name, deadline, ServiceState.START_PENDING);
        if (status.getState() == ServiceState.STOPPED) {
            throw startFailure(name, status, run(name), asked);
        }
        if (status.getState() != ServiceState.RUNNING) {
            throw timeout(name, "run", wait, status);
        }
        return status.withRun(run(name));
    }

    // Why the service stopped while starting: Java's end and its last lines when the launcher
    // recorded them for this start, else what Windows says.
    private ServiceException startFailure(String name, ServiceStatus status, Optional<ServiceRun> record,
            Instant asked) {
        Integer serviceCode = status.getWin32ExitCode() == ServiceStatus.SERVICE_SPECIFIC_ERROR
                ? status.getServiceExitCode() : null;
        Optional<ServiceRun> run = record.filter(r -> r.getLastExitCode().isPresent()
                && r.getLastExitTime().map(t -> !t.isBefore(asked.minus(CLOCK_SLACK))).orElse(false));
        if (!run.isPresent()) {
            return new ServiceException("Service " + name + where() + " stopped while starting, with "
                    + status.exitReason(control::errorText), status.getWin32ExitCode(), serviceCode);
        }
        ServiceRun last = run.get();
        int exitCode = last.getLastExitCode().getAsInt();
        StringBuilder message = new StringBuilder("Service ").append(name).append(where())
                .append(" stopped while starting: ");
        String ran = last.getLastRan().map(ServiceRun::spanText).map(s -> " after " + s).orElse("");
        if (last.getLastEnd().orElse(null) == ServiceRun.End.START_TIMEOUT) {
            message.append("Java did not say it was ready in time and was ended").append(ran)
                    .append(" (exit code ").append(Integer.toUnsignedString(exitCode)).append(").");
        } else {
            message.append("Java ended with exit code ").append(Integer.toUnsignedString(exitCode))
                    .append(ran).append('.');
        }
        if (!last.getLastLines().isEmpty()) {
            message.append(" Last lines of ").append(last.getLastLinesFrom().orElse("its output")).append(':');
            for (String line : last.getLastLines()) {
                message.append(System.lineSeparator()).append(line);
            }
        }
        return new ServiceException(message.toString(), status.getWin32ExitCode(),
                serviceCode != null ? serviceCode : exitCode);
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
        return status.withRun(run(name));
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
        Optional<ServiceStatus> status = query(name);
        return status.isPresent() ? Optional.of(status.get().withRun(run(name))) : status;
    }

    // The status Windows reports, without the launcher's record.
    private Optional<ServiceStatus> query(String name) throws ServiceException {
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
     * Returns the definition of an installed service: its settings as a definition file holds
     * them, secrets shown (mask them with {@link ServiceDefinition#withSecretsMasked()}).
     *
     * @param name the service name
     * @return the definition, or empty when no service of that name is installed
     * @throws ServiceException if Windows refused a query
     * @throws NullPointerException if {@code name} is null
     */
    public Optional<ServiceDefinition> definition(String name) throws ServiceException {
        check(name);
        return store.read(name);
    }

    /**
     * Changes an installed service's settings in place: each setting {@code changes} names is
     * set or put back to its default, the others are left. The service control manager's
     * settings change through {@code ChangeServiceConfigW} and {@code ChangeServiceConfig2W},
     * the launcher's in its settings key, whose access list stays as installation made it
     * (read access for the service's account, the new one after an account change). A user
     * account is given the right to log on as a service.
     *
     * <p>All or nothing: when a setting fails, those changed before are put back, and the
     * exception names the setting and carries Windows' code. A running service keeps running;
     * the changes apply at its next start.
     *
     * @param name the service name
     * @param changes the changes; its password is wiped afterwards
     * @return the settings that changed, old and new value; empty when all matched already
     * @throws ServiceException with 1060 if the service is not installed, or when a change
     *     failed (and the service was put back as it was)
     * @throws IllegalArgumentException if a user account comes without its password
     * @throws NullPointerException if an argument is null
     */
    public List<SettingChange> update(String name, ServiceUpdate changes) throws ServiceException {
        check(name);
        Objects.requireNonNull(changes, "changes");
        try {
            return applier(Optional.empty()).update(name, changes);
        } finally {
            changes.clearPassword();
        }
    }

    /**
     * Compares a definition with what is installed, and tells what {@link #apply} would do.
     * Nothing is written.
     *
     * @param definition the service as it should be
     * @return the plan: install, update (with each change) or nothing
     * @throws ServiceException if Windows refused a query
     * @throws DefinitionException if the definition holds a hidden secret ({@code ***}) that
     *     matches nothing installed, or a missing service's definition lacks its class or class
     *     path
     * @throws NullPointerException if {@code definition} is null
     */
    public ServicePlan plan(ServiceDefinition definition) throws ServiceException, DefinitionException {
        Objects.requireNonNull(definition, "definition");
        return applier(Optional.empty()).plan(definition);
    }

    /**
     * Makes the machine match a definition: installs the service when it is missing, changes
     * the settings that differ (as {@link #update} does, all or nothing), and writes nothing
     * when it matches. A hidden secret ({@code ***}) in the definition stands for the value
     * installed.
     *
     * @param definition the service as it should be
     * @param password the password of its user account, needed to install it or to change its
     *     account to that user; {@code null} otherwise. The caller wipes it.
     * @return what was done
     * @throws ServiceException if Windows refused; the service is left as it was
     * @throws DefinitionException as {@link #plan} does
     * @throws IllegalArgumentException if a user account's password is needed but not given, or
     *     the service is missing on another machine (a definition names no launcher there: use
     *     {@link #apply(ServiceDefinition, char[], String)})
     * @throws NullPointerException if {@code definition} is null
     */
    public ServicePlan apply(ServiceDefinition definition, char[] password)
            throws ServiceException, DefinitionException {
        return apply(definition, password, null);
    }

    /**
     * {@link #apply(ServiceDefinition, char[])} with the launcher that installs the service when
     * it is missing: on another machine, where a definition names no launcher, the path of
     * {@code vokel.exe} as that machine sees it (which must be there); on this machine it comes
     * first in the launcher's lookup, as {@link ServiceDescriptor.Builder#launcher} does.
     *
     * @param definition the service as it should be
     * @param password as for {@link #apply(ServiceDefinition, char[])}
     * @param launcher the launcher's absolute path, or {@code null} for none
     * @return what was done
     * @throws ServiceException if Windows refused; the service is left as it was
     * @throws DefinitionException as {@link #plan} does
     * @throws IllegalArgumentException as {@link #apply(ServiceDefinition, char[])} does, the
     *     launcher being needed only when the service is missing
     * @throws NullPointerException if {@code definition} is null
     */
    public ServicePlan apply(ServiceDefinition definition, char[] password, String launcher)
            throws ServiceException, DefinitionException {
        ServicePlan plan = plan(definition);
        applier(Optional.ofNullable(launcher))
                .carryOut(plan, Optional.ofNullable(password).map(char[]::clone));
        return plan;
    }

    // The definition of a service as `manager` reads it from its machine, empty when it is not installed.
    private static Optional<ServiceDefinition> installedDefinition(ServiceManager manager, String name)
            throws ServiceException {
        if (!manager.status(name).isPresent()) {
            return Optional.empty();
        }
        ServiceConfiguration configuration = manager.configuration(name).withSecretsShown();
        // Read with the secrets shown: a definition compared or applied holds the values themselves.
        return Optional.of(ServiceDefinition.installed(name, configuration));
    }

    // The applier on this manager's machine; an installation it makes names `launcher`.
    private ServiceApplier applier(Optional<String> launcher) {
        return new ServiceApplier(store, where(), launcher);
    }

    /**
     * Installs the service on this manager's machine: the definition of the descriptor applied to
     * nothing, as {@link #apply} installs. On this machine it is {@link SCM#installService}'s
     * installation; on another one the service is created through that machine's service
     * control manager, with the launcher the descriptor names ({@link
     * ServiceDescriptor.Builder#launcher}, its path on that machine, which must be there), its
     * settings key, access list and event source written through its remote registry, and a
     * user account given the right to log on as a service in its policy. As on this machine, a
     * launcher that anyone but SYSTEM, Administrators, TrustedInstaller and the installing
     * administrator may change, or whose folder they may change, is refused; another machine's
     * is read through its administrative share ({@code \\NAME\C$\...}). A failure removes the
     * service again, and puts a settings key kept by an earlier removal back as it was.
     *
     * @param service what to install; its password is wiped afterwards
     * @return the plan carried out, each setting installed
     * @throws ServiceException with 1073 ({@code ERROR_SERVICE_EXISTS}) if a service of that name
     *     is installed, if the launcher may be changed by others or its security cannot be read,
     *     or if Windows refused; the message names the host
     * @throws IllegalArgumentException if another machine's installation names no launcher, or a
     *     user account comes without its password
     * @throws NullPointerException if {@code service} is null
     */
    public ServicePlan install(ServiceDescriptor service) throws ServiceException {
        Objects.requireNonNull(service, "service");
        try {
            ServiceApplier applier = applier(service.getLauncher());
            ServicePlan plan;
            try {
                plan = applier.plan(ServiceDefinition.of(service));
            } catch (DefinitionException e) {
                throw new IllegalArgumentException(e.getMessage(), e);
            }
            if (plan.getAction() != ServicePlan.Action.INSTALL) {
                throw new ServiceException("Service " + service.getName() + " is installed already" + where(),
                        ERROR_SERVICE_EXISTS);
            }
            Optional<char[]> password = service.getPasswordChars();
            try {
                applier.carryOut(plan, password);
            } finally {
                password.ifPresent(chars -> Arrays.fill(chars, '\0'));
            }
            return plan;
        } finally {
            service.clearPassword();
        }
    }

    // Windows' native of another machine's installation, bounded by `wait`; 1722 when it did
    // not end in time.
    static int create(Host host, Duration wait, String launcher, ServiceDescriptor service)
            throws ServiceException {
        String machine = host.machine();
        return bounded(host, wait, () -> _create(machine, launcher, service));
    }

    /** SCM's steps of an installation, each on this manager's machine. */
    private final class RemoteInstallSteps implements SCM.InstallSteps {
        private final String launcher;

        RemoteInstallSteps(String launcher) {
            this.launcher = launcher;
        }

        @Override
        public void requireLauncher() throws ServiceException {
            Optional<String> problem = remoteLauncherProblem(launcher);
            if (problem.isPresent()) {
                throw new ServiceException(problem.get() + " (on host " + host + ")");
            }
        }

        @Override
        public void requireUserAccount(String account) throws ServiceException {
            requireUser(account);
        }

        @Override
        public void create(ServiceDescriptor service) throws ServiceException {
            SCM.createOn(host, connectWait, launcher, service);
        }

        @Override
        public boolean grantLogonRight(String account) throws ServiceException {
            return grantRight(account);
        }

        @Override
        public void applySettings(ServiceDescriptor service) throws ServiceException {
            String machine = host.machine();
            failIf(bounded(host, connectWait, () -> _applySettings(machine, service.getName(), service)),
                    "Applying the settings of service " + service.getName() + where());
        }

        @Override
        public void disable(String name) throws ServiceException {
            disableService(name);
        }

        @Override
        public boolean installed(String name) throws ServiceException {
            return status(name).isPresent();
        }

        @Override
        public void remove(String name) throws ServiceException {
            ServiceManager.this.remove(name);
        }

        @Override
        public void revokeLogonRight(String account) throws ServiceException {
            revokeRight(account);
        }

        @Override
        public Optional<KeptSettings> keptSettings(String name) throws ServiceException {
            return KeptSettings.read(host, name, connectWait);
        }

        @Override
        public void restoreSettings(String name, Optional<KeptSettings> kept) throws ServiceException {
            KeptSettings.restore(host, name, kept, connectWait);
        }
    }

    /**
     * The services of this manager's machine and their settings key, as the natives reach them:
     * the service control manager of that machine, and its registry (another machine's through
     * its remote registry).
     */
    private final class NativeStore implements ServiceApplier.Store {
        private static final String SETTINGS_KEY = "Software\\Tobrinel\\Ostrelvane\\";

        @Override
        public Optional<ServiceDefinition> read(String name) throws ServiceException {
            return installedDefinition(ServiceManager.this, name);
        }

        @Override
        public void change(String name, ConfigChange change) throws ServiceException {
            String machine = host.machine();
            failIf(bounded(host, connectWait, () -> _changeConfig(machine, name, change)),
                    "Changing the configuration of service " + name + where());
        }

        @Override
        public void writeValue(String name, String valueName, String text) throws ServiceException {
            try (RegistryKey key = RegistryKey.openForWriting(host, RegistryRoot.HKEY_LOCAL_MACHINE,
                    SETTINGS_KEY + name, RegistryView.DEFAULT, connectWait)) {
                if (text == null) {
                    key.deleteValue(valueName);
                } else {
                    key.putString(valueName, text);
                }
            } catch (RegistryException e) {
                throw new ServiceException("Writing " + valueName + " in the settings key of service " + name
                        + where() + " failed: " + e.getMessage(), e.getErrorCode());
            }
        }

        @Override
        public void install(ServiceDescriptor service) throws ServiceException {
            if (host.isLocal()) {
                new SCM().installService(service);
                return;
            }
            // SCM's steps, each made on that machine; the launcher is the one it sees.
            String launcher = service.getLauncher().orElseThrow(() -> new IllegalArgumentException("Installing"
                    + " service " + service.getName() + " on host " + host + " needs the path of vokel.exe on that"
                    + " machine: give the launcher (--launcher on the command line)"));
            SCM.install(service, new RemoteInstallSteps(launcher));
        }

        @Override
        public void remove(String name) throws ServiceException {
            if (host.isLocal()) {
                new SCM().removeService(name);
            } else {
                ServiceManager.this.remove(name);
            }
        }

        // The account is one of the service's machine, looked up and given its right there.
        @Override
        public void requireUserAccount(String account) throws ServiceException {
            requireUser(account);
        }

        @Override
        public boolean grantLogonRight(String account) throws ServiceException {
            return grantRight(account);
        }

        @Override
        public void revokeLogonRight(String account) throws ServiceException {
            revokeRight(account);
        }

        @Override
        public Optional<KeptSettings> keptSettings(String name) throws ServiceException {
            return KeptSettings.read(host, name, connectWait);
        }

        @Override
        public void restoreSettings(String name, Optional<KeptSettings> kept) throws ServiceException {
            KeptSettings.restore(host, name, kept, connectWait);
        }

        @Override
        public void secureService(String name) throws ServiceException {
            String machine = host.machine();
            failIf(bounded(host, connectWait, () -> _secureService(machine, name)),
                    "Giving service " + name + where() + " its own SID and access list");
        }

        // Another machine's folder through its administrative share, the account looked up there:
        // its SID means the same on that machine's disks.
        @Override
        public void prepareFolder(String name, String folder, String account) throws ServiceException {
            String reached = host.reach(folder).orElseThrow(() -> new ServiceException("The folder " + folder
                    + " of service " + name + where() + " cannot be reached through the machine's administrative"
                    + " share: make it there, owned by Administrators, with Modify for " + account,
                    Host.ERROR_BAD_NETPATH));
            String machine = host.machine();
            int[] status = new int[1];
            String[] problem = new String[1];
            failIf(bounded(host, connectWait, () -> {
                problem[0] = _prepareFolder(machine, reached, account, status);
                return status[0];
            }), "Making the folder " + folder + " ready for the account " + account + " of service " + name
                    + where());
            if (problem[0] != null) {
                throw new ServiceException(problem[0] + " (service " + name + where() + ")");
            }
        }

        // The same levels as the carried launcher's, so checked the same way.
        @Override
        public void secureSharedFolder(String folder) throws ServiceException {
            Optional<String> problem = secureLauncherFolder(folder);
            if (problem.isPresent()) {
                throw new ServiceException(problem.get() + " (the folder " + folder + " holds the services' own"
                        + " folders" + where() + ")");
            }
        }

        @Override
        public Optional<String> programData() {
            return host.isLocal() ? Optional.ofNullable(System.getenv("ProgramData")).filter(p -> !p.isEmpty())
                    : Optional.empty();
        }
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
     * Its event source is deleted from that machine's registry when it is the launcher's (another
     * program's source of that name stays). Its settings key stays, as with {@link
     * SCM#removeService(String)}, which works on this machine alone.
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

    /** Disables the service of this machine, as an installation of a disabled service ends. */
    static void disable(String name) throws ServiceException {
        NATIVE_MANAGER.disableService(name);
    }

    private void disableService(String name) throws ServiceException {
        ConfigChange change = new ConfigChange();
        change.startType = ConfigChange.DISABLED;
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _changeConfig(machine, name, change)),
                "Disabling service " + name + where());
    }

    static void applySettings(ServiceDescriptor service) throws ServiceException {
        loadNatives();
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
        NATIVE_MANAGER.requireUser(account);
    }

    // The same, the account looked up on this manager's machine.
    private void requireUser(String account) throws ServiceException {
        int[] type = new int[1];
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _accountType(machine, account, type)),
                "Looking up account " + account + where());
        if (type[0] != SID_TYPE_USER) {
            String kind = type[0] > 0 && type[0] < SID_TYPES.length ? SID_TYPES[type[0]]
                    : "no user (kind " + type[0] + ")";
            throw new IllegalArgumentException("The account " + account + where() + " is " + kind + ", not a user"
                    + " account: only a user account is given the right to log on as a service");
        }
    }

    /**
     * Gives a user account the right to log on as a service when it lacks it.
     *
     * @return {@code true} when this call gave it, {@code false} when the account held it
     */
    static boolean grantLogonRight(String account) throws ServiceException {
        return NATIVE_MANAGER.grantRight(account);
    }

    // The same in the policy of this manager's machine.
    private boolean grantRight(String account) throws ServiceException {
        int[] granted = new int[1];
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _grantLogonRight(machine, account, granted)),
                "Granting account " + account + " the right to log on as a service" + where());
        return granted[0] != 0;
    }

    static void revokeLogonRight(String account) throws ServiceException {
        NATIVE_MANAGER.revokeRight(account);
    }

    private void revokeRight(String account) throws ServiceException {
        String machine = host.machine();
        failIf(bounded(host, connectWait, () -> _revokeLogonRight(machine, account)),
                "Taking back from account " + account + " the right to log on as a service" + where());
    }

    /**
     * Tells who, beside SYSTEM, Administrators and TrustedInstaller, may change the launcher at
     * {@code path} or its folder, as Windows sees them.
     *
     * @return the refusal, naming the file, the folder and the principal; empty when no one
     * @throws ServiceException if the security of the file or its folder cannot be read
     */
    static Optional<String> launcherProblem(String path) throws ServiceException {
        loadNatives();
        int[] status = new int[1];
        String problem = _launcherProblem(path, status);
        NATIVE_MANAGER.failIf(status[0], "Reading who may change the launcher " + path);
        return Optional.ofNullable(problem);
    }

    /**
     * Tells who, beside SYSTEM, Administrators and TrustedInstaller, may change the launcher at
     * {@code path} or its folder, counting the administrator who installs as anyone else: for a
     * launcher found in a folder that nobody named.
     *
     * @return the refusal, naming the file, the folder and the principal; empty when no one
     * @throws ServiceException if the security of the file or its folder cannot be read
     */
    static Optional<String> adminOnlyProblem(String path) throws ServiceException {
        loadNatives();
        int[] status = new int[1];
        String problem = _adminOnlyProblem(path, status);
        NATIVE_MANAGER.failIf(status[0], "Reading who may change the launcher " + path);
        return Optional.ofNullable(problem);
    }

    /**
     * Writes {@code text} to the file at {@code path} with a protected access list of SYSTEM,
     * Administrators and this process's user alone; a file that is there is given it first.
     *
     * @throws ServiceException with 161 when the file is a link, another name of a file or not a
     *     file on a disk, with 1307 when a file that is there is owned by another principal than this
     *     user, Administrators or SYSTEM (its owner may change its list afterwards), with 123 for a
     *     stream of a file ({@code name:stream}), with 5 when its list cannot be set, or with
     *     Windows' code of a failed write
     */
    static void writePrivateFile(String path, String text) throws ServiceException {
        loadNatives();
        int status = _writePrivateFile(path, text);
        if (status == ServiceLogs.ERROR_BAD_PATHNAME) {
            throw new ServiceException("The file " + path + " is a link, another name of a file or not a file on a"
                    + " disk: not written, as the secrets would land where it leads. Name another file",
                    ServiceLogs.ERROR_BAD_PATHNAME);
        }
        if (status == ERROR_INVALID_OWNER) {
            throw new ServiceException("The file " + path + " is there and owned by another user, who could let"
                    + " itself read it once the secrets are in: not written. Delete it or name another file",
                    ERROR_INVALID_OWNER);
        }
        NATIVE_MANAGER.failIf(status, "Writing " + path + " for this user, Administrators and SYSTEM alone");
    }

    /**
     * Deletes the file {@code name} directly in {@code folder} of this machine, a folder that a
     * service's account may change: the folder is held as itself (one that is a junction or
     * symbolic link is refused), the file opened without following a reparse point and deleted
     * through its handle only when it lies directly in the held folder. A link is deleted as
     * itself, never what it leads to.
     *
     * @param folder the folder, a path of this machine
     * @param name the file's name, without a folder
     * @return false when there was no such file
     * @throws ServiceException with 161 ({@code ERROR_BAD_PATHNAME}) when the folder is a link or
     *     the file leads out of it, 123 for a name that is not one file's, or Windows' code
     */
    public static boolean deleteInFolder(String folder, String name) throws ServiceException {
        loadNatives();
        int status = _deleteInFolder(folder, name);
        if (status == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        if (status == ServiceLogs.ERROR_BAD_PATHNAME) {
            throw new ServiceException("The file " + name + " in " + folder + " is reached through a link or leads"
                    + " out of its folder: not deleted", ServiceLogs.ERROR_BAD_PATHNAME);
        }
        NATIVE_MANAGER.failIf(status, "Deleting " + name + " in " + folder);
        return true;
    }

    // Who may change the launcher at `launcher`, a path of this manager's machine, beside its
    // SYSTEM, Administrators and TrustedInstaller: its file and folder read through that
    // machine's administrative share, judged by the rule of this machine's launcher.
    private Optional<String> remoteLauncherProblem(String launcher) throws ServiceException {
        String reached = host.reach(launcher).orElseThrow(() -> new IllegalArgumentException("The launcher "
                + launcher + " is no path on host " + host + ": give it as C:\\... or \\\\" + host + "\\share\\..."));
        NativeLibrary.load();
        int[] status = new int[1];
        Host.Outcome<String> outcome = host.bounded(connectWait, () -> _launcherProblem(reached, status),
                problem -> { });
        String reading = "Reading who may change the launcher " + reached + " through the administrative share";
        if (outcome.timedOut) {
            throw new ServiceException(reading + " failed: " + host.noAnswer(connectWait),
                    Host.RPC_S_SERVER_UNAVAILABLE);
        }
        failIf(status[0], reading);
        return Optional.ofNullable(outcome.result);
    }

    /**
     * Has the service's Java write a thread dump and returns it. The launcher takes the control
     * code 200 by sending Java Ctrl+Break, so the VM prints the dump to its standard output,
     * which goes to the service's output log ({@code <name>.out.log}); this call reads what
     * appears there after the request, until the dump's end, for 10 seconds or 8 MiB at most.
     * The log's path comes from the service's settings ({@code LogDir}, else the working
     * folder's {@code logs}), never from the run record, which the service's account writes; a
     * path that is not on one of the machine's drives (a share, a device or a pipe) is not
     * opened. On another machine the log is read through its administrative share
     * ({@code \\NAME\D$\...} for {@code D:\...}).
     *
     * @param name the service name
     * @return the dump, as the VM wrote it
     * @throws ServiceException if the service has no launcher record (1062,
     *     {@code ERROR_SERVICE_NOT_ACTIVE}: not a service of the launcher, or not run since
     *     Windows started), if its settings cannot be read or name no log on the machine's
     *     drives (161, {@code ERROR_BAD_PATHNAME}), if Windows refused the control (for example
     *     1062 for a stopped service, 5 without the right to send it), if the log cannot be
     *     read, with 53 ({@code ERROR_BAD_NETPATH}) when another machine's log cannot be
     *     reached through its administrative share (the dump was asked for all the same; the
     *     message names the host and the path), or with 1053 when no dump appeared within 10
     *     seconds
     * @throws NullPointerException if {@code name} is null
     */
    public String threadDump(String name) throws ServiceException {
        check(name);
        if (!run(name).isPresent()) {
            throw new ServiceException("Service " + name + where() + " has no run record of the launcher, whose output"
                    + " log a thread dump would reach: it is not run by vokel.exe, or has not run since Windows"
                    + " started", ERROR_SERVICE_NOT_ACTIVE);
        }
        ServiceConfiguration configuration = new ServiceConfiguration();
        failIf(launcher.configuration(name, configuration), "Reading the settings of service " + name + where());
        String outLog = ServiceLogs.outputLog(name, configuration);
        // Another machine's log is read through its administrative share (\\NAME\D$\...).
        Optional<String> reached = host.reach(outLog);
        Path log = reached.isPresent() ? launcher.file(reached.get()) : null;
        boolean readable = host.isLocal()
                || (log != null && log.getParent() != null && Files.isDirectory(log.getParent()));
        String logPath = reached.orElse(outLog);
        // The size before the request: the dump is what appears after it.
        long offset = readable ? launcher.readLog(logPath, log, Long.MAX_VALUE).size : 0;
        failIf(launcher.control(name, THREAD_DUMP_CONTROL), "Asking service " + name + where() + " for a thread dump");
        if (!readable) {
            throw new ServiceException("Service " + name + " on host " + host + " was asked for a thread dump, but its"
                    + " output log " + outLog + " cannot be read from here" + reached.map(p -> " through the"
                    + " administrative share as " + p).orElse(" (not a path of a drive of that machine)")
                    + "; the dump is at the end of that file on host " + host, Host.ERROR_BAD_NETPATH);
        }
        long deadline = deadline(THREAD_DUMP_WAIT);
        StringBuilder output = new StringBuilder();
        long quietSince = System.nanoTime();
        long readSoFar = 0;
        for (;;) {
            LogRead got = launcher.readLog(logPath, log, offset);
            if (got.size < offset) {
                offset = 0; // the log was rotated: the dump is in the new file
                got = launcher.readLog(logPath, log, offset);
            }
            int wanted = (int) Math.min(got.bytes.length, MOST_DUMP_BYTES - readSoFar);
            if (wanted > 0) {
                // The VM writes its dump in the platform's encoding, as the rest of its output.
                output.append(new String(got.bytes, 0, wanted, Charset.defaultCharset()));
                offset += wanted;
                readSoFar += wanted;
                quietSince = System.nanoTime();
            }
            boolean quiet = System.nanoTime() - quietSince >= DUMP_QUIET_MILLIS * 1_000_000L;
            Optional<String> dump = ThreadDumpText.complete(output.toString(), quiet);
            if (dump.isPresent()) {
                return dump.get();
            }
            if (readSoFar >= MOST_DUMP_BYTES || System.nanoTime() - deadline >= 0) {
                Optional<String> part = ThreadDumpText.started(output.toString());
                if (part.isPresent()) {
                    return part.get();
                }
                throw new ServiceException("Service " + name + where() + " wrote no thread dump to " + log + " within "
                        + (readSoFar >= MOST_DUMP_BYTES ? (MOST_DUMP_BYTES >> 20) + " MiB"
                        : THREAD_DUMP_WAIT.getSeconds() + " s"), ERROR_SERVICE_REQUEST_TIMEOUT);
            }
            sleep(DUMP_POLL_MILLIS);
        }
    }

    private static long sizeOf(Path log) throws ServiceException {
        try {
            BasicFileAttributes file = Files.readAttributes(log, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            // The log folder is the service's: a link there could lead anywhere.
            if (!file.isRegularFile()) {
                throw new ServiceException("The output log " + log + " is a link or not a file: not read. Delete it;"
                        + " the launcher creates the log at the service's next start", ServiceLogs.ERROR_BAD_PATHNAME);
            }
            return file.size();
        } catch (NoSuchFileException e) {
            return 0;
        } catch (IOException e) {
            throw new ServiceException("Cannot read the output log " + log + ": " + e.getMessage());
        }
    }

    private static byte[] read(Path log, long offset, long length) throws ServiceException {
        try (SeekableByteChannel channel = Files.newByteChannel(log)) {
            channel.position(offset);
            byte[] bytes = new byte[(int) Math.min(length, MOST_DUMP_BYTES)];
            int read = 0;
            try (InputStream in = Channels.newInputStream(channel)) {
                for (int n; read < bytes.length && (n = in.read(bytes, read, bytes.length - read)) > 0;) {
                    read += n;
                }
            }
            return Arrays.copyOf(bytes, read);
        } catch (IOException e) {
            throw new ServiceException("Cannot read the output log " + log + ": " + e.getMessage());
        }
    }

    // The launcher's record, the newest when both registry views hold one; never a failure.
    private Optional<ServiceRun> run(String name) {
        if (name.isEmpty() || name.indexOf('\\') >= 0 || name.indexOf('/') >= 0) {
            return Optional.empty(); // would name another key
        }
        try {
            ServiceRun newest = null;
            for (List<String> items : launcher.runRecords(name)) {
                Optional<ServiceRun> run = ServiceRun.parse(items);
                if (run.isPresent() && (newest == null || run.get().getUpdated().orElse(Instant.MIN)
                        .isAfter(newest.getUpdated().orElse(Instant.MIN)))) {
                    newest = run.get();
                }
            }
            return Optional.ofNullable(newest);
        } catch (RuntimeException e) {
            return Optional.empty();
        }
    }

    /**
     * Creates the folder at {@code path} when it is missing and makes it the administrators'
     * alone: full control for SYSTEM and Administrators, inherited below, nothing inherited from
     * above. A folder that is a link, or owned by anyone but SYSTEM, Administrators or the
     * installing administrator, is left as it is and refused.
     *
     * @return the refusal, naming the folder and why; empty when the folder may be used
     * @throws ServiceException if the folder cannot be created or its security read or set
     */
    static Optional<String> secureLauncherFolder(String path) throws ServiceException {
        loadNatives();
        int[] status = new int[1];
        String problem = _secureLauncherFolder(path, status);
        NATIVE_MANAGER.failIf(status[0], "Making the launcher's folder " + path + " the administrators' own");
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
                return query(name);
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

    private static native int _changeConfig(String machine, String name, Object change);

    private static native int _create(String machine, String launcher, Object descriptor);

    private static native int _grantLogonRight(String machine, String account, int[] granted);

    private static native int _accountType(String machine, String account, int[] type);

    private static native int _revokeLogonRight(String machine, String account);

    private static native String _launcherProblem(String path, int[] status);

    /**
     * Windows' code of the last failure the library recorded, 0 when that failure had no code
     * of Windows; read while the record's lock is held, right after the failing native.
     */
    static int lastErrorCode() {
        return _lastErrorCode();
    }

    private static native int _lastErrorCode();

    private static native int _control(String machine, String name, int code);

    private static native String _secureLauncherFolder(String path, int[] status);

    private static native String _adminOnlyProblem(String path, int[] status);

    private static native int _readLog(String path, long offset, Object sink);

    private static native int _writePrivateFile(String path, String text);

    private static native int _deleteInFolder(String folder, String name);
    private static native int _secureService(String machine, String name);

    private static native String _prepareFolder(String machine, String folder, String account, int[] status);
}
