package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Extraction of the library: only bytes matching the recorded SHA-256 are ever handed out. */
class LibraryExtractorTest {
    private static final byte[] DLL = new byte[64 * 1024];
    private static final String SUM;

    static {
        new Random(7).nextBytes(DLL);
        SUM = LibraryExtractor.sha256(DLL);
    }

    @TempDir
    Path folder;

    private File install() throws IOException {
        return LibraryExtractor.install(DLL, SUM, folder.toFile(), "zav.dll");
    }

    private List<String> filesInFolder() throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    @Test
    void writesTheLibraryIntoAFreshFolder() throws IOException {
        Path nested = folder.resolve("1.0/x64");
        File library = LibraryExtractor.install(DLL, SUM, nested.toFile(), "zav.dll");
        assertEquals(nested.resolve("zav.dll").toFile(), library, "extracted file");
        assertArrayEquals(DLL, Files.readAllBytes(library.toPath()), "extracted content");
    }

    @Test
    void reusesAnIntactEarlierExtraction() throws IOException {
        Path library = install().toPath();
        FileTime old = FileTime.fromMillis(1_000_000_000_000L);
        Files.setLastModifiedTime(library, old);
        install();
        assertEquals(old, Files.getLastModifiedTime(library),
                "an intact extracted library was written again instead of being reused");
    }

    static Stream<Arguments> tamperedFiles() {
        byte[] flipped = DLL.clone();
        flipped[flipped.length / 2] ^= 0x01;
        byte[] longer = Arrays.copyOf(DLL, DLL.length + 16);
        return Stream.of(
                Arguments.of("one byte changed", flipped),
                Arguments.of("truncated", Arrays.copyOf(DLL, DLL.length / 3)),
                Arguments.of("empty", new byte[0]),
                Arguments.of("with bytes appended", longer));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("tamperedFiles")
    void rewritesATamperedExtraction(String how, byte[] tampered) throws IOException {
        Files.write(folder.resolve("zav.dll"), tampered);
        File library = install();
        assertArrayEquals(DLL, Files.readAllBytes(library.toPath()),
                "an extracted library " + how + " was handed out instead of being rewritten");
        assertEquals(Arrays.asList("zav.dll"), filesInFolder(), "files left in the folder");
    }

    @Test
    void refusesContentThatDoesNotMatchTheRecordedChecksum() throws IOException {
        byte[] other = Arrays.copyOf(DLL, DLL.length - 1);
        IOException e = assertThrows(IOException.class,
                () -> LibraryExtractor.install(other, SUM, folder.toFile(), "zav.dll"),
                "content not matching its recorded SHA-256 was extracted");
        assertTrue(e.getMessage().contains(SUM), "the error should show the recorded SHA-256: "
                + e.getMessage());
        assertEquals(Arrays.asList(), filesInFolder(), "files written for refused content");
    }

    @Test
    void usesItsOwnVerifiedCopyWhenTheTargetCannotBeReplaced() throws IOException {
        // A non-empty folder in the target's place cannot be replaced, as a library that
        // another process holds loaded cannot on Windows.
        Path blocker = Files.createDirectories(folder.resolve("zav.dll"));
        Files.write(blocker.resolve("inside"), new byte[] {1});
        File library = install();
        assertNotEquals(blocker.toFile(), library, "the unreplaceable target was handed out");
        assertArrayEquals(DLL, Files.readAllBytes(library.toPath()),
                "the copy handed out instead must hold the verified content");
    }

    @Test
    void concurrentExtractionsAllGetTheIntactLibrary() throws Exception {
        int threads = 8;
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<File>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                results.add(pool.submit((Callable<File>) () -> {
                    start.await(30, TimeUnit.SECONDS);
                    return install();
                }));
            }
            for (Future<File> result : results) {
                File library = result.get(30, TimeUnit.SECONDS);
                assertArrayEquals(DLL, Files.readAllBytes(library.toPath()),
                        "a concurrent extraction handed out a file without the full content");
            }
        } finally {
            pool.shutdownNow();
        }
        assertEquals(Arrays.asList("zav.dll"), filesInFolder(),
                "concurrent extractions should leave exactly one library and no temporary files");
    }

    @Test
    void pinHoldsTheCheckedFileOpenAndRefusesChangedBytes() throws IOException {
        File library = install();
        try (FileChannel pinned = LibraryExtractor.pin(library, SUM)) {
            assertTrue(pinned.isOpen(), "the checked file must stay open until the load is done");
            assertEquals(DLL.length, pinned.size(), "the pinned file is the extracted one");
        }

        byte[] changed = DLL.clone();
        changed[100] ^= 1;
        Files.write(library.toPath(), changed);
        IOException refused = assertThrows(IOException.class, () -> LibraryExtractor.pin(library, SUM),
                "a file whose bytes changed after extraction must not be handed to the loader");
        assertTrue(refused.getMessage().contains("changed after it was extracted"), refused.getMessage());
    }
}
