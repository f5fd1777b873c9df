package com.tobrinel.zav.win32;

import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * The launcher's record of a service's run, as it stood when the status was taken: which Java
 * runs and since when, what the launcher is doing, restarts, and how the last Java ended with
 * the last lines it wrote. The launcher keeps it in the volatile registry key
 * {@code HKLM\Software\Tobrinel\Ostrelvane\<name>\Run} (value {@code State}), so it is gone at
 * reboot; it stays after the service stops until the next start.
 */
public final class ServiceRun {
    /** What the launcher is doing. */
    public enum Phase {
        /** Java was started and the start is not confirmed yet. */
        STARTING,
        /** Java runs and the service is {@code RUNNING}. */
        RUNNING,
        /** Java ended and the launcher waits to restart it ({@link #getRestartAt()}). */
        WAITING,
        /** The service is stopping. */
        STOPPING,
        /** The service has stopped; the record tells how its last run ended. */
        STOPPED
    }

    /** How the last Java ended. */
    public enum End {
        /** It ended by itself. */
        EXITED("exited"),
        /** It ended while the service was starting, so the start failed. */
        FAILED_START("failed-start"),
        /** It did not say it was ready in time, so the start failed and it was ended. */
        START_TIMEOUT("start-timeout"),
        /** It did not answer the launcher's health ping, or answered unhealthy, and was ended. */
        HUNG("hung"),
        /** It ended at a stop that was asked for. */
        STOPPED("stopped");

        private final String stored;

        End(String stored) {
            this.stored = stored;
        }

        /**
         * Returns the word the launcher records for it.
         *
         * @return for example {@code failed-start}
         */
        public String storedText() {
            return stored;
        }
    }

    private static final int VERSION = 1;
    // The launcher's forms: a UTC time to the millisecond, a decimal count.
    private static final java.util.regex.Pattern TIME =
            java.util.regex.Pattern.compile("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?Z");
    private static final java.util.regex.Pattern COUNT = java.util.regex.Pattern.compile("-?\\d{1,19}");
    private static final int MOST_STATUS_CHARS = 256;
    private static final int MOST_LAST_LINES = 20;
    private static final int MOST_LAST_LINES_CHARS = 4096;
    // The longest path Windows has (\\?\ paths), in characters.
    private static final int MOST_PATH_CHARS = 32767;
    // A run this long (about 300 years) is no run this record can tell.
    private static final long MOST_RAN_MILLIS = 10_000_000_000_000L;

    private final Phase phase;
    private final Instant restartAt;
    private final Integer javaPid;
    private final Instant javaStarted;
    private final boolean ready;
    private final String status;
    private final int restartsLastHour;
    private final Integer lastExitCode;
    private final Instant lastExitTime;
    private final Duration lastRan;
    private final End lastEnd;
    private final String lastLinesFrom;
    private final List<String> lastLines;
    private final String outLog;
    private final String errLog;
    private final Instant updated;

    private ServiceRun(Parsed p) {
        phase = p.phase;
        restartAt = p.restartAt;
        javaPid = p.javaPid;
        javaStarted = p.javaStarted;
        ready = p.ready;
        status = p.status;
        restartsLastHour = p.restartsLastHour;
        lastExitCode = p.lastExitCode;
        lastExitTime = p.lastExitTime;
        lastRan = p.lastRan;
        lastEnd = p.lastEnd;
        lastLinesFrom = p.lastLinesFrom;
        lastLines = Collections.unmodifiableList(new ArrayList<>(p.lastLines));
        outLog = p.outLog;
        errLog = p.errLog;
        updated = p.updated;
    }

    /**
     * Reads a record from the items of its {@code State} value. The service's account can
     * write the record, so each item is checked for the launcher's form and range: items this
     * version does not know, and items that fail (a time beyond year 9999, a count out of
     * range, a path that is not on one of the machine's drives, a status or last lines longer
     * than the launcher keeps), are left out, which reads as unknown.
     *
     * @param items the {@code Name=value} texts, in the launcher's order
     * @return the record; empty when it is not of version 1 or tells no phase
     */
    static Optional<ServiceRun> parse(List<String> items) {
        Parsed p = new Parsed();
        boolean versionOne = false;
        for (String item : items) {
            int equals = item == null ? -1 : item.indexOf('=');
            if (equals <= 0) {
                continue;
            }
            String name = item.substring(0, equals);
            String value = item.substring(equals + 1);
            try {
                versionOne |= name.equals("Version") && value.equals(String.valueOf(VERSION));
                p.take(name, value);
            } catch (IllegalArgumentException | java.time.DateTimeException e) {
                // A value this reader cannot make sense of is left out, as an unknown item is.
            }
        }
        if (!versionOne || p.phase == null) {
            return Optional.empty();
        }
        return Optional.of(new ServiceRun(p));
    }

    // The record's items as they are read.
    private static final class Parsed {
        Phase phase;
        Instant restartAt;
        Integer javaPid;
        Instant javaStarted;
        boolean ready;
        String status;
        int restartsLastHour;
        Integer lastExitCode;
        Instant lastExitTime;
        Duration lastRan;
        End lastEnd;
        String lastLinesFrom;
        final List<String> lastLines = new ArrayList<>();
        String outLog;
        String errLog;
        Instant updated;

        void take(String name, String value) {
            switch (name) {
                case "Phase":
                    phase = Phase.valueOf(word(value).toUpperCase(java.util.Locale.ROOT));
                    break;
                case "RestartAt":
                    restartAt = time(value);
                    break;
                case "JavaPid":
                    javaPid = (int) unsigned(value);
                    break;
                case "JavaStarted":
                    javaStarted = time(value);
                    break;
                case "Ready":
                    ready = value.equals("yes");
                    break;
                case "Status":
                    status = within(value, MOST_STATUS_CHARS);
                    break;
                case "RestartsLastHour":
                    restartsLastHour = (int) count(value, 0, Integer.MAX_VALUE);
                    break;
                case "LastExitCode":
                    lastExitCode = exitCode(value);
                    break;
                case "LastExitTime":
                    lastExitTime = time(value);
                    break;
                case "LastRanMs":
                    lastRan = Duration.ofMillis(count(value, 0, MOST_RAN_MILLIS));
                    break;
                case "LastEnd":
                    lastEnd = end(value);
                    break;
                case "LastLinesFrom":
                    lastLinesFrom = path(value);
                    break;
                case "LastLine":
                    lastLine(value);
                    break;
                case "OutLog":
                    outLog = path(value);
                    break;
                case "ErrLog":
                    errLog = path(value);
                    break;
                case "Updated":
                    updated = time(value);
                    break;
                default:
                    break; // an item of a newer launcher
            }
        }

        // A word of letters only (Enum.valueOf would take names the launcher never writes).
        private static String word(String value) {
            if (!value.matches("[a-z]+")) {
                throw new IllegalArgumentException(value);
            }
            return value;
        }

        private static long unsigned(String value) {
            return count(value, 0, 0xFFFFFFFFL);
        }

        // An exit code as Windows has it, 0 to 4294967295; Java's negative codes are its own.
        private static int exitCode(String value) {
            return (int) count(value, Integer.MIN_VALUE, 0xFFFFFFFFL);
        }

        // Decimal digits only (Long.parseLong would also take "+5"), from `least` to `most`.
        private static long count(String value, long least, long most) {
            long number = COUNT.matcher(value).matches() ? Long.parseLong(value) : least - 1;
            if (number < least || number > most) {
                throw new IllegalArgumentException(value);
            }
            return number;
        }

        // The launcher's UTC time, years 0000 to 9999, which every time zone can show.
        private static Instant time(String value) {
            if (!TIME.matcher(value).matches()) {
                throw new IllegalArgumentException(value);
            }
            return Instant.parse(value);
        }

        private static String within(String value, int most) {
            if (value.length() > most) {
                throw new IllegalArgumentException("longer than " + most);
            }
            return oneLine(value);
        }

        // One line, as the launcher writes it: a line feed would let the service's account forge
        // lines of an administrator's screen (other controls are shown escaped).
        private static String oneLine(String value) {
            if (value.indexOf('\n') >= 0) {
                throw new IllegalArgumentException("more than one line");
            }
            return value;
        }

        // A full path on one of the machine's drives (D:\...) or a share (\\server\...), as the
        // launcher writes its logs; never a device's (\\.\, \\?\).
        private static String path(String value) {
            boolean drive = value.length() >= 3 && value.charAt(1) == ':' && value.charAt(2) == '\\'
                    && ((value.charAt(0) >= 'A' && value.charAt(0) <= 'Z')
                    || (value.charAt(0) >= 'a' && value.charAt(0) <= 'z'));
            boolean share = value.length() > 2 && value.startsWith("\\\\") && ".?\\".indexOf(value.charAt(2)) < 0;
            if (!(drive || share) || value.length() > MOST_PATH_CHARS || value.chars().anyMatch(c -> c < 0x20)) {
                throw new IllegalArgumentException(value);
            }
            return value;
        }

        // At most the lines and characters the launcher keeps; those beyond are left out.
        private void lastLine(String value) {
            int chars = oneLine(value).length();
            for (String line : lastLines) {
                chars += line.length();
            }
            if (lastLines.size() >= MOST_LAST_LINES || chars > MOST_LAST_LINES_CHARS) {
                throw new IllegalArgumentException("more lines than the launcher keeps");
            }
            lastLines.add(value);
        }

        private static End end(String value) {
            for (End end : End.values()) {
                if (end.stored.equals(value)) {
                    return end;
                }
            }
            throw new IllegalArgumentException(value);
        }
    }

    /**
     * Returns what the launcher is doing.
     *
     * @return the phase
     */
    public Phase getPhase() {
        return phase;
    }

    /**
     * Returns when the launcher restarts Java, while it waits to.
     *
     * @return the time, present in {@link Phase#WAITING}
     */
    public Optional<Instant> getRestartAt() {
        return Optional.ofNullable(restartAt);
    }

    /**
     * Returns the process id of the current Java, or of the last one.
     *
     * @return the process id, if known
     */
    public OptionalInt getJavaPid() {
        return javaPid == null ? OptionalInt.empty() : OptionalInt.of(javaPid);
    }

    /**
     * Returns when the current (or last) Java was started.
     *
     * @return the time, if known
     */
    public Optional<Instant> getJavaStarted() {
        return Optional.ofNullable(javaStarted);
    }

    /**
     * Tells whether Java said it is ready ({@code ServiceLifecycle.ready()}).
     *
     * @return {@code true} once it did
     */
    public boolean isReady() {
        return ready;
    }

    /**
     * Returns the last status text Java published ({@code ServiceLifecycle.status(String)}).
     *
     * @return one line of at most 256 characters, if any
     */
    public Optional<String> getStatus() {
        return Optional.ofNullable(status);
    }

    /**
     * Returns how many times the launcher restarted Java within the last hour.
     *
     * @return the number, 0 when none
     */
    public int getRestartsLastHour() {
        return restartsLastHour;
    }

    /**
     * Returns the exit code of the last Java that ended.
     *
     * @return the code as Windows has it (read {@code -1} as 4294967295), if a Java ended
     */
    public OptionalInt getLastExitCode() {
        return lastExitCode == null ? OptionalInt.empty() : OptionalInt.of(lastExitCode);
    }

    /**
     * Returns when the last Java ended.
     *
     * @return the time, if a Java ended
     */
    public Optional<Instant> getLastExitTime() {
        return Optional.ofNullable(lastExitTime);
    }

    /**
     * Returns how long the last Java ran.
     *
     * @return the time it ran, if a Java ended
     */
    public Optional<Duration> getLastRan() {
        return Optional.ofNullable(lastRan);
    }

    /**
     * Returns how the last Java ended.
     *
     * @return how, if a Java ended
     */
    public Optional<End> getLastEnd() {
        return Optional.ofNullable(lastEnd);
    }

    /**
     * Returns the log file the last lines come from: the error log, or the output log when
     * Java wrote no errors.
     *
     * @return the full path, if lines were kept
     */
    public Optional<String> getLastLinesFrom() {
        return Optional.ofNullable(lastLinesFrom);
    }

    /**
     * Returns the last lines the last Java that ended without an operator's stop wrote
     * (at most 20, 4 KiB in all), oldest first.
     *
     * @return the lines, unmodifiable; empty when none were kept
     */
    public List<String> getLastLines() {
        return lastLines;
    }

    /**
     * Returns the log file of Java's standard output ({@code <name>.out.log}), where a
     * thread dump appears.
     *
     * @return the full path, if known
     */
    public Optional<String> getOutLog() {
        return Optional.ofNullable(outLog);
    }

    /**
     * Returns the log file of Java's error output ({@code <name>.err.log}).
     *
     * @return the full path, if known
     */
    public Optional<String> getErrLog() {
        return Optional.ofNullable(errLog);
    }

    /**
     * Returns when the launcher last wrote the record.
     *
     * @return the time, if recorded
     */
    public Optional<Instant> getUpdated() {
        return Optional.ofNullable(updated);
    }

    /**
     * A span as people read it: {@code 0.4 s} below 10 seconds, {@code 38 s} below 2 minutes,
     * {@code 3 min} below 2 hours, else {@code 5 h 12 min}.
     *
     * @param span the span; a negative one reads as zero
     * @return the text
     */
    public static String spanText(Duration span) {
        long millis = span.isNegative() ? 0 : span.toMillis();
        if (millis < 10_000) {
            return (millis / 1000) + "." + (millis % 1000 / 100) + " s";
        }
        long seconds = millis / 1000;
        if (seconds < 120) {
            return seconds + " s";
        }
        long minutes = seconds / 60;
        if (minutes < 120) {
            return minutes + " min";
        }
        return (minutes / 60) + " h" + (minutes % 60 == 0 ? "" : " " + minutes % 60 + " min");
    }

    /** Describes the record, its last lines counted rather than shown. */
    @Override
    public String toString() {
        return "ServiceRun[phase=" + phase + ", restartAt=" + restartAt + ", javaPid=" + javaPid
                + ", javaStarted=" + javaStarted + ", ready=" + ready + ", status=" + status
                + ", restartsLastHour=" + restartsLastHour + ", lastExitCode="
                + (lastExitCode == null ? null : Integer.toUnsignedString(lastExitCode))
                + ", lastExitTime=" + lastExitTime + ", lastRan=" + lastRan + ", lastEnd=" + lastEnd
                + ", lastLinesFrom=" + lastLinesFrom + ", lastLines=" + lastLines.size()
                + ", outLog=" + outLog + ", errLog=" + errLog + ", updated=" + updated + "]";
    }
}
