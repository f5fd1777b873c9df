package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import com.tobrinel.zav.win32.Win32RegKey;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/** SCM on a real VM, against Wine's service control manager. */
class ServiceTest {
    static final String PROPERTIES_PATH = "Software\\Tobrinel\\Ostrelvane\\";
    static final int SERVICE_WIN32_OWN_PROCESS = 0x10;
    static final int SERVICE_RUNNING = 4;
    static final long START_MILLIS = 60_000;
    static final long STOP_MILLIS = 60_000;

    /** An SCM whose launcher is whatever file the test puts there. */
    public static class PlacedLauncherSCM extends SCM {
        static volatile String launcher;

        public static String lookupForFile(String name, int where) {
            return "vokel.exe".equals(name) ? launcher : null;
        }
    }

    /** An SCM whose launcher lookup fails with an exception of its own. */
    public static class FailingLookupSCM extends SCM {
        static final RuntimeException FAILURE = new IllegalStateException("lookup refused");

        public static String lookupForFile(String name, int where) {
            throw FAILURE;
        }
    }

    static File scratch(String name) throws IOException {
        File folder = new File(RealVm.setting("zav.test.scratch"), name);
        Files.createDirectories(folder.toPath());
        return folder;
    }

    static ServiceDescriptor descriptor(String name, boolean autoStart, String classpath,
            String workingDirectory) {
        return ServiceDescriptor.builder().name(name).displayName("Real VM test " + name)
                .serviceClass("com.example.realvm.Service" + name.replaceAll("[^A-Za-z0-9]", ""))
                .classPath(classpath).workingDirectory(workingDirectory)
                .startType(autoStart ? ServiceConfiguration.StartType.AUTO : ServiceConfiguration.StartType.DEMAND)
                .build();
    }

    @Test
    void removingAServiceThatDoesNotExistTellsWindowsReason() {
        RealVm.requireNatives("SCM._deleteService", "SCM._getLastErrorDescription");
        String name = RealVm.unique("absent");
        ServiceException e = assertThrows(ServiceException.class, () -> new SCM().removeService(name),
                "removing the unknown service " + name + " should fail");
        assertTrue(e.getMessage().startsWith("Can't open service. ")
                && e.getMessage().length() > "Can't open service. ".length(),
                "the message should be the error record: \"Can't open service.\" and Windows' text,"
                        + " but was \"" + e.getMessage() + "\"");
        assertEquals(1060, e.getErrorCode(), "the code of a missing service, ERROR_SERVICE_DOES_NOT_EXIST");
    }

    @Test
    void pathVariableIsTheHostProcessPath() {
        RealVm.requireNatives("SCM._getPathVariable");
        String path = new SCM().getPathVariable();
        assertNotNull(path, "getPathVariable gave null");
        assertTrue(path.toLowerCase().contains("\\windows\\system32"),
                "Wine's PATH should hold the system folder, but getPathVariable gave \"" + path + "\"");
    }

    @ParameterizedTest(name = "startType={0}")
    @EnumSource(value = ServiceConfiguration.StartType.class, names = {"AUTO", "DEMAND", "DISABLED"})
    void installedServiceReadsBackThroughTheServiceControlManager(ServiceConfiguration.StartType startType)
            throws Exception {
        RealVm.requireNatives("SCM._createService", "SCM._deleteService", "SCM._getLastErrorDescription",
                "Win32RegKey._getString");
        File launcher = new File(scratch("launcher folder"), "vokel.exe");
        Files.write(launcher.toPath(), new byte[0]);
        PlacedLauncherSCM.launcher = launcher.getAbsolutePath();
        String name = RealVm.unique("install");
        ServiceDescriptor service = ServiceDescriptor.builder().name(name).displayName("Real VM test " + name)
                .serviceClass("com.example.realvm.Service" + name.replaceAll("[^A-Za-z0-9]", ""))
                .classPath("C:\\app dir\\app.jar;C:\\lib\\zav.jar").workingDirectory("C:\\app dir")
                .startType(startType).build();
        SCM scm = new PlacedLauncherSCM();

        scm.installService(service);
        try {
            RealVm.Run config = RealVm.probe("config", name);
            assertEquals("\"" + launcher.getAbsolutePath() + "\"", config.value("binary"),
                    "the service should run the launcher, quoted, with no arguments");
            assertEquals(service.getDescription(), config.value("display"), "display name");
            // SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED: a disabled service is
            // created on demand and disabled right after.
            int expected = startType == ServiceConfiguration.StartType.AUTO ? 2
                    : startType == ServiceConfiguration.StartType.DEMAND ? 3 : 4;
            assertEquals(String.valueOf(expected), config.value("start"), "start type for " + startType);
            assertEquals(String.valueOf(SERVICE_WIN32_OWN_PROCESS), config.value("type"), "service type");
            assertEquals("LocalSystem", config.value("account"),
                    "a descriptor without an account should give the local system account");

            Win32RegKey properties = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE, PROPERTIES_PATH + name);
            assertEquals(service.getServiceClassName(), properties.getString("ServiceClassName"),
                    "ServiceClassName in " + properties);
            assertEquals(service.getClasspath(), properties.getString("ClassPath"),
                    "ClassPath in " + properties);
            assertEquals(service.getWorkingDirectory(), properties.getString("WorkingDir"),
                    "WorkingDir in " + properties);

            ServiceException again = assertThrows(ServiceException.class, () -> scm.installService(service),
                    "installing " + name + " a second time should fail");
            assertTrue(again.getMessage().startsWith("Can't create service. "),
                    "the second install should report \"Can't create service.\" and Windows' text,"
                            + " but said \"" + again.getMessage() + "\"");
            assertEquals(1073, again.getErrorCode(), "the code of a name in use, ERROR_SERVICE_EXISTS");
        } finally {
            scm.removeService(name);
        }
        RealVm.probe("wait", name, "missing", String.valueOf(STOP_MILLIS));
    }

    @Test
    void launcherThatIsNotFoundIsReported() {
        RealVm.requireNatives("SCM._createService", "SCM._getLastErrorDescription");
        PlacedLauncherSCM.launcher = null;
        String name = RealVm.unique("nolauncher");
        ServiceException e = assertThrows(ServiceException.class,
                () -> new PlacedLauncherSCM().installService(descriptor(name, false, "C:\\a.jar", null)),
                "installing without a launcher should fail");
        assertEquals("Can't find file vokel.exe.", e.getMessage(), "message of a missing launcher");
        assertEquals(0, e.getErrorCode(), "a failure Windows did not report carries no code of an earlier one");
    }

    @Test
    void exceptionOfLookupForFileReachesTheCaller() {
        RealVm.requireNatives("SCM._createService");
        String name = RealVm.unique("lookupthrows");
        RuntimeException thrown = assertThrows(RuntimeException.class,
                () -> new FailingLookupSCM().installService(descriptor(name, false, "C:\\a.jar", null)),
                "an exception of lookupForFile should reach the caller of installService");
        assertSame(FailingLookupSCM.FAILURE, thrown,
                "installService should throw the very exception lookupForFile threw");
    }

    /**
     * A launcher in a folder that everyone may write, as "chmod o+w" makes it, which Windows
     * (here Wine, from the mode bits) shows as an entry that lets Everyone change the folder.
     */
    @Test
    void launcherInAFolderEveryoneMayWriteIsRefused() throws Exception {
        RealVm.requireNatives("SCM._createService", "ServiceManager._launcherProblem");
        File folder = scratch(RealVm.unique("open"));
        File launcher = new File(folder, "vokel.exe");
        Files.copy(new File(System.getProperty("zav.launcher")).toPath(), launcher.toPath());
        String saved = System.getProperty("zav.launcher");
        System.setProperty("zav.launcher", launcher.getPath());
        String name = RealVm.unique("openlauncher");
        try {
            assertEquals(launcher.getPath(), SCM.lookupForFile("vokel.exe", 3),
                    "a launcher only its owner may change should be found");
            Files.setPosixFilePermissions(folder.toPath(), PosixFilePermissions.fromString("rwxr-xrwx"));
            assertNull(SCM.lookupForFile("vokel.exe", 3), "a launcher in a world-writable folder was found");
            ServiceException e = assertThrows(ServiceException.class,
                    () -> new SCM().installService(descriptor(name, false, "C:\\a.jar", null)));
            assertTrue(e.getMessage().contains("The launcher " + launcher.getPath() + " is refused: Everyone may"
                    + " change the folder " + folder.getPath()), "the refusal names the file, the folder and"
                    + " who may change it: " + e.getMessage());
            assertTrue(new ServiceManager().status(name).isEmpty(), "a service was installed");
        } finally {
            System.setProperty("zav.launcher", saved);
            Files.setPosixFilePermissions(folder.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
        }
    }

    /**
     * The launcher's optional values: written at installation as the launcher reads them, and
     * removed by a later installation that does not set them (the settings key outlives the
     * service).
     */
    @Test
    void runtimeSettingsAreWrittenAndAReinstallationWithoutThemRemovesThem() throws Exception {
        RealVm.requireNatives("SCM._createService", "SCM._deleteService", "Win32RegKey._putString",
                "Win32RegKey._getString", "Win32RegKey._remove");
        File launcher = new File(scratch("launcher folder"), "vokel.exe");
        Files.write(launcher.toPath(), new byte[0]);
        PlacedLauncherSCM.launcher = launcher.getAbsolutePath();
        String name = RealVm.unique("runtime");
        ServiceDescriptor tuned = ServiceDescriptor.builder().name(name).displayName("Real VM " + name)
                .serviceClass("com.example.realvm.Tuned").classPath("C:\\app.jar")
                .jvmOptions("-Xmx64m", "-Dgreeting=hello world")
                .environment(java.util.Collections.singletonMap("FEED", "a b"))
                .stopTimeout(java.time.Duration.ofSeconds(30))
                .restart(ServiceDescriptor.RestartPolicy.ALWAYS).restartDelay(java.time.Duration.ofSeconds(4))
                .restartMaxPerHour(6)
                .build();
        Win32RegKey settings = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE, PROPERTIES_PATH + name);
        SCM scm = new PlacedLauncherSCM();
        scm.installService(tuned);
        try {
            String[][] expected = {{"JvmOptions", "-Xmx64m \"-Dgreeting=hello world\""},
                {"Environment", "\"FEED=a b\""}, {"StopTimeoutSeconds", "30"}, {"Restart", "always"},
                {"RestartDelaySeconds", "4"}, {"RestartMaxPerHour", "6"}, {"LogDir", null}};
            for (String[] value : expected) {
                assertEquals(value[1], settings.getString(value[0]),
                        "the value " + value[0] + " of the settings key after installation");
            }
        } finally {
            scm.removeService(name);
        }
        scm.installService(descriptor(name, false, "C:\\app.jar", null));
        try {
            for (String value : new String[] {"JvmOptions", "Environment", "StopTimeoutSeconds", "Restart"}) {
                assertEquals(null, settings.getString(value),
                        "a reinstallation without " + value + " must not inherit it");
            }
        } finally {
            scm.removeService(name);
        }
    }

    /**
     * The whole road: install with the plain SCM (which finds vokel.exe on the class path), start
     * through the service control manager, see the launcher start Java with the descriptor's
     * settings, then stop and remove.
     */
    @Test
    void installedServiceStartsItsJavaClassAndStopsOnRemoval() throws Exception {
        RealVm.requireNatives("SCM._createService", "SCM._deleteService", "Win32RegKey._putString");
        assumeTrue(SCM.lookupForFile("vokel.exe", 3) != null,
                "skipped: no vokel.exe on the class path (the launcher is not built yet)");
        File jdk = new File(RealVm.setting("zav.test.standinJdk"));
        // The launcher finds Java through the registry; the stand-in records how it was started.
        Win32RegKey javaSoft = new Win32RegKey(RootKey.HKEY_LOCAL_MACHINE, "Software\\JavaSoft\\JDK");
        javaSoft.putString("CurrentVersion", "17.0-realvm");
        javaSoft.child("17.0-realvm").putString("JavaHome", RealVm.windowsPath(jdk));

        File workDir = scratch("service work dir");
        String name = RealVm.unique("run");
        String classpath = "C:\\app dir\\app.jar;C:\\lib\\zav.jar";
        ServiceDescriptor service = descriptor(name, false, classpath, RealVm.windowsPath(workDir));
        SCM scm = new SCM();
        scm.installService(service);
        boolean removed = false;
        try {
            RealVm.probe("start", name);
            RealVm.probe("wait", name, String.valueOf(SERVICE_RUNNING), String.valueOf(START_MILLIS));
            List<String> run = standInRun(new File(jdk, "bin"), service.getServiceClassName());
            List<String> arguments = new ArrayList<>();
            for (String line : run) {
                if (line.startsWith("arg ")) {
                    arguments.add(line.substring(4));
                }
            }
            assertTrue(arguments.size() >= 3 && arguments.subList(arguments.size() - 3, arguments.size())
                    .equals(List.of("-cp", classpath, service.getServiceClassName())),
                    "Java should end its arguments with -cp, the class path and the class, but got "
                            + arguments);
            assertTrue(run.contains("cwd " + service.getWorkingDirectory()),
                    "Java should run in " + service.getWorkingDirectory() + ", but recorded " + run);

            scm.removeService(name);
            removed = true;
            RealVm.probe("wait", name, "missing", String.valueOf(STOP_MILLIS));
            String pid = run.get(0).substring("pid ".length());
            RealVm.probe("wait-gone", pid, String.valueOf(STOP_MILLIS));
        } finally {
            if (!removed) {
                scm.removeService(name);
            }
        }
    }

    /** The record of the stand-in java.exe started for the class, waiting for it a while. */
    static List<String> standInRun(File folder, String serviceClass) throws Exception {
        long deadline = System.currentTimeMillis() + START_MILLIS;
        do {
            File[] runs = folder.listFiles((dir, file) -> file.startsWith("run-") && file.endsWith(".txt"));
            for (File run : runs == null ? new File[0] : runs) {
                List<String> lines = Files.readAllLines(run.toPath(), StandardCharsets.UTF_8);
                if (lines.contains("arg " + serviceClass)) {
                    return lines;
                }
            }
            Thread.sleep(100);
        } while (System.currentTimeMillis() < deadline);
        throw new AssertionError("the stand-in java.exe in " + folder + " was not started for "
                + serviceClass + " within " + START_MILLIS + " ms");
    }
}
