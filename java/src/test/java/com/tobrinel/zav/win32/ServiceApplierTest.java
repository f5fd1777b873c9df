package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The one path of installation, update and apply over a fake of the natives: which writes each
 * difference makes, that a failure puts back what was changed, and that a service that matches
 * is not written to.
 */
class ServiceApplierTest {
    /**
     * Services kept as the natives keep them: the service control manager's settings and the
     * settings key's values, each write recorded; the write of a setting in {@link #failing}
     * fails with its code.
     */
    static final class FakeStore implements ServiceApplier.Store {
        final Map<String, Map<String, Object>> scm = new HashMap<>();
        final Map<String, Map<String, String>> keys = new HashMap<>();
        final List<String> writes = new ArrayList<>();
        final Map<String, Integer> failing = new HashMap<>();
        final List<String> rights = new ArrayList<>();
        // The next write of each of these settings does not end in time (1722); true: it lands
        // all the same, as such a call may.
        final Map<String, Boolean> timingOut = new HashMap<>();

        @Override
        public Optional<ServiceDefinition> read(String name) {
            if (!scm.containsKey(name)) {
                return Optional.empty();
            }
            Map<String, Object> values = new HashMap<>(scm.get(name));
            for (ServiceSetting setting : ServiceSetting.all()) {
                String text = keys.get(name).get(setting.valueName);
                if (setting.isLauncherValue() && text != null) {
                    values.put(setting.key, setting.fromStored(text));
                }
            }
            return Optional.of(new ServiceDefinition(name, values));
        }

        // Throws 1722 for a setting whose write times out, after telling whether it lands.
        private boolean timedOut(String setting) throws ServiceException {
            Boolean lands = timingOut.remove(setting);
            if (lands == null) {
                return false;
            }
            if (!lands) {
                throw new ServiceException("Host srv1 did not answer in time", Host.RPC_S_SERVER_UNAVAILABLE);
            }
            return true;
        }

        private void fail(String setting) throws ServiceException {
            Integer code = failing.get(setting);
            if (code != null) {
                throw new ServiceException("Windows refused " + setting, code);
            }
        }

        @Override
        public void change(String name, ConfigChange change) throws ServiceException {
            Map<String, Object> values = scm.get(name);
            String setting;
            Object value;
            if (change.displayName != null) {
                setting = ServiceSetting.DISPLAY_NAME;
                value = change.displayName;
            } else if (change.description != null) {
                setting = ServiceSetting.DESCRIPTION;
                value = change.description;
            } else if (change.startType != ConfigChange.LEFT) {
                setting = ServiceSetting.START_TYPE;
                value = change.startType == ConfigChange.AUTO_START ? "auto"
                        : change.startType == ConfigChange.DISABLED ? "disabled" : "manual";
            } else if (change.delayedAutoStart != ConfigChange.LEFT) {
                setting = ServiceSetting.DELAYED_AUTO_START;
                value = change.delayedAutoStart == 1;
            } else if (change.dependencies != null) {
                setting = ServiceSetting.DEPENDENCIES;
                value = change.dependencies.isEmpty() ? List.of() : List.of(change.dependencies.split("/"));
            } else if (change.failureResetSeconds != ConfigChange.FAILURE_ACTIONS_LEFT) {
                setting = ServiceSetting.FAILURE_ACTIONS;
                value = change.failureResetSeconds < 0 ? null : new FailureActions(change.actions,
                        Duration.ofSeconds(change.failureResetSeconds), false);
            } else if (change.onNonCrashFailures != ConfigChange.LEFT) {
                setting = ServiceSetting.NON_CRASH_FAILURES;
                value = change.onNonCrashFailures == 1;
            } else if (change.preshutdownMillis != ConfigChange.LEFT) {
                setting = ServiceSetting.PRESHUTDOWN_TIMEOUT;
                value = (long) change.preshutdownMillis;
            } else {
                setting = ServiceSetting.ACCOUNT;
                value = change.account;
                assertTrue(change.secureSettingsKey, "an account change secures the settings key for the new account");
            }
            writes.add(setting + "=" + value + (change.hasPassword() ? " with a password" : ""));
            // Windows holds the pre-shutdown timeout in milliseconds, as written; a definition in seconds.
            Object stored = setting.equals(ServiceSetting.PRESHUTDOWN_TIMEOUT) ? (Long) value / 1000 : value;
            if (timedOut(setting)) {
                values.put(setting, stored);
                throw new ServiceException("Host srv1 did not answer in time", Host.RPC_S_SERVER_UNAVAILABLE);
            }
            fail(setting);
            values.put(setting, stored);
        }

        @Override
        public void writeValue(String name, String valueName, String text) throws ServiceException {
            writes.add(valueName + "=" + text);
            if (timedOut(valueName)) {
                keys.get(name).put(valueName, text);
                throw new ServiceException("Host srv1 did not answer in time", Host.RPC_S_SERVER_UNAVAILABLE);
            }
            fail(valueName);
            if (text == null) {
                keys.get(name).remove(valueName);
            } else {
                keys.get(name).put(valueName, text);
            }
        }

        @Override
        public void install(ServiceDescriptor service) throws ServiceException {
            writes.add("install " + service.getName() + service.getLauncher().map(l -> " with " + l).orElse(""));
            fail("install");
            Map<String, Object> values = new HashMap<>(ServiceDefinition.of(service).getSettings());
            Map<String, String> key = new HashMap<>();
            for (ServiceSetting setting : ServiceSetting.all()) {
                if (setting.isLauncherValue() && values.containsKey(setting.key)) {
                    key.put(setting.valueName, setting.toStored(values.remove(setting.key)));
                }
            }
            values.put(ServiceSetting.DISPLAY_NAME, service.getDescription());
            scm.put(service.getName(), values);
            // Into a key kept from an earlier installation too: the launcher's values not set are removed.
            Map<String, String> kept = keys.computeIfAbsent(service.getName(), n -> new HashMap<>());
            for (ServiceSetting setting : ServiceSetting.all()) {
                if (setting.isLauncherValue()) {
                    kept.remove(setting.valueName);
                }
            }
            kept.putAll(key);
        }

        @Override
        public void remove(String name) {
            writes.add("remove " + name);
            scm.remove(name);
            // The settings key stays, for a later installation.
        }

        @Override
        public Optional<KeptSettings> keptSettings(String name) {
            if (!keys.containsKey(name)) {
                return Optional.empty();
            }
            Map<String, RegistryValue> values = new HashMap<>();
            keys.get(name).forEach((valueName, text) -> values.put(valueName, RegistryValue.ofString(text)));
            return Optional.of(KeptSettings.of(values));
        }

        @Override
        public void restoreSettings(String name, Optional<KeptSettings> kept) {
            writes.add("restore " + name);
            if (!kept.isPresent()) {
                keys.remove(name);
                return;
            }
            Map<String, String> values = new HashMap<>();
            kept.get().values().forEach((valueName, value) -> values.put(valueName, value.asString().get()));
            keys.put(name, values);
        }

        @Override
        public void requireUserAccount(String account) {
        }

        @Override
        public boolean grantLogonRight(String account) {
            rights.add("grant " + account);
            return true;
        }

        @Override
        public void revokeLogonRight(String account) {
            rights.add("revoke " + account);
        }

        @Override
        public void secureService(String name) throws ServiceException {
            prepared.add("secure " + name);
            fail("secure");
        }

        @Override
        public void prepareFolder(String name, String folder, String account) throws ServiceException {
            prepared.add(folder + " for " + account);
            fail("folder");
        }

        @Override
        public void secureSharedFolder(String folder) throws ServiceException {
            prepared.add("shared " + folder);
            fail("shared");
        }

        @Override
        public Optional<String> programData() {
            return programData;
        }

        // What was made ready for the service's account, in order.
        final List<String> prepared = new ArrayList<>();
        Optional<String> programData = Optional.of("C:\\ProgramData");
    }

    private static ServiceDescriptor.Builder app() {
        return ServiceDescriptor.builder().name("app").serviceClass("app.Main").classPath("C:\\app\\app.jar")
                .displayName("App");
    }

    private static FakeStore installed(ServiceDescriptor service) throws ServiceException {
        FakeStore store = new FakeStore();
        store.install(service);
        store.writes.clear();
        return store;
    }

    // Another account than LocalSystem cannot write the launcher's folder: a service without a
    // working folder of its own gets one.
    private static final String OWN_FOLDER = "WorkingDir=C:\\ProgramData\\Tobrinel\\zav\\services\\app";

    static Stream<Arguments> updates() {
        return Stream.of(
            Arguments.of("display name", ServiceUpdate.builder().displayName("Shop"), List.of("displayName=Shop")),
            Arguments.of("description set", ServiceUpdate.builder().description("Sells"), List.of("description=Sells")),
            Arguments.of("start type and delayed start", ServiceUpdate.builder()
                    .startType(ServiceConfiguration.StartType.AUTO).delayedAutoStart(true),
                    List.of("startType=auto", "delayedAutoStart=true")),
            Arguments.of("disabled", ServiceUpdate.builder().startType(ServiceConfiguration.StartType.DISABLED),
                    List.of("startType=disabled")),
            Arguments.of("dependencies", ServiceUpdate.builder().dependencies("Tcpip", "Dnscache"),
                    List.of("dependencies=[Tcpip, Dnscache]")),
            Arguments.of("failure actions and the non-crash flag", ServiceUpdate.builder()
                    .failureActions(FailureActions.restart(Duration.ofSeconds(10)).withNonCrashFailures(true)),
                    List.of("failureActions=" + FailureActions.restart(Duration.ofSeconds(10)),
                            "failureActionsOnNonCrashFailures=true")),
            Arguments.of("pre-shutdown timeout", ServiceUpdate.builder().preshutdownTimeout(Duration.ofMinutes(2)),
                    List.of("preshutdownTimeout=120000")),
            // The launcher's account may not change its own service: the update gives a system
            // shutdown the stop timeout and the launcher's 10 s.
            Arguments.of("a stop timeout past the pre-shutdown timeout raises it", ServiceUpdate.builder()
                    .launcherSettings(b -> b.stopTimeout(Duration.ofMinutes(5))),
                    List.of("preshutdownTimeout=310000", "StopTimeoutSeconds=300")),
            Arguments.of("a pre-shutdown timeout shorter than the default stop timeout and 10 s",
                    ServiceUpdate.builder().preshutdownTimeout(Duration.ofSeconds(5)),
                    List.of("preshutdownTimeout=25000")),
            Arguments.of("class, class path, working folder", ServiceUpdate.builder().serviceClass("app.Other")
                    .classPath("C:\\b.jar").workingDirectory("C:\\work"),
                    List.of("ServiceClassName=app.Other", "ClassPath=C:\\b.jar", "WorkingDir=C:\\work")),
            Arguments.of("launcher values through a descriptor's builder", ServiceUpdate.builder().launcherSettings(b -> b
                    .jvmOptions("-Xmx1g", "-Dname=a b").environment(Map.of("MODE", "live"))
                    .stopTimeout(Duration.ofSeconds(30))),
                    List.of("JvmOptions=-Xmx1g \"-Dname=a b\"", "Environment=MODE=live", "StopTimeoutSeconds=30")),
            Arguments.of("a launcher value by name", ServiceUpdate.builder().set("restartMaxPerHour", 3L),
                    List.of("RestartMaxPerHour=3")),
            Arguments.of("a number by name as an int", ServiceUpdate.builder().set("restartMaxPerHour", 3),
                    List.of("RestartMaxPerHour=3")),
            Arguments.of("a list by name as an array", ServiceUpdate.builder().set("jvmOptions", new String[] {"-Xmx1g"}),
                    List.of("JvmOptions=-Xmx1g")),
            Arguments.of("the restart policy by name as its enumeration", ServiceUpdate.builder()
                    .set("restart", ServiceDescriptor.RestartPolicy.ALWAYS), List.of("Restart=always")),
            Arguments.of("the restart policy alone", ServiceUpdate.builder()
                    .launcherSettings(b -> b.restart(ServiceDescriptor.RestartPolicy.NEVER)),
                    List.of("Restart=never")),
            Arguments.of("JVM options back to the default", ServiceUpdate.builder().unset("jvmOptions"),
                    List.of("JvmOptions=null")),
            Arguments.of("log folder back to the default", ServiceUpdate.builder().unset("logDirectory"),
                    List.of("LogDir=null")),
            Arguments.of("account to LocalService", ServiceUpdate.builder()
                    .account(ServiceAccount.localService(), null, "app"),
                    List.of(OWN_FOLDER, "account=NT AUTHORITY\\LocalService with a password")),
            Arguments.of("account to the virtual account, which takes no password", ServiceUpdate.builder()
                    .account(ServiceAccount.virtualAccount(), null, "app"), List.of(OWN_FOLDER, "account=NT SERVICE\\app")),
            Arguments.of("account to a managed service account, which takes no password", ServiceUpdate.builder()
                    .account(ServiceAccount.managedServiceAccount("SHOP\\app$"), null, "app"),
                    List.of(OWN_FOLDER, "account=SHOP\\app$")),
            Arguments.of("a value the service holds already", ServiceUpdate.builder().displayName("App"), List.of()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("updates")
    void updateWritesEachChangedSettingOnce(String title, ServiceUpdate.Builder changes, List<String> writes)
            throws ServiceException {
        FakeStore store = installed(app().jvmOptions("-Xmx64m").logDirectory("D:\\logs").build());
        List<SettingChange> made = new ServiceManager(null, store).update("app", changes.build());
        assertEquals(writes, store.writes, "writes of the update");
        assertEquals(writes.size(), made.size(), "changes reported: " + made);
        ServiceDefinition after = store.read("app").get();
        for (SettingChange change : made) {
            assertEquals(change.getNewValue(), after.get(change.getSetting()), change.getSetting() + " read back");
        }
    }

    static Stream<Arguments> refusedUpdates() {
        return Stream.of(
            Arguments.of("a setting that does not exist", (Executable) () -> ServiceUpdate.builder().set("stopTimout", 3),
                    "no setting \"stopTimout\"; the settings an update changes are displayName, description,"),
            Arguments.of("the name", (Executable) () -> ServiceUpdate.builder().set("name", "other"),
                    "cannot change a service's name"),
            Arguments.of("the launcher", (Executable) () -> ServiceUpdate.builder().unset("launcher"),
                    "cannot change a service's launcher"),
            Arguments.of("the name through the launcher's settings", (Executable) () -> ServiceUpdate.builder()
                    .launcherSettings(b -> b.name("other").jvmOptions("-Xmx1g")), "not name"),
            Arguments.of("the launcher through the launcher's settings", (Executable) () -> ServiceUpdate.builder()
                    .launcherSettings(b -> b.launcher("C:\\zav\\vokel.exe")), "not launcher"),
            Arguments.of("the display name through the launcher's settings", (Executable) () -> ServiceUpdate.builder()
                    .launcherSettings(b -> b.displayName("Shop").startType(ServiceConfiguration.StartType.AUTO)),
                    "not displayName, startType"),
            Arguments.of("the failure actions' flag alone through the launcher's settings", (Executable) () ->
                    ServiceUpdate.builder().launcherSettings(b -> b.failureActionsOnNonCrashFailures(true)),
                    "not failureActionsOnNonCrashFailures"),
            Arguments.of("a number as text", (Executable) () -> ServiceUpdate.builder().set("logKeep", "3"),
                    "takes a whole number"),
            Arguments.of("a list holding a number", (Executable) () -> ServiceUpdate.builder()
                    .set("jvmOptions", List.of("-Xmx1g", 3)), "takes a list of texts"),
            Arguments.of("a relative working folder", (Executable) () -> ServiceUpdate.builder().workingDirectory("work"),
                    "\"work\" is not an absolute path"),
            Arguments.of("a relative log folder by name", (Executable) () -> ServiceUpdate.builder()
                    .set("logDirectory", "logs"), "\"logs\" is not an absolute path"),
            Arguments.of("a relative class path entry", (Executable) () -> ServiceUpdate.builder()
                    .classPath("C:\\a.jar;b.jar"), "\"b.jar\" is not an absolute path"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedUpdates")
    void updateRefusesWhatItCannotDoAndSaysWhy(String title, Executable update, String message) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, update, title);
        assertTrue(e.getMessage().contains(message), title + ": " + e.getMessage());
    }

    @Test
    void settingsThatDefeatTheLaunchersStopAndStartAreRefusedAgainstTheInstalledService() throws ServiceException {
        FakeStore store = installed(app().build());
        ServiceManager manager = new ServiceManager(null, store);
        IllegalArgumentException xrs = assertThrows(IllegalArgumentException.class, () -> manager.update("app",
                ServiceUpdate.builder().set("jvmOptions", List.of("-Xrs")).build()));
        assertTrue(xrs.getMessage().contains("makes Java ignore Ctrl+C"), xrs.getMessage());
        assertThrows(IllegalArgumentException.class, () -> manager.update("app", ServiceUpdate.builder()
                .set("environment", Map.of("JDK_JAVA_OPTIONS", "-Xrs")).build()), "-Xrs from the environment");
        IllegalArgumentException timeout = assertThrows(IllegalArgumentException.class, () -> manager.update("app",
                ServiceUpdate.builder().launcherSettings(b -> b.startupTimeout(Duration.ofMinutes(1))).build()));
        assertTrue(timeout.getMessage().contains("startup timeout applies only"), timeout.getMessage());
        assertEquals(List.of(), store.writes, "nothing written");
        DefinitionException planned = assertThrows(DefinitionException.class, () -> manager.plan(
                ServiceDefinition.of(app().build()).with(Map.of("jvmOptions", List.of("-Xrs")))));
        assertTrue(planned.getMessage().contains("-Xrs"), planned.getMessage());

        FakeStore signalled = installed(app().ready(ServiceDescriptor.ReadyMode.SIGNAL).build());
        assertEquals(1, new ServiceManager(null, signalled).update("app", ServiceUpdate.builder()
                .launcherSettings(b -> b.startupTimeout(Duration.ofMinutes(1))).build()).size(),
                "a service that waits for the signal takes a startup timeout");
    }

    @Test
    void failureInTheMiddlePutsBackEverythingChangedBefore() throws ServiceException {
        ServiceDescriptor service = app().jvmOptions("-Xmx64m").serviceDescription("Sells").build();
        FakeStore store = installed(service);
        ServiceDefinition before = store.read("app").get();
        Map<String, String> keyBefore = new HashMap<>(store.keys.get("app"));
        store.failing.put("JvmOptions", 87);
        ServiceException e = assertThrows(ServiceException.class, () -> new ServiceManager(null, store).update("app",
                ServiceUpdate.builder().displayName("Shop").description("New").launcherSettings(b -> b.jvmOptions("-Xmx1g"))
                        .set("logKeep", 3L).build()));
        assertEquals(87, e.getErrorCode(), "Windows' code of the failed setting");
        assertTrue(e.getMessage().contains("jvmOptions") && e.getMessage().contains("put back"),
                "the message names the setting: " + e.getMessage());
        assertTrue(before.differencesFrom(store.read("app").get()).isEmpty(),
                "the service is as before: " + before.differencesFrom(store.read("app").get()));
        assertEquals(keyBefore, store.keys.get("app"), "the settings key is as before");
        assertFalse(store.writes.contains("LogKeep=3"), "nothing after the failed setting was written");
    }

    @Test
    void aCallThatDidNotEndInTimeIsReadAgainBeforeTheRollbackDecides() throws ServiceException {
        for (boolean landed : new boolean[] {true, false}) {
            FakeStore store = installed(app().jvmOptions("-Xmx64m").build());
            ServiceDefinition before = store.read("app").get();
            store.timingOut.put("JvmOptions", landed);
            ServiceException e = assertThrows(ServiceException.class, () -> new ServiceManager(Host.of("srv1"), null,
                    store).update("app", ServiceUpdate.builder().displayName("Shop")
                            .launcherSettings(b -> b.jvmOptions("-Xmx1g")).build()));
            assertEquals(Host.RPC_S_SERVER_UNAVAILABLE, e.getErrorCode());
            assertTrue(e.getMessage().contains(landed ? "read again held the new value: it is put back"
                    : "read again still held its old value"), e.getMessage());
            assertEquals(List.of(), before.differencesFrom(store.read("app").get()),
                    "landed: " + landed + "; a write that landed is put back with the others");
        }
    }

    @Test
    void failedAccountChangeTakesBackTheLogOnRightItGave() throws ServiceException {
        FakeStore store = installed(app().build());
        store.failing.put("account", 1057);
        assertThrows(ServiceException.class, () -> new ServiceManager(null, store).update("app", ServiceUpdate.builder()
                .account(ServiceAccount.user(".\\feed"), "pw".toCharArray(), "app").build()));
        assertEquals(List.of("grant .\\feed", "revoke .\\feed"), store.rights, "log-on rights");
        assertEquals(Optional.empty(), store.read("app").get().get("account"), "still the local system account");
    }

    static Stream<Arguments> accountsAndFolders() {
        String own = "C:\\ProgramData\\Tobrinel\\zav\\services\\app";
        return Stream.of(
            Arguments.of("LocalSystem makes its folders itself", app().workingDirectory("C:\\app"), "C:\\app", List.of("secure app")),
            Arguments.of("NetworkService, no working folder: one of its own", app().account(ServiceAccount.networkService()),
                    own, List.of("secure app", "shared C:\\ProgramData\\Tobrinel", "shared C:\\ProgramData\\Tobrinel\\zav",
                            "shared C:\\ProgramData\\Tobrinel\\zav\\services", own + " for NT AUTHORITY\\NetworkService",
                            own + "\\logs for NT AUTHORITY\\NetworkService")),
            Arguments.of("its own account, its working folder named", app().account(ServiceAccount.virtualAccount())
                    .workingDirectory("D:\\feed"), "D:\\feed",
                    List.of("secure app", "D:\\feed\\logs for NT SERVICE\\app")),
            Arguments.of("a log folder on a share is its server's", app().account(ServiceAccount.localService())
                    .workingDirectory("D:\\feed").logDirectory("\\\\files\\logs"), "D:\\feed", List.of("secure app")));
    }

    // Installation gives every service its SID and access list, and another account than
    // LocalSystem the folders it writes: the launcher's folder, the default, it cannot write.
    @ParameterizedTest(name = "{0}")
    @MethodSource("accountsAndFolders")
    void installationPreparesWhatTheAccountNeeds(String title, ServiceDescriptor.Builder service, String working,
            List<String> prepared) throws ServiceException {
        FakeStore store = new FakeStore();
        new ServiceManager(null, store).install(service.build());
        assertEquals(prepared, store.prepared);
        assertEquals(Optional.of(working), store.read("app").get().get(ServiceSetting.WORKING_DIRECTORY));
    }

    // The fault this mends: a folder an earlier LocalSystem run secured is its alone, and every
    // start under the new account failed. The change makes it the new account's first.
    @Test
    void anAccountChangeMakesTheLogFolderTheNewAccountsAndAFailurePutsTheAccountBack() throws ServiceException {
        FakeStore store = installed(app().workingDirectory("D:\\feed").build());
        ServiceManager manager = new ServiceManager(null, store);
        manager.update("app", ServiceUpdate.builder().account(ServiceAccount.networkService(), null, "app").build());
        assertEquals(List.of("secure app", "D:\\feed\\logs for NT AUTHORITY\\NetworkService"), store.prepared);

        store.prepared.clear();
        store.failing.put("folder", 5);
        ServiceException e = assertThrows(ServiceException.class, () -> manager.update("app", ServiceUpdate.builder()
                .account(ServiceAccount.localService(), null, "app").build()));
        assertEquals(5, e.getErrorCode());
        assertTrue(e.getMessage().startsWith("Preparing service app for its account failed")
                && e.getMessage().endsWith("put back"), e.getMessage());
        assertEquals(Optional.of("NT AUTHORITY\\NetworkService"), store.read("app").get().get(ServiceSetting.ACCOUNT));

        store.prepared.clear();
        assertEquals(List.of(), manager.update("app", ServiceUpdate.builder().build()), "an update of nothing");
        assertEquals(List.of(), store.prepared, "an update that changes nothing writes nothing");
    }

    // Every user may create folders in ProgramData: one planted above the service's own folder
    // is refused before that folder is made in it, and the installation taken back.
    @Test
    void aPlantedFolderAboveTheOwnFolderIsRefused() {
        FakeStore store = new FakeStore();
        store.failing.put("shared", 5);
        ServiceException e = assertThrows(ServiceException.class, () -> new ServiceManager(null, store)
                .install(app().account(ServiceAccount.networkService()).build()));
        assertEquals(5, e.getErrorCode());
        assertEquals(List.of("secure app", "shared C:\\ProgramData\\Tobrinel"), store.prepared);
        assertEquals(Optional.empty(), store.read("app"), "the installation was not taken back");
    }

    @Test
    void anotherAccountWithoutAWorkingFolderWhereProgramDataIsNotKnownIsRefused() {
        FakeStore store = new FakeStore();
        store.programData = Optional.empty();
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> new ServiceManager(
                Host.of("srv1"), null, store).install(app().launcher("C:\\zav\\vokel.exe")
                        .account(ServiceAccount.networkService()).build()));
        assertTrue(e.getMessage().contains("name its working directory (--working-dir)"), e.getMessage());
        assertEquals(List.of(), store.writes, "nothing installed");
    }

    @Test
    void applyInstallsThenLeavesAMatchingServiceUntouchedThenChangesOnlyWhatWasEdited() throws Exception {
        FakeStore store = new FakeStore();
        ServiceManager manager = new ServiceManager(null, store);
        ServiceDefinition wanted = ServiceDefinition.of(app().startType(ServiceConfiguration.StartType.AUTO).jvmOptions("-Xmx64m")
                .dependencies("Tcpip").preshutdownTimeout(Duration.ofMinutes(1)).build());

        assertEquals(ServicePlan.Action.INSTALL, manager.apply(wanted, null).getAction(), "first apply");
        assertTrue(wanted.differencesFrom(store.read("app").get()).isEmpty(), "installed as defined");

        store.writes.clear();
        ServicePlan again = manager.apply(wanted, null);
        assertEquals(ServicePlan.Action.NONE, again.getAction(), "second apply");
        assertEquals(List.of(), store.writes, "writes of an apply that changes nothing");

        ServiceDefinition edited = wanted.with(Map.of("jvmOptions", List.of("-Xmx1g")));
        ServicePlan plan = manager.apply(edited, null);
        assertEquals(List.of("jvmOptions: [-Xmx64m] -> [-Xmx1g]"), plan.getChanges().stream().map(Object::toString)
                .collect(java.util.stream.Collectors.toList()), "changes of the edited definition");
        assertEquals(List.of("JvmOptions=-Xmx1g"), store.writes, "writes of the edited definition");
    }

    @Test
    void aManagerOfAnotherMachineUpdatesPlansAndAppliesThroughThatMachinesStoreAndNamesIt() throws Exception {
        FakeStore here = installed(app().build());
        FakeStore srv1 = installed(app().build());
        ServiceManager local = new ServiceManager(null, here);
        ServiceManager remote = new ServiceManager(Host.of("\\\\srv1"), null, srv1);

        assertEquals(1, remote.update("app", ServiceUpdate.builder().description("Sells").build()).size(),
                "the update made on srv1");
        assertEquals(List.of("description=Sells"), srv1.writes, "writes on srv1");
        assertEquals(List.of(), here.writes, "nothing written on this machine");

        ServiceDefinition wanted = ServiceDefinition.of(app().jvmOptions("-Xmx1g").build());
        assertEquals(ServicePlan.Action.UPDATE, remote.plan(wanted).getAction(), "srv1's service compared");
        assertEquals(ServicePlan.Action.UPDATE, remote.apply(wanted, null).getAction(), "srv1's service applied");
        assertTrue(srv1.writes.contains("JvmOptions=-Xmx1g"), "the launcher value written on srv1: " + srv1.writes);
        assertEquals(ServicePlan.Action.UPDATE, local.plan(wanted).getAction(), "this machine's service is untouched");

        srv1.failing.put("JvmOptions", 5);
        ServiceException failed = assertThrows(ServiceException.class, () -> remote.update("app",
                ServiceUpdate.builder().displayName("Shop").launcherSettings(b -> b.jvmOptions("-Xmx2g")).build()));
        assertEquals(5, failed.getErrorCode(), failed.getMessage());
        assertTrue(failed.getMessage().startsWith("Changing jvmOptions of service app on host srv1 failed"),
                "the failure names the host: " + failed.getMessage());
        assertEquals(Optional.of("App"), srv1.read("app").get().get("displayName"), "the display name put back");

        ServiceException missing = assertThrows(ServiceException.class,
                () -> remote.update("nope", ServiceUpdate.builder().description("x").build()));
        assertEquals("Service nope is not installed on host srv1", missing.getMessage());
        DefinitionException incomplete = assertThrows(DefinitionException.class, () -> remote.plan(
                new ServiceDefinition("nope", Map.<String, Object>of())));
        assertTrue(incomplete.getMessage().startsWith("Service nope is not installed on host srv1,"),
                incomplete.getMessage());
    }

    @Test
    void anInstallationOnAnotherMachineIsTheApplyOfItsDefinitionToNothingWithTheLauncherNamed() throws Exception {
        FakeStore srv1 = new FakeStore();
        ServiceManager remote = new ServiceManager(Host.of("srv1"), null, srv1);
        ServiceDescriptor service = app().launcher("C:\\zav\\vokel.exe").jvmOptions("-Xmx64m")
                .serviceDescription("Sells").build();
        assertEquals(ServicePlan.Action.INSTALL, remote.install(service).getAction());
        assertEquals(List.of("install app with C:\\zav\\vokel.exe", "description=Sells", "JvmOptions=-Xmx64m"),
                srv1.writes, "created with the launcher named, then the rest of the definition applied");
        assertEquals(List.of(), ServiceDefinition.of(service).differencesFrom(srv1.read("app").get()),
                "installed as described");

        ServiceException again = assertThrows(ServiceException.class, () -> remote.install(service));
        assertEquals(ServiceManager.ERROR_SERVICE_EXISTS, again.getErrorCode());
        assertEquals("Service app is installed already on host srv1", again.getMessage());

        FakeStore failing = new FakeStore();
        failing.failing.put("JvmOptions", 5);
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(Host.of("srv1"), null, failing).install(service));
        assertTrue(e.getMessage().startsWith("Installing service app on host srv1 failed, and it was removed"),
                e.getMessage());
        assertFalse(failing.read("app").isPresent(), "the service was removed");
    }

    @Test
    void installFailingAfterCreationRemovesTheService() throws Exception {
        FakeStore store = new FakeStore();
        store.failing.put("dependencies", 1075);
        ServiceDefinition wanted = ServiceDefinition.of(app().dependencies("Nope").build());
        ServiceException e = assertThrows(ServiceException.class, () -> new ServiceManager(null, store).apply(wanted, null));
        assertEquals(1075, e.getErrorCode(), "Windows' code");
        assertFalse(store.read("app").isPresent(), "the service was removed");
    }

    @Test
    void aFailedInstallationLeavesAKeptSettingsKeyExactlyAsItWas() throws Exception {
        for (boolean remote : new boolean[] {false, true}) {
            FakeStore store = installed(app().serviceClass("app.Idle").jvmOptions("-Dkept=yes")
                    .arguments("kept-arg").build());
            store.keys.get("app").put("Custom", "of the administrator");
            store.remove("app");
            Map<String, String> kept = new HashMap<>(store.keys.get("app"));
            store.failing.put(ServiceSetting.NON_CRASH_FAILURES, 124);
            ServiceManager manager = remote ? new ServiceManager(Host.of("srv1"), null, store)
                    : new ServiceManager(null, store);
            ServiceDescriptor other = app().serviceClass("app.Other").classPath("C:\\other\\other.jar")
                    .jvmOptions("-Dnew=yes").launcher("C:\\zav\\vokel.exe")
                    .failureActions(FailureActions.restart(Duration.ofMinutes(1)).withNonCrashFailures(true)).build();
            ServiceException e = assertThrows(ServiceException.class, () -> manager.install(other));
            assertEquals(124, e.getErrorCode(), e.getMessage());
            assertFalse(store.read("app").isPresent(), "the service was removed");
            assertEquals(kept, store.keys.get("app"), (remote ? "on another machine" : "on this one")
                    + ": the key kept by the removal, with its Arguments and a value of its own, as it was");
        }
        FakeStore fresh = new FakeStore();
        fresh.failing.put(ServiceSetting.NON_CRASH_FAILURES, 124);
        assertThrows(ServiceException.class, () -> new ServiceManager(null, fresh).install(app()
                .failureActions(FailureActions.restart(Duration.ofMinutes(1)).withNonCrashFailures(true)).build()));
        assertFalse(fresh.keys.containsKey("app"), "a key the failed installation made is gone");
    }

    @Test
    void maskedSecretsStandForTheInstalledValues() throws Exception {
        FakeStore store = installed(app().arguments("--password", "hunter2", "--port", "80")
                .environment(Map.of("DB_PASSWORD", "correct horse")).build());
        ServiceManager manager = new ServiceManager(null, store);
        ServiceDefinition exported = manager.definition("app").get().withSecretsMasked();
        assertTrue(exported.hasMaskedSecrets(), "the export hides secrets: " + exported);
        assertEquals(ServicePlan.Action.NONE, manager.plan(exported).getAction(), "masked values are left as installed");

        ServiceDefinition edited = exported.with(Map.of("arguments", List.of("--password", "***", "--port", "81")));
        manager.apply(edited, null);
        assertEquals(List.of("Arguments=--password hunter2 --port 81"), store.writes,
                "the masked item keeps its installed value; the edited one changes");

        FakeStore empty = new FakeStore();
        DefinitionException e = assertThrows(DefinitionException.class,
                () -> new ServiceManager(null, empty).plan(exported));
        assertTrue(e.getMessage().contains("arguments"), "a masked value with nothing installed is refused: "
                + e.getMessage());
    }

    @Test
    void differencesShowOldAndNewValuesWithSecretsHidden() {
        ServiceDefinition before = ServiceDefinition.of(app().jvmOptions("-Dpassword=a").build());
        ServiceDefinition after = ServiceDefinition.of(app().jvmOptions("-Dpassword=b").displayName("Shop").build());
        List<String> shown = new ArrayList<>();
        after.differencesFrom(before).forEach(c -> shown.add(c.toString()));
        assertEquals(List.of("displayName: App -> Shop", "jvmOptions: [-Dpassword=***] -> [-Dpassword=***]"), shown,
                "differences");
    }

    @Test
    void descriptorDefinitionMatchesItsInstallation() throws ServiceException {
        ServiceDescriptor service = app().startType(ServiceConfiguration.StartType.AUTO).delayedAutoStart(true).workingDirectory("C:\\w")
                .jvmOptions("-Xmx1g").arguments("a b", "").environment(new LinkedHashMap<>(Map.of("K", "v w")))
                .logMaxBytes(1000).logKeep(2).restart(ServiceDescriptor.RestartPolicy.ALWAYS)
                .restartDelay(Duration.ofSeconds(3)).restartMaxPerHour(4)
                .build();
        FakeStore store = installed(service);
        assertEquals(List.of(), ServiceDefinition.of(service).differencesFrom(store.read("app").get()),
                "the launcher values read back as they were written");
    }
}
