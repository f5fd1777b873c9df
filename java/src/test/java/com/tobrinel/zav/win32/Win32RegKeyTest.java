package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Key addressing, argument checks, and the listing buffer that the library fills through
 * {@link Win32RegKey#addValueToEnumBuff(String)}; the native listing is replaced by a stand-in
 * that calls back the way the library does.
 */
class Win32RegKeyTest {
    private final Win32RegKey key = new Win32RegKey(RootKey.HKEY_CURRENT_USER, "Software\\Zav");

    @ParameterizedTest(name = "{0} \"{1}\" + child \"{2}\"")
    @CsvSource({
        "HKEY_LOCAL_MACHINE, Software,   Tobrinel, 1, Software\\Tobrinel",
        "HKEY_CURRENT_USER,  '',         Software, 2, Software",
        "HKEY_USERS,         .DEFAULT,   Console,  3, .DEFAULT\\Console",
        "HKEY_CLASSES_ROOT,  '',         .txt,     4, .txt",
    })
    void childKeysKeepTheRootAndJoinPathsWithBackslashes(RootKey root, String path, String child,
            int code, String childPath) {
        Win32RegKey subkey = new Win32RegKey(root, path).child(child);
        assertEquals(code, subkey.getTopLevelKeyType(), root + " must reach the library as " + code);
        assertEquals(childPath, subkey.getFullKeyPath(), "path of the child key");
    }

    static Stream<Arguments> nullArguments() {
        Win32RegKey k = new Win32RegKey(RootKey.HKEY_CURRENT_USER, "Software");
        return Stream.of(
                Arguments.of("new Win32RegKey(null, path)", "root key",
                        (Executable) () -> new Win32RegKey(null, "Software")),
                Arguments.of("new Win32RegKey(root, null)", "key path",
                        (Executable) () -> new Win32RegKey(RootKey.HKEY_USERS, null)),
                Arguments.of("putString(null, v)", "value name", (Executable) () -> k.putString(null, "v")),
                Arguments.of("putString(n, null)", "value", (Executable) () -> k.putString("n", null)),
                Arguments.of("getString(null)", "value name", (Executable) () -> k.getString(null)),
                Arguments.of("removeValue(null)", "value name", (Executable) () -> k.removeValue(null)),
                Arguments.of("removeSubkey(null)", "subkey name", (Executable) () -> k.removeSubkey(null)),
                Arguments.of("child(null)", "subkey name", (Executable) () -> k.child(null)));
    }

    // Each check must come before the library is needed: on a machine without zav.dll a late
    // check would surface as an UnsatisfiedLinkError instead.
    @ParameterizedTest(name = "{0}")
    @MethodSource("nullArguments")
    void nullArgumentIsRefusedBeforeTheLibraryIsNeeded(String call, String what, Executable action) {
        NullPointerException e = assertThrows(NullPointerException.class, action,
                call + " should refuse its null argument");
        assertTrue(e.getMessage().contains(what),
                call + " should name the " + what + ", but said: " + e.getMessage());
    }

    @Test
    void aZeroInAChildNameReachesTheLibraryWhole() {
        // The library refuses a path that holds U+0000; cut short on the way, it would name
        // another key, one the library would then touch.
        assertEquals("Software\\Zav\\victim\u0000\\..\\other",
                key.child("victim\u0000\\..\\other").getFullKeyPath(), "the path the library is given");
    }

    @Test
    void listingReturnsTheNamesDeliveredInOrder() {
        List<String> names = key.collectNames(() -> {
            key.addValueToEnumBuff("");
            key.addValueToEnumBuff("b");
            key.addValueToEnumBuff("a");
        });
        assertEquals(Arrays.asList("", "b", "a"), names, "names as the library delivered them");
        assertEquals(Arrays.asList(), key.collectNames(() -> { }),
                "a second listing must start empty, not see the names of the first");
    }

    @Test
    void concurrentListingsOfOneKeyGetOnlyTheirOwnNames() throws Exception {
        int threads = 8;
        int perListing = 200;
        CyclicBarrier allListing = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<List<String>>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                String prefix = "t" + t + "-";
                results.add(pool.submit(() -> key.collectNames(() -> {
                    for (int i = 0; i < perListing; i++) {
                        key.addValueToEnumBuff(prefix + i);
                        if (i == perListing / 2) {
                            await(allListing); // every listing is half done at this point
                        }
                    }
                })));
            }
            for (int t = 0; t < threads; t++) {
                List<String> expected = new ArrayList<>();
                for (int i = 0; i < perListing; i++) {
                    expected.add("t" + t + "-" + i);
                }
                assertEquals(expected, results.get(t).get(30, TimeUnit.SECONDS),
                        "listing " + t + " got names of another listing, or lost some of its own");
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void listingInsideACallbackKeepsTheOuterListingApart() {
        List<String> inner = new ArrayList<>();
        List<String> outer = key.collectNames(() -> {
            key.addValueToEnumBuff("outer-1");
            inner.addAll(key.collectNames(() -> key.addValueToEnumBuff("inner")));
            key.addValueToEnumBuff("outer-2");
        });
        assertEquals(Arrays.asList("outer-1", "outer-2"), outer, "outer listing");
        assertEquals(Arrays.asList("inner"), inner, "listing started from a callback");
    }

    @Test
    void callbackOutsideAListingIsRefusedAlsoAfterAFailedListing() {
        RuntimeException failure = new RuntimeException("listing failed");
        RuntimeException thrown = assertThrows(RuntimeException.class,
                () -> key.collectNames(() -> {
                    key.addValueToEnumBuff("x");
                    throw failure;
                }));
        assertEquals(failure, thrown, "the listing's own failure must reach the caller");
        assertThrows(IllegalStateException.class, () -> key.addValueToEnumBuff("stray"),
                "a failed listing must not leave its buffer behind for stray callbacks");
    }

    private static void await(CyclicBarrier barrier) {
        try {
            barrier.await(30, TimeUnit.SECONDS);
        } catch (Exception e) {
            throw new AssertionError("the listings did not all get under way", e);
        }
    }
}
