package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.Win32RegKey;
import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * The install natives as an application built on the original classes drives them: its own
 * descriptor class with the eight getters and nothing more, and its own {@code SCM} subclass that
 * finds the launcher. Nothing of this library's own descriptor may be required of it.
 */
class OriginalContractTest {
    static final List<String> GETTERS = Arrays.asList("getName", "getServiceClassName", "getDescription",
            "getClasspath", "getAutoStart", "getUsername", "getPassword", "getWorkingDirectory");

    /** A caller's descriptor: exactly the eight getters of the original contract. */
    public static final class LegacyDescriptor {
        final List<String> calls = new ArrayList<>();
        final String name;
        final String password;
        final String workingDirectory;
        String missingOnPurpose;

        LegacyDescriptor(String name, String password, String workingDirectory) {
            this.name = name;
            this.password = password;
            this.workingDirectory = workingDirectory;
        }

        public String getName() {
            calls.add("getName");
            return name;
        }

        public String getServiceClassName() {
            calls.add("getServiceClassName");
            return "com.example.legacy.Service";
        }

        public String getDescription() {
            calls.add("getDescription");
            return "Legacy service " + name;
        }

        public String getClasspath() {
            calls.add("getClasspath");
            return "C:\\legacy\\app.jar";
        }

        public boolean getAutoStart() {
            calls.add("getAutoStart");
            return true;
        }

        public String getUsername() {
            calls.add("getUsername");
            return null;
        }

        public String getPassword() {
            calls.add("getPassword");
            return password;
        }

        public String getWorkingDirectory() {
            calls.add("getWorkingDirectory");
            return workingDirectory;
        }
    }

    /** A descriptor of the original kind that lacks a getter the contract requires. */
    public static final class DescriptorWithoutPassword {
        public String getName() {
            return "never installed";
        }

        public String getServiceClassName() {
            return "com.example.legacy.Service";
        }

        public String getDescription() {
            return "never installed";
        }

        public String getClasspath() {
            return "C:\\legacy\\app.jar";
        }

        public boolean getAutoStart() {
            return false;
        }

        public String getUsername() {
            return null;
        }

        public String getWorkingDirectory() {
            return null;
        }
    }

    /** A caller's SCM subclass whose own lookupForFile names the launcher. */
    public static class LegacyServiceManager extends SCM {
        static volatile String launcher;
        static final List<String> LOOKUPS = new ArrayList<>();

        public static String lookupForFile(String name, int where) {
            synchronized (LOOKUPS) {
                LOOKUPS.add("lookupForFile(" + name + "," + where + ")");
            }
            return launcher;
        }
    }

    // The natives themselves, as the original classes declared them on SCM.
    static boolean callNative(String nativeName, SCM scm, Object descriptor) throws Throwable {
        return callNative(nativeName, Object.class, scm, descriptor);
    }

    static boolean callNative(String nativeName, Class<?> parameter, SCM scm, Object argument) throws Throwable {
        scm.getPathVariable();  // loads the native library as any first call of SCM does
        Method method = SCM.class.getDeclaredMethod(nativeName, parameter);
        method.setAccessible(true);
        try {
            return (Boolean) method.invoke(scm, argument);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    static String lastError(SCM scm) throws Exception {
        Method method = SCM.class.getDeclaredMethod("_getLastErrorDescription");
        method.setAccessible(true);
        return (String) method.invoke(scm);
    }

    static String placeLauncher() throws Exception {
        File launcher = new File(ServiceTest.scratch("legacy launcher"), "vokel.exe");
        Files.write(launcher.toPath(), new byte[0]);
        return launcher.getAbsolutePath();
    }

    @Test
    void eightGettersAndAnScmSubclassInstallAService() throws Throwable {
        RealVm.requireNatives("SCM._createService", "SCM._deleteService", "SCM._getLastErrorDescription");
        LegacyServiceManager.launcher = placeLauncher();
        LegacyServiceManager.LOOKUPS.clear();
        String name = RealVm.unique("legacy");
        LegacyDescriptor descriptor = new LegacyDescriptor(name, "legacy-secret", "C:\\legacy");
        SCM scm = new LegacyServiceManager();
        WindowsCalls.reset();

        assertTrue(callNative("_createService", scm, descriptor),
                "installing through the original classes failed: " + lastError(scm));
        try {
            assertEquals(GETTERS, descriptor.calls, "the eight getters, once each, in order");
            assertEquals(Arrays.asList("lookupForFile(vokel.exe,3)"), LegacyServiceManager.LOOKUPS,
                    "the subclass's own lookupForFile, once");
            assertTrue(WindowsCalls.calls().stream().anyMatch(call -> call.startsWith("CreateServiceW(" + name + ",")
                    && call.endsWith(",password)")), "the password should reach CreateServiceW: "
                    + WindowsCalls.calls());
            RealVm.Run config = RealVm.probe("config", name);
            assertEquals("\"" + LegacyServiceManager.launcher + "\"", config.value("binary"), "executable");
            assertEquals("Legacy service " + name, config.value("display"), "display name");
            assertEquals("2", config.value("start"), "automatic start");
            Win32RegKey properties = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE, ServiceTest.PROPERTIES_PATH + name);
            assertEquals("com.example.legacy.Service", properties.getString("ServiceClassName"));
            assertEquals("C:\\legacy\\app.jar", properties.getString("ClassPath"));
            assertEquals("C:\\legacy", properties.getString("WorkingDir"));
            for (String value : properties.stringValueNames()) {
                assertFalse(value.equals("Password") || "legacy-secret".equals(properties.getString(value)),
                        "the password may reach nothing but CreateServiceW, yet " + value + " holds it");
            }
        } finally {
            scm.removeService(name);
        }
    }

    @Test
    void eightGettersRegisterAWindows95Service() throws Throwable {
        RealVm.requireNatives("SCM._createService95", "SCM._deleteService95");
        LegacyServiceManager.launcher = placeLauncher();
        String name = RealVm.unique("legacy95");
        LegacyDescriptor descriptor = new LegacyDescriptor(name, null, null);
        SCM scm = new LegacyServiceManager();

        assertTrue(callNative("_createService95", scm, descriptor), "the RunServices registration failed");
        try {
            assertEquals(GETTERS, descriptor.calls, "the eight getters, once each, in order");
            Win32RegKey runServices = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE,
                    "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices");
            assertTrue(runServices.getString(name).contains(LegacyServiceManager.launcher),
                    "RunServices should run the subclass's launcher: " + runServices.getString(name));
        } finally {
            assertTrue(callNative("_deleteService95", String.class, scm, name), "the registration stayed");
        }
    }

    @Test
    void aRequiredGetterThatIsMissingReachesTheCallerAsItsError() {
        RealVm.requireNatives("SCM._createService");
        LegacyServiceManager.launcher = "C:\\never\\vokel.exe";
        Throwable thrown = assertThrows(Throwable.class,
                () -> callNative("_createService", new LegacyServiceManager(), new DescriptorWithoutPassword()),
                "a descriptor without getPassword cannot be installed");
        assertInstanceOf(NoSuchMethodError.class, thrown, "the VM's own error for the missing getter");
    }
}
