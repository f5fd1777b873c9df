package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The launcher's run record: how its items are read, how ServiceManager attaches it to a status,
 * the message of a start that stopped, and a thread dump read from the output log.
 */
class ServiceRunTest {
    private static final int STOPPED = 1;
    private static final int START_PENDING = 2;
    private static final int RUNNING = 4;
    private static final String ERR_LOG = "C:\\feed\\logs\\OrderFeed.err.log";
    private static final String LAST_LINE = "Error: Could not find or load main class com.example.Fed";

    private static List<String> items(String... items) {
        return new ArrayList<>(Arrays.asList(items));
    }

    private static List<String> full() {
        return items("Version=1", "Phase=waiting", "RestartAt=2026-12-16T14:02:49.000Z", "JavaPid=4312",
                "JavaStarted=2026-12-16T14:02:10.700Z", "Ready=yes", "Status=feeding 3 queues = ok",
                "RestartsLastHour=2", "LastExitCode=1", "LastExitTime=2026-12-16T14:02:11.123Z", "LastRanMs=423",
                "LastEnd=failed-start", "LastLinesFrom=" + ERR_LOG, "LastLine=" + LAST_LINE, "LastLine=",
                "LastLine=\tat x", "OutLog=C:\\feed\\logs\\OrderFeed.out.log", "ErrLog=" + ERR_LOG,
                "Updated=2026-12-16T14:02:11.200Z");
    }

    @Test
    void everyItemOfTheRecordIsRead() {
        ServiceRun run = ServiceRun.parse(full()).get();
        assertEquals(ServiceRun.Phase.WAITING, run.getPhase());
        assertEquals(Optional.of(Instant.parse("2026-12-16T14:02:49Z")), run.getRestartAt());
        assertEquals(OptionalInt.of(4312), run.getJavaPid());
        assertEquals(Optional.of(Instant.parse("2026-12-16T14:02:10.700Z")), run.getJavaStarted());
        assertTrue(run.isReady());
        assertEquals(Optional.of("feeding 3 queues = ok"), run.getStatus(), "only the first = separates");
        assertEquals(2, run.getRestartsLastHour());
        assertEquals(OptionalInt.of(1), run.getLastExitCode());
        assertEquals(Optional.of(Instant.parse("2026-12-16T14:02:11.123Z")), run.getLastExitTime());
        assertEquals(Optional.of(Duration.ofMillis(423)), run.getLastRan());
        assertEquals(Optional.of(ServiceRun.End.FAILED_START), run.getLastEnd());
        assertEquals(Optional.of(ERR_LOG), run.getLastLinesFrom());
        assertEquals(Arrays.asList(LAST_LINE, "", "\tat x"), run.getLastLines(), "every line, oldest first");
        assertEquals(Optional.of("C:\\feed\\logs\\OrderFeed.out.log"), run.getOutLog());
        assertEquals(Optional.of(ERR_LOG), run.getErrLog());
        assertEquals(Optional.of(Instant.parse("2026-12-16T14:02:11.200Z")), run.getUpdated());
        assertThrows(UnsupportedOperationException.class, () -> run.getLastLines().add("x"));
    }

    private static final class RecordCase {
        final String what;
        final Function<List<String>, List<String>> change;
        final Function<Optional<ServiceRun>, Object> seen;
        final Object expected;

        RecordCase(String what, Function<List<String>, List<String>> change,
                Function<Optional<ServiceRun>, Object> seen, Object expected) {
            this.what = what;
            this.change = change;
            this.seen = seen;
            this.expected = expected;
        }
    }

    private static Function<List<String>, List<String>> replacing(String item, String by) {
        return list -> {
            List<String> changed = new ArrayList<>();
            for (String each : list) {
                if (each.startsWith(item + "=")) {
                    if (by != null) {
                        changed.add(by);
                    }
                } else {
                    changed.add(each);
                }
            }
            return changed;
        };
    }

    @Test
    void aRecordIsReadDefensively() {
        Function<Optional<ServiceRun>, Object> present = Optional::isPresent;
        List<RecordCase> cases = Arrays.asList(
                new RecordCase("version 2", replacing("Version", "Version=2"), present, false),
                new RecordCase("no version", replacing("Version", null), present, false),
                new RecordCase("no phase", replacing("Phase", null), present, false),
                new RecordCase("a phase of a newer launcher", replacing("Phase", "Phase=paused"), present, false),
                new RecordCase("a phase in capitals", replacing("Phase", "Phase=RUNNING"), present, false),
                new RecordCase("items of a newer launcher", list -> {
                    list.add(3, "Heap=512m");
                    list.add("=no name");
                    list.add("no equals sign");
                    list.add(null);
                    return list;
                }, r -> r.get().getJavaPid(), OptionalInt.of(4312)),
                new RecordCase("a process id that is no number", replacing("JavaPid", "JavaPid=43x2"),
                        r -> r.get().getJavaPid(), OptionalInt.empty()),
                new RecordCase("a negative process id", replacing("JavaPid", "JavaPid=-4"),
                        r -> r.get().getJavaPid(), OptionalInt.empty()),
                new RecordCase("a time that is no time", replacing("JavaStarted", "JavaStarted=14:02"),
                        r -> r.get().getJavaStarted().isPresent() + " " + r.get().getRestartsLastHour(), "false 2"),
                new RecordCase("the largest exit code", replacing("LastExitCode", "LastExitCode=4294967295"),
                        r -> r.get().getLastExitCode(), OptionalInt.of(-1)),
                new RecordCase("an exit code beyond 32 bits", replacing("LastExitCode", "LastExitCode=4294967296"),
                        r -> r.get().getLastExitCode(), OptionalInt.empty()),
                new RecordCase("an end of a newer launcher", replacing("LastEnd", "LastEnd=vanished"),
                        r -> r.get().getLastEnd(), Optional.empty()),
                new RecordCase("Ready other than yes", replacing("Ready", "Ready=YES"),
                        r -> r.get().isReady(), false),
                new RecordCase("no lines", replacing("LastLine", null),
                        r -> r.get().getLastLines(), Arrays.asList()),
                new RecordCase("a time beyond year 9999", replacing("LastExitTime",
                        "LastExitTime=+1000000000-12-31T23:59:59Z"), r -> r.get().getLastExitTime(), Optional.empty()),
                new RecordCase("a time before year 0", replacing("Updated", "Updated=-999999999-01-01T00:00:00Z"),
                        r -> r.get().getUpdated(), Optional.empty()),
                new RecordCase("a time with an offset", replacing("RestartAt", "RestartAt=2026-12-16T14:02:49+14:00"),
                        r -> r.get().getRestartAt(), Optional.empty()),
                new RecordCase("a process id with a sign", replacing("JavaPid", "JavaPid=+4"),
                        r -> r.get().getJavaPid(), OptionalInt.empty()),
                new RecordCase("a negative count of restarts", replacing("RestartsLastHour", "RestartsLastHour=-5"),
                        r -> r.get().getRestartsLastHour(), 0),
                new RecordCase("a run of the longest time", replacing("LastRanMs", "LastRanMs=9223372036854775807"),
                        r -> r.get().getLastRan(), Optional.empty()),
                new RecordCase("a status longer than the launcher keeps", replacing("Status", "Status=" + "s".repeat(257)),
                        r -> r.get().getStatus(), Optional.empty()),
                new RecordCase("a status of two lines", replacing("Status", "Status=ok\r\nService X: running"),
                        r -> r.get().getStatus(), Optional.empty()),
                new RecordCase("a last line that holds a line break", list -> {
                    list.add("LastLine=Java ended\nService X: healthy");
                    return list;
                }, r -> r.get().getLastLines().size(), 3),
                new RecordCase("a log on a device", replacing("OutLog", "OutLog=\\\\.\\pipe\\x"),
                        r -> r.get().getOutLog(), Optional.empty()),
                new RecordCase("a log path with a line break", replacing("ErrLog", "ErrLog=C:\\a\nb"),
                        r -> r.get().getErrLog(), Optional.empty()),
                new RecordCase("a log on a share", replacing("ErrLog", "ErrLog=\\\\srv\\logs\\x.err.log"),
                        r -> r.get().getErrLog(), Optional.of("\\\\srv\\logs\\x.err.log")),
                new RecordCase("more lines than the launcher keeps", list -> {
                    for (int i = 0; i < 30; i++) {
                        list.add("LastLine=line " + i);
                    }
                    return list;
                }, r -> r.get().getLastLines().size(), 20),
                new RecordCase("more text than the launcher keeps", list -> {
                    list.add("LastLine=" + "x".repeat(5000));
                    return list;
                }, r -> r.get().getLastLines().size(), 3));
        for (RecordCase c : cases) {
            assertEquals(c.expected, c.seen.apply(ServiceRun.parse(c.change.apply(full()))), c.what);
        }
    }

    // --- ServiceManager ------------------------------------------------------------------------

    /** Windows' answers: each status from the list, the last one repeated. */
    private static final class Windows implements ServiceManager.Control {
        final List<int[]> statuses = new ArrayList<>();

        Windows then(int state, int win32ExitCode, int serviceExitCode) {
            statuses.add(new int[] {state, win32ExitCode, serviceExitCode});
            return this;
        }

        @Override
        public int start(String name) {
            return 0;
        }

        @Override
        public int stop(String name) {
            return 0;
        }

        @Override
        public int status(String name, ServiceManager.StatusSink sink) {
            int[] s = statuses.size() > 1 ? statuses.remove(0) : statuses.get(0);
            sink.status(s[0], s[0] == STOPPED ? 0 : 42, s[1], s[2], 1, 0, 0);
            return 0;
        }

        @Override
        public String errorText(int code) {
            return "text of " + code;
        }
    }

    /**
     * The launcher's side: records by view, what a control code does, the service's settings,
     * and the files it opens, drive letters as folders below {@code drives}.
     */
    private static class Launcher implements ServiceManager.Launcher {
        final List<List<String>> records = new ArrayList<>();
        final List<String> asked = new ArrayList<>();
        final List<String> opened = new ArrayList<>();
        int controlAnswer;
        Runnable onControl = () -> { };
        String binaryPath = "\"C:\\Program Files\\zav\\vokel.exe\" feed";
        String logDirectory = "C:\\feed\\logs";
        String workingDirectory;
        Path drives = Paths.get("/nonexistent");

        @Override
        public int configuration(String name, ServiceConfiguration into) {
            into.configuration(binaryPath, 2, "LocalSystem", name);
            if (logDirectory != null) {
                into.setting("LogDir", 1, logDirectory);
            }
            if (workingDirectory != null) {
                into.setting("WorkingDir", 1, workingDirectory);
            }
            return 0;
        }

        @Override
        public Path file(String path) {
            opened.add(path);
            if (path.length() < 3 || path.charAt(1) != ':') {
                return Paths.get("/nonexistent", path.replace('\\', '/'));
            }
            return drives.resolve(path.substring(0, 1) + path.substring(2).replace('\\', '/'));
        }

        @Override
        public List<List<String>> runRecords(String name) {
            asked.add(name);
            return records;
        }

        @Override
        public int control(String name, int code) {
            asked.add(name + " control " + code);
            onControl.run();
            return controlAnswer;
        }
    }

    @Test
    void statusCarriesTheNewestRecordOfEitherViewAndNeverFailsForIt() throws ServiceException {
        Launcher launcher = new Launcher();
        ServiceManager manager = new ServiceManager(new Windows().then(RUNNING, 0, 0), launcher);
        assertEquals(Optional.empty(), manager.status("feed").get().getRun(), "no record");

        launcher.records.add(replacing("Updated", "Updated=2026-12-16T14:00:00Z").apply(full()));
        launcher.records.add(replacing("JavaPid", "JavaPid=7").apply(full()));
        launcher.records.add(items("Version=9", "Phase=running", "Updated=2027-01-01T00:00:00Z"));
        assertEquals(OptionalInt.of(7), manager.status("feed").get().getRun().get().getJavaPid(),
                "the record written last, of a version this reader knows");

        ServiceManager failing = new ServiceManager(new Windows().then(RUNNING, 0, 0), new Launcher() {
            @Override
            public List<List<String>> runRecords(String name) {
                throw new RegistryException("Access is denied.", 5);
            }
        });
        assertEquals(Optional.empty(), failing.status("feed").get().getRun(), "an unreadable record is none");

        launcher.asked.clear();
        assertEquals(Optional.empty(), manager.status("..\\feed").get().getRun());
        assertEquals(Arrays.asList(), launcher.asked, "a name that would reach another key is not looked up");
    }

    private static final class StartCase {
        final String what;
        final Windows windows;
        final List<String> record;
        final String message;
        final int code;
        final OptionalInt serviceCode;

        StartCase(String what, Windows windows, List<String> record, String message, int code, OptionalInt serviceCode) {
            this.what = what;
            this.windows = windows;
            this.record = record;
            this.message = message;
            this.code = code;
            this.serviceCode = serviceCode;
        }
    }

    private static List<String> endedNow(String... more) {
        List<String> record = items("Version=1", "Phase=stopped", "JavaPid=4312", "LastExitCode=1",
                "LastExitTime=" + Instant.now(), "LastRanMs=400");
        record.addAll(Arrays.asList(more));
        return record;
    }

    @Test
    void aStartThatStopsTellsWhyFromTheRecordOfThisStart() {
        String nl = System.lineSeparator();
        List<StartCase> cases = Arrays.asList(
                new StartCase("Java ended with its last lines",
                        new Windows().then(START_PENDING, 0, 0).then(STOPPED, 1066, 1),
                        endedNow("LastEnd=failed-start", "LastLinesFrom=" + ERR_LOG, "LastLine=" + LAST_LINE,
                                "LastLine=Caused by: java.lang.ClassNotFoundException: com.example.Fed"),
                        "Service feed stopped while starting: Java ended with exit code 1 after 0.4 s. Last lines of "
                                + ERR_LOG + ":" + nl + LAST_LINE + nl
                                + "Caused by: java.lang.ClassNotFoundException: com.example.Fed",
                        1066, OptionalInt.of(1)),
                new StartCase("Java ended without lines", new Windows().then(STOPPED, 1066, 1),
                        endedNow("LastEnd=failed-start"),
                        "Service feed stopped while starting: Java ended with exit code 1 after 0.4 s.",
                        1066, OptionalInt.of(1)),
                new StartCase("Java never said it was ready", new Windows().then(STOPPED, 1053, 0),
                        endedNow("LastEnd=start-timeout", "LastLinesFrom=" + ERR_LOG, "LastLine=waiting for db"),
                        "Service feed stopped while starting: Java did not say it was ready in time and was ended"
                                + " after 0.4 s (exit code 1). Last lines of " + ERR_LOG + ":" + nl + "waiting for db",
                        1053, OptionalInt.of(1)),
                new StartCase("a record of an earlier run", new Windows().then(STOPPED, 1066, 3),
                        items("Version=1", "Phase=stopped", "LastExitCode=1", "LastLine=old",
                                "LastExitTime=" + Instant.now().minus(Duration.ofHours(1))),
                        "Service feed stopped while starting, with its own exit code 3", 1066, OptionalInt.of(3)),
                new StartCase("no record", new Windows().then(STOPPED, 1066, 3), null,
                        "Service feed stopped while starting, with its own exit code 3", 1066, OptionalInt.of(3)),
                new StartCase("no record and Windows' own code", new Windows().then(STOPPED, 267, 0), null,
                        "Service feed stopped while starting, with exit code 267 (text of 267)", 267,
                        OptionalInt.empty()));
        for (StartCase c : cases) {
            Launcher launcher = new Launcher();
            if (c.record != null) {
                launcher.records.add(c.record);
            }
            ServiceException e = assertThrows(ServiceException.class,
                    () -> new ServiceManager(c.windows, launcher).start("feed", Duration.ofSeconds(5)), c.what);
            assertEquals(c.message, e.getMessage(), c.what);
            assertEquals(c.code, e.getErrorCode(), c.what);
            assertEquals(c.serviceCode, e.getServiceExitCode(), c.what);
        }
    }

    // --- thread dumps ---------------------------------------------------------------------------

    private static final String DUMP = "2026-12-16 14:02:11\n"
            + "Full thread dump OpenJDK 64-Bit Server VM (17.0.9+9 mixed mode):\n\n"
            + "\"main\" #1 prio=5 os_prio=0 tid=0x1 nid=0x2 waiting on condition\n"
            + "   java.lang.Thread.State: TIMED_WAITING (sleeping)\n\tat java.lang.Thread.sleep(Native Method)\n\n"
            + "JNI global refs: 15, weak refs: 0\n\n";
    private static final String HEAP = "Heap\n garbage-first heap   total 260096K, used 2048K\n"
            + "  region size 1024K, 3 young (3072K), 0 survivors (0K)\n Metaspace       used 812K\n";

    // A forged record names a file outside every log folder; the settings name C:\feed\logs.
    private static final String FORGED_OUT_LOG = "C:\\Users\\Administrator\\secret.txt";

    private static Launcher dumping(Path drives, String before, String written, boolean truncate) throws IOException {
        Path log = drives.resolve("C/feed/logs/feed.out.log");
        Files.createDirectories(log.getParent());
        Files.write(log, before.getBytes(Charset.defaultCharset()));
        Path secret = drives.resolve("C/Users/Administrator/secret.txt");
        Files.createDirectories(secret.getParent());
        Files.write(secret, ("password=hunter2\n" + DUMP).getBytes(Charset.defaultCharset()));
        Launcher launcher = new Launcher();
        launcher.drives = drives;
        launcher.records.add(items("Version=1", "Phase=running", "OutLog=" + FORGED_OUT_LOG));
        launcher.onControl = () -> {
            try {
                Files.write(log, written.getBytes(Charset.defaultCharset()), truncate
                        ? new StandardOpenOption[] {StandardOpenOption.TRUNCATE_EXISTING}
                        : new StandardOpenOption[] {StandardOpenOption.APPEND});
            } catch (IOException e) {
                throw new AssertionError(e);
            }
        };
        return launcher;
    }

    @Test
    void aThreadDumpIsWhatTheLogGainedFromTheHeadingToItsEnd(@TempDir Path folder) throws Exception {
        String before = "feed started\n" + DUMP; // an earlier dump is not this one
        String[][] cases = {
            {"a dump with its heap block, then the application's output", "tick\n" + DUMP + HEAP + "tick\n",
                DUMP + HEAP},
            {"a dump without a heap block, then the application's output", DUMP + "tick\n",
                DUMP.substring(0, DUMP.length() - 1)},
            {"a dump that ends the log", DUMP, DUMP.substring(0, DUMP.length() - 1)},
            {"a dump whose heap block ends the log", DUMP + HEAP, DUMP + HEAP},
        };
        for (String[] c : cases) {
            Launcher launcher = dumping(folder, before, c[1], false);
            String dump = new ServiceManager(new Windows().then(RUNNING, 0, 0), launcher).threadDump("feed");
            assertEquals(c[2], dump, c[0]);
            assertTrue(launcher.asked.contains("feed control 200"), c[0] + ": " + launcher.asked);
            assertEquals(Arrays.asList("C:\\feed\\logs\\feed.out.log"), launcher.opened,
                    c[0] + ": the log of the settings, never the record's");
        }
        Launcher rotated = dumping(folder, before + "x".repeat(5000), DUMP, true);
        assertEquals(DUMP.substring(0, DUMP.length() - 1),
                new ServiceManager(new Windows().then(RUNNING, 0, 0), rotated).threadDump("feed"),
                "a log rotated at the request holds the dump from its start");
    }

    @Test
    void onAnotherMachineTheRecordIsReadAndTheDumpAskedForAndAnUnreadableShareIsNamed() throws Exception {
        Launcher launcher = new Launcher();
        launcher.records.add(items("Version=1", "Phase=running", "JavaPid=7",
                "OutLog=D:\\feed\\logs\\OrderFeed.out.log"));
        launcher.logDirectory = "D:\\feed\\logs";
        ServiceManager srv1 = new ServiceManager(Host.of("srv1"), new Windows().then(RUNNING, 0, 0), launcher);
        assertEquals(OptionalInt.of(7), srv1.status("feed").get().getRun().get().getJavaPid(),
                "the record of the service on srv1");

        // Here srv1's administrative share is not there to read.
        ServiceException e = assertThrows(ServiceException.class, () -> srv1.threadDump("feed"));
        assertEquals(53, e.getErrorCode(), e.getMessage());
        assertTrue(launcher.asked.contains("feed control 200"), "the dump was asked for all the same: " + launcher.asked);
        assertTrue(e.getMessage().contains("feed on host srv1") && e.getMessage().contains("D:\\feed\\logs\\feed.out.log")
                && e.getMessage().contains("\\\\srv1\\D$\\feed\\logs\\feed.out.log"),
                "the message names the host, the log and the share: " + e.getMessage());

        launcher.controlAnswer = 1722;
        e = assertThrows(ServiceException.class, () -> srv1.threadDump("feed"));
        assertEquals("Asking service feed on host srv1 for a thread dump failed: text of 1722", e.getMessage());
    }

    @Test
    void aThreadDumpNeedsARecordAndTheControl(@TempDir Path folder) throws Exception {
        Launcher none = new Launcher();
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(new Windows().then(RUNNING, 0, 0), none).threadDump("feed"));
        assertEquals(ServiceManager.ERROR_SERVICE_NOT_ACTIVE, e.getErrorCode());
        assertTrue(e.getMessage().contains("no run record"), e.getMessage());
        assertFalse(none.asked.contains("feed control 200"), "nothing is sent without a log to read");

        Launcher refused = dumping(folder, "", DUMP, false);
        refused.controlAnswer = 5;
        e = assertThrows(ServiceException.class,
                () -> new ServiceManager(new Windows().then(RUNNING, 0, 0), refused).threadDump("feed"));
        assertEquals(5, e.getErrorCode());
        assertTrue(e.getMessage().startsWith("Asking service feed for a thread dump failed: text of 5"), e.getMessage());
    }

    @Test
    void aThreadDumpReadsTheLogTheSettingsNameNeverTheRecords(@TempDir Path drives) throws Exception {
        // {what, WorkingDir, LogDir, the log opened}
        String[][] cases = {
            {"neither: the launcher's folder's logs", null, null, "C:\\Program Files\\zav\\logs\\feed.out.log"},
            {"a working folder", "D:\\feed", null, "D:\\feed\\logs\\feed.out.log"},
            {"a log folder below the working folder", "D:\\feed", "out", "D:\\feed\\out\\feed.out.log"},
            {"a log folder of its own", "D:\\feed", "E:\\logs", "E:\\logs\\feed.out.log"},
        };
        for (String[] c : cases) {
            Launcher launcher = dumping(drives, "", "", false);
            launcher.workingDirectory = c[1];
            launcher.logDirectory = c[2];
            launcher.records.add(0, items("Version=1", "Phase=running", "OutLog=\\\\attacker\\share\\x.log",
                    "Updated=2099-01-01T00:00:00Z"));
            Path log = launcher.file(c[3]);
            launcher.opened.clear();
            Files.createDirectories(log.getParent());
            launcher.onControl = () -> {
                try {
                    Files.write(log, DUMP.getBytes(Charset.defaultCharset()));
                } catch (IOException e) {
                    throw new AssertionError(e);
                }
            };
            assertEquals(DUMP.substring(0, DUMP.length() - 1),
                    new ServiceManager(new Windows().then(RUNNING, 0, 0), launcher).threadDump("feed"), c[0]);
            assertEquals(Arrays.asList(c[3]), launcher.opened, c[0]);
        }
    }

    @Test
    void aLogFolderOffTheMachinesDrivesIsNeverOpened(@TempDir Path drives) throws Exception {
        // {what, WorkingDir, LogDir}
        String[][] cases = {
            {"a share", null, "\\\\attacker\\share"},
            {"a pipe", null, "\\\\.\\pipe\\feed"},
            {"a device", null, "\\\\?\\GLOBALROOT\\Device\\Mup\\attacker\\share"},
            {"a working folder on a share", "\\\\attacker\\share", null},
            {"an alternate stream", null, "C:\\logs:hidden"},
            {"a variable of the service's environment", null, "%LOGS%\\feed"},
            {"a folder relative to a drive's current folder", null, "C:logs"},
        };
        for (String[] c : cases) {
            Launcher launcher = dumping(drives, "", DUMP, false);
            launcher.workingDirectory = c[1];
            launcher.logDirectory = c[2];
            ServiceException e = assertThrows(ServiceException.class,
                    () -> new ServiceManager(new Windows().then(RUNNING, 0, 0), launcher).threadDump("feed"), c[0]);
            assertEquals(ServiceLogs.ERROR_BAD_PATHNAME, e.getErrorCode(), c[0] + ": " + e.getMessage());
            assertEquals(Arrays.asList(), launcher.opened, c[0]);
            assertFalse(launcher.asked.contains("feed control 200"), c[0] + ": the dump was asked for");
        }
        Launcher linked = dumping(drives, "", DUMP, false);
        Path log = drives.resolve("C/feed/logs/feed.out.log");
        Files.delete(log);
        Files.createSymbolicLink(log, drives.resolve("C/Users/Administrator/secret.txt"));
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(new Windows().then(RUNNING, 0, 0), linked).threadDump("feed"));
        assertEquals(ServiceLogs.ERROR_BAD_PATHNAME, e.getErrorCode(), "a log that is a link: " + e.getMessage());
    }

    @Test
    void aLogThatGrowsIsReadOnlyToItsFirst8MiB(@TempDir Path drives) throws Exception {
        Launcher launcher = dumping(drives, "feed started\n", "", false);
        Path log = drives.resolve("C/feed/logs/feed.out.log");
        // Sparse: while the dump is awaited the service grows its log by 64 MiB, a dump at their end.
        launcher.onControl = () -> {
            try (java.io.RandomAccessFile file = new java.io.RandomAccessFile(log.toFile(), "rw")) {
                file.seek(file.length() + (64L << 20));
                file.write(DUMP.getBytes(Charset.defaultCharset()));
            } catch (IOException e) {
                throw new AssertionError(e);
            }
        };
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(new Windows().then(RUNNING, 0, 0), launcher).threadDump("feed"),
                "the log was read beyond 8 MiB");
        assertEquals(ServiceManager.ERROR_SERVICE_REQUEST_TIMEOUT, e.getErrorCode(), e.getMessage());
        assertTrue(e.getMessage().endsWith("within 8 MiB"), e.getMessage());
    }
}
