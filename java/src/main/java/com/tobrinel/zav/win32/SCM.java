package com.tobrinel.zav.win32;

import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * Installs and removes Windows services that run a Java class through the service launcher
 * {@code vokel.exe}.
 *
 * <p>The launcher is not part of the jar: it ships beside {@code zav.jar}, and
 * {@link #lookupForFile(String, int)} looks in the jar's folder first. The native library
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
    // Where the launcher reads a service's settings, below HKEY_LOCAL_MACHINE.
    private static final String SETTINGS_KEY = "Software\\Tobrinel\\Ostrelvane";

    /** Creates a service manager; the native library is loaded on first use. */
    public SCM() {
    }

    /**
     * Installs a Windows NT service that runs {@code service}'s class through the launcher.
     *
     * @param service what to install
     * @throws ServiceException if the launcher was not found or Windows refused; the message
     *     tells why
     * @throws NullPointerException if {@code service} is null
     */
    public void installService(ServiceDescriptor service) throws ServiceException {
        requireNonNull(service, "service descriptor");
        NativeLibrary.load();
        if (service.getAccount().getKind() == ServiceAccount.Kind.USER) {
            ServiceManager.grantLogonRight(service.getUsername());
        }
        synchronized (ERROR_RECORD_LOCK) {
            if (!_createService(service)) {
                throw failure("Installing service " + service.getName());
            }
        }
        writeRuntimeValues(service);
        if (service.hasSettingsToApply()) {
            applySettings(service);
        }
    }

    // The native deletes the service when a setting fails; should the service not even open,
    // it is removed here, so that no half-installed service stays.
    private void applySettings(ServiceDescriptor service) throws ServiceException {
        try {
            ServiceManager.applySettings(service);
        } catch (ServiceException failure) {
            try {
                if (new ServiceManager().status(service.getName()).isPresent()) {
                    removeService(service.getName());
                }
            } catch (ServiceException removal) {
                failure.addSuppressed(removal);
            }
            throw new ServiceException("Installing service " + service.getName()
                    + " failed, and it was removed: " + failure.getMessage(), failure.getErrorCode());
        }
    }


    // The launcher's optional values, beside those _createService writes: each one set is
    // written, each one not set removed, so that a reinstallation inherits none.
    private static void writeRuntimeValues(ServiceDescriptor service) throws ServiceException {
        Win32RegKey key = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE, SETTINGS_KEY)
                .child(service.getName());
        for (Map.Entry<String, Optional<String>> value : service.runtimeValues().entrySet()) {
            String name = value.getKey();
            if (value.getValue().isPresent()) {
                key.putString(name, value.getValue().get());
            } else {
                key.removeValue(name);
            }
            // Writing reports no failure of its own: what is read back tells.
            String stored = key.getString(name);
            if (!Objects.equals(stored, value.getValue().orElse(null))) {
                throw new ServiceException("Installing service " + service.getName()
                        + ": the value " + name + " of HKEY_LOCAL_MACHINE\\" + SETTINGS_KEY + "\\"
                        + service.getName() + " could not be "
                        + (value.getValue().isPresent() ? "written" : "removed"));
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
    public void removeService(String name, java.time.Duration wait) throws ServiceException {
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
        synchronized (ERROR_RECORD_LOCK) {
            if (!_createService95(service)) {
                throw failure("Registering service " + service.getName());
            }
        }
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
     * Finds a file in the folders this VM is set up with; the native library calls it as
     * {@code lookupForFile("vokel.exe", 3)} to find the service launcher.
     *
     * <p>Bit 1 of {@code where} selects, in this order, the folder of the jar that holds this
     * library (its code source), the folder {@code zav.dll} was loaded from, the folders of
     * {@code java.library.path} and the folders of {@code java.class.path} (for a jar or other
     * file entry, the folder that holds it; for a {@code dir/*} entry, {@code dir}). Bit 2
     * selects the folders of the {@code PATH} environment variable, searched after those of
     * bit 1. The current folder is never searched unless it is the jar's or the library's own
     * folder, and each folder is searched once. Empty entries and entries that are not
     * existing folders are skipped. The first regular file called {@code name} wins; a folder
     * of that name does not count.
     *
     * <p>The launcher found here becomes the executable of a service that may run as the local
     * system account: keep it beside {@code zav.jar} in a folder that only administrators can
     * write.
     *
     * @param name the file name, for example {@code "vokel.exe"}
     * @param where 1, 2, or 3 for both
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

    // Must be called right after the failing native, while ERROR_RECORD_LOCK is held.
    private ServiceException failure(String operation) {
        return new ServiceException(failureMessage(_getLastErrorDescription(), operation));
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
