package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Choosing and extracting the bundled zav.dll, and the errors when there is none to load. */
class NativeLibraryTest {
    private static final String X64 = NativeLibrary.RESOURCE_FOLDER + "x64/zav.dll";
    private static final byte[] DLL = "MZ stand-in for the x64 zav.dll".getBytes(StandardCharsets.US_ASCII);

    @TempDir
    Path temp;

    private final Map<String, byte[]> resources = new HashMap<>();

    @BeforeEach
    void bundleAStandInLibrary() {
        resources.put(X64, DLL);
        resources.put(NativeLibrary.CHECKSUMS_RESOURCE,
                (LibraryExtractor.sha256(DLL) + "  x64/zav.dll\n").getBytes(StandardCharsets.US_ASCII));
        resources.put(NativeLibrary.VERSION_RESOURCE, "1.4.2\n".getBytes(StandardCharsets.UTF_8));
    }

    @ParameterizedTest(name = "{0} / {1} -> {2}")
    @CsvSource({
        "Windows 10,          amd64,  x64",
        "Windows 11,          x86_64, x64",
        "Windows Server 2019, AMD64,  x64",
        "Windows XP,          x86,    x86",
        "Windows 7,           i386,   x86",
        "Windows 2000,        i686,   x86",
    })
    void choosesTheLibraryForTheVmArchitecture(String osName, String osArch, String folder) {
        assertEquals(folder, NativeLibrary.architecture(osName, osArch),
                "library folder for os.name=" + osName + ", os.arch=" + osArch);
    }

    @ParameterizedTest(name = "{0} / {1}")
    @CsvSource({
        "Windows 10, aarch64, os.arch is aarch64",
        "Windows 10, ia64,    os.arch is ia64",
        "Linux,      amd64,   os.name is Linux",
        "Mac OS X,   x86_64,  os.name is Mac OS X",
        ",           amd64,   os.name is null",
    })
    void refusesOtherPlatformsNamingWhatItFound(String osName, String osArch, String named) {
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> NativeLibrary.architecture(osName, osArch),
                "there is no zav.dll for os.name=" + osName + ", os.arch=" + osArch);
        assertTrue(e.getMessage().contains(named),
                "the error should say '" + named + "', but said: " + e.getMessage());
    }

    @Test
    void extractsBelowTheVersionAndArchitectureFolder() throws IOException {
        File library = NativeLibrary.extract("x64", roots("cache"), resources::get);
        assertEquals(temp.resolve("cache/1.4.2/x64/zav.dll").toFile(), library,
                "extracted library location");
        assertArrayEquals(DLL, Files.readAllBytes(library.toPath()), "extracted content");
    }

    @Test
    void fallsBackToTheNextFolderWhenTheFirstCannotBeWritten() throws IOException {
        Files.write(temp.resolve("blocked"), new byte[0]); // a file where a folder should be
        File library = NativeLibrary.extract("x64", roots("blocked", "tmp"), resources::get);
        assertEquals(temp.resolve("tmp/1.4.2/x64/zav.dll").toFile(), library,
                "the second folder should be used when the first cannot be created");
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "no library in the jar,     library,  carries no x64/zav.dll",
        "no checksum list,          sums,     records no SHA-256 for x64/zav.dll",
        "checksum of another file,  other,    records no SHA-256 for x64/zav.dll",
        "library not matching sum,  damaged,  the jar is damaged",
    })
    void refusesAJarWithoutAMatchingChecksum(String situation, String fault, String message) {
        switch (fault) {
            case "library":
                resources.remove(X64);
                break;
            case "sums":
                resources.remove(NativeLibrary.CHECKSUMS_RESOURCE);
                break;
            case "other":
                resources.put(NativeLibrary.CHECKSUMS_RESOURCE,
                        (LibraryExtractor.sha256(DLL) + "  x86/zav.dll\n").getBytes(StandardCharsets.US_ASCII));
                break;
            default:
                resources.put(X64, Arrays.copyOf(DLL, DLL.length - 1));
        }
        IOException e = assertThrows(IOException.class,
                () -> NativeLibrary.extract("x64", roots("cache"), resources::get),
                "with " + situation + " nothing may be extracted");
        assertTrue(e.getMessage().contains(message),
                "with " + situation + " the error should say '" + message + "': " + e.getMessage());
        assertFalse(Files.exists(temp.resolve("cache/1.4.2/x64/zav.dll")),
                "with " + situation + " a library file was written anyway");
    }

    @Test
    void readsChecksumListsAsSha256sumWritesThem() {
        Map<String, String> sums = NativeLibrary.parseChecksums(
                "ABCDEF01  x86/zav.dll\r\n0123abcd *x64/zav.dll\n\n");
        Map<String, String> expected = new HashMap<>();
        expected.put("x86/zav.dll", "abcdef01");
        expected.put("x64/zav.dll", "0123abcd");
        assertEquals(expected, sums, "text and binary mode lines, CRLF or LF, upper or lower case");
    }

    @Test
    void bundledLibrariesMatchTheirRecordedChecksums() throws IOException {
        byte[] list = NativeLibrary.readResource(NativeLibrary.CHECKSUMS_RESOURCE);
        assumeTrue(list != null, "this zav.jar was built without the native libraries");
        Map<String, String> sums = NativeLibrary.parseChecksums(new String(list, StandardCharsets.US_ASCII));
        for (String arch : new String[] {"x86", "x64"}) {
            String entry = arch + "/" + NativeLibrary.LIBRARY_FILE;
            byte[] dll = NativeLibrary.readResource(NativeLibrary.RESOURCE_FOLDER + entry);
            assertNotNull(dll, "the jar records a checksum list but carries no " + entry);
            assertEquals(sums.get(entry), LibraryExtractor.sha256(dll),
                    "the jar's " + entry + " does not match the SHA-256 recorded beside it");
        }
    }

    @Test
    void missingTestBridgeIsNamedInTheError() {
        assumeTrue(NativeLibrary.loadedFolder() == null, "a native library is already loaded");
        String saved = System.getProperty(NativeLibrary.TEST_BRIDGE_PROPERTY);
        String missing = temp.resolve("libabsent.so").toString();
        System.setProperty(NativeLibrary.TEST_BRIDGE_PROPERTY, missing);
        try {
            UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, NativeLibrary::load);
            assertTrue(e.getMessage().contains(missing)
                    && e.getMessage().contains(NativeLibrary.TEST_BRIDGE_PROPERTY),
                    "the error should name the property and the missing file: " + e.getMessage());
        } finally {
            if (saved == null) {
                System.clearProperty(NativeLibrary.TEST_BRIDGE_PROPERTY);
            } else {
                System.setProperty(NativeLibrary.TEST_BRIDGE_PROPERTY, saved);
            }
        }
    }

    @Test
    void registryUseOffWindowsFailsWithAClearLinkError() {
        assumeTrue(System.getProperty(NativeLibrary.TEST_BRIDGE_PROPERTY) == null
                && !System.getProperty("os.name").startsWith("Windows"),
                "only off Windows and without a test bridge is there no library to load");
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> new Win32RegKey(RootKey.HKEY_CURRENT_USER, "Software").exists());
        assertTrue(e.getMessage().contains("os.name is " + System.getProperty("os.name")),
                "the error should name the operating system found: " + e.getMessage());
    }

    private List<File> roots(String... names) {
        File[] roots = new File[names.length];
        for (int i = 0; i < names.length; i++) {
            roots[i] = temp.resolve(names[i]).toFile();
        }
        return Arrays.asList(roots);
    }
}
