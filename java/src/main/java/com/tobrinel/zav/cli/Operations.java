package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.DefinitionException;
import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDefinition;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServicePlan;
import com.tobrinel.zav.win32.ServiceStatus;
import com.tobrinel.zav.win32.ServiceUpdate;
import com.tobrinel.zav.win32.SettingChange;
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

    /** The thread dump the service's Java writes at the launcher's request. */
    String threadDump(String name) throws ServiceException;

    /** Changes the service in place; the settings that changed. */
    List<SettingChange> update(String name, ServiceUpdate changes) throws ServiceException;

    /** The installed service's definition, secrets shown; empty when it is not installed. */
    Optional<ServiceDefinition> definition(String name) throws ServiceException;

    /** What applying the definition would do; nothing is written. */
    ServicePlan plan(ServiceDefinition definition) throws ServiceException, DefinitionException;

    /**
     * Makes the service match the definition; the password is for a user account, or null; the
     * launcher (or null) installs a service missing on another machine.
     */
    ServicePlan apply(ServiceDefinition definition, char[] password, String launcher)
            throws ServiceException, DefinitionException;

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

    /** The folder the command was typed in, against which relative paths are resolved. */
    String currentFolder();

    /** The launcher an installation would use, as the Java API finds it; empty when none. */
    Optional<String> launcherPath();

    /**
     * Runs {@code command} in this console, its standard streams the command line's own, and
     * returns its exit code once it ends.
     */
    int runInConsole(List<String> command) throws java.io.IOException;

    /** The names of the files in {@code folder}; empty when there is no such folder. */
    List<String> fileNames(String folder) throws java.io.IOException;

    /**
     * Whether {@code folder} is a folder reached without a link (a junction or symbolic link
     * on its way or at its end), so that what is deleted in it is what was meant.
     */
    boolean isPlainFolder(String folder) throws java.io.IOException;

    /** Deletes the file {@code name} in {@code folder}. */
    void deleteFile(String folder, String name) throws java.io.IOException;

    /** Deletes {@code folder} when it is empty; false when it is not. */
    boolean deleteFolderIfEmpty(String folder) throws java.io.IOException;
}
