package com.tobrinel.zav.win32.realvm;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.Win32RegKey;

/**
 * Times Win32RegKey.getString through the bridge: a real VM on Linux, zav.dll in Wine, every JNI
 * call of the native one round trip between the two.
 *
 * <p>Usage: {@code GetStringBench CALLS}. Prints one line per figure.
 */
public final class GetStringBench {
    static final String KEY_PATH = "Software\\ZavRealVmTest\\bridge-bench";
    static final String VALUE = "a value of moderate length, as a setting would be";
    static final int WARM_UP_CALLS = 50;

    private GetStringBench() {
    }

    public static void main(String[] args) {
        int calls = Integer.parseInt(args[0]);
        long start = System.nanoTime();
        String path = new SCM().getPathVariable();
        long firstCall = System.nanoTime() - start;
        if (path == null) {
            throw new IllegalStateException("getPathVariable gave null");
        }
        System.out.printf("bridge first call (starts the host): %.1f ms%n", firstCall / 1e6);

        start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            new SCM().getPathVariable();
        }
        System.out.printf("bridge getPathVariable (one JNI call): %.1f us per call (%d calls)%n",
                (System.nanoTime() - start) / 1e3 / calls, calls);

        Win32RegKey key = new Win32RegKey(RootKey.HKEY_CURRENT_USER, KEY_PATH);
        try {
            key.putString("bench", VALUE);
        } catch (UnsatisfiedLinkError e) {
            System.out.println("bridge getString: not measured, " + e.getMessage());
            return;
        }
        for (int i = 0; i < WARM_UP_CALLS; i++) {
            check(key.getString("bench"));
        }
        start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            check(key.getString("bench"));
        }
        System.out.printf("bridge getString: %.1f us per call (%d calls)%n",
                (System.nanoTime() - start) / 1e3 / calls, calls);
    }

    private static void check(String value) {
        if (!VALUE.equals(value)) {
            throw new IllegalStateException("getString gave \"" + value + "\", not the value written");
        }
    }
}
