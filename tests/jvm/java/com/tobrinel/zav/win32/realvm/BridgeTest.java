package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.Win32RegKey;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The bridge itself: Java strings cross byte for byte, the objects zav.dll is handed stand for the
 * real ones, and a native may be called from inside a Java callback of another.
 */
class BridgeTest {
    private Win32RegKey key;

    @BeforeEach
    void freshKey() {
        key = new Win32RegKey(RootKey.HKEY_CURRENT_USER, RegistryTest.ROOT_PATH + "\\" + RealVm.unique("bridge"));
    }

    /**
     * Modified UTF-8 as the VM gives it (U+0000 as C0 80, a supplementary character as two
     * surrogates) crosses to zav.dll and back unchanged.
     */
    @ParameterizedTest(name = "\"{0}\"")
    @ValueSource(strings = {"nul\u0000inside", "emoji \uD83D\uDE00 here", "\u00e9\u00e8\u00ea", "x"})
    void stringBytesCrossUnchanged(String text) {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString");
        key.putString("value", text);
        assertEquals(text, key.getString("value"), "the text read back differs from the text written");
    }

    /** A key that records what each callback sees. */
    static final class WatchedKey extends Win32RegKey {
        final List<Object> callers = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();
        Win32RegKey nested;
        final List<String> nestedReads = new ArrayList<>();

        WatchedKey(String path) {
            super(RootKey.HKEY_CURRENT_USER, path);
        }

        @Override
        public String getFullKeyPath() {
            callers.add(this);
            threads.add(Thread.currentThread());
            return super.getFullKeyPath();
        }

        @Override
        public void addValueToEnumBuff(String name) {
            if (nested != null) {
                nestedReads.add(nested.getString(name));
            }
            super.addValueToEnumBuff(name);
        }
    }

    @Test
    void callbacksRunOnTheCallingObjectAndThread() {
        RealVm.requireNatives("Win32RegKey._getString");
        WatchedKey watched = new WatchedKey(key.getFullKeyPath());
        watched.getString("anything");
        assertEquals(1, watched.callers.size(), "getString should ask for the key path once");
        assertSame(watched, watched.callers.get(0), "the callback ran on another object");
        assertSame(Thread.currentThread(), watched.threads.get(0), "the callback ran on another thread");
    }

    @Test
    void nativeCalledFromInsideACallbackRunsNested() {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString", "Win32RegKey._properties");
        key.putString("a", "1");
        key.putString("b", "2");
        WatchedKey watched = new WatchedKey(key.getFullKeyPath());
        watched.nested = key;
        List<String> names = watched.stringValueNames();
        assertEquals(List.of("1", "2"), readsInNameOrder(names, watched.nestedReads),
                "getString called inside addValueToEnumBuff should read each value");
    }

    private static List<String> readsInNameOrder(List<String> names, List<String> reads) {
        List<String> sorted = new ArrayList<>();
        for (String wanted : List.of("a", "b")) {
            int index = names.indexOf(wanted);
            sorted.add(index < 0 || index >= reads.size() ? "<no read for " + wanted + ">" : reads.get(index));
        }
        return sorted;
    }
}
