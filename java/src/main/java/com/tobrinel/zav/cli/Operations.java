package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceStatus;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.Optional;

/**
 * What the commands ask of the Java API, one method per call, so that the command line's tests
 * can put a fake in its place. {@link JavaApi} passes each call on unchanged.
 */
interface Operations {
    /** The same calls made on {@code host}; this machine's are these. */
    Operations on(Host host);

    /** Whether a file exists at {@code path}, as this machine reaches it (a UNC path included). */
    boolean fileExists(String path);

    void install(ServiceDescriptor service) throws ServiceException;

    /** Removes the service; with a wait, also waits until Windows has deleted it. */
    void remove(String name, Optional<Duration> wait) throws ServiceException;

    ServiceStatus start(String name, Duration wait) throws ServiceException;

    ServiceStatus stop(String name, Duration wait) throws ServiceException;

    ServiceStatus restart(String name, Duration wait) throws ServiceException;

    Optional<ServiceStatus> status(String name) throws ServiceException;

    List<InstalledService> list() throws ServiceException;

    ServiceConfiguration configuration(String name) throws ServiceException;

    Optional<RegistryValue> getValue(RegistryRoot root, String path, RegistryView view, String name);

    /** Writes the value, creating the key and those above it when missing. */
    void putValue(RegistryRoot root, String path, RegistryView view, String name, RegistryValue value);

    /** False when there was no such value. */
    boolean deleteValue(RegistryRoot root, String path, RegistryView view, String name);

    /** Deletes {@code child} below {@code parent}; false when there was no such key. */
    boolean deleteKey(RegistryRoot root, String parent, String child, RegistryView view, boolean tree);

    List<String> subkeys(RegistryRoot root, String path, RegistryView view);

    /** The key's values in the registry's order, by name (empty for the unnamed value). */
    Map<String, RegistryValue> values(RegistryRoot root, String path, RegistryView view);
}
