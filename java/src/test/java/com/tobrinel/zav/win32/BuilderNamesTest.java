package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.Consumer;
import java.util.function.UnaryOperator;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Each setting of the table has one method on both builders, named as its field in a definition
 * file and taking the setting's own type, and that method sets what the field sets.
 */
class BuilderNamesTest {
    // The fields a service needs, each but the one a case sets.
    private static String required(String field) {
        return Stream.of("\"serviceClass\": \"app.Main\"", "\"classPath\": \"C:\\\\app\\\\app.jar\"")
                .filter(f -> !f.startsWith("\"" + field + "\"")).map(f -> f + ", ").collect(Collectors.joining());
    }

    private static Consumer<ServiceDescriptor.Builder> none() {
        return b -> { };
    }

    // Each setting: its field, its value in a file, the same value as the builders take it, and
    // the other fields (and builder calls) it needs to be taken.
    static Stream<Arguments> settings() {
        return Stream.of(
                Arguments.of("displayName", "\"Order feed\"", "Order feed", "", none()),
                Arguments.of("description", "\"Feeds orders\"", "Feeds orders", "", none()),
                Arguments.of("startType", "\"auto\"", ServiceConfiguration.StartType.AUTO, "", none()),
                Arguments.of("delayedAutoStart", "true", true, ", \"startType\": \"auto\"",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.startType(ServiceConfiguration.StartType.AUTO)),
                Arguments.of("dependencies", "[\"Tcpip\", \"Dnscache\"]", new String[] {"Tcpip", "Dnscache"}, "", none()),
                Arguments.of("failureActions", "{\"actions\": [{\"type\": \"restart\", \"delay\": 10}], \"reset\": 86400}",
                        FailureActions.restart(Duration.ofSeconds(10)).withResetPeriod(Duration.ofDays(1)), "", none()),
                // Windows keeps the flag apart from the actions, which it may go without.
                Arguments.of("failureActionsOnNonCrashFailures", "true", true, "", none()),
                Arguments.of("preshutdownTimeout", "90", Duration.ofSeconds(90), "", none()),
                Arguments.of("serviceClass", "\"app.Other\"", "app.Other", "", none()),
                Arguments.of("classPath", "\"C:\\\\app\\\\other.jar\"", "C:\\app\\other.jar", "", none()),
                Arguments.of("workingDirectory", "\"C:\\\\work\"", "C:\\work", "", none()),
                Arguments.of("javaHome", "\"C:\\\\jdk\"", "C:\\jdk", "", none()),
                Arguments.of("jvmOptions", "[\"-Xmx1g\", \"-Dname=a b\"]", new String[] {"-Xmx1g", "-Dname=a b"}, "", none()),
                Arguments.of("arguments", "[\"--port\", \"8080\"]", new String[] {"--port", "8080"}, "", none()),
                Arguments.of("environment", "{\"MODE\": \"live\", \"TMP\": \"\"}", Map.of("MODE", "live", "TMP", ""), "",
                        none()),
                Arguments.of("logDirectory", "\"D:\\\\logs\"", "D:\\logs", "", none()),
                Arguments.of("logMaxBytes", "1048576", 1_048_576L, "", none()),
                Arguments.of("logKeep", "3", 3, "", none()),
                Arguments.of("stopTimeout", "30", Duration.ofSeconds(30), "", none()),
                Arguments.of("restart", "\"always\"", ServiceDescriptor.RestartPolicy.ALWAYS, "", none()),
                Arguments.of("restartDelay", "5", Duration.ofSeconds(5), "", none()),
                Arguments.of("restartMaxPerHour", "4", 4, "", none()),
                Arguments.of("startupTime", "7", Duration.ofSeconds(7), "", none()),
                Arguments.of("ready", "\"signal\"", ServiceDescriptor.ReadyMode.SIGNAL, "", none()),
                Arguments.of("startupTimeout", "120", Duration.ofSeconds(120), ", \"ready\": \"signal\"",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.ready(ServiceDescriptor.ReadyMode.SIGNAL)),
                Arguments.of("stopTimeoutMax", "900", Duration.ofSeconds(900), "", none()),
                Arguments.of("ping", "10", Duration.ofSeconds(10), "", none()),
                Arguments.of("pingTimeout", "20", Duration.ofSeconds(20), "", none()),
                Arguments.of("account", "\"NT AUTHORITY\\\\LocalService\"", ServiceAccount.localService(), "", none()));
    }

    @Test
    void everySettingOfTheTableHasItsCase() {
        Set<String> cases = settings().map(a -> (String) a.get()[0]).collect(Collectors.toCollection(TreeSet::new));
        Set<String> table = ServiceSetting.all().stream().map(ServiceSetting::getField)
                .collect(Collectors.toCollection(TreeSet::new));
        assertEquals(table, cases, "settings of the table and of this test");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("settings")
    void eachBuilderHasTheFieldsMethodWithItsTypeAndSetsWhatTheFieldSets(String field, String json, Object value,
            String otherFields, Consumer<ServiceDescriptor.Builder> others) throws Exception {
        ServiceSetting setting = ServiceSetting.byField(field).orElseThrow();
        assertEquals(field, setting.getMethod(), "the table's method");
        ServiceDefinition fromFile = ServiceDefinition.read(new ByteArrayInputStream(("{\"version\": "
                + ServiceDefinition.FORMAT_VERSION + ", \"services\": [{\"name\": \"app\", " + required(field)
                + "\"" + field + "\": " + json + otherFields + "}]}").getBytes(StandardCharsets.UTF_8))).get(0);
        Optional<Object> filed = fromFile.get(field);
        assertTrue(filed.isPresent(), "the file's value is no default");

        // The descriptor's builder keeps description(String) as the display name, as it always was.
        String descriptorMethod = field.equals(ServiceSetting.DESCRIPTION) ? "serviceDescription" : field;
        Method descriptor = ServiceDescriptor.Builder.class.getMethod(descriptorMethod, setting.getParameterType());
        assertNull(descriptor.getAnnotation(Deprecated.class), descriptor + " is the setting's own method");
        ServiceDescriptor.Builder builder = ServiceDescriptor.builder().name("app").serviceClass("app.Main")
                .classPath("C:\\app\\app.jar");
        others.accept(builder);
        descriptor.invoke(builder, value);
        assertEquals(filed, ServiceDefinition.of(builder.build()).get(field), "the descriptor's builder");

        Method update = Arrays.stream(ServiceUpdate.Builder.class.getMethods())
                .filter(m -> m.getName().equals(field) && m.getParameterTypes()[0] == setting.getParameterType())
                .findFirst().orElseThrow(() -> new AssertionError("ServiceUpdate.Builder has no " + field + "("
                        + setting.getParameterType().getSimpleName() + ")"));
        assertNull(update.getAnnotation(Deprecated.class), update + " is the setting's own method");
        ServiceUpdate.Builder changes = ServiceUpdate.builder();
        // The account's method also takes a user account's password and the name of the service.
        Object[] arguments = update.getParameterCount() == 1 ? new Object[] {value} : new Object[] {value, null, "app"};
        update.invoke(changes, arguments);
        assertEquals(filed.get(), changes.build().getChanges().get(field), "the update's builder");
    }

    @SuppressWarnings("deprecation") // the earlier methods, beside those that replace them
    static Stream<Arguments> earlierNames() {
        FailureActions restart = FailureActions.restart(Duration.ofSeconds(10));
        return Stream.of(
                Arguments.of("serviceClassName", (UnaryOperator<ServiceDescriptor.Builder>) b -> b.serviceClassName("a.B"),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.serviceClass("a.B")),
                Arguments.of("classpath", (UnaryOperator<ServiceDescriptor.Builder>) b -> b.classpath("C:\\b.jar"),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.classPath("C:\\b.jar")),
                Arguments.of("description", (UnaryOperator<ServiceDescriptor.Builder>) b -> b.description("Feed"),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.displayName("Feed")),
                Arguments.of("autoStart", (UnaryOperator<ServiceDescriptor.Builder>) b -> b.autoStart(true),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.startType(ServiceConfiguration.StartType.AUTO)),
                Arguments.of("logRotation", (UnaryOperator<ServiceDescriptor.Builder>) b -> b.logRotation(2048, 4),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.logMaxBytes(2048).logKeep(4)),
                Arguments.of("restartPolicy", (UnaryOperator<ServiceDescriptor.Builder>) b -> b.restartPolicy(
                        ServiceDescriptor.RestartPolicy.NEVER),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.restart(ServiceDescriptor.RestartPolicy.NEVER)),
                Arguments.of("restartPolicy with its delay and count", (UnaryOperator<ServiceDescriptor.Builder>) b ->
                        b.restartPolicy(ServiceDescriptor.RestartPolicy.ALWAYS, Duration.ofMillis(2500), 6),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.restart(ServiceDescriptor.RestartPolicy.ALWAYS)
                                .restartDelay(Duration.ofMillis(2500)).restartMaxPerHour(6)),
                Arguments.of("ping with its timeout", (UnaryOperator<ServiceDescriptor.Builder>) b ->
                        b.ping(Duration.ofSeconds(10), Duration.ofSeconds(20)),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.ping(Duration.ofSeconds(10))
                                .pingTimeout(Duration.ofSeconds(20))),
                Arguments.of("failure actions' flag before them", (UnaryOperator<ServiceDescriptor.Builder>) b ->
                        b.failureActions(restart.withNonCrashFailures(true)),
                        (UnaryOperator<ServiceDescriptor.Builder>) b -> b.failureActionsOnNonCrashFailures(true)
                                .failureActions(restart)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("earlierNames")
    void theDescriptorsEarlierMethodsSetWhatTheirNewNamesSet(String name, UnaryOperator<ServiceDescriptor.Builder> earlier,
            UnaryOperator<ServiceDescriptor.Builder> now) {
        ServiceDescriptor before = earlier.apply(Descriptors.complete()).build();
        ServiceDescriptor after = now.apply(Descriptors.complete()).build();
        assertEquals(after.toString(), before.toString(), name);
        assertEquals(after.runtimeValues(), before.runtimeValues(), name + ": the launcher's values");
        assertEquals(after.getDescription(), before.getDescription(), name + ": getDescription(), the display name");
    }

    @Test
    @SuppressWarnings("deprecation") // the names that callers of earlier versions use
    void anUpdateTakesTheEarlierNamesInTheirOwnUnits() {
        Map<String, Object> earlier = ServiceUpdate.builder().serviceClassName("a.B").classpath("C:\\b.jar")
                .set("stopTimeoutSeconds", 30).set("preshutdownTimeoutMillis", 60_500L).unset("pingSeconds")
                .build().getChanges();
        Map<String, Object> now = ServiceUpdate.builder().serviceClass("a.B").classPath("C:\\b.jar")
                .stopTimeout(Duration.ofSeconds(30)).preshutdownTimeout(Duration.ofSeconds(61)).unset("ping")
                .build().getChanges();
        assertEquals(now, earlier);
        assertEquals(List.of("serviceClass", "classPath", "stopTimeout", "preshutdownTimeout", "ping"),
                List.copyOf(earlier.keySet()), "changes named as the file now names them");
    }
}
