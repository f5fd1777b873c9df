package com.tobrinel.zav.win32;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Function;
import java.util.function.Supplier;

/**
 * Finds a file, such as the service launcher, in the folders that a Java program is set up with.
 * This is the search behind {@link SCM#lookupForFile(String, int)}; the environment, the folders
 * of this library's jar and native library, and the current folder are passed in so that the
 * search can be checked without Windows.
 *
 * <p>The launcher found here is registered as the executable of a service that may run as the
 * local system account, so the folders that ship with this library come first, and the current
 * folder, wherever an administrator happens to be, is never searched unless it is one of them.
 */
final class FileLookup {
    /** Search bit for the VM's own folders: library path, class path, native library folder. */
    static final int VM_FOLDERS = 1;
    /** Search bit for the folders of the {@code PATH} environment variable. */
    static final int SYSTEM_PATH = 2;

    private final Function<String, String> environment;
    private final Supplier<File> codeSourceFolder;
    private final Supplier<File> nativeLibraryFolder;
    private final Supplier<File> currentFolder;

    FileLookup(Function<String, String> environment, Supplier<File> codeSourceFolder,
            Supplier<File> nativeLibraryFolder, Supplier<File> currentFolder) {
        this.environment = environment;
        this.codeSourceFolder = codeSourceFolder;
        this.nativeLibraryFolder = nativeLibraryFolder;
        this.currentFolder = currentFolder;
    }

    /** The search over this process's real environment, jar and loaded native library. */
    static FileLookup ofProcess() {
        return new FileLookup(System::getenv, FileLookup::ownCodeSourceFolder,
                NativeLibrary::loadedFolder, () -> new File(System.getProperty("user.dir")));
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
     * Returns the absolute path of the first regular file called {@code name} in the folders
     * that {@code where} selects, or {@code null} when there is none.
     */
    String find(String name, int where) {
        if (name == null) {
            throw new NullPointerException("file name to look up must not be null");
        }
        for (File folder : folders(where)) {
            File candidate = new File(folder, name);
            if (candidate.isFile()) {
                return candidate.getAbsolutePath();
            }
        }
        return null;
    }

    /** The folders searched for {@code where}, in search order; missing ones are left out. */
    List<File> folders(int where) {
        File code = codeSourceFolder.get();
        File library = nativeLibraryFolder.get();
        Folders folders = new Folders();
        // The current folder counts only as one of the library's own.
        File current = canonical(currentFolder.get());
        if (current != null && !current.equals(canonical(code)) && !current.equals(canonical(library))) {
            folders.exclude(current);
        }
        if ((where & VM_FOLDERS) != 0) {
            folders.add(code);
            folders.add(library);
            for (String entry : entries(System.getProperty("java.library.path"))) {
                folders.add(new File(entry));
            }
            for (String entry : entries(System.getProperty("java.class.path"))) {
                folders.add(classPathFolder(entry));
            }
        }
        if ((where & SYSTEM_PATH) != 0) {
            for (String entry : entries(environment.apply("PATH"))) {
                folders.add(new File(unquote(entry)));
            }
        }
        return folders.inOrder;
    }

    private static List<String> entries(String pathList) {
        List<String> entries = new ArrayList<>();
        if (pathList != null) {
            for (String entry : pathList.split(File.pathSeparator)) {
                if (!entry.trim().isEmpty()) {
                    entries.add(entry);
                }
            }
        }
        return entries;
    }

    /** A jar entry stands for the jar's folder (where the launcher ships beside the jar). */
    private static File classPathFolder(String entry) {
        if (entry.equals("*") || entry.endsWith(File.separator + "*") || entry.endsWith("/*")) {
            return new File(entry.substring(0, entry.length() - 1)).getAbsoluteFile();
        }
        File file = new File(entry).getAbsoluteFile();
        return file.isFile() ? file.getParentFile() : file;
    }

    // Windows accepts PATH entries in double quotes, as written for folders with blanks.
    private static String unquote(String entry) {
        String trimmed = entry.trim();
        if (trimmed.length() >= 2 && trimmed.startsWith("\"") && trimmed.endsWith("\"")) {
            return trimmed.substring(1, trimmed.length() - 1);
        }
        return entry;
    }

    /** Existing folders in the order added, each once, by its canonical path. */
    private static final class Folders {
        final List<File> inOrder = new ArrayList<>();
        private final Set<File> seen = new HashSet<>();

        void exclude(File canonicalFolder) {
            seen.add(canonicalFolder);
        }

        void add(File folder) {
            if (folder != null && folder.isDirectory() && seen.add(canonical(folder))) {
                inOrder.add(folder.getAbsoluteFile());
            }
        }
    }

    private static File canonical(File folder) {
        if (folder == null) {
            return null;
        }
        try {
            return folder.getCanonicalFile();
        } catch (IOException e) {
            return folder.getAbsoluteFile();
        }
    }
}
