package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tobrinel.zav.cli.Main;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.Charset;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The command line of zav.jar end to end, run as `java -jar zav.jar` runs it (without ending
 * the VM), against Wine's service control manager and registry: a service run by vokel.exe
 * is installed, started, queried, stopped and removed; a registry value written, read, listed
 * and deleted.
 */
class CommandLineTest {
    /** What one command line did. */
    record Result(int exit, String out, String err) {
        String shown() {
            return "\n--- stdout:\n" + out + "--- stderr:\n" + err;
        }
    }

    @BeforeAll
    static void registerTheStandInJava() {
        ServiceControlTest.registerTheStandInJava();
    }

    static Result zav(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int exit = Main.run(new ByteArrayInputStream(new byte[0]), new PrintStream(out, true),
                new PrintStream(err, true), args);
        return new Result(exit, out.toString(Charset.defaultCharset()), err.toString(Charset.defaultCharset()));
    }

    static Result succeeds(String... args) {
        Result result = zav(args);
        assertEquals(0, result.exit(), "exit code of zav " + String.join(" ", args) + result.shown());
        return result;
    }

    @Test
    void installStartStatusStopRemoveOfALauncherService() {
        String name = RealVm.unique("cli");
        succeeds("install", name, "--class", "com.example.control.Feed", "--classpath", "C:\\app\\app.jar",
                "--description", "Installed from the command line", "--jvm-option", "-Xmx64m", "--env", "MODE=cli");
        try {
            String config = succeeds("config", name, "--json").out();
            assertTrue(config.contains("\"serviceClass\":\"com.example.control.Feed\"")
                    && config.contains("\"description\":\"Installed from the command line\"")
                    && config.contains("vokel.exe"), "configuration of the installed service: " + config);

            assertTrue(succeeds("start", name, "--wait", "60s").out().contains("is RUNNING (process "),
                    "start reports the running service");
            String status = succeeds("status", name, "--json").out();
            assertTrue(status.matches("(?s)\\{\"name\":\"" + name + "\",\"state\":\"RUNNING\",\"processId\":[1-9].*"),
                    "status of the started service: " + status);
            assertTrue(succeeds("list").out().contains(name), "list names the running service");

            assertTrue(succeeds("stop", name, "--wait", "60s").out().contains("is STOPPED (exit code 0)"),
                    "stop reports the stopped service");
            assertTrue(succeeds("status", name).out().contains(name + ": STOPPED"), "status after the stop");
        } finally {
            succeeds("remove", name, "--wait", "60s");
        }
        Result gone = zav("status", name, "--json");
        assertEquals(1, gone.exit(), "status of a removed service fails" + gone.shown());
        assertTrue(gone.out().contains("\"code\":1060"), "its JSON carries Windows' code 1060" + gone.shown());
    }

    @Test
    void registryValueWrittenReadListedAndDeleted() {
        RealVm.requireNatives("RegistryKey._open");
        String key = "HKCU\\Software\\" + RealVm.unique("zav-cli");
        succeeds("reg", "set", key + "\\Sub", "Port", "0x1F90", "--type", "DWORD");
        succeeds("reg", "set", key, "Hosts", "a", "b \u20ac", "--type", "MULTI_SZ");
        assertEquals("8080", succeeds("reg", "get", key + "\\Sub", "Port").out().trim(), "reg get of the DWORD");
        String listing = succeeds("reg", "list", key).out();
        assertTrue(listing.contains("Sub\\") && listing.contains("Hosts  MULTI_SZ  a | b \u20ac"),
                "reg list of the key: " + listing);
        Result refused = zav("reg", "delete", key);
        assertEquals(1, refused.exit(), "a key with subkeys is kept without --tree" + refused.shown());
        succeeds("reg", "delete", key, "--tree", "--force");
        Result missing = zav("reg", "get", key, "Hosts");
        assertEquals(1, missing.exit(), "reg get below a deleted key fails" + missing.shown());
    }
}
