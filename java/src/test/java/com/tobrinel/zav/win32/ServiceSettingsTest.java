package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.List;
import java.util.Optional;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The settings that installation applies after creating a service: accounts, description,
 * dependencies, failure actions, and what the native library reads of them; and a service's
 * configuration as the natives hand it over.
 */
class ServiceSettingsTest {
    static Stream<Arguments> accounts() {
        return Stream.of(
                Arguments.of(ServiceAccount.localSystem(), null),
                Arguments.of(ServiceAccount.localService(), "NT AUTHORITY\\LocalService"),
                Arguments.of(ServiceAccount.networkService(), "NT AUTHORITY\\NetworkService"),
                Arguments.of(ServiceAccount.virtualAccount(), "NT SERVICE\\OrderFeed"),
                Arguments.of(ServiceAccount.managedServiceAccount("CORP\\feed$"), "CORP\\feed$"),
                Arguments.of(ServiceAccount.user(".\\feed"), ".\\feed"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("accounts")
    void eachAccountKindGivesWindowsItsAccountName(ServiceAccount account, String expected) {
        ServiceDescriptor service = Descriptors.complete().account(account).build();
        assertEquals(expected, service.getUsername(),
                "the account name the installation hands to CreateServiceW for " + account);
        assertEquals(account.getKind(), service.getAccount().getKind());
    }

    @Test
    void theLaterOfUsernameAndAccountWins() {
        assertEquals(ServiceAccount.Kind.LOCAL_SERVICE, Descriptors.complete().username(".\\feed")
                .account(ServiceAccount.localService()).build().getAccount().getKind());
        assertEquals(".\\feed", Descriptors.complete().account(ServiceAccount.localService())
                .username(".\\feed").build().getUsername());
        assertNull(Descriptors.complete().username(".\\feed").username(null).build().getUsername(),
                "a null username goes back to the local system account");
    }

    static Stream<Arguments> refusedSettings() {
        return Stream.of(
                Arguments.of("delayed start", "startType(StartType.AUTO)",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.delayedAutoStart(true)),
                Arguments.of("a password for LocalService", "user account",
                        (Consumer<ServiceDescriptor.Builder>) b -> b
                                .account(ServiceAccount.localService()).password("x".toCharArray())),
                Arguments.of("a dependency with a slash", "a/b",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.dependencies("Tcpip", "a/b")),
                Arguments.of("an empty dependency", "\"\"",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.dependencies("")),
                Arguments.of("a negative pre-shutdown timeout", "pre-shutdown timeout",
                        (Consumer<ServiceDescriptor.Builder>) b -> b
                                .preshutdownTimeout(Duration.ofMillis(-1))),
                Arguments.of("a pre-shutdown timeout beyond a DWORD of ms", "pre-shutdown timeout",
                        (Consumer<ServiceDescriptor.Builder>) b -> b
                                .preshutdownTimeout(Duration.ofDays(30))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedSettings")
    void buildRefusesSettingsWindowsWouldRefuseOrMisread(String what, String named,
            Consumer<ServiceDescriptor.Builder> setting) {
        ServiceDescriptor.Builder builder = Descriptors.complete();
        setting.accept(builder);
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, builder::build,
                "a descriptor with " + what + " was built");
        assertTrue(e.getMessage().contains(named),
                "the refusal of " + what + " should mention " + named + ": " + e.getMessage());
    }

    @Test
    void aFailedBuildKeepsThePasswordOfTheBuilder() {
        ServiceDescriptor.Builder builder = Descriptors.complete().account(ServiceAccount.localService())
                .password("x".toCharArray());
        assertThrows(IllegalArgumentException.class, builder::build);
        ServiceDescriptor service = builder.account(ServiceAccount.user(".\\feed")).build();
        assertEquals("x", new String(service.getPasswordChars().orElseThrow()),
                "the password was lost by the failed build");
    }

    static Stream<Arguments> managedNames() {
        return Stream.of(Arguments.of("CORP\\feed"), Arguments.of("feed"));
    }

    @ParameterizedTest
    @MethodSource("managedNames")
    void managedServiceAccountNamesEndWithADollar(String name) {
        assertThrows(IllegalArgumentException.class,
                () -> ServiceAccount.managedServiceAccount(name));
    }

    @Test
    void whatTheNativeLibraryReadsOfAFullDescriptor() {
        ServiceDescriptor service = Descriptors.complete().startType(ServiceConfiguration.StartType.AUTO).delayedAutoStart(true)
                .serviceDescription("Feeds orders to the warehouse").dependencies("Tcpip", "+NetGroup")
                .failureActions(FailureActions.restart(Duration.ofSeconds(1), Duration.ofMinutes(1))
                        .withResetPeriod(Duration.ofDays(1)).withNonCrashFailures(true))
                .preshutdownTimeout(Duration.ofSeconds(45)).build();
        assertTrue(service.hasSettingsToApply());
        assertEquals("Order feed", service.getDescription(), "the display name stays as it was");
        assertEquals("Feeds orders to the warehouse", service.nativeDescription());
        assertEquals("Tcpip/+NetGroup", service.nativeDependencies());
        assertEquals(86400, service.nativeFailureResetSeconds());
        assertTrue(service.nativeFailureActionsOnNonCrash());
        assertEquals(2, service.nativeRestartCount());
        assertEquals(1000, service.nativeRestartDelayMillis(0));
        assertEquals(60000, service.nativeRestartDelayMillis(1));
        assertEquals(45000, service.nativePreshutdownMillis());
    }

    @Test
    void aPlainDescriptorHasNothingToApplyAfterCreation() {
        ServiceDescriptor service = Descriptors.complete().startType(ServiceConfiguration.StartType.AUTO).build();
        assertFalse(service.hasSettingsToApply(),
                "an installation without new settings must make no further Windows calls");
        assertNull(service.nativeDescription());
        assertNull(service.nativeDependencies());
        assertEquals(-1, service.nativeFailureResetSeconds(), "-1 tells the native: no actions");
        assertEquals(0, service.nativeRestartCount());
        assertEquals(0, service.nativePreshutdownMillis());
        assertEquals(Optional.empty(), service.getServiceDescription());
    }

    static Stream<Arguments> refusedFailureActions() {
        return Stream.of(
                Arguments.of("no delay", (Runnable) FailureActions::restart),
                Arguments.of("a negative delay",
                        (Runnable) () -> FailureActions.restart(Duration.ofMillis(-5))),
                Arguments.of("a delay beyond a DWORD of ms",
                        (Runnable) () -> FailureActions.restart(Duration.ofDays(25))),
                Arguments.of("a reset period in part seconds",
                        (Runnable) () -> FailureActions.restart(Duration.ZERO)
                                .withResetPeriod(Duration.ofMillis(1500))),
                Arguments.of("a negative reset period",
                        (Runnable) () -> FailureActions.restart(Duration.ZERO)
                                .withResetPeriod(Duration.ofSeconds(-1))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedFailureActions")
    void failureActionsRefuseWhatWindowsCannotHold(String what, Runnable make) {
        assertThrows(IllegalArgumentException.class, make::run,
                "failure actions with " + what + " were made");
    }

    @Test
    void configurationCollectsWhatTheNativeHandsOver() {
        ServiceConfiguration configuration = new ServiceConfiguration();
        configuration.configuration("\"C:\\zav\\vokel.exe\"", 2, "NT AUTHORITY\\LocalService", "Feed");
        configuration.dependency("Tcpip");
        configuration.dependency("+NetGroup");
        configuration.description("Feeds orders");
        configuration.failureActions(86400);
        configuration.failureAction(1, 1000);
        configuration.failureAction(0, 0);
        configuration.failureActionsOnNonCrashFailures(true);
        configuration.setting("ServiceClassName", 1, "com.example.Feed");
        configuration.setting("WorkingDir", 1, "C:\\feed");
        configuration.setting("JvmOptions", 7, "-Xmx64m\u0000-Dx=1");

        assertEquals(ServiceConfiguration.StartType.AUTO, configuration.getStartType());
        assertEquals(Optional.of("NT AUTHORITY\\LocalService"), configuration.getAccount());
        assertEquals(List.of("Tcpip", "+NetGroup"), configuration.getDependencies());
        assertEquals(Optional.of("Feeds orders"), configuration.getDescription());
        assertEquals(Optional.empty(), configuration.isDelayedAutoStart(),
                "a setting that was not handed over (Wine does not report it) is empty");
        FailureActions actions = configuration.getFailureActions().orElseThrow();
        assertEquals(Duration.ofDays(1), actions.getResetPeriod());
        assertTrue(actions.isAppliedToNonCrashFailures());
        assertEquals(FailureActions.ActionType.NONE, actions.getActions().get(1).getType());
        assertEquals(Optional.of("com.example.Feed"), configuration.getServiceClassName());
        assertEquals(Optional.of("C:\\feed"), configuration.getWorkingDirectory());
        assertEquals(Optional.empty(), configuration.getClassPath());
        assertEquals(List.of("-Xmx64m", "-Dx=1"),
                configuration.getSettings().get("jvmoptions").getTexts(),
                "names are found whatever their case, as in the registry, and lists split");
    }
}
