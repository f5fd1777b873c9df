package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.DefinitionException;
import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryKey;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDefinition;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import com.tobrinel.zav.win32.ServicePlan;
import com.tobrinel.zav.win32.ServiceStatus;
import com.tobrinel.zav.win32.ServiceUpdate;
import com.tobrinel.zav.win32.SettingChange;
import java.io.File;
import java.io.IOException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;

/** The commands' calls, made on the Java API as they are. */
final class JavaApi implements Operations {
    private final Host host;
    // Made at the first call: loading them costs more than the commands that need none.
    private SCM scm;
    private ServiceManager manager;

    /** The calls on this machine. */
    JavaApi() {
        this(Host.local());
    }

    private JavaApi(Host host) {
        this.host = host;
    }

    @Override
    public Operations on(Host other) {
        return other.equals(host) ? this : new JavaApi(other);
    }

    @Override
    public boolean fileExists(String path) {
        return new File(path).isFile();
    }

    private SCM scm() {
        if (scm == null) {
            scm = new SCM();
        }
        return scm;
    }

    private ServiceManager manager() {
        if (manager == null) {
            manager = ServiceManager.on(host, Host.DEFAULT_CONNECT_WAIT);
        }
        return manager;
    }

    @Override
    public List<SettingChange> update(String name, ServiceUpdate changes) throws ServiceException {
        return manager().update(name, changes);
    }

    @Override
    public Optional<ServiceDefinition> definition(String name) throws ServiceException {
        return manager().definition(name);
    }

    @Override
    public ServicePlan plan(ServiceDefinition definition) throws ServiceException, DefinitionException {
        return manager().plan(definition);
    }

    @Override
    public ServicePlan apply(ServiceDefinition definition, char[] password, String launcher)
            throws ServiceException, DefinitionException {
        return manager().apply(definition, password, launcher);
    }

    @Override
    public void install(ServiceDescriptor service) throws ServiceException {
        if (host.isLocal()) {
            scm().installService(service);
        } else {
            manager().install(service);
        }
    }

    @Override
    public void remove(String name, Optional<Duration> wait) throws ServiceException {
        if (!host.isLocal()) {
            if (wait.isPresent()) {
                manager().remove(name, wait.get());
            } else {
                manager().remove(name);
            }
            return;
        }
        if (wait.isPresent()) {
            scm().removeService(name, wait.get());
        } else {
            scm().removeService(name);
        }
    }

    @Override
    public ServiceStatus start(String name, Duration wait) throws ServiceException {
        return manager().start(name, wait);
    }

    @Override
    public ServiceStatus stop(String name, Duration wait) throws ServiceException {
        return manager().stop(name, wait);
    }

    @Override
    public ServiceStatus restart(String name, Duration wait) throws ServiceException {
        return manager().restart(name, wait);
    }

    @Override
    public Optional<ServiceStatus> status(String name) throws ServiceException {
        return manager().status(name);
    }

    @Override
    public List<InstalledService> list() throws ServiceException {
        return manager().list();
    }

    @Override
    public ServiceConfiguration configuration(String name) throws ServiceException {
        return manager().configuration(name);
    }

    @Override
    public String threadDump(String name) throws ServiceException {
        return manager().threadDump(name);
    }

    @Override
    public Optional<RegistryValue> getValue(RegistryRoot root, String path, RegistryView view,
            String name) {
        try (RegistryKey key = RegistryKey.openForReading(host, root, path, view)) {
            return key.getValue(name);
        }
    }

    @Override
    public void putValue(RegistryRoot root, String path, RegistryView view, String name,
            RegistryValue value) {
        try (RegistryKey key = RegistryKey.create(host, root, path, view)) {
            key.putValue(name, value);
        }
    }

    @Override
    public boolean deleteValue(RegistryRoot root, String path, RegistryView view, String name) {
        try (RegistryKey key = RegistryKey.openForWriting(host, root, path, view)) {
            return key.deleteValue(name);
        }
    }

    @Override
    public boolean deleteKey(RegistryRoot root, String parent, String child, RegistryView view,
            boolean tree) {
        try (RegistryKey key = RegistryKey.openForWriting(host, root, parent, view)) {
            return tree ? key.deleteTree(child) : key.deleteSubkey(child);
        }
    }

    @Override
    public List<String> subkeys(RegistryRoot root, String path, RegistryView view) {
        try (RegistryKey key = RegistryKey.openForReading(host, root, path, view)) {
            return key.subkeyNames();
        }
    }

    @Override
    public Map<String, RegistryValue> values(RegistryRoot root, String path, RegistryView view) {
        try (RegistryKey key = RegistryKey.openForReading(host, root, path, view)) {
            Map<String, RegistryValue> values = new LinkedHashMap<>();
            for (String name : key.valueTypes().keySet()) {
                // A value deleted between the listing and the read is left out.
                key.getValue(name).ifPresent(value -> values.put(name, value));
            }
            return values;
        }
    }

    @Override
    public String currentFolder() {
        return System.getProperty("user.dir");
    }

    @Override
    public Optional<String> launcherPath() {
        return Optional.ofNullable(SCM.lookupForFile("vokel.exe", 1));
    }

    @Override
    public int runInConsole(List<String> command) throws IOException {
        Process process = new ProcessBuilder(command).inheritIO().start();
        // Ctrl+C reaches the launcher and Java through the console they share; this VM waits
        // for them to end rather than ending at once.
        Thread keepWaiting = new Thread(() -> waitFor(process));
        Runtime.getRuntime().addShutdownHook(keepWaiting);
        int code = waitFor(process);
        try {
            Runtime.getRuntime().removeShutdownHook(keepWaiting);
        } catch (IllegalStateException shuttingDown) {
            // The hook runs already, and waits for the same end.
        }
        return code;
    }

    private static int waitFor(Process process) {
        while (true) {
            try {
                return process.waitFor();
            } catch (InterruptedException e) {
                // Keep waiting: the child decides when the run ends.
            }
        }
    }

    @Override
    public List<String> fileNames(String folder) throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> files = Files.newDirectoryStream(Paths.get(folder))) {
            for (Path file : files) {
                if (Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) {
                    names.add(file.getFileName().toString());
                }
            }
        } catch (NoSuchFileException e) {
            return names;
        }
        return names;
    }

    @Override
    public boolean isPlainFolder(String folder) throws IOException {
        Path path = Paths.get(folder).toAbsolutePath().normalize();
        BasicFileAttributes attributes = Files.readAttributes(path, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS);
        if (!attributes.isDirectory() || attributes.isSymbolicLink() || attributes.isOther()) {
            return false;
        }
        // A junction on the way shows only in the final path.
        String real = path.toRealPath().toString();
        return real.toLowerCase(Locale.ROOT).equals(path.toString().toLowerCase(Locale.ROOT));
    }

    @Override
    public void deleteFile(String folder, String name) throws IOException {
        try {
            // The service's account may change its log folder: never deleted by path.
            ServiceManager.deleteInFolder(folder, name);
        } catch (ServiceException e) {
            throw new IOException(e.getMessage(), e);
        }
    }

    @Override
    public boolean deleteFolderIfEmpty(String folder) throws IOException {
        try {
            Files.deleteIfExists(Paths.get(folder));
            return true;
        } catch (DirectoryNotEmptyException e) {
            return false;
        }
    }
}
