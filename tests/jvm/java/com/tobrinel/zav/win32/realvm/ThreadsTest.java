package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.Win32RegKey;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import org.junit.jupiter.api.Test;

/** Natives called from several Java threads at once. */
class ThreadsTest {
    static final int THREADS = 6;
    static final int ROUNDS = 15;
    // Generous: each thread's first native call starts a Wine process.
    static final long WAIT_SECONDS = 120;
    // A second thread's call needs only its own host to start.
    static final long CONCURRENT_CALL_SECONDS = 30;

    @Test
    void threadsWorkOnTheirOwnKeysAtTheSameTime() throws Exception {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString", "Win32RegKey._properties",
                "SCM._deleteService", "SCM._getLastErrorDescription");
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        CyclicBarrier start = new CyclicBarrier(THREADS);
        List<Future<?>> results = new ArrayList<>();
        try {
            for (int t = 0; t < THREADS; t++) {
                Win32RegKey key = new Win32RegKey(RootKey.HKEY_CURRENT_USER,
                        RegistryTest.ROOT_PATH + "\\" + RealVm.unique("thread" + t));
                String missing = RealVm.unique("absent" + t);
                results.add(pool.submit(() -> {
                    start.await(WAIT_SECONDS, TimeUnit.SECONDS);
                    List<String> written = new ArrayList<>();
                    for (int i = 0; i < ROUNDS; i++) {
                        String name = "value" + i;
                        key.putString(name, key + "/" + i);
                        written.add(name);
                        assertEquals(key + "/" + i, key.getString(name), "read back " + name + " of " + key);
                    }
                    assertEquals(written.size(), key.stringValueNames().size(),
                            "names listed for " + key + " on its own thread");
                    try {
                        new SCM().removeService(missing);
                        fail("removing the unknown service " + missing + " succeeded");
                    } catch (ServiceException e) {
                        assertTrue(e.getMessage().startsWith("Can't open service."),
                                "another thread's reason leaked into " + missing + ": " + e.getMessage());
                    }
                    return null;
                }));
            }
            for (Future<?> result : results) {
                result.get(WAIT_SECONDS * 2, TimeUnit.SECONDS);
            }
        } finally {
            pool.shutdownNow();
        }
    }

    /** A key whose callback for the names holds the listing until told to go on. */
    static final class HeldKey extends Win32RegKey {
        final CountDownLatch entered = new CountDownLatch(1);
        final CountDownLatch release = new CountDownLatch(1);

        HeldKey(String path) {
            super(RootKey.HKEY_CURRENT_USER, path);
        }

        @Override
        public void addValueToEnumBuff(String name) {
            entered.countDown();
            try {
                release.await(WAIT_SECONDS, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            super.addValueToEnumBuff(name);
        }
    }

    @Test
    void nativeOnOneThreadRunsWhileAnotherThreadsNativeWaitsInACallback() throws Exception {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString", "Win32RegKey._keys");
        String path = RegistryTest.ROOT_PATH + "\\" + RealVm.unique("held");
        new Win32RegKey(RootKey.HKEY_CURRENT_USER, path).child("only").putString("v", "x");
        Win32RegKey other = new Win32RegKey(RootKey.HKEY_CURRENT_USER, path + "\\only");
        HeldKey held = new HeldKey(path);
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            Future<List<String>> listing = pool.submit(held::subkeyNames);
            assertTrue(held.entered.await(WAIT_SECONDS, TimeUnit.SECONDS),
                    "the listing never reached its callback");
            Future<String> read = pool.submit(() -> other.getString("v"));
            try {
                assertEquals("x", read.get(CONCURRENT_CALL_SECONDS, TimeUnit.SECONDS), "value read meanwhile");
            } catch (TimeoutException e) {
                fail("getString on a second thread did not finish while the first thread's listing"
                        + " waited in addValueToEnumBuff: the natives do not run concurrently");
            }
            held.release.countDown();
            assertEquals(List.of("only"), listing.get(WAIT_SECONDS, TimeUnit.SECONDS), "held listing");
        } catch (ExecutionException e) {
            throw new AssertionError("a native call failed: " + e.getCause(), e.getCause());
        } finally {
            held.release.countDown();
            pool.shutdownNow();
        }
    }
}
