package com.tobrinel.zav.win32;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * Loads {@code zav.dll}, the native half of {@link SCM} and {@link Win32RegKey}, once per class
 * loader, before their first native call.
 *
 * <p>Where the library comes from, in this order:
 * <ol>
 *   <li>the system property {@value #TEST_BRIDGE_PROPERTY}: the path of a JNI library to load
 *       instead, on any operating system (used to exercise the classes on a build machine);</li>
 *   <li>the system property {@value #LIBRARY_PATH_PROPERTY}: a folder that holds a
 *       {@code zav.dll} of the user's own;</li>
 *   <li>the jar: the {@code zav.dll} for the VM's architecture is extracted to
 *       {@code %LOCALAPPDATA%\zav\<version>\<arch>\}, or, when that cannot be written, to a
 *       {@code zav-<user>\<version>\<arch>\} folder in {@code java.io.tmpdir}. An extracted
 *       file is used only when its SHA-256 matches the one recorded when the jar was built;
 *       otherwise it is written anew.</li>
 * </ol>
 */
final class NativeLibrary {
    /** System property naming a folder that holds the {@code zav.dll} to load. */
    static final String LIBRARY_PATH_PROPERTY = "zav.library.path";
    /** System property naming a JNI library to load in place of {@code zav.dll}, for tests. */
    static final String TEST_BRIDGE_PROPERTY = "zav.test.bridge";

    static final String LIBRARY_FILE = "zav.dll";
    static final int ERROR_NOT_SUPPORTED = 50;
    static final int ERROR_MOD_NOT_FOUND = 126;
    static final String RESOURCE_FOLDER = "/com/tobrinel/zav/win32/native/";
    static final String CHECKSUMS_RESOURCE = RESOURCE_FOLDER + "SHA256SUMS";
    static final String VERSION_RESOURCE = RESOURCE_FOLDER + "VERSION";

    private static volatile File loadedFolder;

    private NativeLibrary() {
    }

    /**
     * Loads the library unless this class loader already has.
     *
     * @throws UnsatisfiedLinkError if there is no library for this platform or it cannot be
     *     extracted or loaded; the message tells why
     */
    static void load() {
        if (loadedFolder != null) {
            return;
        }
        synchronized (NativeLibrary.class) {
            if (loadedFolder == null) {
                Located library = locate();
                File file = library.file.getAbsoluteFile();
                loadChecked(file, library.sha256);
                loadedFolder = file.getParentFile();
            }
        }
    }

    // A library extracted from the jar is loaded while pinned: another process could otherwise
    // replace the checked file before the loader opens it, and have its code run in this VM.
    private static void loadChecked(File file, String sha256) {
        if (sha256 == null) {
            System.load(file.getPath());
            return;
        }
        FileChannel pinned;
        try {
            pinned = LibraryExtractor.pin(file, sha256);
        } catch (IOException e) {
            throw linkError("Cannot load " + file + ": " + e.getMessage(), e);
        }
        try {
            System.load(file.getPath());
        } finally {
            try {
                pinned.close();
            } catch (IOException e) {
                // Closing a file opened for reading loses nothing.
            }
        }
    }

    /** A library file, and the SHA-256 it must have when it comes from the jar. */
    private static final class Located {
        final File file;
        final String sha256;

        Located(File file, String sha256) {
            this.file = file;
            this.sha256 = sha256;
        }
    }

    /** The folder the library was loaded from, or {@code null} before it is loaded. */
    static File loadedFolder() {
        return loadedFolder;
    }

    private static Located locate() {
        String bridge = System.getProperty(TEST_BRIDGE_PROPERTY);
        if (bridge != null && !bridge.isEmpty()) {
            return new Located(existing(new File(bridge), TEST_BRIDGE_PROPERTY), null);
        }
        String architecture = architecture(System.getProperty("os.name"),
                System.getProperty("os.arch"));
        String ownFolder = System.getProperty(LIBRARY_PATH_PROPERTY);
        if (ownFolder != null && !ownFolder.isEmpty()) {
            return new Located(existing(new File(ownFolder, LIBRARY_FILE), LIBRARY_PATH_PROPERTY),
                    null);
        }
        try {
            Resources resources = NativeLibrary::readResource;
            File extracted = extract(architecture, cacheRoots(), resources);
            return new Located(extracted, expectedSha256(architecture, resources));
        } catch (IOException e) {
            throw linkError("Cannot extract " + LIBRARY_FILE + " for " + architecture + ": "
                    + e.getMessage(), e);
        }
    }

    private static File existing(File file, String property) {
        if (!file.isFile()) {
            throw new UnsatisfiedLinkError("No library at " + file + " (from the system"
                    + " property " + property + "=" + System.getProperty(property) + ")");
        }
        return file;
    }

    /**
     * Returns the jar's folder for the native library that suits a VM with the given
     * {@code os.name} and {@code os.arch}: {@code "x86"} or {@code "x64"}.
     *
     * @throws UnsatisfiedLinkError for an operating system other than Windows, or another
     *     processor architecture
     */
    static String architecture(String osName, String osArch) {
        if (osName == null || !osName.startsWith("Windows")) {
            throw new UnsatisfiedLinkError(LIBRARY_FILE + " runs only on Windows, but os.name is "
                    + osName);
        }
        String arch = osArch == null ? "" : osArch.toLowerCase(Locale.ROOT);
        switch (arch) {
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                return "x86";
            case "amd64":
            case "x86_64":
                return "x64";
            default:
                throw new UnsatisfiedLinkError(LIBRARY_FILE + " exists for x86 and x64 only,"
                        + " but os.arch is " + osArch);
        }
    }

    /**
     * The Windows error code that stands for a library that cannot be loaded on a system named
     * {@code osName}: 126 ({@code ERROR_MOD_NOT_FOUND}) on Windows, 50 ({@code ERROR_NOT_SUPPORTED})
     * elsewhere.
     */
    static int notLoadedCode(String osName) {
        return osName != null && osName.startsWith("Windows") ? ERROR_MOD_NOT_FOUND : ERROR_NOT_SUPPORTED;
    }

    /** Reads a resource of the jar; gives {@code null} when there is none of that name. */
    interface Resources {
        byte[] read(String name) throws IOException;
    }

    /**
     * Extracts the bundled library for {@code architecture} below the first of {@code roots}
     * that can be written, and returns the extracted file.
     */
    static File extract(String architecture, List<File> roots, Resources resources)
            throws IOException {
        String entry = architecture + "/" + LIBRARY_FILE;
        byte[] content = resources.read(RESOURCE_FOLDER + entry);
        if (content == null) {
            throw new IOException("this jar carries no " + entry + "; use a jar built with the"
                    + " native libraries, or set -D" + LIBRARY_PATH_PROPERTY
                    + " to a folder holding " + LIBRARY_FILE);
        }
        String expected = expectedSha256(architecture, resources);
        String folder = versionFolder(resources.read(VERSION_RESOURCE)) + File.separator
                + architecture;
        IOException failure = null;
        for (File root : roots) {
            try {
                return LibraryExtractor.install(content, expected, new File(root, folder),
                        LIBRARY_FILE);
            } catch (IOException e) {
                if (failure == null) {
                    failure = e;
                } else {
                    failure.addSuppressed(e);
                }
            }
        }
        throw failure != null ? failure : new IOException("no folder to extract to");
    }

    /** The SHA-256 recorded in the jar for the library of {@code architecture}. */
    static String expectedSha256(String architecture, Resources resources) throws IOException {
        String entry = architecture + "/" + LIBRARY_FILE;
        byte[] sums = resources.read(CHECKSUMS_RESOURCE);
        String expected = sums == null ? null
                : parseChecksums(new String(sums, StandardCharsets.US_ASCII)).get(entry);
        if (expected == null) {
            throw new IOException("this jar records no SHA-256 for " + entry);
        }
        return expected;
    }

    /** The folders below which extracted libraries are kept, preferred one first. */
    private static List<File> cacheRoots() {
        List<File> roots = new ArrayList<>();
        String localAppData = System.getenv("LOCALAPPDATA");
        if (localAppData != null && !localAppData.isEmpty()) {
            roots.add(new File(localAppData, "zav"));
        }
        String user = System.getProperty("user.name", "user").replaceAll("[^A-Za-z0-9._-]", "_");
        roots.add(new File(System.getProperty("java.io.tmpdir"), "zav-" + user));
        return roots;
    }

    // Each build gets its own folder, so that a newer jar never fights over a file that a VM
    // running an older one holds loaded.
    static String versionFolder(byte[] version) {
        String text = version == null ? "" : new String(version, StandardCharsets.UTF_8).trim();
        return text.isEmpty() ? "unversioned" : text.replaceAll("[^A-Za-z0-9._+-]", "_");
    }

    /**
     * Reads a checksum list in the format of {@code sha256sum}: one {@code <hex> <name>} line
     * per file, the name optionally marked binary with {@code *}.
     */
    static Map<String, String> parseChecksums(String text) {
        Map<String, String> sums = new HashMap<>();
        for (String line : text.split("\r?\n")) {
            String[] parts = line.trim().split("\\s+", 2);
            if (parts.length == 2 && !parts[0].startsWith("#")) {
                String name = parts[1].startsWith("*") ? parts[1].substring(1) : parts[1];
                sums.put(name, parts[0].toLowerCase(Locale.ROOT));
            }
        }
        return sums;
    }

    static byte[] readResource(String name) throws IOException {
        try (InputStream in = NativeLibrary.class.getResourceAsStream(name)) {
            if (in == null) {
                return null;
            }
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            byte[] buffer = new byte[65536];
            for (int n = in.read(buffer); n >= 0; n = in.read(buffer)) {
                bytes.write(buffer, 0, n);
            }
            return bytes.toByteArray();
        }
    }

    private static UnsatisfiedLinkError linkError(String message, Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message);
        error.initCause(cause);
        return error;
    }
}
