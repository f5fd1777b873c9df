package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The launcher search behind {@link SCM#lookupForFile(String, int)}, over temporary folders, with
 * the check of who may change the launcher standing in for Windows' answer.
 */
class FileLookupTest {
    private static final String NAME = FileLookup.LAUNCHER;

    @TempDir
    Path root;

    private final Map<String, Path> folders = new HashMap<>();
    /** Paths the check refuses, with the reason it gives. */
    private final Map<String, String> refused = new HashMap<>();
    /** Paths the check was asked about, in order. */
    private final List<String> checked = new ArrayList<>();
    private String explicit;

    @BeforeEach
    void setUp() throws IOException {
        for (String key : new String[] {"home", "native", "other"}) {
            folders.put(key, Files.createDirectory(root.resolve(key)));
        }
    }

    /** The search with the jar in "home"; zav.dll is in "native", which is never searched. */
    private FileLookup lookup() {
        return new FileLookup(() -> explicit, () -> folders.get("home").toFile(), path -> {
                    checked.add(path);
                    return Optional.ofNullable(refused.get(path));
                });
    }

    private String place(String folderKey) throws IOException {
        Path file = folders.get(folderKey).resolve(NAME);
        Files.write(file, new byte[] {1});
        return file.toAbsolutePath().toString();
    }

    @ParameterizedTest(name = "file in [{0}] -> {1}")
    @CsvSource({
        "home native,  home",
        "native,       ",
        "other,        ",
    })
    void findsTheLauncherBesideTheJarOnlyNeverBesideTheExtractedLibrary(String placedIn, String expected)
            throws IOException {
        Map<String, String> placed = new HashMap<>();
        for (String key : placedIn.trim().split("\\s+")) {
            placed.put(key, place(key));
        }
        String expectedPath = expected == null ? null : placed.get(expected);
        assertEquals(expectedPath, lookup().find(NAME, 3),
                "with the launcher in " + placed.keySet() + " the copy in " + expected + " should be found");
        assertEquals(expectedPath, lookup().find(NAME, 1), "bit 1 alone selects the same folders");
    }

    @Test
    void neitherPathNorClassPathNorCurrentFolderIsSearched() throws IOException {
        String elsewhere = place("other");
        String savedClassPath = System.getProperty("java.class.path");
        String savedLibraryPath = System.getProperty("java.library.path");
        System.setProperty("java.class.path", folders.get("other").toString());
        System.setProperty("java.library.path", folders.get("other").toString());
        try {
            assertNull(lookup().find(NAME, 3), "a launcher outside the library's own folders was taken: "
                    + elsewhere);
            assertNull(lookup().find(NAME, 2), "bit 2 no longer selects any folder");
        } finally {
            System.setProperty("java.class.path", savedClassPath);
            System.setProperty("java.library.path", savedLibraryPath);
        }
    }

    @Test
    void explicitPathIsTheOnlyOneLookedAt() throws IOException {
        place("home");
        String chosen = place("other");
        explicit = chosen;
        assertEquals(chosen, lookup().find(NAME, 1), "the launcher named by " + FileLookup.LAUNCHER_PROPERTY);
        explicit = folders.get("other").resolve("missing").resolve(NAME).toString();
        assertNull(lookup().find(NAME, 1), "a missing explicit launcher must not be replaced by another");
    }

    @Test
    void launcherThatOthersMayChangeIsRefusedNamingWhy() throws IOException {
        String inHome = place("home");
        place("native");
        String reason = "The launcher " + inHome + " is refused: BUILTIN\\Users may change the folder "
                + folders.get("home");
        refused.put(inHome, reason);
        assertNull(lookup().find(NAME, 3), "a refused launcher was returned, or another taken in its place");
        ServiceException e = assertThrows(ServiceException.class, () -> lookup().requireLauncher());
        assertEquals(reason, e.getMessage(), "installation tells who may change which file and folder");
        assertEquals(List.of(inHome, inHome), checked, "the launcher found is checked at each search");
    }

    @Test
    void otherFilesAreNotCheckedAndMissingLauncherIsTold() throws IOException {
        Path other = folders.get("home").resolve("notes.txt");
        Files.write(other, new byte[] {1});
        assertEquals(other.toString(), lookup().find("notes.txt", 1));
        assertTrue(checked.isEmpty(), "only the launcher is checked: " + checked);
        ServiceException e = assertThrows(ServiceException.class, () -> lookup().requireLauncher());
        assertTrue(e.getMessage().contains("Can't find the launcher " + NAME), e.getMessage());
    }

    @Test
    void folderWithTheFileNameIsNotAMatch() throws IOException {
        Files.createDirectory(folders.get("home").resolve(NAME));
        assertNull(lookup().find(NAME, 3), "a folder called " + NAME + " must be passed over");
    }

    @Test
    void unloadedNativeLibraryIsSkipped() throws IOException {
        String inHome = place("home");
        FileLookup bare = new FileLookup(() -> null, () -> folders.get("home").toFile(), path -> Optional.empty());
        assertEquals(inHome, bare.find(NAME, 3));
        assertEquals(List.of(new File(folders.get("home").toFile(), NAME).getAbsoluteFile()),
                bare.candidates(NAME, 3));
    }
}
