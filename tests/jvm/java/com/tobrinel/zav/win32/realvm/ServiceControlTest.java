package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tobrinel.zav.win32.FailureActions;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryKey;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.ServiceAccount;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
import com.tobrinel.zav.win32.Win32RegKey;
import java.io.File;
import java.lang.reflect.Method;
import java.time.Duration;
import java.util.Map;
import java.util.Optional;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * ServiceManager on a real VM against Wine's service control manager: services installed by
 * SCM and run by vokel.exe with the stand-in java.exe.
 */
class ServiceControlTest {
    static final Duration WAIT = Duration.ofSeconds(60);
    static final int ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
    static final int ERROR_SERVICE_DOES_NOT_EXIST = 1060;
    static final int ERROR_INVALID_LEVEL = 124;

    final SCM scm = new SCM();
    final ServiceManager manager = new ServiceManager();

    @BeforeAll
    static void registerTheStandInJava() {
        RealVm.requireNatives("ServiceManager._start", "ServiceManager._stop",
                "ServiceManager._status", "ServiceManager._configuration", "ServiceManager._list",
                "ServiceManager._applySettings", "WindowsError._text");
        assumeTrue(SCM.lookupForFile("vokel.exe", 3) != null,
                "skipped: no vokel.exe on the class path (the launcher is not built yet)");
        File jdk = new File(RealVm.setting("zav.test.standinJdk"));
        Win32RegKey javaSoft = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE, "Software\\JavaSoft\\JDK");
        javaSoft.putString("CurrentVersion", "17.0-realvm");
        javaSoft.child("17.0-realvm").putString("JavaHome", RealVm.windowsPath(jdk));
    }

    static ServiceDescriptor.Builder descriptor(String name, String simpleClassName) {
        return ServiceDescriptor.builder().name(name).displayName("Control test " + name)
                .serviceClass("com.example.control." + simpleClassName)
                .classPath("C:\\app\\app.jar");
    }

    @Test
    void startStatusListRestartStopAndConfigurationOfALauncherService() throws Exception {
        String name = RealVm.unique("control");
        scm.installService(descriptor(name, "Feed")
                .serviceDescription("Feeds orders \u20ac \u6570")
                .preshutdownTimeout(Duration.ofSeconds(45))
                .failureActions(FailureActions.restart(Duration.ofSeconds(1)))
                .build());
        try {
            assertEquals(ServiceState.STOPPED, manager.status(name).get().getState());
            ServiceStatus running = manager.start(name, WAIT);
            assertEquals(ServiceState.RUNNING, running.getState());
            assertNotEquals(0, running.getProcessId(), "a running service has a process");
            assertEquals(running.getProcessId(), manager.status(name).get().getProcessId());

            Optional<InstalledService> listed = manager.list().stream()
                    .filter(s -> s.getName().equals(name)).findFirst();
            assertTrue(listed.isPresent(), "the launcher's service is not listed: " + manager.list());
            assertEquals(ServiceState.RUNNING, listed.get().getState());

            ServiceStatus restarted = manager.restart(name, WAIT);
            assertEquals(ServiceState.RUNNING, restarted.getState());
            assertNotEquals(running.getProcessId(), restarted.getProcessId(),
                    "a restart runs a new launcher process");

            ServiceStatus stopped = manager.stop(name, WAIT);
            assertEquals(ServiceState.STOPPED, stopped.getState());
            assertEquals(0, stopped.getWin32ExitCode(), "a requested stop is no failure");
            assertEquals(ServiceState.STOPPED, manager.stop(name, WAIT).getState(),
                    "stopping a stopped service leaves it so");

            ServiceConfiguration configuration = manager.configuration(name);
            assertTrue(configuration.getBinaryPath().endsWith("vokel.exe\""),
                    configuration.getBinaryPath());
            assertEquals(ServiceConfiguration.StartType.DEMAND, configuration.getStartType());
            assertEquals("Control test " + name, configuration.getDisplayName());
            assertEquals(Optional.of("Feeds orders \u20ac \u6570"), configuration.getDescription());
            assertEquals(Optional.of(Duration.ofSeconds(45)), configuration.getPreshutdownTimeout());
            assertEquals(Optional.of("com.example.control.Feed"), configuration.getServiceClassName());
            assertEquals(Optional.of("C:\\app\\app.jar"), configuration.getClassPath());
            // Wine keeps failure actions without reporting them back.
            configuration.getFailureActions().ifPresent(actions -> assertEquals(
                    FailureActions.restart(Duration.ofSeconds(1)), actions));
        } finally {
            scm.removeService(name, WAIT);
        }
        assertFalse(manager.status(name).isPresent(), "removal with wait returned before the end");
    }

    @Test
    void stopOfAServiceThatIgnoresItEndsTheWaitWithATimeoutThenIsWaitedOut() throws Exception {
        String name = RealVm.unique("deaf");
        scm.installService(descriptor(name, "DeafFeed").build());
        try {
            manager.start(name, WAIT);
            // Once the stand-in has written its record, it ignores Ctrl+C.
            ServiceTest.standInRun(new File(RealVm.setting("zav.test.standinJdk"), "bin"),
                    "com.example.control.DeafFeed");
            ServiceException timeout = assertThrows(ServiceException.class,
                    () -> manager.stop(name, Duration.ofSeconds(1)));
            assertEquals(ERROR_SERVICE_REQUEST_TIMEOUT, timeout.getErrorCode(), timeout.getMessage());
            assertTrue(timeout.getMessage().contains("STOP_PENDING"), timeout.getMessage());
            // The launcher ends the deaf Java after its grace period; a second stop waits.
            assertEquals(ServiceState.STOPPED, manager.stop(name, WAIT).getState());
        } finally {
            scm.removeService(name, WAIT);
        }
    }

    @Test
    void removalWithWaitLetsTheSameNameBeInstalledRightAfter() throws Exception {
        String name = RealVm.unique("again");
        scm.installService(descriptor(name, "Feed").build());
        manager.start(name, WAIT);
        scm.removeService(name, WAIT);
        scm.installService(descriptor(name, "Feed").build());
        assertEquals(ServiceState.STOPPED, manager.status(name).get().getState());
        scm.removeService(name, WAIT);
    }

    @Test
    void aSettingWindowsRefusesFailsTheInstallationAndLeavesNoService() {
        String name = RealVm.unique("refused");
        // Wine does not know the failure-actions flag (Windows does).
        ServiceException e = assertThrows(ServiceException.class, () -> scm.installService(
                descriptor(name, "Feed").failureActions(FailureActions.restart(Duration.ofSeconds(5))
                        .withNonCrashFailures(true)).build()));
        assertEquals(ERROR_INVALID_LEVEL, e.getErrorCode(), e.getMessage());
        assertTrue(e.getMessage().contains("was removed"), e.getMessage());
        assertThrows(ServiceException.class, () -> manager.configuration(name));
    }

    // Every value of the settings key, with its type, by name.
    static Map<String, RegistryValue> settingsKey(String name) {
        try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE,
                "Software\\Tobrinel\\Ostrelvane\\" + name)) {
            Map<String, RegistryValue> values = new TreeMap<>();
            key.valueTypes().keySet().forEach(value -> values.put(value, key.getValue(value).get()));
            return values;
        }
    }

    // The settings key's owner, group and access list as Windows keeps them (through the
    // library's own reading, which Java's API does not offer).
    static byte[] settingsKeySecurity(String name) throws ReflectiveOperationException {
        try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE,
                "Software\\Tobrinel\\Ostrelvane\\" + name)) {
            Method security = RegistryKey.class.getDeclaredMethod("security");
            security.setAccessible(true);
            return (byte[]) security.invoke(key);
        }
    }

    static Stream<Arguments> installations() {
        return Stream.of(
                Arguments.of("SCM.installService", (Installation) service -> new SCM().installService(service.build())),
                Arguments.of("ServiceManager.install", (Installation) service ->
                        new ServiceManager().install(service.build())),
                // Another machine's installation names the launcher as that machine sees it.
                Arguments.of("ServiceManager.install through the computer's name", (Installation) service ->
                        ServiceManager.on(computerName()).install(service
                                .launcher(RealVm.windowsPath(new File(SCM.lookupForFile("vokel.exe", 3)))).build())));
    }

    static String computerName() {
        try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE,
                "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName")) {
            return key.getString("ComputerName").orElseThrow(IllegalStateException::new);
        }
    }

    interface Installation {
        void install(ServiceDescriptor.Builder service) throws ServiceException;
    }

    // Wine refuses the non-crash flag with 124 once the service exists: the installation fails
    // late, and the key kept by the removal before must be there as it was, its access list too,
    // which the installation gave another account. The working folder is named: this VM's host
    // knows no ProgramData to give LocalService a folder of its own.
    @ParameterizedTest(name = "{0}")
    @MethodSource("installations")
    void aFailedInstallationLeavesTheSettingsKeyKeptByARemovalAsItWas(String path, Installation installation)
            throws Exception {
        String name = RealVm.unique("kept");
        scm.installService(descriptor(name, "Idle").jvmOptions("-Dkept=yes").arguments("kept-arg").build());
        scm.removeService(name, WAIT);
        Map<String, RegistryValue> kept = settingsKey(name);
        assertTrue(kept.containsKey("Arguments"), kept.toString());
        byte[] access = settingsKeySecurity(name);
        try {
            ServiceException e = assertThrows(ServiceException.class, () -> installation.install(
                    descriptor(name, "Other").classPath("C:\\other\\other.jar").jvmOptions("-Dnew=yes")
                            .account(ServiceAccount.localService()).workingDirectory("C:\\other")
                            .failureActions(FailureActions.restart(Duration.ofMinutes(1)).withNonCrashFailures(true))));
            assertEquals(ERROR_INVALID_LEVEL, e.getErrorCode(), e.getMessage());
            assertFalse(manager.status(name).isPresent(), "the service was left");
            assertEquals(kept, settingsKey(name), path + ": the kept key was changed by the failed installation");
            assertArrayEquals(access, settingsKeySecurity(name),
                    path + ": the kept key keeps the access the failed installation gave LocalService");
        } finally {
            try (RegistryKey base = RegistryKey.openForWriting(RegistryRoot.HKEY_LOCAL_MACHINE,
                    "Software\\Tobrinel\\Ostrelvane", RegistryView.DEFAULT)) {
                base.deleteTree(name);
            }
        }
    }

    static Stream<Arguments> accounts() {
        return Stream.of(
                Arguments.of(ServiceAccount.localService(), "NT AUTHORITY\\LocalService"),
                Arguments.of(ServiceAccount.networkService(), "NT AUTHORITY\\NetworkService"),
                Arguments.of(ServiceAccount.virtualAccount(), "NT SERVICE\\"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("accounts")
    void eachAccountKindIsTheServicesAccount(ServiceAccount account, String expected)
            throws ServiceException {
        String name = RealVm.unique("account");
        scm.installService(descriptor(name, "Feed").account(account).build());
        try {
            String wanted = expected.endsWith("\\") ? expected + name : expected;
            assertEquals(Optional.of(wanted), manager.configuration(name).getAccount());
        } finally {
            scm.removeService(name, WAIT);
        }
    }

    @Test
    void aMissingServiceHasNoStatusAndItsStartCarriesWindowsCode() throws ServiceException {
        String name = RealVm.unique("missing");
        assertFalse(manager.status(name).isPresent());
        ServiceException e = assertThrows(ServiceException.class, () -> manager.start(name));
        assertEquals(ERROR_SERVICE_DOES_NOT_EXIST, e.getErrorCode());
        assertTrue(e.getMessage().startsWith("Starting service " + name + " failed: ")
                && e.getMessage().length() > ("Starting service " + name + " failed: ").length(),
                "the message should end with Windows' text: " + e.getMessage());
    }
}
