package com.tobrinel.zav.win32;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.time.Duration;
import java.util.Optional;

/**
 * Installs and removes Windows services that run a Java class through the service launcher
 * {@code vokel.exe}: the original class of this library, kept with its contract for existing
 * callers and their subclasses. New code installs, changes, starts, stops, inspects and removes
 * services with {@link ServiceManager}, whose installation on this machine is this class's.
 *
 * <p>Where the launcher comes from, in this order: the path the descriptor names
 * ({@link ServiceDescriptor.Builder#launcher(String)}) or, without one, the system property
 * {@code zav.launcher}; a launcher named so is the only one looked at. Else {@code vokel.exe}
 * beside the jar (the zip's layout), never beside the extracted {@code zav.dll}, whose folder
 * below {@code %LOCALAPPDATA%} every process of the user may write. Else the launcher the jar
 * carries (the 32-bit one, which starts a Java of either kind) is placed in
 * {@code %ProgramData%\Tobrinel\zav\<version>\}, whose folders are made the administrators'
 * alone (full control for SYSTEM and Administrators, nothing inherited; a folder someone else
 * owns, or a link, is refused), and used from there once its SHA-256 matches the one recorded
 * when the jar was built; a file there with another is replaced, or refused when it cannot be.
 * This is how a Java build that takes the jar from a Maven repository gets a launcher. A failed
 * search names every folder it looked in and the ways to name a launcher. The native library
 * {@code zav.dll} is loaded on the first call that needs it.
 *
 * <p>The native library keeps the reason of the last failure in one record for the whole
 * process. So that two threads that fail at the same time do not report each other's reason,
 * the service operations of this class run one at a time (across all instances) and read the
 * reason before letting the next one in. Registry operations of {@link Win32RegKey} never write
 * the record and are not held up. Native code outside this class that fails a service call
 * concurrently could still replace the reason.
 *
 * <p>A subclass may hide {@link #lookupForFile(String, int)} with a static method of its own:
 * the native library looks it up on the class of the {@code SCM} object it was called on.
 */
public class SCM {
    private static final Object ERROR_RECORD_LOCK = new Object();
    private static final FileLookup LOOKUP = FileLookup.ofProcess();

    /** Creates a service manager; the native library is loaded on first use. */
    public SCM() {
    }

    /**
     * Installs a Windows NT service that runs {@code service}'s class through the launcher.
     *
     * <p>The launcher must lie where only SYSTEM, Administrators and TrustedInstaller may change
     * it or its folder. The settings key is written, with an access list of its own: full
     * access for SYSTEM and Administrators, read access for the service's account. Then the
     * service is created, a user account given the right to log on as a service, and the
     * settings that follow creation applied. When a step after the creation fails, the service is deleted and
     * a right this installation gave is taken back.
     *
     * @param service what to install
     * @throws ServiceException if the launcher was not found or may be changed by others, or
     *     Windows refused; the message tells why
     * @throws IllegalArgumentException if a user account's name stands for a group
     * @throws NullPointerException if {@code service} is null
     */
    public void installService(ServiceDescriptor service) throws ServiceException {
        requireNonNull(service, "service descriptor");
        NativeLibrary.load();
        FileLookup.withDescribedLauncher(service.getLauncher().orElse(null),
                () -> install(service, new NativeSteps()));
    }

    /** The steps of an installation; the natives, but for tests. */
    interface InstallSteps {
        void requireLauncher() throws ServiceException;

        void requireUserAccount(String account) throws ServiceException;

        void create(ServiceDescriptor service) throws ServiceException;

        /** True when this call gave the right, false when the account held it. */
        boolean grantLogonRight(String account) throws ServiceException;

        void applySettings(ServiceDescriptor service) throws ServiceException;

        void disable(String name) throws ServiceException;

        boolean installed(String name) throws ServiceException;

        void remove(String name) throws ServiceException;

        void revokeLogonRight(String account) throws ServiceException;

        /** The service's settings key as it is, its values by name; empty when there is none. */
        Optional<KeptSettings> keptSettings(String name) throws ServiceException;

        /** Puts the settings key back as {@link #keptSettings} read it. */
        void restoreSettings(String name, Optional<KeptSettings> kept) throws ServiceException;
    }

    private final class NativeSteps implements InstallSteps {
        @Override
        public void requireLauncher() throws ServiceException {
            Method lookup = ownLookup();
            if (lookup == null) {
                LOOKUP.requireLauncher();
                return;
            }
            // A subclass's lookupForFile, which the native library calls too: what it gives is
            // checked the same way. Its failures are the native library's to report.
            String launcher;
            try {
                launcher = (String) lookup.invoke(null, FileLookup.LAUNCHER, 3);
            } catch (ReflectiveOperationException | RuntimeException e) {
                return;
            }
            if (launcher != null) {
                Optional<String> problem = ServiceManager.launcherProblem(launcher);
                if (problem.isPresent()) {
                    throw new ServiceException(problem.get());
                }
            }
        }

        @Override
        public void requireUserAccount(String account) throws ServiceException {
            ServiceManager.requireUserAccount(account);
        }

        @Override
        public void create(ServiceDescriptor service) throws ServiceException {
            synchronized (ERROR_RECORD_LOCK) {
                if (!_createService(service)) {
                    throw failure("Installing service " + service.getName());
                }
            }
        }

        @Override
        public boolean grantLogonRight(String account) throws ServiceException {
            return ServiceManager.grantLogonRight(account);
        }

        @Override
        public void applySettings(ServiceDescriptor service) throws ServiceException {
            ServiceManager.applySettings(service);
        }

        @Override
        public void disable(String name) throws ServiceException {
            ServiceManager.disable(name);
        }

        @Override
        public boolean installed(String name) throws ServiceException {
            return new ServiceManager().status(name).isPresent();
        }

        @Override
        public void remove(String name) throws ServiceException {
            removeService(name);
        }

        @Override
        public void revokeLogonRight(String account) throws ServiceException {
            ServiceManager.revokeLogonRight(account);
        }

        @Override
        public Optional<KeptSettings> keptSettings(String name) throws ServiceException {
            return KeptSettings.read(Host.local(), name, Host.DEFAULT_CONNECT_WAIT);
        }

        @Override
        public void restoreSettings(String name, Optional<KeptSettings> kept) throws ServiceException {
            KeptSettings.restore(Host.local(), name, kept, Host.DEFAULT_CONNECT_WAIT);
        }
    }

    // The lookupForFile that hides this class's in a subclass, or null when there is none.
    private Method ownLookup() {
        try {
            Method lookup = getClass().getMethod("lookupForFile", String.class, int.class);
            return lookup.getDeclaringClass() == SCM.class || !Modifier.isStatic(lookup.getModifiers()) ? null : lookup;
        } catch (NoSuchMethodException | SecurityException e) {
            return null;
        }
    }

    static void install(ServiceDescriptor service, InstallSteps steps) throws ServiceException {
        steps.requireLauncher();
        boolean user = service.getAccount().getKind() == ServiceAccount.Kind.USER;
        if (user) {
            steps.requireUserAccount(service.getUsername());
        }
        // A key kept by an earlier removal is put back as it is found if a step after the
        // creation fails; the native puts it back when the creation itself fails.
        Optional<KeptSettings> kept = steps.keptSettings(service.getName());
        try {
            steps.create(service);
        } catch (ServiceException failure) {
            throw createdAfterAll(service, steps, kept, failure);
        }
        boolean granted = false;
        try {
            // Only once the service exists: a failed creation leaves no right behind.
            if (user) {
                granted = steps.grantLogonRight(service.getUsername());
            }
            if (service.hasSettingsToApply()) {
                steps.applySettings(service);
            }
            // Created on demand, so that nothing starts it before it is disabled.
            if (service.isDisabled()) {
                steps.disable(service.getName());
            }
        } catch (ServiceException | RuntimeException failure) {
            undo(service, steps, granted, kept, failure);
            if (failure instanceof ServiceException) {
                ServiceException e = (ServiceException) failure;
                ServiceException wrapped = new ServiceException("Installing service " + service.getName()
                        + " failed, and it was removed: " + e.getMessage(), e.getErrorCode());
                for (Throwable suppressed : e.getSuppressed()) {
                    wrapped.addSuppressed(suppressed);
                }
                throw wrapped;
            }
            throw failure;
        }
    }

    // A creation on another machine whose call did not end in time may have landed: the service
    // is looked for again, and one found is removed as after any later failure.
    private static ServiceException createdAfterAll(ServiceDescriptor service, InstallSteps steps,
            Optional<KeptSettings> kept, ServiceException failure) {
        if (failure.getErrorCode() != Host.RPC_S_SERVER_UNAVAILABLE) {
            return failure;
        }
        String found;
        try {
            if (!steps.installed(service.getName())) {
                return new ServiceException(failure.getMessage() + "; the service was looked for again and not found"
                        + " (the call may yet land: look again later)", failure.getErrorCode());
            }
            found = "; the service was looked for again and found: it was removed";
        } catch (ServiceException e) {
            return new ServiceException(failure.getMessage() + "; looking for the service again failed too ("
                    + e.getMessage() + "): whether it was created is unknown", failure.getErrorCode());
        }
        undo(service, steps, false, kept, failure);
        ServiceException reported = new ServiceException(failure.getMessage() + found, failure.getErrorCode());
        for (Throwable suppressed : failure.getSuppressed()) {
            reported.addSuppressed(suppressed);
        }
        return reported;
    }

    // Removes the service just created (the native applying settings may have done so), puts
    // its settings key back as it was and takes back the log-on right this installation gave.
    private static void undo(ServiceDescriptor service, InstallSteps steps, boolean granted,
            Optional<KeptSettings> kept, Exception failure) {
        try {
            if (steps.installed(service.getName())) {
                steps.remove(service.getName());
            }
            // Only once the service is gone: one left behind runs with the key as written.
            steps.restoreSettings(service.getName(), kept);
        } catch (ServiceException undoing) {
            failure.addSuppressed(undoing);
        }
        if (granted) {
            try {
                steps.revokeLogonRight(service.getUsername());
            } catch (ServiceException revocation) {
                failure.addSuppressed(revocation);
            }
        }
    }

    /**
     * Stops the Windows NT service called {@code name} if it runs, and deletes it.
     *
     * @param name the service name
     * @throws ServiceException if the service does not exist or Windows refused; the message
     *     tells why
     * @throws NullPointerException if {@code name} is null
     */
    public void removeService(String name) throws ServiceException {
        requireNonNull(name, "service name");
        NativeLibrary.load();
        synchronized (ERROR_RECORD_LOCK) {
            if (!_deleteService(name)) {
                throw failure("Removing service " + name);
            }
        }
    }

    /**
     * Removes the service as {@link #removeService(String)} does, then waits until Windows has
     * deleted it (once it has stopped and no one holds it open), so that a service of the same
     * name can be installed right after.
     *
     * @param name the service name
     * @param wait how long to wait at most for the deletion
     * @throws ServiceException as {@link #removeService(String)} does, or with error code 1053
     *     ({@code ERROR_SERVICE_REQUEST_TIMEOUT}) when the service is still there after the wait
     * @throws NullPointerException if an argument is null
     */
    public void removeService(String name, Duration wait) throws ServiceException {
        requireNonNull(wait, "wait");
        removeService(name);
        new ServiceManager().waitUntilGone(name, wait);
    }

    /**
     * Registers {@code service} the Windows 95 way, as a {@code RunServices} entry that starts
     * the launcher at every system start.
     *
     * @param service what to register
     * @throws ServiceException if the launcher was not found
     * @throws NullPointerException if {@code service} is null
     * @deprecated Legacy form for Windows 95, 98 and ME, which have no service control
     *     manager; use {@link #installService(ServiceDescriptor)} on Windows NT and later.
     *     Once the launcher is found, registration reports success even when the registry
     *     could not be written.
     */
    @Deprecated
    public void installService95(ServiceDescriptor service) throws ServiceException {
        requireNonNull(service, "service descriptor");
        NativeLibrary.load();
        FileLookup.withDescribedLauncher(service.getLauncher().orElse(null), () -> {
            synchronized (ERROR_RECORD_LOCK) {
                if (!_createService95(service)) {
                    throw failure("Registering service " + service.getName());
                }
            }
        });
    }

    /**
     * Removes the Windows 95 {@code RunServices} entry of the service called {@code name}.
     * Removing a name that has no entry succeeds.
     *
     * @param name the service name
     * @throws ServiceException if the {@code RunServices} key cannot be opened
     * @throws NullPointerException if {@code name} is null
     * @deprecated Legacy form for Windows 95, 98 and ME; use {@link #removeService(String)}
     *     on Windows NT and later.
     */
    @Deprecated
    public void removeService95(String name) throws ServiceException {
        requireNonNull(name, "service name");
        NativeLibrary.load();
        // The library records no reason for this failure, so the record is not read.
        if (!_deleteService95(name)) {
            throw new ServiceException("Can't open the RunServices key to remove " + name + ".");
        }
    }

    /**
     * Returns the {@code PATH} environment variable as the native library sees it in this
     * process, whole however long, empty when it is unset.
     *
     * @return the value of {@code PATH}
     */
    public String getPathVariable() {
        NativeLibrary.load();
        return _getPathVariable();
    }

    /**
     * Finds a file where this library ships; the native library calls it as
     * {@code lookupForFile("vokel.exe", 3)} to find the service launcher.
     *
     * <p>When bit 1 of {@code where} is set, the file named by the descriptor being installed on
     * this thread or else by the system property {@code zav.launcher} counts first (when its name
     * is {@code name}), then {@code name} in the folder of the jar that holds this library (its
     * code source), then in the folder {@code zav.dll} was loaded from, and for the launcher
     * last the one the jar carries, placed as the class description tells. No other folder is searched: not {@code PATH}, the class
     * path or the current folder, which others may be able to write. Bit 2, which once selected
     * {@code PATH}, is ignored. The first regular file wins.
     *
     * <p>For the launcher, a file found is returned only when Windows shows that no one but
     * SYSTEM, Administrators and TrustedInstaller (and an owner among them) may change it or its
     * folder: the launcher becomes the executable of a service that may run as the local system
     * account. {@link #installService} tells why a launcher was refused.
     *
     * @param name the file name, for example {@code "vokel.exe"}
     * @param where 1, or 3 as before
     * @return the absolute path of the file found, or {@code null} when there is none
     * @throws NullPointerException if {@code name} is null
     */
    public static String lookupForFile(String name, int where) {
        return LOOKUP.find(name, where);
    }

    /** Message of a failed call: the reason in the error record, without its line break. */
    static String failureMessage(String recorded, String operation) {
        String reason = recorded == null ? "" : recorded.replaceAll("\\s+$", "");
        return reason.isEmpty() ? operation + " failed; the native library gave no reason" : reason;
    }

    /**
     * Creates the service on another machine through {@link ServiceManager}'s native, which
     * shares this class's creation and its error record; the failure as {@link #installService}
     * reports it, naming the host.
     */
    static void createOn(Host host, Duration wait, String launcher, ServiceDescriptor service)
            throws ServiceException {
        String operation = "Installing service " + service.getName() + " on host " + host;
        synchronized (ERROR_RECORD_LOCK) {
            int code = ServiceManager.create(host, wait, launcher, service);
            if (code == Host.RPC_S_SERVER_UNAVAILABLE) {
                // Also the answer of a connection given up: the record may be another call's.
                throw new ServiceException(operation + " failed: " + WindowsError.text(code), code);
            }
            if (code != 0) {
                throw new ServiceException(failureMessage(new SCM()._getLastErrorDescription(), operation), code);
            }
        }
    }

    // Must be called right after the failing native, while ERROR_RECORD_LOCK is held.
    private ServiceException failure(String operation) {
        return new ServiceException(failureMessage(_getLastErrorDescription(), operation),
                ServiceManager.lastErrorCode());
    }

    private static void requireNonNull(Object value, String what) {
        if (value == null) {
            throw new NullPointerException(what + " must not be null");
        }
    }

    private native boolean _createService(Object descriptor);

    private native boolean _deleteService(String name);

    private native boolean _createService95(Object descriptor);

    private native boolean _deleteService95(String name);

    private native String _getLastErrorDescription();

    private native String _getPathVariable();
}
