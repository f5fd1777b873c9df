package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * What the real-VM tests share: the settings run.sh passes as system properties, the natives
 * zav.dll exports, names unique to the run, and Windows programs run in the tests' Wine prefix.
 */
final class RealVm {
    /** Comma-separated JNI names that zav.dll exports; unset means all. */
    static final String EXPORTS_PROPERTY = "zav.test.exports";
    private static final AtomicInteger COUNTER = new AtomicInteger();
    private static final long RUN = System.currentTimeMillis();
    private static final long WINE_TIMEOUT_SECONDS = 120;

    private RealVm() {
    }

    /** Skips the test, saying why, unless zav.dll exports every native named "Class._method". */
    static void requireNatives(String... natives) {
        String exports = System.getProperty(EXPORTS_PROPERTY);
        if (exports == null) {
            return;
        }
        List<String> exported = Arrays.asList(exports.split(","));
        List<String> missing = new ArrayList<>();
        for (String nativeMethod : natives) {
            String[] parts = nativeMethod.split("\\.");
            String name = "Java_com_tobrinel_zav_win32_" + parts[0] + "__1" + parts[1].substring(1);
            if (!exported.contains(name)) {
                missing.add(name);
            }
        }
        assumeTrue(missing.isEmpty(), () -> "skipped: zav.dll does not export " + missing + " yet");
    }

    /** A name that no earlier run has used: Wine's registry outlives the VM. */
    static String unique(String prefix) {
        return prefix + "-" + RUN + "-" + COUNTER.incrementAndGet();
    }

    static String setting(String property) {
        String value = System.getProperty(property);
        if (value == null || value.isEmpty()) {
            fail("system property " + property + " is not set: run the tests with tests/jvm/run.sh");
        }
        return value;
    }

    /** The path under which Windows programs in Wine see a Linux file (Wine maps / to Z:). */
    static String windowsPath(File file) {
        return "Z:" + file.getAbsolutePath().replace('/', '\\');
    }

    /** Output and exit status of a Windows program run in the tests' prefix. */
    static final class Run {
        final int status;
        final String output;

        Run(int status, String output) {
            this.status = status;
            this.output = output;
        }

        /** The value of a "key=value" line of the output, or null. */
        String value(String key) {
            for (String line : output.split("\r?\n")) {
                if (line.startsWith(key + "=")) {
                    return line.substring(key.length() + 1);
                }
            }
            return null;
        }
    }

    /**
     * Runs a Windows program (or a built-in one such as "reg") with the run's Wine loader (wine64,
     * or 32-bit wine in the x86 run) and waits for it.
     */
    static Run wine(String... command) {
        List<String> line = new ArrayList<>();
        line.add(setting("zav.test.wine"));
        line.addAll(Arrays.asList(command));
        ProcessBuilder builder = new ProcessBuilder(line).redirectErrorStream(true);
        try {
            Process process = builder.start();
            process.getOutputStream().close();
            byte[] output = process.getInputStream().readAllBytes();
            if (!process.waitFor(WINE_TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                fail(String.join(" ", command) + " did not end within " + WINE_TIMEOUT_SECONDS + " s");
            }
            return new Run(process.exitValue(), new String(output, StandardCharsets.UTF_8));
        } catch (IOException e) {
            throw new AssertionError("cannot run " + line + ": " + e, e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new AssertionError("interrupted while " + line + " ran", e);
        }
    }

    /** Runs the tests' service probe; fails the test with its output when it fails. */
    static Run probe(String... arguments) {
        List<String> command = new ArrayList<>();
        command.add(setting("zav.test.probe"));
        command.addAll(Arrays.asList(arguments));
        Run run = wine(command.toArray(new String[0]));
        if (run.status != 0) {
            fail("service_probe " + String.join(" ", arguments) + " failed (status " + run.status
                    + "): " + run.output.trim());
        }
        return run;
    }
}
