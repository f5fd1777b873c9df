package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tobrinel.zav.service.ServiceLifecycle;
import com.tobrinel.zav.win32.RegistryKey;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.SCM;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceManager;
import com.tobrinel.zav.win32.ServiceRun;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
import java.time.Duration;
import java.time.Instant;
import java.util.List;
import java.util.Optional;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The launcher's run record as the Java API and the command line read it from Wine's registry,
 * written here as the launcher would (a pretend record), and the lifecycle API outside a
 * service.
 */
class RunRecordTest {
    private static final String ERR_LOG = "C:\\feed\\logs\\OrderFeed.err.log";
    private static final String LAST_LINE = "Error: Could not find or load main class com.example.Fed";

    final SCM scm = new SCM();
    final ServiceManager manager = new ServiceManager();

    @BeforeAll
    static void registerTheStandInJava() {
        ServiceControlTest.registerTheStandInJava();
    }

    private static void writeRecord(String name, String... items) {
        try (RegistryKey key = RegistryKey.create(RegistryRoot.HKEY_LOCAL_MACHINE,
                "Software\\Tobrinel\\Ostrelvane\\" + name + "\\Run", RegistryView.DEFAULT)) {
            key.putMultiString("State", List.of(items));
        }
    }

    @Test
    void statusShowsTheRecordAndStoppedServiceTellsHowItsLastRunEnded() throws ServiceException {
        String name = RealVm.unique("record");
        scm.installService(ServiceControlTest.descriptor(name, "Feed").build());
        try {
            assertEquals(Optional.empty(), manager.status(name).get().getRun(), "no record before the first run");
            writeRecord(name, "Version=1", "Phase=stopped", "JavaPid=4312", "JavaStarted=2026-12-16T14:02:10.700Z",
                    "Ready=no", "Status=warming up", "RestartsLastHour=2", "LastExitCode=1",
                    "LastExitTime=2026-12-16T14:02:11.123Z", "LastRanMs=423", "LastEnd=failed-start",
                    "LastLinesFrom=" + ERR_LOG, "LastLine=" + LAST_LINE, "LastLine=\tat caf\u00e9 \u6570",
                    "OutLog=C:\\feed\\logs\\OrderFeed.out.log", "ErrLog=" + ERR_LOG, "NewerItem=x",
                    "Updated=2026-12-16T14:02:11.200Z");
            ServiceRun run = manager.status(name).get().getRun().orElseThrow(
                    () -> new AssertionError("the record in the registry was not read"));
            assertEquals(ServiceRun.Phase.STOPPED, run.getPhase());
            assertEquals(4312, run.getJavaPid().getAsInt());
            assertEquals(Optional.of(Instant.parse("2026-12-16T14:02:10.700Z")), run.getJavaStarted());
            assertEquals(Optional.of("warming up"), run.getStatus());
            assertEquals(2, run.getRestartsLastHour());
            assertEquals(1, run.getLastExitCode().getAsInt());
            assertEquals(Optional.of(Duration.ofMillis(423)), run.getLastRan());
            assertEquals(Optional.of(ServiceRun.End.FAILED_START), run.getLastEnd());
            assertEquals(List.of(LAST_LINE, "\tat caf\u00e9 \u6570"), run.getLastLines());
            assertEquals(Optional.of(ERR_LOG), run.getLastLinesFrom());

            CommandLineTest.Result text = CommandLineTest.succeeds("status", name);
            assertTrue(text.out().contains(name + ": STOPPED (exit code ")
                    && text.out().contains("; last run: Java ended with exit code 1 at ")
                    && text.out().contains(" after 0.4 s (failed start)")
                    && text.out().contains("Last lines of " + ERR_LOG + ":")
                    && text.out().contains("  " + LAST_LINE), "status of the stopped service" + text.shown());
            CommandLineTest.Result json = CommandLineTest.succeeds("status", name, "--json");
            assertTrue(json.out().contains("\"run\":{\"phase\":\"stopped\",\"javaPid\":4312,")
                    && json.out().contains("\"lastLines\":[\"" + LAST_LINE + "\",\"\\tat caf\\u00e9 \\u6570\"]"),
                    "status as JSON" + json.shown());

            writeRecord(name, "Version=2", "Phase=stopped", "LastExitCode=1");
            assertEquals(Optional.empty(), manager.status(name).get().getRun(), "a record of another version");
        } finally {
            scm.removeService(name, ServiceControlTest.WAIT);
        }
    }

    @Test
    void aStartThatStopsTellsJavasExitCodeAndLastLinesFromTheRecord() throws ServiceException {
        String name = RealVm.unique("failstart");
        // The launcher cannot start Java in a folder that is not there: the service stops while starting.
        scm.installService(ServiceControlTest.descriptor(name, "Feed")
                .workingDirectory("C:\\zav-no-such-folder\\" + name).build());
        try {
            writeRecord(name, "Version=1", "Phase=stopped", "JavaPid=4312",
                    "LastExitCode=1", "LastExitTime=" + Instant.now().plusSeconds(60), "LastRanMs=400",
                    "LastEnd=failed-start", "LastLinesFrom=" + ERR_LOG, "LastLine=" + LAST_LINE);
            ServiceException failure = assertThrows(ServiceException.class,
                    () -> manager.start(name, ServiceControlTest.WAIT));
            ServiceStatus stopped = manager.status(name).get();
            assertEquals(ServiceState.STOPPED, stopped.getState());
            assertEquals(stopped.getWin32ExitCode(), failure.getErrorCode(), "Windows' code of the stop");
            boolean pretendRecordStays = stopped.getRun().map(r -> r.getLastLines().equals(List.of(LAST_LINE)))
                    .orElse(false);
            if (pretendRecordStays) {
                assertEquals("Service " + name + " stopped while starting: Java ended with exit code 1 after 0.4 s."
                        + " Last lines of " + ERR_LOG + ":" + System.lineSeparator() + LAST_LINE,
                        failure.getMessage());
                assertEquals(1, failure.getServiceExitCode().getAsInt(), "Java's exit code");
            } else {
                // A launcher that rewrites the record at the start tells this start's own story.
                assertTrue(failure.getMessage().startsWith("Service " + name + " stopped while starting"),
                        failure.getMessage());
            }
            CommandLineTest.Result start = CommandLineTest.zav("start", name);
            assertEquals(1, start.exit(), "zav start of a service that stops" + start.shown());
            assertTrue(start.err().contains("stopped while starting"), start.shown());
        } finally {
            scm.removeService(name, ServiceControlTest.WAIT);
        }
    }

    @Test
    void aForgedRecordMisleadsNoCommandEastOfUtc() throws ServiceException {
        String name = RealVm.unique("forged");
        // The service's account writes the record; the log folder is the administrator's setting.
        scm.installService(ServiceControlTest.descriptor(name, "Feed").logDirectory("\\\\attacker\\share").build());
        java.util.TimeZone zone = java.util.TimeZone.getDefault();
        try {
            java.util.TimeZone.setDefault(java.util.TimeZone.getTimeZone("Pacific/Kiritimati"));
            String hostile = "\u001b]0;owned\u0007\u001b[2J\u009b31m";
            writeRecord(name, "Version=1", "Phase=stopped", "JavaPid=4312", "LastExitCode=1",
                    "LastExitTime=+1000000000-12-31T23:59:59Z", "LastRanMs=-1", "LastEnd=failed-start",
                    "LastLinesFrom=C:\\feed\\logs\\OrderFeed.err.log", "LastLine=" + hostile,
                    "OutLog=C:\\windows\\win.ini", "Updated=+1000000000-12-31T23:59:59Z");
            ServiceRun run = manager.status(name).get().getRun().orElseThrow(
                    () -> new AssertionError("the record in the registry was not read"));
            assertEquals(Optional.empty(), run.getLastExitTime(), "a time no zone can show is unknown");
            assertEquals(Optional.empty(), run.getLastRan(), "a negative run is unknown");

            CommandLineTest.Result text = CommandLineTest.succeeds("status", name);
            assertTrue(text.out().contains("; last run: Java ended with exit code 1 (failed start)")
                    && text.out().contains("  \\u001b]0;owned\\u0007\\u001b[2J\\u009b31m"),
                    "the forged fields unknown, the controls escaped" + text.shown());
            assertFalse(text.out().chars().anyMatch(c -> c == 0x1B || c == 0x07 || c == 0x9B), text.shown());

            ServiceException e = assertThrows(ServiceException.class, () -> manager.threadDump(name));
            assertEquals(161, e.getErrorCode(), "the log folder of its settings is a share, the record's"
                    + " log is never opened: " + e.getMessage());
            assertTrue(e.getMessage().contains("\\\\attacker\\share\\" + name + ".out.log"), e.getMessage());
        } finally {
            java.util.TimeZone.setDefault(zone);
            scm.removeService(name, ServiceControlTest.WAIT);
        }
    }

    @Test
    void aServiceWithoutARecordHasNoThreadDumpToRead() throws ServiceException {
        String name = RealVm.unique("nodump");
        scm.installService(ServiceControlTest.descriptor(name, "Feed").build());
        try {
            ServiceException e = assertThrows(ServiceException.class, () -> manager.threadDump(name));
            assertEquals(1062, e.getErrorCode(), e.getMessage());
            assertTrue(e.getMessage().contains("no run record"), e.getMessage());
        } finally {
            scm.removeService(name, ServiceControlTest.WAIT);
        }
    }

    @Test
    void theLifecycleApiOutsideAServiceDoesNothing() {
        assertFalse(ServiceLifecycle.isService(), "the test VM has no ZAV_SERVICE_PIPE");
        ServiceLifecycle.ready();
        ServiceLifecycle.status("idle");
        ServiceLifecycle.onStop(reason -> {
            throw new AssertionError("no stop outside a service");
        });
        ServiceLifecycle.requestMoreTime(Duration.ofSeconds(5));
        ServiceLifecycle.healthCheck(() -> {
            throw new AssertionError("no ping outside a service");
        });
        assertFalse(ServiceLifecycle.isService());
    }
}
