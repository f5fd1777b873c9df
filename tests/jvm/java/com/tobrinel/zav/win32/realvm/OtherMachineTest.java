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
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import com.tobrinel.zav.win32.ServiceState;
import java.time.Duration;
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
        ServiceDescriptor service = ServiceDescriptor.builder().name(name).description("Remote " + name)
                .serviceClassName("com.example.remote.Main").classpath("C:\\remote.jar").build();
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
}
