package com.tobrinel.zav.win32;

import java.io.File;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;
import java.util.function.Supplier;

/**
 * Finds a file, such as the service launcher, in the folders that a Java program is set up with.
 * This is the search behind {@link SCM#lookupForFile(String, int)}; the environment and the
 * native library's folder are passed in so that the search can be checked without Windows.
 */
final class FileLookup {
    /** Search bit for the VM's own folders: library path, class path, native library folder. */
    static final int VM_FOLDERS = 1;
    /** Search bit for the folders of the {@code PATH} environment variable. */
    static final int SYSTEM_PATH = 2;

    private final Function<String, String> environment;
    private final Supplier<File> nativeLibraryFolder;

    FileLookup(Function<String, String> environment, Supplier<File> nativeLibraryFolder) {
        this.environment = environment;
        this.nativeLibraryFolder = nativeLibraryFolder;
    }

    /** The search over this process's real environment and loaded native library. */
    static FileLookup ofProcess() {
        return new FileLookup(System::getenv, NativeLibrary::loadedFolder);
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
        List<File> folders = new ArrayList<>();
        if ((where & VM_FOLDERS) != 0) {
            for (String entry : entries(System.getProperty("java.library.path"))) {
                addFolder(folders, new File(entry));
            }
            for (String entry : entries(System.getProperty("java.class.path"))) {
                addFolder(folders, classPathFolder(entry));
            }
            addFolder(folders, nativeLibraryFolder.get());
        }
        if ((where & SYSTEM_PATH) != 0) {
            for (String entry : entries(environment.apply("PATH"))) {
                addFolder(folders, new File(unquote(entry)));
            }
        }
        return folders;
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

    private static void addFolder(List<File> folders, File folder) {
        if (folder != null && folder.isDirectory()) {
            folders.add(folder.getAbsoluteFile());
        }
    }
}
