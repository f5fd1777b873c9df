package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The launcher search behind {@link SCM#lookupForFile(String, int)}, over temporary folders. */
class FileLookupTest {
    private static final String SEP = File.pathSeparator;
    private static final String NAME = "vokel.exe";

    @TempDir
    Path root;

    private final Map<String, Path> folders = new HashMap<>();
    private final Map<String, String> environment = new HashMap<>();
    private String savedLibraryPath;
    private String savedClassPath;
    private FileLookup lookup;

    @BeforeEach
    void setUp() throws IOException {
        for (String key : new String[] {"home", "lib", "classes", "jars", "native", "path1",
            "path2", "cwd"}) {
            folders.put(key, Files.createDirectory(root.resolve(key)));
        }
        Path jar = Files.createFile(folders.get("jars").resolve("app.jar"));
        String missing = root.resolve("missing").toString();

        savedLibraryPath = System.getProperty("java.library.path");
        savedClassPath = System.getProperty("java.class.path");
        // The current folder is on every list, as Windows puts it on java.library.path.
        System.setProperty("java.library.path", SEP + folders.get("lib") + SEP + missing + SEP
                + folders.get("cwd"));
        System.setProperty("java.class.path", folders.get("cwd") + SEP + folders.get("classes")
                + SEP + jar + SEP + SEP + root.resolve("missing.jar"));
        environment.put("PATH", folders.get("cwd") + SEP + folders.get("path1") + SEP + " " + SEP
                + missing + SEP + folders.get("path2"));
        lookup = lookupIn("cwd");
    }

    @AfterEach
    void restoreProperties() {
        restore("java.library.path", savedLibraryPath);
        restore("java.class.path", savedClassPath);
    }

    private static void restore(String property, String value) {
        if (value == null) {
            System.clearProperty(property);
        } else {
            System.setProperty(property, value);
        }
    }

    /** The search with the jar in "home", zav.dll in "native", and the given current folder. */
    private FileLookup lookupIn(String currentFolderKey) {
        return new FileLookup(environment::get, () -> folders.get("home").toFile(),
                () -> folders.get("native").toFile(), () -> folders.get(currentFolderKey).toFile());
    }

    private String place(String folderKey) throws IOException {
        Path file = folders.get(folderKey).resolve(NAME);
        Files.write(file, new byte[] {1});
        return file.toAbsolutePath().toString();
    }

    @ParameterizedTest(name = "where={0}, file in [{1}] -> {2}")
    @CsvSource({
        "1, lib path1,                         lib",
        "2, lib path1,                         path1",
        "3, lib path1,                         lib",
        "3, home native lib classes path1,     home",
        "3, native lib classes path1,          native",
        "3, classes jars path1,                classes",
        "3, jars path1,                        jars",
        "3, path2,                             path2",
        "1, path1 path2,                       ",
        "2, lib classes jars native home,      ",
        "0, lib path1,                         ",
        "3, cwd,                               ",
        "3, cwd path2,                         path2",
    })
    void findsTheFirstFileInTheSelectedFolders(int where, String placedIn, String expected)
            throws IOException {
        Map<String, String> placed = new HashMap<>();
        for (String key : placedIn.trim().split("\\s+")) {
            placed.put(key, place(key));
        }
        String expectedPath = expected == null ? null : placed.get(expected);
        assertEquals(expectedPath, lookup.find(NAME, where),
                "with the file in " + placed.keySet() + ", where=" + where
                        + " should find the copy in " + expected);
    }

    @Test
    void searchesFoldersInDocumentedOrderSkippingEmptyMissingAndCurrentOnes() {
        List<String> expected = Arrays.asList("home", "native", "lib", "classes", "jars", "path1",
                "path2").stream().map(key -> folders.get(key).toString())
                .collect(Collectors.toList());
        List<String> actual = lookup.folders(3).stream().map(File::getPath)
                .collect(Collectors.toList());
        assertEquals(expected, actual, "search order: the jar's folder, the native library's"
                + " folder, library path, class path (a jar's own folder), then PATH; no empty,"
                + " missing or repeated entries, and never the current folder");
    }

    @Test
    void currentFolderCountsWhenItIsTheLibrarysOwn() throws IOException {
        String inHome = place("home");
        assertEquals(inHome, lookupIn("home").find(NAME, 3),
                "the jar's own folder must be searched even when it is the current folder");
        assertEquals(folders.get("native").toString(), lookupIn("native").folders(3).get(1)
                .getPath(), "zav.dll's folder keeps its place when it is the current folder");
    }

    @Test
    void folderWithTheFileNameIsNotAMatch() throws IOException {
        Files.createDirectory(folders.get("lib").resolve(NAME));
        String inPath = place("path2");
        assertEquals(inPath, lookup.find(NAME, 3),
                "a folder called " + NAME + " must be passed over for the later regular file");
    }

    @Test
    void nothingFoundGivesNull() {
        assertNull(lookup.find(NAME, 3), "no " + NAME + " anywhere, yet a path was returned");
    }

    @Test
    void unloadedNativeLibraryAndUnsetPathAreSkipped() throws IOException {
        String inLib = place("lib");
        FileLookup bare = new FileLookup(name -> null, () -> null, () -> null, () -> null);
        assertEquals(inLib, bare.find(NAME, 3),
                "without PATH and before zav.dll is loaded the other folders must still count");
    }

    @Test
    void quotedPathEntryIsSearched() throws IOException {
        String inPath = place("path2");
        environment.put("PATH", "\"" + folders.get("path2") + "\"");
        assertEquals(inPath, lookup.find(NAME, 2),
                "a PATH entry in double quotes (as Windows allows) was not searched");
    }

    @Test
    void wildcardClassPathEntryStandsForItsFolder() throws IOException {
        String inJars = place("jars");
        System.setProperty("java.class.path", folders.get("jars") + File.separator + "*");
        assertEquals(inJars, lookup.find(NAME, 1),
                "the class path entry 'jars/*' should make the folder 'jars' searched");
    }
}
