package com.tobrinel.zav.service;

import java.io.BufferedInputStream;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.regex.Pattern;

/**
 * The launcher's lifecycle channel as Java sees it: lines to the launcher on the control
 * connection, lines from it on the events connection, read by a daemon thread. A channel that
 * was never opened, or that broke, does nothing.
 */
final class Channel {
    /** The names the launcher gives its pipes; anything else is never opened (nor written). */
    static final Pattern PIPE_NAME = Pattern.compile("\\\\\\\\\\.\\\\pipe\\\\zav-[0-9]{1,10}-[0-9a-fA-F]{32}");
    static final int LONGEST_LINE = 1024;
    static final int LONGEST_TEXT = 256;
    private static final long LONGEST_MORE_TIME_MILLIS = Duration.ofDays(1).toMillis();
    // The launcher makes its second pipe instance once the first is taken: a moment's retry.
    private static final long OPEN_PATIENCE_MILLIS = 2000;
    private static final long OPEN_RETRY_MILLIS = 50;

    /** Opens one connection to the launcher's pipe. */
    interface Opener {
        Connection open(String pipeName) throws IOException;
    }

    /** Both directions of one connection. */
    static final class Connection {
        final InputStream in;
        final OutputStream out;

        Connection(InputStream in, OutputStream out) {
            this.in = in;
            this.out = out;
        }
    }

    private final OutputStream control; // null: not a service
    private boolean broken; // guarded by this
    private boolean listenerAnnounced; // guarded by this
    private StopReason stopReason; // guarded by this; set once
    private final List<StopListener> listeners = new ArrayList<>(); // guarded by this
    private volatile HealthCheck healthCheck;
    // Health checks run here, one at a time, apart from the reading of the launcher's lines:
    // a check that hangs holds up no stop. The launcher bounds each by its ping timeout (no
    // answer by then is a hang) and sends no ping while one is unanswered.
    private final ExecutorService checks = Executors.newSingleThreadExecutor(task -> {
        Thread thread = new Thread(task, "zav-service-health");
        thread.setDaemon(true);
        return thread;
    });

    private Channel(OutputStream control) {
        this.control = control;
    }

    /** The channel of a Java that is no service. */
    static Channel none() {
        return new Channel(null);
    }

    /** The channel named by {@code pipeName} (the environment variable), or none. */
    static Channel connect(String pipeName, Opener opener) {
        if (pipeName == null) {
            return none();
        }
        if (!PIPE_NAME.matcher(pipeName).matches()) {
            warn("ZAV_SERVICE_PIPE does not name a pipe of the launcher, so it is left alone: "
                    + oneLine(pipeName));
            return none();
        }
        try {
            Connection control = opener.open(pipeName);
            Connection events = opener.open(pipeName);
            return over(control.out, events.in, events.out);
        } catch (IOException | RuntimeException e) {
            warn("the launcher's channel " + pipeName + " cannot be opened: " + text(e));
            return none();
        }
    }

    /** A channel over two open connections: greets on both and starts reading events. */
    static Channel over(OutputStream control, InputStream events, OutputStream eventsGreeting)
            throws IOException {
        writeLine(control, "zav 1 control");
        writeLine(eventsGreeting, "zav 1 events");
        Channel channel = new Channel(control);
        Thread reader = new Thread(() -> channel.readEvents(events), "zav-service-events");
        reader.setDaemon(true);
        reader.start();
        return channel;
    }

    /** One connection to a named pipe, opened as a file. */
    static Connection openPipe(String pipeName) throws IOException {
        long deadline = System.nanoTime() + OPEN_PATIENCE_MILLIS * 1_000_000L;
        for (;;) {
            try {
                @SuppressWarnings("resource") // open as long as Java runs
                RandomAccessFile file = new RandomAccessFile(pipeName, "rw");
                return new Connection(new FileInputStream(file.getFD()), new FileOutputStream(file.getFD()));
            } catch (FileNotFoundException e) {
                if (System.nanoTime() - deadline >= 0) {
                    throw e;
                }
                try {
                    Thread.sleep(OPEN_RETRY_MILLIS);
                } catch (InterruptedException interrupted) {
                    Thread.currentThread().interrupt();
                    throw e;
                }
            }
        }
    }

    boolean isConnected() {
        return control != null;
    }

    void ready() {
        send("ready");
    }

    void status(String text) {
        Objects.requireNonNull(text, "status text");
        send("status " + oneLine(text));
    }

    void onStop(StopListener listener) {
        Objects.requireNonNull(listener, "stop listener");
        StopReason already;
        boolean announce;
        synchronized (this) {
            listeners.add(listener);
            already = stopReason;
            announce = !listenerAnnounced;
            listenerAnnounced = true;
        }
        if (announce) {
            send("stop-listener");
        }
        if (already != null) {
            callLater(listener, already);
        }
    }

    void requestMoreTime(Duration more) {
        Objects.requireNonNull(more, "more time");
        if (more.isNegative() || more.isZero()) {
            return;
        }
        long millis = more.compareTo(Duration.ofMillis(LONGEST_MORE_TIME_MILLIS)) > 0 ? LONGEST_MORE_TIME_MILLIS
                : Math.max(1, (more.toNanos() + 999_999) / 1_000_000);
        send("more-time " + millis);
    }

    void healthCheck(HealthCheck check) {
        healthCheck = check;
    }

    // --- events -----------------------------------------------------------------------------

    private void readEvents(InputStream events) {
        InputStream in = new BufferedInputStream(events);
        try {
            for (String line = readLine(in); line != null; line = readLine(in)) {
                handle(line);
            }
        } catch (IOException e) {
            // The launcher went away (Java is about to be ended): nothing to tell anyone.
        }
    }

    // A line without its end; "" for a line too long to be one of the launcher's; null at the end.
    static String readLine(InputStream in) throws IOException {
        byte[] line = new byte[LONGEST_LINE];
        int length = 0;
        boolean tooLong = false;
        for (int b = in.read(); b != '\n'; b = in.read()) {
            if (b < 0) {
                return null; // an unfinished line at the end is no line
            }
            if (length == line.length) {
                tooLong = true;
            } else {
                line[length++] = (byte) b;
            }
        }
        if (tooLong) {
            return "";
        }
        if (length > 0 && line[length - 1] == '\r') {
            length--;
        }
        return new String(line, 0, length, StandardCharsets.UTF_8);
    }

    private void handle(String line) {
        int blank = line.indexOf(' ');
        String command = blank < 0 ? line : line.substring(0, blank);
        String rest = blank < 0 ? "" : line.substring(blank + 1);
        if (command.equals("stop")) {
            stopping(reason(rest));
        } else if (command.equals("ping") && rest.matches("[0-9]{1,19}")) {
            checks.execute(() -> send("pong " + rest + " " + health()));
        }
        // Anything else is for a newer class than this one.
    }

    // A stop whose reason this class does not know is still a stop.
    private static StopReason reason(String text) {
        switch (text) {
            case "preshutdown":
                return StopReason.PRESHUTDOWN;
            case "shutdown":
                return StopReason.SHUTDOWN;
            default:
                return StopReason.OPERATOR;
        }
    }

    private void stopping(StopReason reason) {
        List<StopListener> toCall;
        synchronized (this) {
            if (stopReason != null) {
                return;
            }
            stopReason = reason;
            toCall = new ArrayList<>(listeners);
        }
        for (StopListener listener : toCall) {
            callLater(listener, reason);
        }
    }

    // On a thread of its own, so that pings are still answered while the application stops,
    // and not a daemon, so that the VM does not end in the middle of it.
    private static void callLater(StopListener listener, StopReason reason) {
        Thread thread = new Thread(() -> {
            try {
                listener.stopping(reason);
            } catch (RuntimeException | Error e) {
                warn("a stop listener failed: " + text(e));
            }
        }, "zav-service-stop");
        thread.setDaemon(false);
        thread.start();
    }

    // "ok", or "unhealthy <reason>".
    private String health() {
        HealthCheck check = healthCheck;
        if (check == null) {
            return "ok";
        }
        Health health;
        try {
            health = check.check();
        } catch (Exception | Error e) {
            return "unhealthy " + oneLine(text(e));
        }
        if (health == null) {
            return "unhealthy the health check gave no answer";
        }
        if (health.isHealthy()) {
            return "ok";
        }
        String reason = oneLine(health.getReason());
        return "unhealthy " + (reason.trim().isEmpty() ? "no reason given" : reason);
    }

    // --- lines to the launcher -------------------------------------------------------------

    private void send(String line) {
        if (control == null) {
            return;
        }
        synchronized (this) {
            if (broken) {
                return;
            }
            try {
                writeLine(control, line);
            } catch (IOException | RuntimeException e) {
                broken = true;
                warn("the launcher's channel broke: " + text(e));
            }
        }
    }

    private static void writeLine(OutputStream out, String line) throws IOException {
        out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
        out.flush();
    }

    /** The text on one line of at most 256 characters, a character pair never cut apart. */
    static String oneLine(String text) {
        StringBuilder line = new StringBuilder(Math.min(text.length(), LONGEST_TEXT));
        for (int i = 0; i < text.length() && line.length() < LONGEST_TEXT; i++) {
            char c = text.charAt(i);
            boolean control = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '\u2028' || c == '\u2029';
            line.append(control ? ' ' : c);
        }
        if (line.length() > 0 && Character.isHighSurrogate(line.charAt(line.length() - 1))) {
            line.setLength(line.length() - 1);
        }
        return line.toString();
    }

    private static String text(Throwable e) {
        String message = e.getMessage();
        return message == null || message.isEmpty() ? e.getClass().getName() : message;
    }

    private static void warn(String message) {
        System.err.println("zav service lifecycle: " + message);
    }
}
