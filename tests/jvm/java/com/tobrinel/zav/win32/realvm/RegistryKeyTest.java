package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.RegistryKey;
import com.tobrinel.zav.win32.RegistryKeyInfo;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryType;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import java.time.Duration;
import java.time.Instant;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** RegistryKey on a real VM, against Wine's registry: typed values, listings, deletion, waiting. */
class RegistryKeyTest {
    static final String ROOT_PATH = "Software\\ZavRealVmRegistryKeyTest";
    /** Longer than any first guess of a buffer for a value's data. */
    static final byte[] LARGE_BINARY = pattern(100_000);
    /** How long a change made while waitForChange waits may take to be seen, under emulation too. */
    static final Duration CHANGE_SEEN_WITHIN = Duration.ofSeconds(30);
    static final Duration QUIET_WAIT = Duration.ofMillis(400);

    private String path;
    private RegistryKey key;

    @BeforeEach
    void freshKey() {
        RealVm.requireNatives("RegistryKey._open", "RegistryKey._close");
        path = ROOT_PATH + "\\" + RealVm.unique("key");
        key = RegistryKey.create(RegistryRoot.HKEY_CURRENT_USER, path, RegistryView.DEFAULT);
    }

    @AfterEach
    void closeKey() {
        if (key != null) {
            key.close();
        }
    }

    @AfterAll
    static void removeTestKeys() {
        RealVm.wine("reg", "delete", "HKCU\\" + ROOT_PATH, "/f");
    }

    static Stream<Arguments> typedValues() {
        String library = System.getenv("ZAV_BRIDGE_LIBRARY");
        String expandable = "%ZAV_BRIDGE_LIBRARY%\\below";
        return Stream.of(
            typed("string", k -> k.putString("text", "Grüße, 日本語 and a tab\t"), RegistryType.SZ, "text",
                    k -> k.getString("text"), Optional.of("Grüße, 日本語 and a tab\t")),
            typed("default value", k -> k.putString("", "unnamed"), RegistryType.SZ, "",
                    k -> k.getString(""), Optional.of("unnamed")),
            typed("expand string, raw", k -> k.putExpandString("path", expandable), RegistryType.EXPAND_SZ, "path",
                    k -> k.getString("path"), Optional.of(expandable)),
            // The host process in Wine has the VM's environment, which run.sh gave this variable.
            typed("expand string, expanded", k -> k.putExpandString("path", expandable), RegistryType.EXPAND_SZ,
                    "path", k -> k.getExpandedString("path"), Optional.of(library + "\\below")),
            typed("multi string with an empty item", k -> k.putMultiString("list", List.of("one", "", "three")),
                    RegistryType.MULTI_SZ, "list", k -> k.getMultiString("list"),
                    Optional.of(List.of("one", "", "three"))),
            typed("empty multi string", k -> k.putMultiString("none", List.of()), RegistryType.MULTI_SZ, "none",
                    k -> k.getMultiString("none"), Optional.of(List.of())),
            typed("dword with the top bit set", k -> k.putDword("dword", 0xCAFEBABE), RegistryType.DWORD, "dword",
                    k -> k.getDword("dword"), OptionalInt.of(0xCAFEBABE)),
            typed("qword beyond 32 bits", k -> k.putQword("qword", 0x8000_0001_0000_0002L), RegistryType.QWORD,
                    "qword", k -> k.getQword("qword"), OptionalLong.of(0x8000_0001_0000_0002L)),
            typed("binary with zero bytes", k -> k.putBinary("bytes", new byte[] {0, -1, 127, 0, 10, 0}),
                    RegistryType.BINARY, "bytes", k -> k.getBinary("bytes").map(RegistryKeyTest::describe),
                    Optional.of(describe(new byte[] {0, -1, 127, 0, 10, 0}))),
            typed("binary of " + LARGE_BINARY.length + " bytes", k -> k.putBinary("large", LARGE_BINARY),
                    RegistryType.BINARY, "large", k -> k.getBinary("large").map(RegistryKeyTest::describe),
                    Optional.of(describe(LARGE_BINARY))),
            typed("empty binary", k -> k.putBinary("empty", new byte[0]), RegistryType.BINARY, "empty",
                    k -> k.getBinary("empty").map(RegistryKeyTest::describe), Optional.of(describe(new byte[0]))),
            typed("none", k -> k.putValue("marker", RegistryValue.ofNone()), RegistryType.NONE, "marker",
                    k -> k.getValue("marker").map(v -> v.type() + " of " + v.data().length + " bytes"),
                    Optional.of("NONE of 0 bytes")));
    }

    static Arguments typed(String what, Consumer<RegistryKey> write, RegistryType type, String name,
            Function<RegistryKey, Object> read, Object expected) {
        return Arguments.of(what, write, type, name, read, expected);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("typedValues")
    void typedValueReadsBackAsWritten(String what, Consumer<RegistryKey> write, RegistryType type, String name,
            Function<RegistryKey, Object> read, Object expected) {
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._queryValue", "RegistryKey._expand");
        write.accept(key);
        assertEquals(expected, read.apply(key), what + " should read back as written to \"" + name + "\" of " + key);
        assertEquals(Optional.of(type), key.valueType(name), "the type of " + what + " \"" + name + "\"");

        // The same value read through a second handle of the key, opened for reading only.
        try (RegistryKey reader = RegistryKey.openForReading(RegistryRoot.HKEY_CURRENT_USER, path)) {
            assertEquals(expected, read.apply(reader), what + " read through a key opened for reading");
        }
    }

    @Test
    void missingValuesAndKeysAreEmptyOrFalse() {
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._queryValue", "RegistryKey._deleteValue",
                "RegistryKey._deleteKey");
        key.putString("present", "text");
        assertEquals(Optional.empty(), key.getValue("absent"), "getValue of a missing value");
        assertEquals(Optional.empty(), key.getString("absent"), "getString of a missing value");
        assertEquals(OptionalInt.empty(), key.getDword("absent"), "getDword of a missing value");
        assertEquals(OptionalInt.empty(), key.getDword("present"), "getDword of a string value");
        assertFalse(key.valueExists("absent"), "valueExists of a missing value");
        assertTrue(key.valueExists("present"), "valueExists of a value just written");

        assertTrue(key.deleteValue("present"), "deleteValue of an existing value");
        assertFalse(key.valueExists("present"), "the value deleteValue reported deleted is still there");
        assertFalse(key.deleteValue("present"), "deleteValue of a value deleted before");

        assertFalse(key.subkeyExists("absent"), "subkeyExists of a missing subkey");
        assertFalse(key.deleteSubkey("absent"), "deleteSubkey of a missing subkey");
        assertFalse(RegistryKey.exists(RegistryRoot.HKEY_CURRENT_USER, path + "\\absent\\deeper", RegistryView.DEFAULT),
                "RegistryKey.exists of a missing key");
        assertTrue(RegistryKey.exists(RegistryRoot.HKEY_CURRENT_USER, path, RegistryView.DEFAULT),
                "RegistryKey.exists of the test's own key");
    }

    @Test
    void openingAMissingKeyThrowsWithTheWindowsCode() {
        String missing = path + "\\absent";
        RegistryException thrown = assertThrows(RegistryException.class,
                () -> RegistryKey.openForReading(RegistryRoot.HKEY_CURRENT_USER, missing).close(),
                "openForReading of a missing key");
        assertEquals(RegistryException.ERROR_FILE_NOT_FOUND, thrown.getErrorCode(),
                "the Windows code of opening a missing key; message: " + thrown.getMessage());
        assertTrue(thrown.getMessage().contains(missing), "the message should name the key: " + thrown.getMessage());
    }

    @Test
    void listingsGiveSubkeysAndValuesWithTheirTypes() {
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._subkeys", "RegistryKey._values");
        assertEquals(List.of(), key.subkeyNames(), "subkeys of a new key");
        assertEquals(Map.of(), key.valueTypes(), "values of a new key");
        for (String name : List.of("alpha", "beta", "Grüße")) {
            key.createSubkey(name).close();
        }
        key.putString("", "unnamed");
        key.putDword("number", 1);
        key.putBinary("bytes", new byte[] {1});
        key.putMultiString("list", List.of("a"));
        key.putExpandString("expand", "%PATH%");

        assertEquals(Set.of("alpha", "beta", "Grüße"), new HashSet<>(key.subkeyNames()), "subkeyNames of " + key);
        assertEquals(Map.of("", RegistryType.SZ, "number", RegistryType.DWORD, "bytes", RegistryType.BINARY,
                "list", RegistryType.MULTI_SZ, "expand", RegistryType.EXPAND_SZ), key.valueTypes(),
                "valueTypes of " + key + " (the unnamed value under the empty name)");
    }

    @Test
    void infoCountsNamesAndData() {
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._queryInfo");
        Instant before = Instant.now().minusSeconds(60);
        key.createSubkey("short").close();
        key.createSubkey("a longer name").close();
        key.putString("v", "12345");  // 6 UTF-16 units with the ending zero: 12 bytes
        key.putBinary("longest value name", new byte[40]);
        Instant after = Instant.now().plusSeconds(60);

        RegistryKeyInfo info = key.info();
        String shown = " of " + key + ": " + info;
        assertEquals(2, info.subkeyCount(), "subkeyCount" + shown);
        assertEquals(2, info.valueCount(), "valueCount" + shown);
        assertEquals("a longer name".length(), info.longestSubkeyName(), "longestSubkeyName" + shown);
        assertEquals("longest value name".length(), info.longestValueName(), "longestValueName" + shown);
        assertEquals(40, info.longestValueData(), "longestValueData" + shown);
        assertTrue(info.lastWriteTime().isAfter(before) && info.lastWriteTime().isBefore(after),
                "lastWriteTime" + shown + " should be the time of the writes, between " + before + " and " + after);
    }

    @Test
    void deleteTreeRemovesWhatDeleteSubkeyCannot() {
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._deleteKey", "RegistryKey._deleteTree");
        try (RegistryKey deep = key.createSubkey("tree\\branch\\leaf")) {
            deep.putString("v", "x");
        }
        key.createSubkey("tree\\other").close();
        assertThrows(RegistryException.class, () -> key.deleteSubkey("tree"),
                "deleteSubkey of a key with subkeys should fail");
        assertTrue(key.subkeyExists("tree\\branch\\leaf"), "a failed deleteSubkey must leave the tree whole");

        assertTrue(key.deleteTree("tree"), "deleteTree of an existing tree");
        assertFalse(key.subkeyExists("tree"), "deleteTree should have deleted the tree's top");
        assertFalse(key.deleteTree("tree"), "deleteTree of a tree deleted before");
        assertEquals(List.of(), key.subkeyNames(), "subkeys left after deleteTree");
    }

    @Test
    void aKeyRightBelowARootGoesOnlyWhenAskedForByName() {
        RealVm.requireNatives("RegistryKey._deleteKey", "RegistryKey._deleteTree");
        String top = RealVm.unique("ZavRealVmTop");
        try (RegistryKey user = RegistryKey.openForWriting(RegistryRoot.HKEY_CURRENT_USER, "", RegistryView.DEFAULT)) {
            user.createSubkey(top + "\\below").close();
            RegistryException refused = assertThrows(RegistryException.class, () -> user.deleteTree(top),
                    "deleteTree of a key right below HKCU");
            assertEquals(RegistryException.ERROR_REQUEST_REFUSED, refused.getErrorCode(), refused.getMessage());
            assertTrue(refused.getMessage().contains(top) && refused.getMessage().contains("HKEY_CURRENT_USER"),
                    "the message names the key: " + refused.getMessage());
            assertTrue(user.subkeyExists(top + "\\below"), "the refused tree lost a key");
            assertEquals(RegistryException.ERROR_REQUEST_REFUSED,
                    assertThrows(RegistryException.class, () -> user.deleteSubkey(top.toUpperCase(java.util.Locale.ROOT) + "\\"))
                            .getErrorCode(), "deleteSubkey, spelled otherwise");
            assertTrue(user.deleteTree(top, RegistryKey.Deletion.INCLUDING_SYSTEM_KEYS), "the tree asked for by name");
            assertFalse(user.subkeyExists(top), "the tree asked for by name is still there");
        }
    }

    @Test
    void waitForChangeSeesAValueWrittenWhileItWaits() throws Exception {
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._waitForChange");
        // Each Java thread has a host process of its own in the bridge, where a key handle of
        // another thread is no handle: the waiting thread opens the key itself, before it waits,
        // so that the writes below fall inside the wait. A thread of its own, as a shared pool
        // may be busy.
        ExecutorService waiter = Executors.newSingleThreadExecutor();
        try {
            CountDownLatch opened = new CountDownLatch(1);
            Future<Boolean> changed = waiter.submit(() -> {
                try (RegistryKey watched = RegistryKey.openForReading(RegistryRoot.HKEY_CURRENT_USER, path)) {
                    opened.countDown();
                    return watched.waitForChange(CHANGE_SEEN_WITHIN, false);
                }
            });
            if (!opened.await(CHANGE_SEEN_WITHIN.toMillis(), TimeUnit.MILLISECONDS)) {
                fail("the waiting thread could not open " + path + " within " + CHANGE_SEEN_WITHIN + ": "
                        + (changed.isDone() ? "it failed: " + failureOf(changed) : "it still runs"));
            }
            // A write that lands just before the wait begins does not count: write until it is seen.
            long deadline = System.nanoTime() + CHANGE_SEEN_WITHIN.toNanos();
            for (int i = 0; !changed.isDone() && System.nanoTime() < deadline; i++) {
                key.putDword("counter", i);
                Thread.sleep(100);
            }
            assertTrue(changed.get(CHANGE_SEEN_WITHIN.toMillis(), TimeUnit.MILLISECONDS),
                    "waitForChange should report the values written while it waited, within " + CHANGE_SEEN_WITHIN);
        } finally {
            waiter.shutdownNow();
        }
    }

    static String failureOf(Future<?> future) {
        try {
            future.get();
            return "no failure";
        } catch (ExecutionException e) {
            return String.valueOf(e.getCause());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "interrupted";
        }
    }

    @Test
    void waitForChangeTimesOutWhenNothingChanges() {
        RealVm.requireNatives("RegistryKey._waitForChange");
        long started = System.nanoTime();
        assertFalse(key.waitForChange(QUIET_WAIT, true), "waitForChange of a key nobody writes");
        Duration waited = Duration.ofNanos(System.nanoTime() - started);
        assertTrue(waited.compareTo(QUIET_WAIT.minusMillis(50)) >= 0,
                "waitForChange gave up after " + waited.toMillis() + " ms, before its timeout of "
                        + QUIET_WAIT.toMillis() + " ms");
    }

    @Test
    void eachViewKeepsItsOwnKeys() {
        assumeFalse(System.getProperty("zav.test.arch", "x64").equals("x86"),
                "the x86 run's Wine prefix is a 32-bit Windows, whose registry has a single view");
        RealVm.requireNatives("RegistryKey._setValue", "RegistryKey._queryValue", "RegistryKey._deleteTree");
        // HKLM\Software is one of the keys that 64-bit Windows keeps apart for 32-bit programs.
        String viewPath = "Software\\" + RealVm.unique("ZavRealVmViewTest");
        try {
            for (RegistryView view : List.of(RegistryView.REGISTRY_32, RegistryView.REGISTRY_64)) {
                try (RegistryKey viewKey = RegistryKey.create(RegistryRoot.HKEY_LOCAL_MACHINE, viewPath, view)) {
                    viewKey.putString("view", view.name());
                    assertEquals(view, viewKey.view(), "the view of a key created in " + view);
                }
            }
            for (RegistryView view : List.of(RegistryView.REGISTRY_32, RegistryView.REGISTRY_64)) {
                try (RegistryKey viewKey = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE, viewPath,
                        view)) {
                    assertEquals(Optional.of(view.name()), viewKey.getString("view"),
                            "HKLM\\" + viewPath + " read in " + view + " should be the one written in that view");
                }
            }
            // A 64-bit Windows keeps the 32-bit view of HKLM\Software below Wow6432Node.
            try (RegistryKey redirected = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE,
                    "Software\\Wow6432Node\\" + viewPath.substring("Software\\".length()), RegistryView.REGISTRY_64)) {
                assertEquals(Optional.of("REGISTRY_32"), redirected.getString("view"),
                        "the key written in the 32-bit view, seen below Wow6432Node in the 64-bit view");
            }
        } finally {
            for (RegistryView view : List.of(RegistryView.REGISTRY_32, RegistryView.REGISTRY_64)) {
                try (RegistryKey software = RegistryKey.openForWriting(RegistryRoot.HKEY_LOCAL_MACHINE, "Software",
                        view)) {
                    software.deleteTree(viewPath.substring("Software\\".length()));
                }
            }
        }
    }

    static byte[] pattern(int length) {
        byte[] bytes = new byte[length];
        for (int i = 0; i < length; i++) {
            bytes[i] = (byte) (i * 31 + (i >> 8));
        }
        return bytes;
    }

    /** Short data as its bytes, long data as its length and checksum. */
    static String describe(byte[] bytes) {
        if (bytes.length <= 16) {
            return Arrays.toString(bytes);
        }
        CRC32 crc = new CRC32();
        crc.update(bytes);
        return bytes.length + " bytes, CRC-32 " + Long.toHexString(crc.getValue());
    }
}
