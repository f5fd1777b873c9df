package com.tobrinel.zav.win32.realvm;

import static com.tobrinel.zav.win32.realvm.CommandLineTest.succeeds;
import static com.tobrinel.zav.win32.realvm.CommandLineTest.zav;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tobrinel.zav.win32.RegistryKey;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.ServiceDefinition;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Changes in place and definition files end to end, through the command line, against Wine's
 * service control manager and registry: each kind of setting read back through both; a change
 * Wine refuses in the middle of an update (a delayed start, 124) leaves the service as it was;
 * apply installs, then changes nothing (no Windows call that writes, as the host's import
 * interposer records them, nor in a dry run), then only what was edited; an export applied after
 * the service was removed gives the same configuration; an export's hidden secrets ({@code ***}) each
 * stay in their own place when the file is edited around them, and an edit that leaves a secret's
 * place unsure is refused before anything is written.
 */
class DefinitionTest {
    private static final String SETTINGS_KEY = "Software\\Tobrinel\\Ostrelvane\\";

    @BeforeAll
    static void registerTheStandInJava() {
        ServiceControlTest.registerTheStandInJava();
    }

    /** The secrets of the service that {@link #eachHiddenSecretKeepsItsOwnPlaceWhenAnExportIsEditedAndApplied} installs. */
    private static final List<String> SECRETS = List.of("jvm-pw-1", "jvm-tok-2", "hunter2", "tok-123", "tok-456",
            "env-pw-3", "env-tok-4");

    private static ServiceDefinition installed(String name) throws ServiceException {
        return new ServiceManager().definition(name).orElseThrow(() -> new AssertionError(name + " is not installed"));
    }

    /**
     * Fails unless zav.dll's Windows calls since {@link WindowsCalls#reset()} read the service and
     * wrote nothing; the failure lists the calls that write. The read shows that the interposer
     * saw the calls at all.
     */
    private static void assertReadOnly(String what) {
        List<String> calls = WindowsCalls.calls();
        assertTrue(calls.stream().anyMatch(call -> call.startsWith("QueryServiceConfigW(")),
                what + " read the service's configuration, as recorded: " + calls);
        assertEquals(List.of(), WindowsCalls.writes(), what + ": the Windows calls that write");
    }

    @Test
    void updateChangesEachKindOfSettingAndAChangeRefusedInTheMiddlePutsAllBack() throws ServiceException {
        RealVm.requireNatives("ServiceManager._changeConfig");
        String name = RealVm.unique("upd");
        succeeds("install", name, "--class", "com.example.control.Feed", "--classpath", "C:\\app\\app.jar",
                "--jvm-option", "-Xmx64m", "--log-dir", "D:\\logs");
        try {
            String out = succeeds("update", name, "--display-name", "Shop", "--description", "Sells", "--auto",
                    "--preshutdown-timeout", "2m", "--class", "com.example.control.Other", "--classpath", "C:\\b.jar",
                    "--working-dir", "C:\\work", "--jvm-option", "-Xmx1g", "--env", "MODE=live", "--stop-timeout", "20s",
                    "--unset", "log-dir").out();
            assertTrue(out.contains("jvmOptions: [-Xmx64m] -> [-Xmx1g]") && out.contains("apply at its next start"),
                    "update's report: " + out);
            ServiceDefinition updated = installed(name);
            Map<String, Object> expected = Map.of("displayName", "Shop", "description", "Sells", "startType", "auto",
                    "preshutdownTimeout", 120L, "serviceClass", "com.example.control.Other",
                    "classPath", "C:\\b.jar", "workingDirectory", "C:\\work", "jvmOptions", List.of("-Xmx1g"),
                    "environment", Map.of("MODE", "live"), "stopTimeout", 20L);
            expected.forEach((setting, value) -> assertEquals(value, updated.get(setting).orElse(null),
                    setting + " read back through the service control manager and the settings key"));
            try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE, SETTINGS_KEY + name)) {
                assertEquals("-Xmx1g", key.getString("JvmOptions").orElse(null), "JvmOptions in the settings key");
                assertFalse(key.valueExists("LogDir"), "--unset log-dir removes the value: the launcher's default");
            }

            // Wine refuses a delayed start with 124: the display name and description changed
            // before it are put back.
            CommandLineTest.Result refused = zav("update", name, "--display-name", "Other", "--description", "New",
                    "--delayed", "--jvm-option", "-Xmx2g");
            assertEquals(1, refused.exit(), "exit code of the refused update" + refused.shown());
            assertTrue(refused.err().contains("delayedAutoStart") && refused.err().contains("put back"),
                    "the failure names the setting" + refused.shown());
            assertEquals(List.of(), installed(name).differencesFrom(updated), "the service after the refused update");
        } finally {
            succeeds("remove", name, "--wait", "60s");
        }
    }

    @Test
    void applyInstallsThenChangesNothingThenOnlyWhatWasEditedAndAnExportRestoresTheService(@TempDir Path dir)
            throws IOException, ServiceException {
        RealVm.requireNatives("ServiceManager._changeConfig");
        String name = RealVm.unique("apl");
        Path file = dir.resolve("services.json");
        String service = "{\"name\": \"" + name + "\", \"displayName\": \"Applied\", \"serviceClass\":"
                + " \"com.example.control.Feed\", \"classPath\": \"C:\\\\app\\\\app.jar\", \"startType\": \"auto\","
                + " \"description\": \"From a file\", \"environment\": {\"MODE\": \"a\"}, \"jvmOptions\": [\"%s\"]}";
        Files.writeString(file, "{\"version\": 1, \"services\": [" + String.format(service, "-Xmx64m") + "]}");
        try {
            String first = succeeds("apply", file.toString(), "--json").out();
            assertTrue(first.startsWith("{\"changed\":true,\"services\":[{\"name\":\"" + name + "\",\"action\":\"installed\""),
                    "first apply: " + first);
            WindowsCalls.reset();
            String again = succeeds("apply", file.toString(), "--json").out().trim();
            assertEquals("{\"changed\":false,\"services\":[{\"name\":\"" + name + "\",\"action\":\"unchanged\",\"changes\":[]}]}",
                    again, "the same file again");
            assertReadOnly("the same file applied again");

            Files.writeString(file, "{\"version\": 1, \"services\": [" + String.format(service, "-Xmx1g") + "]}");
            WindowsCalls.reset();
            String plan = succeeds("apply", file.toString(), "--dry-run").out();
            assertTrue(plan.contains("would be updated") && plan.contains("jvmOptions: [-Xmx64m] -> [-Xmx1g]"),
                    "the dry run's plan: " + plan);
            assertReadOnly("the dry run of an edited file");
            assertEquals(List.of("-Xmx64m"), installed(name).get("jvmOptions").orElse(null), "after the dry run");
            String edited = succeeds("apply", file.toString(), "--json").out().trim();
            assertEquals("{\"changed\":true,\"services\":[{\"name\":\"" + name + "\",\"action\":\"updated\","
                    + "\"changes\":[\"jvmOptions: [-Xmx64m] -> [-Xmx1g]\"]}]}", edited, "the edited file");

            ServiceDefinition before = installed(name);
            Path exported = dir.resolve("export.json");
            succeeds("export", name, "--show-secrets", "--output", exported.toString());
            succeeds("remove", name, "--wait", "60s");
            assertTrue(succeeds("apply", exported.toString()).out().contains("Service " + name + ": installed"),
                    "the export applied where the service is missing");
            assertEquals(List.of(), installed(name).differencesFrom(before), "the service restored from its export");
        } finally {
            zav("remove", name, "--wait", "60s");
        }
    }

    /** Replaces the one match of {@code regex} in a definition file's text; fails unless there is exactly one. */
    private static String edit(String text, String regex, String replacement) {
        Matcher matches = Pattern.compile(regex).matcher(text);
        assertTrue(matches.find(), regex + " in the file:\n" + text);
        String edited = matches.replaceFirst(Matcher.quoteReplacement(replacement));
        assertFalse(matches.find(), regex + " only once in the file:\n" + text);
        return edited;
    }

    /**
     * Installed arguments {@code --db-password hunter2 --api-token tok-123 --port 80} export with
     * both secrets as a bare {@code ***}: each must come back as the secret of its own option and
     * position, never the first hidden item's, with secrets in the JVM options and environment
     * beside them.
     */
    @Test
    void eachHiddenSecretKeepsItsOwnPlaceWhenAnExportIsEditedAndApplied(@TempDir Path dir)
            throws IOException, ServiceException {
        RealVm.requireNatives("ServiceManager._changeConfig");
        String name = RealVm.unique("sec");
        succeeds("install", name, "--class", "com.example.control.Feed", "--classpath", "C:\\app\\app.jar",
                "--jvm-option=-Ddb.password=jvm-pw-1", "--jvm-option=-Xmx64m", "--jvm-option=-Dapi.token=jvm-tok-2",
                "--arg=--db-password", "--arg=hunter2", "--arg=--api-token", "--arg=tok-123", "--arg=--port",
                "--arg=80", "--arg=--api-token", "--arg=tok-456",
                "--env", "DB_PASSWORD=env-pw-3", "--env", "MODE=a", "--env", "API_TOKEN=env-tok-4");
        try {
            ServiceDefinition before = installed(name);
            Path file = dir.resolve("export.json");
            succeeds("export", name, "--output", file.toString());
            String exported = Files.readString(file);
            String compact = exported.replaceAll("\\s+", "");
            for (String shown : List.of("[\"-Ddb.password=***\",\"-Xmx64m\",\"-Dapi.token=***\"]",
                    "[\"--db-password\",\"***\",\"--api-token\",\"***\",\"--port\",\"80\",\"--api-token\",\"***\"]",
                    "\"DB_PASSWORD\":\"***\"", "\"API_TOKEN\":\"***\"")) {
                assertTrue(compact.contains(shown), shown + " in the export:\n" + exported);
            }
            SECRETS.forEach(secret -> assertFalse(exported.contains(secret), secret + " in the export:\n" + exported));

            // Only a plain item of each list changes.
            String edited = edit(exported, "\"-Xmx64m\"", "\"-Xmx128m\"");
            edited = edit(edited, "\"80\"", "\"81\"");
            edited = edit(edited, "\"MODE\"\\s*:\\s*\"a\"", "\"MODE\" : \"b\"");
            Files.writeString(file, edited);
            String applied = succeeds("apply", file.toString(), "--json").out();
            assertTrue(applied.contains("\"action\":\"updated\""), "apply's report: " + applied);
            SECRETS.forEach(secret -> assertFalse(applied.contains(secret), secret + " in apply's report: " + applied));
            ServiceDefinition after = installed(name);
            assertEquals(List.of("jvmOptions", "arguments", "environment"),
                    after.differencesFrom(before).stream().map(change -> change.getSetting()).toList(),
                    "the settings that changed");
            Map<String, Object> expected = Map.of(
                    "jvmOptions", List.of("-Ddb.password=jvm-pw-1", "-Xmx128m", "-Dapi.token=jvm-tok-2"),
                    "arguments", List.of("--db-password", "hunter2", "--api-token", "tok-123", "--port", "81",
                            "--api-token", "tok-456"),
                    "environment", Map.of("DB_PASSWORD", "env-pw-3", "MODE", "b", "API_TOKEN", "env-tok-4"));
            expected.forEach((setting, value) -> assertEquals(value, after.get(setting).orElse(null),
                    setting + " read back through the settings key"));
            try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE, SETTINGS_KEY + name)) {
                assertEquals("--db-password hunter2 --api-token tok-123 --port 81 --api-token tok-456",
                        key.getString("Arguments").orElse(null), "Arguments in the settings key");
            }

            // A third hidden --api-token between the two installed ones: which is which is not
            // sure, so the file is refused and nothing is written, not even its plain edit.
            String unsure = edit(edited, "\"-Xmx128m\"", "\"-Xmx256m\"");
            unsure = edit(unsure, "\"--port\"\\s*,\\s*\"81\"", "\"--port\", \"81\", \"--api-token\", \"***\"");
            Files.writeString(file, unsure);
            WindowsCalls.reset();
            CommandLineTest.Result refused = zav("apply", file.toString());
            assertEquals(2, refused.exit(), "exit code of the apply whose secret's place is not sure" + refused.shown());
            assertTrue(refused.err().contains("arguments[3] (--api-token ***)") && refused.err().contains("not sure"),
                    "the refusal names the item" + refused.shown());
            assertReadOnly("the refused apply");
            assertEquals(List.of(), installed(name).differencesFrom(after), "the service after the refused apply");
        } finally {
            zav("remove", name, "--wait", "60s");
        }
    }
}
