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
        for (String key : new String[] {"lib", "classes", "jars", "native", "path1", "path2"}) {
            folders.put(key, Files.createDirectory(root.resolve(key)));
        }
        Path jar = Files.createFile(folders.get("jars").resolve("app.jar"));
        String missing = root.resolve("missing").toString();

        savedLibraryPath = System.getProperty("java.library.path");
        savedClassPath = System.getProperty("java.class.path");
        System.setProperty("java.library.path", SEP + folders.get("lib") + SEP + missing);
        System.setProperty("java.class.path", folders.get("classes") + SEP + jar + SEP + SEP
                + root.resolve("missing.jar"));
        environment.put("PATH", folders.get("path1") + SEP + " " + SEP + missing + SEP
                + folders.get("path2"));
        lookup = new FileLookup(environment::get, () -> folders.get("native").toFile());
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

    private String place(String folderKey) throws IOException {
        Path file = folders.get(folderKey).resolve(NAME);
        Files.write(file, new byte[] {1});
        return file.toAbsolutePath().toString();
    }

    @ParameterizedTest(name = "where={0}, file in [{1}] -> {2}")
    @CsvSource({
        "1, lib path1,                    lib",
        "2, lib path1,                    path1",
        "3, lib path1,                    lib",
        "3, classes jars native path1,    classes",
        "3, jars native path1,            jars",
        "3, native path1,                 native",
        "3, path2,                        path2",
        "1, path1 path2,                  ",
        "2, lib classes jars native,      ",
        "0, lib path1,                    ",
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
    void searchesFoldersInDocumentedOrderSkippingEmptyAndMissingEntries() {
        List<String> expected = Arrays.asList("lib", "classes", "jars", "native", "path1", "path2")
                .stream().map(key -> folders.get(key).toString()).collect(Collectors.toList());
        List<String> actual = lookup.folders(3).stream().map(File::getPath)
                .collect(Collectors.toList());
        assertEquals(expected, actual, "search order: library path, class path (a jar's own"
                + " folder), native library folder, then PATH; no empty or missing entries");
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
        FileLookup bare = new FileLookup(name -> null, () -> null);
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
