package com.tobrinel.zav.win32;

import java.io.File;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.function.Supplier;

/**
 * Finds the service launcher: at the path the descriptor being installed or the system property
 * {@code zav.launcher} names, beside the jar, or else the one the jar carries, placed below
 * {@code %ProgramData%} (see {@link CarriedLauncher}). This is the search behind
 * {@link SCM#lookupForFile(String, int)}; the folder of the jar and the check of who may change a
 * file are passed in so that the search can be checked without Windows.
 *
 * <p>The launcher found here is registered as the executable of a service that may run as the
 * local system account. Folders that others may write, such as those of {@code PATH}, the class
 * path or the current folder, are never searched, nor the folder {@code zav.dll} was extracted to
 * below {@code %LOCALAPPDATA%}, which every process of the user may write without elevation; a
 * launcher that anyone but SYSTEM, Administrators and TrustedInstaller may change, in its file or
 * its folder, is refused. Beside the jar, a folder that nobody named, the installing
 * administrator counts as anyone else: their user profile, where a jar is often run from, is
 * writable by every process of theirs without elevation. A launcher there that they may change
 * is passed over for the carried one.
 */
final class FileLookup {
    /** Search bit for the folders this library ships in. */
    static final int LIBRARY_FOLDERS = 1;
    /** The system property that names the launcher's path explicitly. */
    static final String LAUNCHER_PROPERTY = "zav.launcher";
    /** The launcher's file name. */
    static final String LAUNCHER = "vokel.exe";

    /** Tells who else may change a file or its folder, as Windows sees them. */
    interface Guard {
        /**
         * The reason to refuse the file at {@code path}, naming the file, the folder and the
         * principal; empty when only trusted principals may change them.
         */
        Optional<String> problem(String path) throws ServiceException;
    }

    private final Supplier<String> explicitPath;
    private final Supplier<File> codeSourceFolder;
    private final Guard guard;
    private final Guard adminOnly;
    private final CarriedLauncher carried;

    FileLookup(Supplier<String> explicitPath, Supplier<File> codeSourceFolder, Guard guard) {
        this(explicitPath, codeSourceFolder, guard, guard, null);
    }

    FileLookup(Supplier<String> explicitPath, Supplier<File> codeSourceFolder, Guard guard,
            CarriedLauncher carried) {
        this(explicitPath, codeSourceFolder, guard, guard, carried);
    }

    /**
     * The search with {@code guard} for a launcher named explicitly or placed by this library,
     * and {@code adminOnly}, which trusts no one but SYSTEM, Administrators and TrustedInstaller,
     * for the one beside the jar.
     */
    FileLookup(Supplier<String> explicitPath, Supplier<File> codeSourceFolder, Guard guard, Guard adminOnly,
            CarriedLauncher carried) {
        this.explicitPath = explicitPath;
        this.codeSourceFolder = codeSourceFolder;
        this.guard = guard;
        this.adminOnly = adminOnly;
        this.carried = carried;
    }

    // The launcher the descriptor being installed on this thread names, if any.
    private static final ThreadLocal<String> DESCRIBED = new ThreadLocal<>();

    /**
     * Runs {@code action} with {@code launcher} (may be null) as the launcher named explicitly on
     * this thread, ahead of the system property: the native library asks
     * {@link SCM#lookupForFile} while it installs.
     */
    static <E extends Exception> void withDescribedLauncher(String launcher, Action<E> action) throws E {
        String saved = DESCRIBED.get();
        DESCRIBED.set(launcher);
        try {
            action.run();
        } finally {
            DESCRIBED.set(saved);
        }
    }

    /** A step that may throw. */
    interface Action<E extends Exception> {
        void run() throws E;
    }

    /** The search of this process: the descriptor's launcher or its system property, jar, and carried launcher. */
    static FileLookup ofProcess() {
        return new FileLookup(FileLookup::explicitLauncher, FileLookup::ownCodeSourceFolder,
                ServiceManager::launcherProblem, ServiceManager::adminOnlyProblem, CarriedLauncher.ofProcess());
    }

    static String explicitLauncher() {
        String described = DESCRIBED.get();
        return described != null ? described : System.getProperty(LAUNCHER_PROPERTY);
    }

    /**
     * The folder of the jar that holds this class (for classes in a folder, that folder), or
     * {@code null} when the VM does not say where the class came from.
     */
    static File ownCodeSourceFolder() {
        try {
            CodeSource source = FileLookup.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) {
                return null;
            }
            File location = new File(source.getLocation().toURI());
            return location.isFile() ? location.getParentFile() : location;
        } catch (URISyntaxException | IllegalArgumentException | SecurityException e) {
            return null;
        }
    }

    /**
     * Returns the absolute path of the first regular file called {@code name} where
     * {@code where} selects, or {@code null} when there is none or the launcher found is refused.
     */
    String find(String name, int where) {
        if (name == null) {
            throw new NullPointerException("file name to look up must not be null");
        }
        try {
            return locate(name, where);
        } catch (ServiceException refused) {
            return null;
        }
    }

    /**
     * Returns the launcher's absolute path.
     *
     * @throws ServiceException if there is none, or it is refused: the message names the file,
     *     the folder and who else may change them
     */
    String requireLauncher() throws ServiceException {
        String found = locate(LAUNCHER, LIBRARY_FOLDERS);
        if (found != null) {
            return found;
        }
        List<String> searched = new ArrayList<>();
        for (File file : candidates(LAUNCHER, LIBRARY_FOLDERS)) {
            searched.add(file.getParent());
        }
        String explicit = explicitPath.get();
        boolean named = explicit != null && !explicit.trim().isEmpty();
        StringBuilder message = new StringBuilder("Can't find the launcher " + LAUNCHER);
        message.append(named ? " at " + explicit.trim() : " in " + String.join(", ", searched));
        if (!named) {
            message.append(carried == null ? "" : ", and this jar carries none to place");
        }
        message.append(". Name the launcher with the service descriptor's launcher(...) or the system"
                + " property -D" + LAUNCHER_PROPERTY + "=<path of " + LAUNCHER + ">, or put "
                + LAUNCHER + " beside the jar.");
        throw new ServiceException(message.toString());
    }

    private String locate(String name, int where) throws ServiceException {
        for (File candidate : candidates(name, where)) {
            if (!candidate.isFile()) {
                continue;
            }
            if (named() || !name.equalsIgnoreCase(LAUNCHER)) {
                return checked(name, candidate);
            }
            // Beside the jar: used only when only administrators may change it.
            Optional<String> problem = adminOnly.problem(candidate.getAbsolutePath());
            if (!problem.isPresent()) {
                return candidate.getAbsolutePath();
            }
            if (carried == null) {
                throw new ServiceException(problem.get());
            }
        }
        if (!name.equalsIgnoreCase(LAUNCHER) || carried == null || (where & LIBRARY_FOLDERS) == 0
                || named()) {
            return null;
        }
        File placed = carried.place();
        return placed == null ? null : checked(name, placed);
    }

    // A launcher named explicitly is the only one: the carried one is not placed in its stead.
    private boolean named() {
        String explicit = explicitPath.get();
        return explicit != null && !explicit.trim().isEmpty();
    }

    private String checked(String name, File file) throws ServiceException {
        String path = file.getAbsolutePath();
        if (name.equalsIgnoreCase(LAUNCHER)) {
            Optional<String> problem = guard.problem(path);
            if (problem.isPresent()) {
                throw new ServiceException(problem.get());
            }
        }
        return path;
    }

    /** The files looked at for {@code where}, in search order. */
    List<File> candidates(String name, int where) {
        List<File> files = new ArrayList<>();
        if ((where & LIBRARY_FOLDERS) == 0) {
            return files;
        }
        // A launcher named explicitly is the only one: no other is taken in its place.
        String explicit = explicitPath.get();
        if (explicit != null && !explicit.trim().isEmpty()) {
            File file = new File(explicit.trim()).getAbsoluteFile();
            if (file.getName().equalsIgnoreCase(name)) {
                files.add(file);
                return files;
            }
        }
        File folder = codeSourceFolder.get();
        if (folder != null) {
            files.add(new File(folder, name).getAbsoluteFile());
        }
        return files;
    }
}
