package com.tobrinel.zav.win32;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Optional;
import java.util.function.Supplier;

/**
 * Places the launcher the jar carries where a service may run it: a Java build takes the jar
 * from its repository, where no launcher stands beside it, and the executable of a service must
 * stay where it is registered.
 *
 * <p>The place is {@code %ProgramData%\Tobrinel\zav\<version>\vokel.exe}, one folder per version
 * so that a newer jar never replaces a launcher that services of an older one run. Every user may
 * create folders below {@code %ProgramData%}: each of the three levels is made, or taken when it
 * is there, only as the administrators' own (full control for SYSTEM and Administrators, read
 * and execute for Users, so that a service of any account can run the launcher and the Event
 * Viewer can read its messages; nothing inherited, an owner among them, no link); a level
 * someone else owns is refused. The
 * file is used only when its SHA-256 is the one recorded when the jar was built; a file with
 * another is replaced, and refused when it cannot be.
 *
 * <p>The 32-bit launcher is placed when the jar carries it, as the zip places it beside
 * {@code zav.jar}: it runs on every Windows and starts a Java of either kind.
 */
final class CarriedLauncher {
    /** The levels below {@code %ProgramData%} that hold the version folders. */
    static final String[] FOLDERS = {"Tobrinel", "zav"};

    /** Makes one folder level the administrators' alone, or tells why it is refused. */
    interface FolderGuard {
        /**
         * Creates {@code folder} when it is missing and makes it the administrators' alone.
         *
         * @return the refusal, naming the folder and why; empty when the folder may be used
         */
        Optional<String> secure(File folder) throws ServiceException;
    }

    private final NativeLibrary.Resources resources;
    private final Supplier<String> programData;
    private final FolderGuard guard;

    CarriedLauncher(NativeLibrary.Resources resources, Supplier<String> programData, FolderGuard guard) {
        this.resources = resources;
        this.programData = programData;
        this.guard = guard;
    }

    /** The launcher of this jar, placed through the native library. */
    static CarriedLauncher ofProcess() {
        return new CarriedLauncher(NativeLibrary::readResource, () -> System.getenv("ProgramData"),
                folder -> ServiceManager.secureLauncherFolder(folder.getPath()));
    }

    /** The folder the launcher is placed in, or {@code null} when {@code %ProgramData%} is unset. */
    File folder() throws IOException {
        String root = programData.get();
        if (root == null || root.trim().isEmpty()) {
            return null;
        }
        File folder = new File(root.trim());
        for (String level : FOLDERS) {
            folder = new File(folder, level);
        }
        return new File(folder, NativeLibrary.versionFolder(resources.read(NativeLibrary.VERSION_RESOURCE)));
    }

    /**
     * Places the carried launcher and returns its path.
     *
     * @return the placed launcher, or {@code null} when this jar carries none
     * @throws ServiceException if it cannot be placed, or a folder or file in its way is refused;
     *     the message names the folder and why
     */
    File place() throws ServiceException {
        try {
            String architecture = resources.read(entry("x86")) != null ? "x86" : "x64";
            byte[] content = resources.read(entry(architecture));
            if (content == null) {
                return null;
            }
            byte[] sums = resources.read(NativeLibrary.CHECKSUMS_RESOURCE);
            String expected = sums == null ? null
                    : NativeLibrary.parseChecksums(new String(sums, StandardCharsets.US_ASCII))
                            .get(architecture + "/" + FileLookup.LAUNCHER);
            if (expected == null) {
                throw new ServiceException("This jar records no SHA-256 for its " + architecture + "/"
                        + FileLookup.LAUNCHER + ": the jar is damaged");
            }
            File folder = folder();
            if (folder == null) {
                throw new ServiceException("The environment variable ProgramData is not set, so the launcher"
                        + " this jar carries has no folder to be placed in");
            }
            secureLevels(folder);
            File placed = LibraryExtractor.install(content, expected, folder, FileLookup.LAUNCHER);
            if (!placed.getName().equals(FileLookup.LAUNCHER)) {
                // A launcher with other bytes is running and cannot be replaced: never use it.
                placed.delete();
                throw new ServiceException("The launcher " + new File(folder, FileLookup.LAUNCHER)
                        + " is not the one this jar carries (its SHA-256 differs) and cannot be replaced,"
                        + " probably because a service runs it: not used");
            }
            return placed.getAbsoluteFile();
        } catch (IOException e) {
            throw new ServiceException("Can't place the launcher this jar carries: " + e.getMessage());
        }
    }

    private void secureLevels(File versionFolder) throws ServiceException {
        File[] levels = new File[FOLDERS.length + 1];
        File level = versionFolder;
        for (int i = levels.length - 1; i >= 0; i--) {
            levels[i] = level;
            level = level.getParentFile();
        }
        for (File folder : levels) {
            Optional<String> problem = guard.secure(folder);
            if (problem.isPresent()) {
                throw new ServiceException(problem.get());
            }
        }
    }

    private static String entry(String architecture) {
        return NativeLibrary.RESOURCE_FOLDER + architecture + "/" + FileLookup.LAUNCHER;
    }
}
