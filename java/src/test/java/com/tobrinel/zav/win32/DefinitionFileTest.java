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
            Arguments.of("a version this zav does not read", "{\n  \"version\": 2,\n  \"services\": []\n}\n", 2, "version"),
            Arguments.of("a field of no definition file", "{\n  \"version\": 1,\n  \"service\": []\n}\n", 3, "service"),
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
        ServiceDefinition one = ServiceDefinition.of(ServiceDescriptor.builder().name("app").serviceClassName("app.Main")
                .classpath("C:\\app\\app.jar").displayName("Caf\u00e9 \"shop\"").serviceDescription("Sells")
                .autoStart(true).account(ServiceAccount.localService()).dependencies("Tcpip")
                .failureActions(FailureActions.restart(Duration.ofSeconds(5), Duration.ofMinutes(1))
                        .withResetPeriod(Duration.ofDays(1)).withNonCrashFailures(true))
                .preshutdownTimeout(Duration.ofMinutes(2)).jvmOptions("-Xmx1g", "-Dx=a b")
                .environment(Map.of("MODE", "live")).logRotation(1024, 3).build());
        ServiceDefinition two = new ServiceDefinition("other", Map.of("serviceClass", "o.Main", "classPath", "o.jar"));
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ServiceDefinition.write(List.of(one, two), out);
        String json = out.toString(StandardCharsets.US_ASCII);
        assertTrue(json.contains("\"version\" : 1") && json.contains("Caf\\u00E9"), "a versioned file in ASCII: " + json);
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
}
