package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.Locale;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.function.Consumer;
import java.util.function.Supplier;

/**
 * The machine whose services and registry a {@link ServiceManager} or a {@link RegistryKey}
 * works on: this machine, or another Windows machine reached through Windows' remote service
 * control manager and remote registry with the caller's own credentials.
 *
 * <p>{@link #of(String)} accepts a computer name {@code NAME} (a NetBIOS or DNS name, or an IP
 * address), the same name as {@code \\NAME}, and {@code null}, the empty string, {@code "."} or
 * {@code "localhost"} (in any case) for this machine. Any other text is refused before any call.
 * A machine named by its own computer name is still reached through the remote calls.
 */
public final class Host {
    /** The longest name accepted: that of a DNS name. */
    public static final int MAX_NAME_LENGTH = 253;

    /** How long a connection to another machine may take unless a shorter wait is asked for. */
    public static final Duration DEFAULT_CONNECT_WAIT = Duration.ofSeconds(30);

    /** {@code RPC_S_SERVER_UNAVAILABLE}: the code of a machine that did not answer in time. */
    static final int RPC_S_SERVER_UNAVAILABLE = 1722;
    static final int ERROR_BAD_NETPATH = 53;

    private static final String UNC_PREFIX = "\\\\";
    private static final Host LOCAL = new Host(null);

    private final String name;

    private Host(String name) {
        this.name = name;
    }

    /**
     * This machine.
     *
     * @return the local machine
     */
    public static Host local() {
        return LOCAL;
    }

    /**
     * The machine a name stands for.
     *
     * @param name {@code NAME} or {@code \\NAME}: 1 to {@value #MAX_NAME_LENGTH} letters,
     *     digits, {@code '-'}, {@code '.'} or {@code '_'}; or null, empty, {@code "."} or
     *     {@code "localhost"} for this machine
     * @return the machine
     * @throws IllegalArgumentException for any other name, with what is wrong with it
     */
    public static Host of(String name) {
        if (name == null || name.isEmpty() || name.equals(".") || name.equalsIgnoreCase("localhost")) {
            return LOCAL;
        }
        String bare = name.startsWith(UNC_PREFIX) ? name.substring(UNC_PREFIX.length()) : name;
        String problem = problem(bare);
        if (problem != null) {
            throw new IllegalArgumentException("The host name \"" + printable(name) + "\" is refused: " + problem
                    + "; give a computer name as NAME or \\\\NAME (letters, digits, '-', '.' and '_', at most "
                    + MAX_NAME_LENGTH + "), or . or localhost for this machine");
        }
        return new Host(bare);
    }

    /**
     * Tells whether this is the machine the VM runs on, as named by {@code null}, empty,
     * {@code "."} or {@code "localhost"}.
     *
     * @return true for this machine
     */
    public boolean isLocal() {
        return name == null;
    }

    /**
     * The computer name, without the leading backslashes.
     *
     * @return the name, or empty for this machine
     */
    public Optional<String> name() {
        return Optional.ofNullable(name);
    }

    /**
     * The name as Windows' remote calls take it ({@code \\NAME}), null for this machine.
     *
     * @return the machine name for {@code OpenSCManagerW} and {@code RegConnectRegistryW}
     */
    String machine() {
        return name == null ? null : UNC_PREFIX + name;
    }

    /**
     * A path on this machine as the same file is reached from here: {@code C:\x\vokel.exe}
     * through the administrative share as {@code \\NAME\C$\x\vokel.exe}; a UNC path on this
     * machine as it is. For this machine the path itself.
     *
     * @param path a path on this machine: {@code X:\...}, or {@code \\NAME\...}
     * @return the path to reach it by, or empty when it is neither
     */
    public Optional<String> reach(String path) {
        Objects.requireNonNull(path, "path");
        if (name == null) {
            return Optional.of(path);
        }
        if (path.regionMatches(true, 0, UNC_PREFIX + name + "\\", 0, name.length() + 3)) {
            return Optional.of(path);
        }
        if (path.length() >= 3 && Character.isLetter(path.charAt(0)) && path.charAt(1) == ':'
                && path.charAt(2) == '\\') {
            return Optional.of(UNC_PREFIX + name + "\\" + path.charAt(0) + "$" + path.substring(2));
        }
        return Optional.empty();
    }

    /**
     * Names the machine in a message: its name, or "this machine".
     *
     * @return the name for a message
     */
    @Override
    public String toString() {
        return name == null ? "this machine" : name;
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof Host && Objects.equals(((Host) other).key(), key());
    }

    @Override
    public int hashCode() {
        return Objects.hashCode(key());
    }

    private String key() {
        return name == null ? null : name.toLowerCase(Locale.ROOT);
    }

    // Why a name without its leading \\ is refused, or null.
    private static String problem(String bare) {
        if (bare.isEmpty()) {
            return "it has no name after \\\\";
        }
        if (bare.length() > MAX_NAME_LENGTH) {
            return "it is longer than " + MAX_NAME_LENGTH + " characters";
        }
        for (int i = 0; i < bare.length(); i++) {
            char c = bare.charAt(i);
            if (c == '\\' || c == '/') {
                return "it holds a path separator '" + c + "'";
            }
            if (!Character.isLetterOrDigit(c) && c != '-' && c != '.' && c != '_') {
                return "it holds " + (Character.isISOControl(c) || Character.isWhitespace(c)
                        ? String.format("the character U+%04X", (int) c) : "'" + c + "'");
            }
        }
        if (bare.startsWith(".") || bare.startsWith("-")) {
            return "it starts with '" + bare.charAt(0) + "'";
        }
        return null;
    }

    private static String printable(String name) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            text.append(Character.isISOControl(c) ? String.format("\\u%04x", (int) c) : String.valueOf(c));
        }
        return text.toString();
    }

    // --- bounded calls ---------------------------------------------------------------------

    /** What a call to another machine did: its result, or the code of a wait that ran out. */
    static final class Outcome<T> {
        final T result;
        final boolean timedOut;

        private Outcome(T result, boolean timedOut) {
            this.result = result;
            this.timedOut = timedOut;
        }
    }

    /**
     * Runs {@code call}, which connects to this machine, and waits for it at most {@code wait}.
     * A connection to a machine that does not answer can block for far longer than any wait
     * (Windows tries its transports in turn), so the call runs on a thread of its own; when the
     * wait runs out it is left to end there, and {@code orphan} is given what it returns then
     * (an open handle to close). On this machine the call runs on the caller's thread.
     */
    <T> Outcome<T> bounded(Duration wait, Supplier<T> call, Consumer<T> orphan) {
        if (name == null) {
            return new Outcome<>(call.get(), false);
        }
        Object lock = new Object();
        boolean[] abandoned = new boolean[1];
        FutureTask<T> task = new FutureTask<>(() -> {
            T result = call.get();
            synchronized (lock) {
                if (abandoned[0]) {
                    orphan.accept(result);
                }
            }
            return result;
        });
        Thread worker = new Thread(task, "zav connection to " + name);
        worker.setDaemon(true);
        worker.start();
        try {
            return new Outcome<>(task.get(Math.max(0, wait.toNanos()), TimeUnit.NANOSECONDS), false);
        } catch (TimeoutException e) {
            synchronized (lock) {
                if (!task.isDone()) {
                    abandoned[0] = true;
                    return new Outcome<>(null, true);
                }
            }
            return new Outcome<>(finished(task), false);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            synchronized (lock) {
                abandoned[0] = !task.isDone();
            }
            return abandoned[0] ? new Outcome<>(null, true) : new Outcome<>(finished(task), false);
        } catch (ExecutionException e) {
            throw rethrown(e);
        }
    }

    private static <T> T finished(FutureTask<T> task) {
        try {
            return task.get();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        } catch (ExecutionException e) {
            throw rethrown(e);
        }
    }

    private static RuntimeException rethrown(ExecutionException e) {
        Throwable cause = e.getCause();
        if (cause instanceof RuntimeException) {
            return (RuntimeException) cause;
        }
        if (cause instanceof Error) {
            throw (Error) cause;
        }
        return new IllegalStateException(cause);
    }

    /** The message of a connection whose wait ran out. */
    String noAnswer(Duration wait) {
        return "host " + name + " did not answer within " + wait;
    }
}
