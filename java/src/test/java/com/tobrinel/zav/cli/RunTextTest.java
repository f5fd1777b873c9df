package com.tobrinel.zav.cli;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tobrinel.zav.win32.ApiValues;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
import java.time.Instant;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** What status says of a service with the launcher's record, at a fixed moment, in UTC. */
class RunTextTest {
    private static final Instant NOW = Instant.parse("2026-12-16T14:05:11Z");

    private record Case(String what, ServiceState state, int win32, int specific, List<String> items, String text) {
    }

    private static List<String> record(String... items) {
        List<String> all = new ArrayList<>(List.of("Version=1"));
        all.addAll(List.of(items));
        return all;
    }

    @Test
    void eachPhaseReadsAsOneLine() {
        List<Case> cases = List.of(
                new Case("running after restarts", ServiceState.RUNNING, 0, 0,
                        record("Phase=running", "JavaPid=4312", "JavaStarted=2026-12-16T14:02:11Z", "RestartsLastHour=2",
                                "LastExitCode=1", "LastExitTime=2026-12-16T14:02:09.5Z", "LastEnd=exited"),
                        "RUNNING, Java pid 4312 for 3 min; 2 restarts in the last hour, last exit code 1 at 14:02:09"),
                new Case("running for the first time, with a status", ServiceState.RUNNING, 0, 0,
                        record("Phase=running", "JavaPid=4312", "JavaStarted=2026-12-16T14:05:01Z", "Ready=yes",
                                "Status=feeding 3 queues"),
                        "RUNNING, Java pid 4312 for 10 s; status: feeding 3 queues"),
                new Case("one restart, the last exit yesterday", ServiceState.RUNNING, 0, 0,
                        record("Phase=running", "JavaPid=9", "JavaStarted=2026-12-15T14:05:11Z", "RestartsLastHour=1",
                                "LastExitCode=4294967295", "LastExitTime=2026-12-15T14:05:10Z"),
                        "RUNNING, Java pid 9 for 24 h; 1 restart in the last hour, last exit code 4294967295 at"
                                + " 2026-12-15 14:05:10"),
                new Case("waiting to restart", ServiceState.RUNNING, 0, 0,
                        record("Phase=waiting", "RestartAt=2026-12-16T14:05:49Z", "JavaPid=4312", "RestartsLastHour=3",
                                "LastExitCode=1", "LastExitTime=2026-12-16T14:05:09Z"),
                        "RUNNING (waiting to restart in 38 s after exit code 1); 3 restarts in the last hour"),
                new Case("starting, not ready", ServiceState.START_PENDING, 0, 0,
                        record("Phase=starting", "JavaPid=77", "JavaStarted=2026-12-16T14:05:10.6Z", "Ready=no"),
                        "START_PENDING, Java pid 77 for 0.4 s, not ready yet"),
                new Case("stopped after a failed start", ServiceState.STOPPED, 1066, 1,
                        record("Phase=stopped", "JavaPid=77", "LastExitCode=1", "LastExitTime=2026-12-16T14:02:11Z",
                                "LastRanMs=423", "LastEnd=failed-start"),
                        "STOPPED (exit code 1066, service exit code 1); last run: Java ended with exit code 1 at"
                                + " 14:02:11 after 0.4 s (failed start)"),
                new Case("stopped by the operator", ServiceState.STOPPED, 0, 0,
                        record("Phase=stopped", "JavaPid=77", "LastExitCode=130", "LastExitTime=2026-12-16T12:00:00Z",
                                "LastRanMs=7260000", "LastEnd=stopped"),
                        "STOPPED (exit code 0); last run: Java ended with exit code 130 at 12:00:00 after 2 h 1 min"
                                + " (stopped)"),
                new Case("no record", ServiceState.RUNNING, 0, 0, List.of("Version=3", "Phase=running"),
                        "RUNNING (process 42)"));
        for (Case c : cases) {
            ServiceStatus status = ApiValues.status(c.state(), c.state() == ServiceState.STOPPED ? 0 : 42, c.win32(),
                    c.specific(), c.items());
            assertEquals(c.text(), RunText.describe(status, NOW, ZoneOffset.UTC), c.what());
        }
    }

    @Test
    void aForgedRecordReadsAsUnknownFieldsInAnyTimeZone() {
        // The service's account writes the record: times no zone can show, counts out of range.
        List<String> forged = record("Phase=stopped", "JavaPid=77", "JavaStarted=+1000000000-12-31T23:59:59Z",
                "LastExitCode=1", "LastExitTime=+1000000000-12-31T23:59:59Z", "LastRanMs=9223372036854775807",
                "LastEnd=failed-start", "RestartsLastHour=-5", "Updated=-999999999-01-01T00:00:00Z");
        for (ZoneOffset zone : List.of(ZoneOffset.ofHours(14), ZoneOffset.UTC, ZoneOffset.ofHours(-12))) {
            ServiceStatus status = ApiValues.status(ServiceState.STOPPED, 0, 1066, 1, forged);
            assertEquals("STOPPED (exit code 1066, service exit code 1); last run: Java ended with exit code 1"
                    + " (failed start)", RunText.describe(status, NOW, zone), "at " + zone);
            ServiceStatus running = ApiValues.status(ServiceState.RUNNING, 42, 0, 0,
                    record("Phase=running", "JavaPid=77", "JavaStarted=+1000000000-12-31T23:59:59Z", "LastExitCode=1",
                            "LastExitTime=9999-12-31T23:59:59Z", "LastEnd=exited"));
            // The latest time the launcher's form holds is shown in every zone.
            String text = RunText.describe(running, NOW, zone);
            assertTrue(text.startsWith("RUNNING, Java pid 77; last exit code 1 at "), zone + ": " + text);
        }
    }
}
