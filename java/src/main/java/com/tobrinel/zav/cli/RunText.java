package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.ServiceRun;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
import java.time.Duration;
import java.time.Instant;
import java.time.LocalDate;
import java.time.ZoneId;
import java.time.ZonedDateTime;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;

/** A service's state with the launcher's record of its run, as status shows it. */
final class RunText {
    private RunText() {
    }

    /**
     * {@link #describe(ServiceStatus, Instant, ZoneId)} now, in the system's time zone, which is
     * looked up only when there is a run to date: a plain status needs none of the time classes.
     */
    static String describe(ServiceStatus status) {
        return status.getRun().isPresent() ? describe(status, Instant.now(), ZoneId.systemDefault())
                : ServiceCommands.describe(status);
    }

    /**
     * One line: {@code RUNNING, Java pid 4312 for 3 min; 2 restarts in the last hour, last exit
     * code 1 at 14:02:11}, {@code RUNNING (waiting to restart in 38 s after exit code 1)}, or
     * for a stopped service how its last run ended.
     */
    static String describe(ServiceStatus status, Instant now, ZoneId zone) {
        Optional<ServiceRun> found = status.getRun();
        if (!found.isPresent()) {
            return ServiceCommands.describe(status);
        }
        ServiceRun run = found.get();
        StringBuilder text = new StringBuilder();
        if (status.getState() == ServiceState.STOPPED) {
            text.append(ServiceCommands.describe(status));
            lastEnd(run, now, zone).ifPresent(end -> text.append("; last run: ").append(end));
            return text.toString();
        }
        text.append(status.getState());
        List<String> history = new ArrayList<>();
        if (run.getRestartsLastHour() > 0) {
            history.add(run.getRestartsLastHour() + (run.getRestartsLastHour() == 1 ? " restart" : " restarts")
                    + " in the last hour");
        }
        if (run.getPhase() == ServiceRun.Phase.WAITING) {
            text.append(" (waiting to restart");
            run.getRestartAt().ifPresent(at -> text.append(" in ")
                    .append(ServiceRun.spanText(Duration.between(now, at))));
            run.getLastExitCode().ifPresent(code -> text.append(" after exit code ").append(Integer.toUnsignedString(code)));
            text.append(')');
        } else {
            run.getJavaPid().ifPresent(pid -> text.append(", Java pid ").append(pid));
            run.getJavaStarted().ifPresent(started -> text.append(" for ")
                    .append(ServiceRun.spanText(Duration.between(started, now))));
            if (run.getPhase() == ServiceRun.Phase.STARTING && !run.isReady()) {
                text.append(", not ready yet");
            }
            if (run.getLastExitCode().isPresent() && run.getLastEnd().orElse(null) != ServiceRun.End.STOPPED) {
                history.add("last exit code " + Integer.toUnsignedString(run.getLastExitCode().getAsInt())
                        + run.getLastExitTime().map(at -> " at " + clock(at, now, zone)).orElse(""));
            }
        }
        if (!history.isEmpty()) {
            text.append("; ").append(String.join(", ", history));
        }
        run.getStatus().filter(s -> !s.isEmpty()).ifPresent(s -> text.append("; status: ").append(s));
        return text.toString();
    }

    /** The last lines of a stopped service's last run, with the file they came from; none else. */
    static List<String> lastLines(ServiceStatus status) {
        List<String> lines = new ArrayList<>();
        Optional<ServiceRun> run = status.getRun();
        if (status.getState() != ServiceState.STOPPED || !run.isPresent() || run.get().getLastLines().isEmpty()) {
            return lines;
        }
        lines.add("Last lines of " + run.get().getLastLinesFrom().orElse("its output") + ":");
        for (String line : run.get().getLastLines()) {
            lines.add("  " + line);
        }
        return lines;
    }

    /** The record as JSON fields, those absent left out. */
    static Map<String, Object> json(ServiceRun run) {
        Map<String, Object> item = new LinkedHashMap<>();
        item.put("phase", run.getPhase().name().toLowerCase(java.util.Locale.ROOT));
        run.getRestartAt().ifPresent(at -> item.put("restartAt", at.toString()));
        run.getJavaPid().ifPresent(pid -> item.put("javaPid", pid));
        run.getJavaStarted().ifPresent(at -> item.put("javaStarted", at.toString()));
        item.put("ready", run.isReady());
        run.getStatus().ifPresent(text -> item.put("status", text));
        item.put("restartsLastHour", run.getRestartsLastHour());
        run.getLastExitCode().ifPresent(code -> item.put("lastExitCode", Integer.toUnsignedLong(code)));
        run.getLastExitTime().ifPresent(at -> item.put("lastExitTime", at.toString()));
        run.getLastRan().ifPresent(ran -> item.put("lastRanMs", ran.toMillis()));
        run.getLastEnd().ifPresent(end -> item.put("lastEnd", end.storedText()));
        run.getLastLinesFrom().ifPresent(path -> item.put("lastLinesFrom", path));
        item.put("lastLines", run.getLastLines());
        run.getOutLog().ifPresent(path -> item.put("outLog", path));
        run.getErrLog().ifPresent(path -> item.put("errLog", path));
        run.getUpdated().ifPresent(at -> item.put("updated", at.toString()));
        return item;
    }

    // "Java ended with exit code 1 at 14:02:11 after 0.4 s (failed start)".
    private static Optional<String> lastEnd(ServiceRun run, Instant now, ZoneId zone) {
        if (!run.getLastExitCode().isPresent()) {
            return Optional.empty();
        }
        String how = run.getLastEnd().map(end -> {
            switch (end) {
                case FAILED_START: return " (failed start)";
                case START_TIMEOUT: return " (not ready in time)";
                case HUNG: return " (hung)";
                case STOPPED: return " (stopped)";
                default: return "";
            }
        }).orElse("");
        return Optional.of("Java ended with exit code " + Integer.toUnsignedString(run.getLastExitCode().getAsInt())
                + run.getLastExitTime().map(at -> " at " + clock(at, now, zone)).orElse("")
                + run.getLastRan().map(ran -> " after " + ServiceRun.spanText(ran)).orElse("") + how);
    }

    // The local time, with its date when that is not today.
    private static String clock(Instant at, Instant now, ZoneId zone) {
        ZonedDateTime local = at.atZone(zone);
        String time = twoDigits(local.getHour()) + ":" + twoDigits(local.getMinute()) + ":"
                + twoDigits(local.getSecond());
        // LocalDate prints as yyyy-MM-dd; a formatter would cost a command more than all of this.
        return local.toLocalDate().equals(LocalDate.from(now.atZone(zone))) ? time : local.toLocalDate() + " " + time;
    }

    private static String twoDigits(int value) {
        return value < 10 ? "0" + value : Integer.toString(value);
    }
}
