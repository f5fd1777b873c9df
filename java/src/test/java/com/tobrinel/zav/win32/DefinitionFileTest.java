package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The definition file: what it reads, what it refuses (with the line and the field), and a round trip. */
class DefinitionFileTest {
    private static List<ServiceDefinition> read(String json) throws Exception {
        return ServiceDefinition.read(new ByteArrayInputStream(json.getBytes(StandardCharsets.UTF_8)));
    }

    private static String file(String... serviceLines) {
        return "{\n  \"version\": 1,\n  \"services\": [\n    {\n      \"name\": \"app\",\n"
                + String.join(",\n", serviceLines) + (serviceLines.length > 0 ? "\n" : "") + "    }\n  ]\n}\n";
    }

    static Stream<Arguments> faults() {
        return Stream.of(
            Arguments.of("not JSON", "{\n  \"version\": 1,\n  \"services\": [\n", 4, ""),
            Arguments.of("no version", "{\n  \"services\": []\n}\n", 1, "version"),
            Arguments.of("a version this zav does not read", "{\n  \"version\": 4,\n  \"services\": []\n}\n", 2, "version"),
            Arguments.of("a version beyond any number", "{\n  \"version\": 99999999999999999999,\n  \"services\": []\n}\n", 2,
                    "version"),
            Arguments.of("services given twice", "{\n  \"version\": 1,\n  \"services\": [],\n  \"services\": []\n}\n", 4,
                    "services"),
            Arguments.of("a name given twice", file("      \"name\": \"other\""), 6, "services[0].name"),
            Arguments.of("a variable given twice", file("      \"environment\": {\"MODE\": \"a\",\n"
                    + "        \"mode\": \"b\"}"), 7, "services[0].environment.mode"),
            Arguments.of("failure actions given twice", file("      \"failureActions\": {\"actions\": [],\n"
                    + "        \"actions\": []}"), 7, "services[0].failureActions.actions"),
            Arguments.of("a number beyond any number", file("      \"logMaxBytes\": 99999999999999999999"), 6,
                    "services[0].logMaxBytes"),
            Arguments.of("a number beyond its setting's range", file("      \"startupSeconds\": 601"), 6,
                    "services[0].startupSeconds"),
            Arguments.of("a number with a fraction", file("      \"logKeep\": 1.5"), 6, "services[0].logKeep"),
            Arguments.of("a misspelt ready mode", file("      \"ready\": \"signl\""), 6, "services[0].ready"),
            Arguments.of("a number as text in version 2", file("      \"startupTimeoutSeconds\": \"120\"")
                    .replace("\"version\": 1", "\"version\": 2"), 6, "services[0].startupTimeoutSeconds"),
            Arguments.of("a number of seconds as text in version 1 that was never text", file(
                    "      \"stopTimeoutSeconds\": \"30\""), 6, "services[0].stopTimeoutSeconds"),
            Arguments.of("a field of no definition file", "{\n  \"version\": 1,\n  \"service\": []\n}\n", 3, "service"),
            Arguments.of("a field named as version 3 names it, in version 2", file("      \"stopTimeout\": 30")
                    .replace("\"version\": 1", "\"version\": 2"), 6, "services[0].stopTimeout"),
            Arguments.of("a field named as version 2 named it, in version 3", file("      \"stopTimeoutSeconds\": 30")
                    .replace("\"version\": 1", "\"version\": 3"), 6, "services[0].stopTimeoutSeconds"),
            Arguments.of("a failure action's delay in milliseconds, in version 3", file(
                    "      \"failureActions\": {\"actions\": [\n        {\"type\": \"restart\", \"delayMillis\": 1000}]}")
                    .replace("\"version\": 1", "\"version\": 3"), 7, "services[0].failureActions.actions[0].delayMillis"),
            Arguments.of("a failure action's delay past what Windows takes", file(
                    "      \"failureActions\": {\"actions\": [\n        {\"type\": \"restart\", \"delay\": 2147484}]}")
                    .replace("\"version\": 1", "\"version\": 3"), 7, "services[0].failureActions.actions[0].delay"),
            Arguments.of("a service without a name", "{\n  \"version\": 1,\n  \"services\": [\n    {}\n  ]\n}\n", 4,
                    "services[0].name"),
            Arguments.of("a name that names no service", file().replace("\"app\"", "\"a\\\\b\""), 5, "services[0].name"),
            Arguments.of("an unknown setting", file("      \"jvmOption\": [\"-Xmx1g\"]"), 6, "services[0].jvmOption"),
            Arguments.of("a list that is a text", file("      \"jvmOptions\": \"-Xmx1g\""), 6, "services[0].jvmOptions"),
            Arguments.of("a list item that is a number", file("      \"arguments\": [\"a\"", "        2]"), 7,
                    "services[0].arguments[1]"),
            Arguments.of("an unknown start type", file("      \"startType\": \"boot\""), 6, "services[0].startType"),
            Arguments.of("a negative number", file("      \"logKeep\": -1"), 6, "services[0].logKeep"),
            Arguments.of("a flag that is a text", file("      \"delayedAutoStart\": \"yes\""), 6,
                    "services[0].delayedAutoStart"),
            Arguments.of("an unknown restart policy", file("      \"restart\": \"sometimes\""), 6, "services[0].restart"),
            Arguments.of("an environment name with =", file("      \"environment\": {\"A=B\": \"c\"}"), 6,
                    "services[0].environment.A=B"),
            Arguments.of("a failure action without its type", file("      \"failureActions\": {\"actions\": [\n"
                    + "        {\"delayMillis\": 1000}]}"), 7, "services[0].failureActions.actions[0].type"),
            Arguments.of("a setting given twice", file("      \"logKeep\": 1", "      \"logKeep\": 2"), 7,
                    "services[0].logKeep"),
            Arguments.of("a service given twice", "{\"version\": 1, \"services\": [\n{\"name\": \"a\"},\n{\"name\": \"A\"}]}",
                    3, "services[1].name"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faults")
    void faultsAreToldWithTheLineAndTheField(String title, String json, int line, String field) {
        DefinitionException e = assertThrows(DefinitionException.class, () -> read(json), title);
        assertEquals(line, e.getLine(), "line of " + title + ": " + e.getMessage());
        assertEquals(field, e.getField(), "field of " + title + ": " + e.getMessage());
        assertTrue(e.getMessage().startsWith("Line " + line + ": "), "message of " + title + ": " + e.getMessage());
    }

    @Test
    void whatIsWrittenReadsBackTheSame() throws Exception {
        ServiceDefinition one = ServiceDefinition.of(ServiceDescriptor.builder().name("app").serviceClass("app.Main")
                .classPath("C:\\app\\app.jar").displayName("Caf\u00e9 \"shop\"").serviceDescription("Sells")
                .startType(ServiceConfiguration.StartType.AUTO).account(ServiceAccount.localService()).dependencies("Tcpip")
                .failureActions(FailureActions.restart(Duration.ofSeconds(5), Duration.ofMinutes(1))
                        .withResetPeriod(Duration.ofDays(1)).withNonCrashFailures(true))
                .preshutdownTimeout(Duration.ofMinutes(2)).jvmOptions("-Xmx1g", "-Dx=a b")
                .environment(Map.of("MODE", "live")).logMaxBytes(1024).logKeep(3).build());
        ServiceDefinition two = new ServiceDefinition("other", Map.of("serviceClass", "o.Main", "classPath", "o.jar"));
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ServiceDefinition.write(List.of(one, two), out);
        String json = out.toString(StandardCharsets.US_ASCII);
        assertTrue(json.contains("\"version\" : " + ServiceDefinition.FORMAT_VERSION) && json.contains("Caf\\u00E9"),
                "a versioned file in ASCII: " + json);
        List<ServiceDefinition> back = read(json);
        assertEquals(2, back.size(), "services read back");
        assertEquals(List.of(), back.get(0).differencesFrom(one), "first service read back");
        assertEquals(List.of(), back.get(1).differencesFrom(two), "second service read back");
    }

    @Test
    void nullAndLeftOutSettingsAreDefaults() throws Exception {
        ServiceDefinition service = read(file("      \"displayName\": null", "      \"startType\": \"manual\"",
                "      \"account\": \"LocalSystem\"", "      \"dependencies\": []")).get(0);
        assertEquals(Map.of(), service.getSettings(), "settings at their defaults are not held");
    }

    @Test
    void everyFaultOfAFileIsToldAtOnce() {
        DefinitionException e = assertThrows(DefinitionException.class, () -> read(file(
                "      \"logKeep\": \"3\"", "      \"ready\": \"signl\"", "      \"jvmOption\": []",
                "      \"logKeep\": 4")));
        assertEquals(List.of("6 services[0].logKeep", "7 services[0].ready", "8 services[0].jvmOption",
                "9 services[0].logKeep"), e.getFaults().stream().map(f -> f.getLine() + " " + f.getField()).toList(),
                e.getMessage());
        assertEquals(6, e.getLine(), "the first fault's line");
    }

    @Test
    void aFileOfVersionOneReadsAsItWasWritten() throws Exception {
        // As version 1's export wrote the launcher's start and ping values: as texts.
        ServiceDefinition service = read(file("      \"serviceClass\": \"app.Main\"",
                "      \"startupSeconds\": \"5\"", "      \"ready\": \"signal\"",
                "      \"startupTimeoutSeconds\": \"120\"", "      \"stopTimeoutMaxSeconds\": \"600\"",
                "      \"pingSeconds\": \"10\"", "      \"pingTimeoutSeconds\": \"30\"",
                "      \"stopTimeoutSeconds\": 20")).get(0);
        assertEquals(Map.of("serviceClass", "app.Main", "startupTime", 5L, "ready", "signal",
                "startupTimeout", 120L, "stopTimeoutMax", 600L, "ping", 10L,
                "pingTimeout", 30L, "stopTimeout", 20L), service.getSettings());
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ServiceDefinition.write(List.of(service), out);
        String json = out.toString(StandardCharsets.US_ASCII);
        assertTrue(json.contains("\"version\" : " + ServiceDefinition.FORMAT_VERSION)
                && json.contains("\"startupTimeout\" : 120,"),
                "written again in the current version, numbers as numbers: " + json);
        assertEquals(List.of(), read(json).get(0).differencesFrom(service), "the new version read back");
    }

    /**
     * Versions 1 and 2 named each duration's unit and held two in milliseconds; version 3 holds
     * every duration in seconds, in a field named for its setting. A file of each reads alike, a
     * time in a part of a second rounded up, and is written again as version 3.
     */
    @Test
    void aFileOfVersionTwoReadsAsVersionThreeNamesItInSeconds() throws Exception {
        String[] earlier = {"      \"preshutdownTimeoutMillis\": 90500",
            "      \"failureActions\": {\"actions\": [{\"type\": \"restart\", \"delayMillis\": 1500},"
                    + " {\"type\": \"reboot\", \"delayMillis\": 2147483647}], \"resetSeconds\": 3600}",
            "      \"stopTimeoutSeconds\": 20", "      \"restartDelaySeconds\": 5", "      \"startupSeconds\": 7",
            "      \"startupTimeoutSeconds\": 120", "      \"stopTimeoutMaxSeconds\": 600", "      \"pingSeconds\": 10",
            "      \"pingTimeoutSeconds\": 30"};
        String[] now = {"      \"preshutdownTimeout\": 91",
            "      \"failureActions\": {\"actions\": [{\"type\": \"restart\", \"delay\": 2},"
                    + " {\"type\": \"reboot\", \"delay\": 2147483}], \"reset\": 3600}",
            "      \"stopTimeout\": 20", "      \"restartDelay\": 5", "      \"startupTime\": 7",
            "      \"startupTimeout\": 120", "      \"stopTimeoutMax\": 600", "      \"ping\": 10",
            "      \"pingTimeout\": 30"};
        ServiceDefinition three = read(file(now).replace("\"version\": 1", "\"version\": 3")).get(0);
        for (String version : List.of("1", "2")) {
            ServiceDefinition old = read(file(earlier).replace("\"version\": 1", "\"version\": " + version)).get(0);
            assertEquals(three.getSettings(), old.getSettings(), "version " + version);
        }
        assertEquals(Optional.of(91L), three.get("preshutdownTimeout"));
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ServiceDefinition.write(List.of(three), out);
        String json = out.toString(StandardCharsets.US_ASCII);
        assertTrue(json.contains("\"version\" : 3") && json.contains("\"delay\" : 2\n")
                && json.contains("\"preshutdownTimeout\" : 91,") && !json.contains("Millis")
                && !json.contains("Seconds"), "written as version 3: " + json);
        assertEquals(List.of(), read(json).get(0).differencesFrom(three), "version 3 read back");
    }

    static Stream<Arguments> jacksonTexts() {
        return Stream.of(
            Arguments.of("a single backslash in a path", file("      \"classPath\": \"C:\\app.jar\""),
                    "write each \\ in a path as \\\\"),
            Arguments.of("a comma after a list's last item", file("      \"jvmOptions\": [\"-Xmx1g\",]"),
                    "a comma must not follow the last item"),
            Arguments.of("a comma after an object's last field", file("      \"logKeep\": 2,"),
                    "a comma must not follow the last item"),
            Arguments.of("a comment", file("      // the heap", "      \"logKeep\": 2"), "holds no comments"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("jacksonTexts")
    void jacksonsTextsGetAHint(String title, String json, String hint) {
        DefinitionException e = assertThrows(DefinitionException.class, () -> read(json), title);
        assertTrue(e.getMessage().contains(hint), title + ": " + e.getMessage());
    }

    private static final List<String> ARGUMENTS = List.of("--db-password", "hunter2", "--api-token", "tok-123",
            "--port", "80");
    private static final List<String> JVM_OPTIONS = List.of("-Ddb.password=p1", "-Xmx1g", "-Dapi.token=t1",
            "-Ddb.password=p2", "-Dmode=live");
    private static final Map<String, String> ENVIRONMENT = orderedMap("DB_PASSWORD", "s1", "MODE", "live",
            "API_TOKEN", "s2");

    private static Map<String, String> orderedMap(String... pairs) {
        Map<String, String> map = new java.util.LinkedHashMap<>();
        for (int i = 0; i < pairs.length; i += 2) {
            map.put(pairs[i], pairs[i + 1]);
        }
        return map;
    }

    static Stream<Arguments> maskedEdits() {
        return Stream.of(
            Arguments.of("an argument after the secrets", "arguments", ARGUMENTS,
                    List.of("--db-password", "***", "--api-token", "***", "--port", "81"),
                    List.of("--db-password", "hunter2", "--api-token", "tok-123", "--port", "81")),
            Arguments.of("an argument before the secrets", "arguments", ARGUMENTS,
                    List.of("--verbose", "--db-password", "***", "--api-token", "***", "--port", "80"),
                    List.of("--verbose", "--db-password", "hunter2", "--api-token", "tok-123", "--port", "80")),
            Arguments.of("arguments between the secrets", "arguments", ARGUMENTS,
                    List.of("--db-password", "***", "--retries", "3", "--api-token", "***", "--port", "80"),
                    List.of("--db-password", "hunter2", "--retries", "3", "--api-token", "tok-123", "--port", "80")),
            Arguments.of("the secrets' order among others changed", "arguments", ARGUMENTS,
                    List.of("--port", "80", "--api-token", "***", "--db-password", "***"),
                    List.of("--port", "80", "--api-token", "tok-123", "--db-password", "hunter2")),
            Arguments.of("options before, between and after secrets of one name", "jvmOptions", JVM_OPTIONS,
                    List.of("-Xms256m", "-Ddb.password=***", "-Xmx2g", "-Dapi.token=***", "-Dextra=1",
                            "-Ddb.password=***", "-Dmode=test"),
                    List.of("-Xms256m", "-Ddb.password=p1", "-Xmx2g", "-Dapi.token=t1", "-Dextra=1",
                            "-Ddb.password=p2", "-Dmode=test")),
            Arguments.of("variables before, between and after the secrets", "environment", ENVIRONMENT,
                    orderedMap("FIRST", "1", "DB_PASSWORD", "***", "MODE", "test", "API_TOKEN", "***", "LAST", "2"),
                    orderedMap("FIRST", "1", "DB_PASSWORD", "s1", "MODE", "test", "API_TOKEN", "s2", "LAST", "2")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("maskedEdits")
    void aHiddenSecretStandsForTheInstalledValueAtItsPlace(String title, String setting, Object installed,
            Object edited, Object expected) throws Exception {
        ServiceDefinition now = new ServiceDefinition("app", Map.of(setting, installed));
        ServiceDefinition wanted = new ServiceDefinition("app", Map.of(setting, edited));
        assertEquals(expected, wanted.unmasked(now).get(setting).orElse(null), title);
    }

    static Stream<Arguments> unsureSecrets() {
        return Stream.of(
            Arguments.of("one of two secrets of a name removed", "jvmOptions", JVM_OPTIONS,
                    List.of("-Ddb.password=***", "-Xmx1g"), "jvmOptions[0] (-Ddb.password=***)"),
            Arguments.of("a secret of a name added", "jvmOptions", JVM_OPTIONS,
                    List.of("-Ddb.password=***", "-Ddb.password=***", "-Ddb.password=***"),
                    "jvmOptions[0] (-Ddb.password=***)"),
            Arguments.of("a secret under an option installed without one", "arguments", ARGUMENTS,
                    List.of("--db-password", "***", "--new-token", "***"), "arguments[3] (--new-token ***)"),
            Arguments.of("a variable's secret under a new name", "environment", ENVIRONMENT,
                    orderedMap("DB_PASSWORD", "***", "NEW_TOKEN", "***"), "environment.NEW_TOKEN"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unsureSecrets")
    void aHiddenSecretWhosePlaceIsNotSureIsRefusedByName(String title, String setting, Object installed,
            Object edited, String named) {
        ServiceDefinition now = new ServiceDefinition("app", Map.of(setting, installed));
        ServiceDefinition wanted = new ServiceDefinition("app", Map.of(setting, edited));
        DefinitionException e = assertThrows(DefinitionException.class, () -> wanted.unmasked(now), title);
        assertTrue(e.getMessage().contains(named), title + ": " + e.getMessage());
    }
}
