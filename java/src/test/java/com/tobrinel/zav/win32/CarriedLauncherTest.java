package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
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
 * The whole launcher search, the carried launcher last: over temporary folders, with a jar's
 * resources, the folder hardening and the check of who may change the launcher standing in for
 * the jar and for Windows.
 */
class CarriedLauncherTest {
    private static final String NAME = FileLookup.LAUNCHER;
    private static final byte[] X86 = "x86 launcher".getBytes(StandardCharsets.US_ASCII);
    private static final byte[] X64 = "x64 launcher".getBytes(StandardCharsets.US_ASCII);

    @TempDir
    Path root;

    private final Map<String, byte[]> resources = new HashMap<>();
    /** Folder levels the hardening was asked for, in order. */
    private final List<File> secured = new ArrayList<>();
    /** Folder levels the hardening refuses, with its reason. */
    private final Map<File, String> refusedFolders = new HashMap<>();
    private String explicit;
    private Path home;
    private Path dll;
    private Path programData;

    @BeforeEach
    void setUp() throws IOException {
        home = Files.createDirectory(root.resolve("repository"));
        dll = Files.createDirectory(root.resolve("native"));
        programData = Files.createDirectory(root.resolve("ProgramData"));
        resources.put(NativeLibrary.VERSION_RESOURCE, "1.2.3\n".getBytes(StandardCharsets.US_ASCII));
        carry("x86", X86);
        carry("x64", X64);
    }

    private void carry(String architecture, byte[] content) {
        String entry = architecture + "/" + NAME;
        resources.put(NativeLibrary.RESOURCE_FOLDER + entry, content);
        String sums = new String(resources.getOrDefault(NativeLibrary.CHECKSUMS_RESOURCE, new byte[0]),
                StandardCharsets.US_ASCII);
        resources.put(NativeLibrary.CHECKSUMS_RESOURCE,
                (sums + LibraryExtractor.sha256(content) + "  " + entry + "\n").getBytes(StandardCharsets.US_ASCII));
    }

    private CarriedLauncher carried() {
        return new CarriedLauncher(resources::get, () -> programData.toString(), folder -> {
            secured.add(folder);
            if (refusedFolders.containsKey(folder)) {
                return Optional.of(refusedFolders.get(folder));
            }
            try {
                Files.createDirectories(folder.toPath());
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
            return Optional.empty();
        });
    }

    private FileLookup lookup() {
        return new FileLookup(() -> explicit, home::toFile, path -> Optional.empty(), carried());
    }

    // Beside the jar in a folder the installing administrator may change, as their user profile:
    // the placed copy is used instead, unless a launcher is named, which is the only one.
    @ParameterizedTest(name = "jar folder {0}, named launcher {1} -> {2}")
    @CsvSource({
        "administrators' only,  false, jar",
        "the installer's own,   false, carried",
        "the installer's own,   true,  named",
    })
    void launcherBesideTheJarOnlyInAFolderOnlyAdministratorsMayChange(String folder, boolean named,
            String expected) throws Exception {
        String besideJar = put(home);
        boolean installersOwn = folder.startsWith("the installer's");
        List<String> strictlyChecked = new ArrayList<>();
        Map<String, String> paths = new HashMap<>();
        paths.put("jar", besideJar);
        paths.put("carried", placedFolder().resolve(NAME).toAbsolutePath().toString());
        if (named) {
            explicit = put(Files.createDirectory(root.resolve("chosen")));
            paths.put("named", explicit);
        }
        FileLookup lookup = new FileLookup(() -> explicit, home::toFile, path -> Optional.empty(), path -> {
            strictlyChecked.add(path);
            return installersOwn ? Optional.of("The launcher " + path + " is refused: VM\\admin may change the"
                    + " folder " + home) : Optional.empty();
        }, carried());

        assertEquals(paths.get(expected), lookup.requireLauncher(), "the launcher beside a jar in " + folder);
        assertEquals(named ? List.of() : List.of(besideJar), strictlyChecked,
                "only the launcher beside the jar is held to the administrators' rule");
    }

    private Path placedFolder() {
        return programData.resolve("Tobrinel").resolve("zav").resolve("1.2.3");
    }

    private String put(Path folder) throws IOException {
        return Files.write(folder.resolve(NAME), new byte[] {7}).toAbsolutePath().toString();
    }

    @ParameterizedTest(name = "launcher {0} -> found {1}")
    @CsvSource({
        "named by the property or descriptor, named",
        "beside the jar,                      jar",
        "nowhere,                             carried",
    })
    void searchOrderEndsWithTheCarriedLauncher(String where, String expected) throws Exception {
        Map<String, String> paths = new HashMap<>();
        Path other = Files.createDirectory(root.resolve("chosen"));
        if (expected.equals("named")) {
            explicit = put(other);
            paths.put("named", explicit);
        }
        // Planted beside the extracted zav.dll, in a folder the user's every process may write:
        // never taken.
        put(dll);
        if (expected.equals("jar") || expected.equals("named")) {
            paths.put("jar", put(home));
        }
        paths.put("carried", placedFolder().resolve(NAME).toAbsolutePath().toString());

        assertEquals(paths.get(expected), lookup().requireLauncher(), "a launcher " + where);
        assertEquals(expected.equals("carried"), Files.exists(placedFolder().resolve(NAME)),
                "the carried launcher is placed only when no other is found");
    }

    @Test
    void carriedLauncherIsThe32BitOneInAdministratorsFoldersPerVersion() throws Exception {
        String found = lookup().requireLauncher();
        assertArrayEquals(X86, Files.readAllBytes(Path.of(found)), "the 32-bit launcher runs on every Windows");
        assertEquals(List.of(programData.resolve("Tobrinel").toFile(), programData.resolve("Tobrinel/zav").toFile(),
                placedFolder().toFile()), secured, "each level below ProgramData is made the administrators' own, from the top");

        resources.remove(NativeLibrary.RESOURCE_FOLDER + "x86/" + NAME);
        Files.delete(Path.of(found));
        assertArrayEquals(X64, Files.readAllBytes(Path.of(lookup().requireLauncher())),
                "a jar with the 64-bit launcher alone places that one");
    }

    @Test
    void placedLauncherWithAnotherHashIsReplacedNeverUsed() throws Exception {
        Files.createDirectories(placedFolder());
        Path planted = placedFolder().resolve(NAME);
        Files.write(planted, "someone else's program".getBytes(StandardCharsets.US_ASCII));
        assertEquals(planted.toAbsolutePath().toString(), lookup().requireLauncher());
        assertArrayEquals(X86, Files.readAllBytes(planted), "a launcher with another SHA-256 must be replaced");
    }

    @Test
    void damagedJarIsRefusedAndNothingPlaced() {
        resources.put(NativeLibrary.RESOURCE_FOLDER + "x86/" + NAME, "changed in the jar".getBytes(StandardCharsets.US_ASCII));
        ServiceException e = assertThrows(ServiceException.class, () -> lookup().requireLauncher());
        assertTrue(e.getMessage().contains("damaged"), e.getMessage());
        assertFalse(Files.exists(placedFolder().resolve(NAME)), "a launcher that fails its SHA-256 was placed");
    }

    @Test
    void refusedFolderStopsThePlacementWithItsReason() {
        String reason = "The launcher's folder " + placedFolder() + " is owned by BUILTIN\\Users";
        refusedFolders.put(placedFolder().toFile(), reason);
        ServiceException e = assertThrows(ServiceException.class, () -> lookup().requireLauncher());
        assertEquals(reason, e.getMessage(), "the hardening's refusal is the installation's");
        assertNull(lookup().find(NAME, 3), "lookupForFile gives no launcher from a refused folder");
    }

    @Test
    void launcherNamedButMissingIsNotReplacedByTheCarriedOne() {
        explicit = root.resolve("missing").resolve(NAME).toString();
        ServiceException e = assertThrows(ServiceException.class, () -> lookup().requireLauncher());
        assertTrue(e.getMessage().contains(explicit), "the message names the launcher asked for: " + e.getMessage());
        assertTrue(secured.isEmpty(), "the carried launcher was placed in the named one's stead");
    }

    @Test
    void failedSearchNamesEveryFolderAndTheWaysOut() {
        resources.keySet().removeIf(name -> name.endsWith(NAME));
        String message = assertThrows(ServiceException.class, () -> lookup().requireLauncher()).getMessage();
        for (String part : new String[] {home.toString(), "carries none", "launcher(...)",
            "-D" + FileLookup.LAUNCHER_PROPERTY}) {
            assertTrue(message.contains(part), "the message lacks " + part + ": " + message);
        }
        assertFalse(message.contains(dll.toString()), "zav.dll's folder is searched: " + message);
    }

    @Test
    void descriptorsLauncherComesBeforeThePropertyOnItsThreadOnly() throws Exception {
        String saved = System.getProperty(FileLookup.LAUNCHER_PROPERTY);
        System.setProperty(FileLookup.LAUNCHER_PROPERTY, "C:\\property\\vokel.exe");
        try {
            String[] seen = new String[1];
            FileLookup.withDescribedLauncher("C:\\described\\vokel.exe", () -> seen[0] = FileLookup.explicitLauncher());
            assertEquals("C:\\described\\vokel.exe", seen[0]);
            assertEquals("C:\\property\\vokel.exe", FileLookup.explicitLauncher(), "the descriptor's launcher outlived its installation");
            FileLookup.withDescribedLauncher(null, () -> seen[0] = FileLookup.explicitLauncher());
            assertEquals("C:\\property\\vokel.exe", seen[0], "without one the property counts");
        } finally {
            if (saved == null) {
                System.clearProperty(FileLookup.LAUNCHER_PROPERTY);
            } else {
                System.setProperty(FileLookup.LAUNCHER_PROPERTY, saved);
            }
        }
    }

    @ParameterizedTest(name = "launcher({0}) -> {1}")
    @CsvSource({
        "C:\\tools\\vokel.exe,        ok",
        "\\\\server\\share\\VOKEL.EXE, ok",
        "tools\\vokel.exe,            relative",
        "C:\\tools\\other.exe,        name",
    })
    void descriptorNamesOnlyAnAbsoluteVokelExe(String path, String outcome) {
        if (outcome.equals("ok")) {
            assertEquals(Optional.of(path), Descriptors.complete().launcher(path).build().getLauncher());
            return;
        }
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> ServiceDescriptor.builder().launcher(path));
        assertTrue(e.getMessage().contains(path), e.getMessage());
    }
}
