package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The launcher's optional settings: what the builder takes and what installation writes. */
class ServiceRuntimeTest {
    static Stream<Arguments> lists() {
        return Stream.of(
                Arguments.of(Arrays.asList("-Xmx512m", "-Dplain=1"), "-Xmx512m -Dplain=1"),
                Arguments.of(Arrays.asList("-Dgreeting=hello world"), "\"-Dgreeting=hello world\""),
                Arguments.of(Arrays.asList("C:\\my dir\\", "x"), "\"C:\\my dir\\\\\" x"),
                Arguments.of(Arrays.asList("say \"hi\"", ""), "\"say \\\"hi\\\"\" \"\""),
                Arguments.of(Arrays.asList("a\\\\b", "\\\"q"), "a\\\\b \"\\\\\\\"q\""),
                Arguments.of(Arrays.asList("tab\there"), "\"tab\there\""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("lists")
    void listItemsAreQuotedForTheLauncherSplit(List<String> items, String expected) {
        assertEquals(expected, CommandLineText.join(items),
                "the launcher would not split this text back into " + items);
    }

    @Test
    void unsetValuesAreWrittenAsRemovals() {
        Map<String, Optional<String>> values = Descriptors.complete().build().runtimeValues();
        assertEquals(Arrays.asList("JavaHome", "JvmOptions", "Arguments", "Environment", "LogDir",
                "LogMaxBytes", "LogKeep", "StopTimeoutSeconds", "Restart", "RestartDelaySeconds",
                "RestartMaxPerHour", "StartupSeconds", "Ready", "StartupTimeoutSeconds", "StopTimeoutMaxSeconds",
                "PingSeconds", "PingTimeoutSeconds"), new java.util.ArrayList<>(values.keySet()),
                "installation must write or remove every value the launcher reads");
        values.forEach((name, value) -> assertEquals(Optional.empty(), value,
                name + " was not set, so a reinstallation must remove it"));
    }

    @Test
    void setValuesAreWrittenAsTheLauncherReadsThem() {
        Map<String, String> environment = new LinkedHashMap<>();
        environment.put("FEED_MODE", "live feed");
        environment.put("TMP", "");
        String[] options = {"-Xmx512m", "-Dfeed.name=Order feed"};
        ServiceDescriptor descriptor = Descriptors.complete()
                .javaHome("C:\\Java\\jdk-17")
                .jvmOptions(options)
                .arguments("--port", "8080")
                .environment(environment)
                .logDirectory("D:\\logs\\feed")
                .logMaxBytes(1_000_000).logKeep(3)
                .stopTimeout(Duration.ofMillis(2500))
                .restart(ServiceDescriptor.RestartPolicy.ALWAYS).restartDelay(Duration.ofSeconds(5)).restartMaxPerHour(20)
                .startupTime(Duration.ofMillis(1500))
                .readySignal(true)
                .startupTimeout(Duration.ofMinutes(2))
                .stopTimeoutMax(Duration.ofMinutes(15))
                .ping(Duration.ofSeconds(10)).pingTimeout(Duration.ofSeconds(20))
                .build();
        options[0] = "-Xmx1m";
        environment.put("LATE", "1");

        Map<String, Optional<String>> expected = new LinkedHashMap<>();
        expected.put("JavaHome", Optional.of("C:\\Java\\jdk-17"));
        expected.put("JvmOptions", Optional.of("-Xmx512m \"-Dfeed.name=Order feed\""));
        expected.put("Arguments", Optional.of("--port 8080"));
        expected.put("Environment", Optional.of("\"FEED_MODE=live feed\" TMP="));
        expected.put("LogDir", Optional.of("D:\\logs\\feed"));
        expected.put("LogMaxBytes", Optional.of("1000000"));
        expected.put("LogKeep", Optional.of("3"));
        expected.put("StopTimeoutSeconds", Optional.of("3"));
        expected.put("Restart", Optional.of("always"));
        expected.put("RestartDelaySeconds", Optional.of("5"));
        expected.put("RestartMaxPerHour", Optional.of("20"));
        expected.put("StartupSeconds", Optional.of("2"));
        expected.put("Ready", Optional.of("signal"));
        expected.put("StartupTimeoutSeconds", Optional.of("120"));
        expected.put("StopTimeoutMaxSeconds", Optional.of("900"));
        expected.put("PingSeconds", Optional.of("10"));
        expected.put("PingTimeoutSeconds", Optional.of("20"));
        assertEquals(expected, descriptor.runtimeValues(),
                "values differ from what the launcher reads (or the caller's later changes leaked in)");
    }

    static Stream<Arguments> refusedSettings() {
        return Stream.of(
                Arguments.of("an environment name with '='", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b ->
                                b.environment(Collections.singletonMap("A=B", "1"))),
                Arguments.of("an empty environment name", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b ->
                                b.environment(Collections.singletonMap("", "1"))),
                Arguments.of("a null JVM option", NullPointerException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.jvmOptions("-Xrs", null)),
                Arguments.of("a rotation size of 0", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.logMaxBytes(0)),
                Arguments.of("1001 kept log files", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.logKeep(1001)),
                Arguments.of("a negative stop timeout", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.stopTimeout(Duration.ofSeconds(-1))),
                Arguments.of("a restart delay over 5 minutes", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.restartDelay(Duration.ofSeconds(301))),
                Arguments.of("a restart delay a millisecond over 5 minutes", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.restartDelay(Duration.ofMillis(300001))),
                Arguments.of("a negative restart cap", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.restartMaxPerHour(-1)),
                Arguments.of("a startup time a moment over 600 seconds", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.startupTime(Duration.ofMillis(600_001))),
                Arguments.of("a negative startup time", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.startupTime(Duration.ofSeconds(-1))),
                Arguments.of("a startup timeout of 0", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.startupTimeout(Duration.ZERO)),
                Arguments.of("a startup timeout over a day", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.startupTimeout(Duration.ofSeconds(86_401))),
                Arguments.of("a longest stop of 0", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.stopTimeoutMax(Duration.ZERO)),
                Arguments.of("a ping answer time of 0", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.pingTimeout(Duration.ZERO)),
                Arguments.of("a negative ping interval", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.ping(Duration.ofSeconds(-5))),
                Arguments.of("no ready mode", NullPointerException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.ready(null)),
                Arguments.of("-Xrs, which keeps the stop's Ctrl+C from Java", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.jvmOptions("-Xmx64m", "-Xrs")),
                Arguments.of("-Xrs in its long form", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.jvmOptions("-XX:+ReduceSignalUsage")),
                Arguments.of("-Xrs in the options Java reads from its environment", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.environment(Map.of("JAVA_TOOL_OPTIONS",
                                "-Xmx1g  -Xrs"))),
                Arguments.of("a relative class path entry", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.classPath("C:\\feed\\a.jar;lib\\b.jar")),
                Arguments.of("a relative working directory", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.workingDirectory("feed")),
                Arguments.of("a working directory relative to a drive's current folder", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.workingDirectory("C:feed")),
                Arguments.of("a working directory on no drive", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.workingDirectory("\\feed")),
                Arguments.of("a relative Java installation", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.javaHome("jdk")),
                Arguments.of("a relative log folder", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.logDirectory("logs")),
                Arguments.of("a restart delay alone over 5 minutes", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.restartDelay(Duration.ofSeconds(301))),
                Arguments.of("a negative restart cap alone", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.restartMaxPerHour(-1)),
                Arguments.of("a driver's start type", IllegalArgumentException.class,
                        (Consumer<ServiceDescriptor.Builder>) b -> b.startType(ServiceConfiguration.StartType.BOOT)));
    }

    @Test
    void absolutePathsAreTakenAsGiven() {
        ServiceDescriptor service = Descriptors.complete().classPath("C:\\feed\\a.jar;;D:/lib/b.jar;\\\\srv\\share\\c.jar")
                .workingDirectory("\\\\srv\\share\\feed").javaHome("C:/jdk").logDirectory("D:\\logs").build();
        assertEquals("C:\\feed\\a.jar;D:/lib/b.jar;\\\\srv\\share\\c.jar", service.getClasspath());
        assertEquals("\\\\srv\\share\\feed", service.getWorkingDirectory());
    }

    @Test
    void startupTimeoutIsRefusedWithoutTheReadySignalItWaitsFor() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> Descriptors.complete().startupTimeout(Duration.ofMinutes(2)).build());
        assertTrue(e.getMessage().contains("ready(ReadyMode.SIGNAL)"), e.getMessage());
        assertThrows(IllegalArgumentException.class, () -> Descriptors.complete()
                .ready(ServiceDescriptor.ReadyMode.STARTED).startupTimeout(Duration.ofMinutes(2)).build());
        assertEquals(Optional.of(Duration.ofMinutes(2)), Descriptors.complete().ready(ServiceDescriptor.ReadyMode.SIGNAL)
                .startupTimeout(Duration.ofMinutes(2)).build().getStartupTimeout());
    }

    // JVM options and variables, and the files of options among them that a warning names.
    static Stream<Arguments> optionFiles() {
        return Stream.of(
                Arguments.of(List.of("-Xmx1g", "@C:\\app\\jvm.args"), Map.of(), List.of("@C:\\app\\jvm.args")),
                Arguments.of(List.of("-XX:VMOptionsFile=C:\\app\\vm.options", "-XX:Flags=C:\\app\\.hotspotrc"),
                        Map.of(), List.of("-XX:VMOptionsFile=C:\\app\\vm.options", "-XX:Flags=C:\\app\\.hotspotrc")),
                Arguments.of(List.of(), Map.of("JDK_JAVA_OPTIONS", "-Xmx1g @C:\\app\\more.args"),
                        List.of("@C:\\app\\more.args")),
                Arguments.of(List.of("-Dsign=@@home", "@@C:\\literal", "-Dat=@C:\\x"), Map.of("MODE", "@live"), List.of()));
    }

    /**
     * Options that Java reads from a file are out of the -Xrs check's sight: the descriptor, an
     * update and a plan that write them warn, naming them.
     */
    @ParameterizedTest
    @MethodSource("optionFiles")
    void optionsReadFromAFileAreTakenWithAWarningThatNamesThem(List<String> options, Map<String, String> environment,
            List<String> files) throws Exception {
        ServiceDescriptor service = Descriptors.complete().jvmOptions(options.toArray(new String[0]))
                .environment(environment).build();
        ServiceUpdate update = ServiceUpdate.builder().jvmOptions(options.toArray(new String[0]))
                .environment(environment).build();
        ServicePlan plan = ApiValues.plan(ServiceDefinition.of(service), ServiceDefinition.of(Descriptors.complete().build()));
        for (List<String> warnings : List.of(service.getWarnings(), update.getWarnings(), plan.getWarnings())) {
            assertEquals(files.isEmpty() ? 0 : 1, warnings.size(), "warnings: " + warnings);
            for (String file : files) {
                assertTrue(warnings.get(0).contains(file) && warnings.get(0).contains("-Xrs"), warnings.get(0));
            }
        }
    }

    /** Each of the policy, the delay and the count alone: the others stay the launcher's defaults. */
    @Test
    void restartSettingsAreEachTheirOwn() {
        Map<String, Optional<String>> policy = Descriptors.complete()
                .restart(ServiceDescriptor.RestartPolicy.NEVER).build().runtimeValues();
        assertEquals(Optional.of("never"), policy.get("Restart"));
        assertEquals(Optional.empty(), policy.get("RestartDelaySeconds"), "the launcher's default delay");
        assertEquals(Optional.empty(), policy.get("RestartMaxPerHour"), "the launcher's default count");
        Map<String, Optional<String>> delay = Descriptors.complete().restartDelay(Duration.ofMillis(4500))
                .restartMaxPerHour(3).build().runtimeValues();
        assertEquals(Optional.empty(), delay.get("Restart"), "the launcher's default policy");
        assertEquals(Optional.of("5"), delay.get("RestartDelaySeconds"));
        assertEquals(Optional.of("3"), delay.get("RestartMaxPerHour"));
    }

    @Test
    @SuppressWarnings("deprecation") // autoStart, kept for earlier callers, after a start type
    void startTypeIsTheLastOneGivenAndADisabledServiceIsDefinedSo() {
        for (ServiceConfiguration.StartType type : List.of(ServiceConfiguration.StartType.AUTO,
                ServiceConfiguration.StartType.DEMAND, ServiceConfiguration.StartType.DISABLED)) {
            ServiceDescriptor service = Descriptors.complete().startType(ServiceConfiguration.StartType.DISABLED)
                    .startType(type).build();
            assertEquals(type, service.getStartType());
            assertEquals(type == ServiceConfiguration.StartType.AUTO, service.getAutoStart(), type + ": getAutoStart");
            // On demand is the default, which a definition leaves out.
            Optional<Object> defined = type == ServiceConfiguration.StartType.DEMAND ? Optional.empty()
                    : Optional.of(type.name().toLowerCase(java.util.Locale.ROOT));
            assertEquals(defined, ServiceDefinition.of(service).get("startType"), type + " defined");
        }
        assertEquals(ServiceConfiguration.StartType.DEMAND, Descriptors.complete()
                .startType(ServiceConfiguration.StartType.DISABLED).autoStart(false).build().getStartType(),
                "autoStart(false) after a disabled start type");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedSettings")
    void settingsTheLauncherCannotUseAreRefused(String what, Class<? extends Throwable> refusal,
            Consumer<ServiceDescriptor.Builder> set) {
        ServiceDescriptor.Builder builder = Descriptors.complete();
        assertThrows(refusal, () -> set.accept(builder), what + " was taken");
    }

    @Test
    void descriptionShowsTheRuntimeSettings() {
        String text = Descriptors.complete().jvmOptions("-Xmx64m", "-Ddb.password=hunter2")
                .arguments("--token", "s3cret").environment(Map.of("API_KEY", "k3y")).build().toString();
        assertTrue(text.contains("jvmOptions=[-Xmx64m, -Ddb.password=***]"), "toString lacks the JVM options: " + text);
        for (String secret : List.of("hunter2", "s3cret", "k3y")) {
            assertFalse(text.contains(secret), "toString shows the secret " + secret + ": " + text);
        }
    }
}
