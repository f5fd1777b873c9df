package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.RegistryKey;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.ServiceDefinition;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import com.tobrinel.zav.win32.ServicePlan;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceUpdate;
import java.time.Duration;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * ServiceManager and RegistryKey on a real VM bound to a machine by name: this computer's own
 * name, which Windows (and Wine) reach through the remote calls.
 */
class OtherMachineTest {
    private static String computerName;

    @BeforeAll
    static void readTheComputerName() {
        RealVm.requireNatives("RegistryKey._connect", "ServiceManager._remove", "ServiceManager._status",
                "ServiceManager._list", "ServiceManager._configuration");
        try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE,
                "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName")) {
            computerName = key.getString("ComputerName").orElseThrow(IllegalStateException::new);
        }
    }

    @Test
    void aKeyIsWrittenThroughTheConnectedRootAndReadBackHere() {
        String path = "Software\\zav-realvm-" + System.nanoTime();
        try (RegistryKey key = RegistryKey.create(Host.of("\\\\" + computerName), RegistryRoot.HKEY_LOCAL_MACHINE,
                path, RegistryView.DEFAULT)) {
            assertTrue(key.toString().startsWith("\\\\" + computerName + "\\HKEY_LOCAL_MACHINE\\"), key.toString());
            key.putDword("Port", 8080);
        }
        try (RegistryKey local = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE, path)) {
            assertEquals(8080, local.getDword("Port").getAsInt(), "the value in this machine's HKLM");
        }
        try (RegistryKey software = RegistryKey.openForWriting(RegistryRoot.HKEY_LOCAL_MACHINE, "Software",
                RegistryView.DEFAULT)) {
            software.deleteTree(path.substring("Software\\".length()));
        }
    }

    // Windows' keys of a connected registry are RPC handles, as the interposer makes Wine's here:
    // a deletion is judged by the path the key was opened by, and no change can be waited for.
    @Test
    void aKeyOfTheConnectedRegistryIsDeletedByItsPathAndNotWatched() {
        String name = "zav-realvm-remote-tree-" + System.nanoTime();
        try (RegistryKey software = RegistryKey.openForWriting(Host.of(computerName), RegistryRoot.HKEY_LOCAL_MACHINE,
                "Software", RegistryView.DEFAULT)) {
            software.createSubkey(name + "\\inner").close();
            RegistryException watched = assertThrows(RegistryException.class,
                    () -> software.waitForChange(Duration.ofMinutes(1), false));
            assertEquals(6, watched.getErrorCode(), watched.getMessage());
            assertTrue(watched.getMessage().contains("Windows watches keys of this machine's registry alone"),
                    watched.getMessage());
            assertTrue(software.deleteTree(name), "the tree below the connected root was not deleted");
            RegistryException refused = assertThrows(RegistryException.class, () -> software.deleteTree("Microsoft\\"));
            assertEquals(RegistryException.ERROR_REQUEST_REFUSED, refused.getErrorCode(), refused.getMessage());
        }
        assertFalse(RegistryKey.exists(RegistryRoot.HKEY_LOCAL_MACHINE, "Software\\" + name, RegistryView.DEFAULT));
    }

    @Test
    void aHostWhoseNameDoesNotResolveFailsWithWindowsCodeNamingIt() {
        RegistryException e = assertThrows(RegistryException.class, () -> RegistryKey.openForReading(
                Host.of("zav-no-such-host"), RegistryRoot.HKEY_LOCAL_MACHINE, "Software", RegistryView.DEFAULT));
        assertEquals(53, e.getErrorCode(), e.getMessage());
        assertTrue(e.getMessage().contains("\\\\zav-no-such-host\\HKEY_LOCAL_MACHINE"), e.getMessage());
    }

    @Test
    void aServiceIsInspectedAndRemovedThroughTheComputersName() throws ServiceException {
        assumeTrue(SCM.lookupForFile("vokel.exe", 3) != null,
                "skipped: no vokel.exe on the class path (the launcher is not built yet)");
        String name = "zav-realvm-remote-" + System.nanoTime();
        ServiceDescriptor service = ServiceDescriptor.builder().name(name).displayName("Remote " + name)
                .serviceClass("com.example.remote.Main").classPath("C:\\remote.jar").build();
        new SCM().installService(service);
        ServiceManager remote = ServiceManager.on(computerName);
        try {
            assertEquals(ServiceState.STOPPED, remote.status(name).get().getState());
            assertTrue(remote.list().stream().anyMatch(s -> s.getName().equals(name)), "listed");
            assertEquals("com.example.remote.Main", remote.configuration(name).getServiceClassName().orElse(null),
                    "the settings key read through the remote registry");
            assertEquals(new ServiceManager().definition(name), remote.definition(name),
                    "the definition read through the computer's name is the one read here");
        } finally {
            remote.remove(name, Duration.ofSeconds(60));
        }
        assertFalse(new ServiceManager().status(name).isPresent(), "removed through the computer's name");
    }

    @Test
    void aServiceIsUpdatedAndAppliedThroughTheComputersNameAndItsRunRecordReadThere() throws Exception {
        RealVm.requireNatives("ServiceManager._changeConfig");
        assumeTrue(SCM.lookupForFile("vokel.exe", 3) != null,
                "skipped: no vokel.exe on the class path (the launcher is not built yet)");
        String name = "zav-realvm-remote-upd-" + System.nanoTime();
        ServiceDescriptor.Builder service = ServiceDescriptor.builder().name(name).displayName("Remote " + name)
                .serviceClass("com.example.remote.Main").classPath("C:\\remote.jar");
        new SCM().installService(service.build());
        ServiceManager remote = ServiceManager.on("\\\\" + computerName);
        ServiceManager here = new ServiceManager();
        String settingsKey = "Software\\Tobrinel\\Ostrelvane\\" + name;
        try {
            assertEquals(2, remote.update(name, ServiceUpdate.builder().description("Changed by name")
                    .launcherSettings(b -> b.jvmOptions("-Xmx1g")).build()).size(), "the changes made through the name");
            ServiceDefinition updated = here.definition(name).get();
            assertEquals(Optional.of("Changed by name"), updated.get("description"), "description read back here");
            assertEquals(Optional.of(List.of("-Xmx1g")), updated.get("jvmOptions"), "JVM options read back here");

            ServiceDefinition wanted = ServiceDefinition.of(service.displayName("Applied by name")
                    .serviceDescription("Changed by name").jvmOptions("-Xmx1g").build());
            assertEquals(ServicePlan.Action.UPDATE, remote.apply(wanted, null).getAction(), "apply through the name");
            assertEquals(Optional.of("Applied by name"), here.definition(name).get().get("displayName"),
                    "the display name read back here");
            assertEquals(ServicePlan.Action.NONE, remote.plan(wanted).getAction(), "the service matches, seen by name");

            // The launcher's record, as the launcher would publish it, read through the remote registry.
            try (RegistryKey run = RegistryKey.create(RegistryRoot.HKEY_LOCAL_MACHINE, settingsKey + "\\Run",
                    RegistryView.DEFAULT)) {
                run.putMultiString("State", List.of("Version=1", "Phase=stopped", "JavaPid=7"));
            }
            assertEquals(OptionalInt.of(7), remote.status(name).get().getRun().get().getJavaPid(),
                    "the run record read through the computer's name");
        } finally {
            remote.remove(name, Duration.ofSeconds(60));
            try (RegistryKey base = RegistryKey.openForWriting(RegistryRoot.HKEY_LOCAL_MACHINE,
                    "Software\\Tobrinel\\Ostrelvane", RegistryView.DEFAULT)) {
                base.deleteTree(name);
            }
        }
    }

    @Test
    void aServiceIsInstalledThroughTheComputersNameAsItIsHere() throws Exception {
        RealVm.requireNatives("ServiceManager._create", "ServiceManager._changeConfig");
        String launcher = SCM.lookupForFile("vokel.exe", 3);
        assumeTrue(launcher != null, "skipped: no vokel.exe on the class path (the launcher is not built yet)");
        // As Windows names it: its security is read through the machine's administrative share.
        launcher = RealVm.windowsPath(new java.io.File(launcher));
        String name = "zav-realvm-remote-inst-" + System.nanoTime();
        // The launcher as that machine sees it: this one's own path.
        ServiceDescriptor service = ServiceDescriptor.builder().name(name).displayName("Installed by name")
                .serviceClass("com.example.remote.Main").classPath("C:\\remote.jar").launcher(launcher)
                .serviceDescription("Made remotely").jvmOptions("-Xmx64m").build();
        ServiceManager remote = ServiceManager.on(computerName);
        try {
            assertEquals(ServicePlan.Action.INSTALL, remote.install(service).getAction(), "installed through the name");
            ServiceDefinition here = new ServiceManager().definition(name).orElseThrow(AssertionError::new);
            assertEquals(List.of(), ServiceDefinition.of(service).differencesFrom(here),
                    "the service read back here is the one described");
            assertEquals("\"" + launcher + "\"", new ServiceManager().configuration(name).getBinaryPath(),
                    "run by the launcher named");
            ServiceException again = assertThrows(ServiceException.class, () -> remote.install(service));
            assertEquals(1073, again.getErrorCode(), again.getMessage());
            assertTrue(again.getMessage().contains("on host " + computerName), again.getMessage());
        } finally {
            if (new ServiceManager().status(name).isPresent()) {
                remote.remove(name, Duration.ofSeconds(60));
            }
            try (RegistryKey base = RegistryKey.openForWriting(RegistryRoot.HKEY_LOCAL_MACHINE,
                    "Software\\Tobrinel\\Ostrelvane", RegistryView.DEFAULT)) {
                base.deleteTree(name);
            }
        }
    }
    @Test
    void aMissingServiceIsAppliedThroughTheComputersNameWithTheLauncherGiven() throws Exception {
        RealVm.requireNatives("ServiceManager._create", "ServiceManager._changeConfig");
        String launcher = SCM.lookupForFile("vokel.exe", 3);
        assumeTrue(launcher != null, "skipped: no vokel.exe on the class path (the launcher is not built yet)");
        launcher = RealVm.windowsPath(new java.io.File(launcher));
        String name = "zav-realvm-remote-apply-" + System.nanoTime();
        ServiceDefinition wanted = ServiceDefinition.of(ServiceDescriptor.builder().name(name).displayName("Applied")
                .serviceClass("com.example.remote.Main").classPath("C:\\remote.jar").build());
        ServiceManager remote = ServiceManager.on(computerName);
        try {
            IllegalArgumentException refused = assertThrows(IllegalArgumentException.class,
                    () -> remote.apply(wanted, null));
            assertFalse(new ServiceManager().status(name).isPresent(), "nothing installed without a launcher: "
                    + refused.getMessage());
            assertEquals(ServicePlan.Action.INSTALL, remote.apply(wanted, null, launcher).getAction(),
                    "installed with the launcher given");
            assertEquals("\"" + launcher + "\"", new ServiceManager().configuration(name).getBinaryPath(),
                    "run by the launcher given");
            assertEquals(ServicePlan.Action.NONE, remote.apply(wanted, null, launcher).getAction(),
                    "the same definition again changes nothing");
        } finally {
            if (new ServiceManager().status(name).isPresent()) {
                remote.remove(name, Duration.ofSeconds(60));
            }
            try (RegistryKey base = RegistryKey.openForWriting(RegistryRoot.HKEY_LOCAL_MACHINE,
                    "Software\\Tobrinel\\Ostrelvane", RegistryView.DEFAULT)) {
                base.deleteTree(name);
            }
        }
    }
}
