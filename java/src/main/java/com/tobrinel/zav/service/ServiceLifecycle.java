package com.tobrinel.zav.service;

import java.time.Duration;

/**
 * Lets a service's own Java code join in its lifecycle under the launcher {@code vokel.exe}:
 * say when it is ready, publish a short status, hear of a stop in time to end by itself, ask for
 * more time to end, and answer the launcher's health pings.
 *
 * <p>The launcher passes Java the name of a named pipe in the environment variable
 * {@code ZAV_SERVICE_PIPE}; the first call of any method here opens it (twice, one connection
 * each way) with plain Java file I/O. Nothing but this jar is needed on the class path and no
 * native library is loaded. Outside a service (no such variable), and when the channel cannot
 * be opened or breaks, every method is a harmless no-op: nothing is thrown into the
 * application for the channel's sake, and at most one line goes to {@code System.err}.
 * Every method may be called from any thread.
 *
 * <pre>{@code
 * public static void main(String[] args) throws Exception {
 *     Feed feed = Feed.open();
 *     CountDownLatch stop = new CountDownLatch(1);
 *     ServiceLifecycle.onStop(reason -> stop.countDown());
 *     ServiceLifecycle.healthCheck(() -> feed.connected() ? Health.ok() : Health.unhealthy("no broker"));
 *     ServiceLifecycle.ready();
 *     stop.await();
 *     ServiceLifecycle.requestMoreTime(Duration.ofSeconds(20));
 *     feed.drainAndClose();
 * }
 * }</pre>
 */
public final class ServiceLifecycle {
    /** The environment variable that names the launcher's pipe. */
    static final String PIPE_VARIABLE = "ZAV_SERVICE_PIPE";

    private static final Object LOCK = new Object();
    private static Channel channel; // guarded by LOCK; opened at the first call

    private ServiceLifecycle() {
    }

    private static Channel channel() {
        synchronized (LOCK) {
            if (channel == null) {
                channel = Channel.connect(System.getenv(PIPE_VARIABLE), Channel::openPipe);
            }
            return channel;
        }
    }

    /**
     * Tells whether this Java runs as a service of the launcher, with its channel open.
     *
     * @return {@code true} when {@code ZAV_SERVICE_PIPE} names the launcher's pipe and it could
     *     be opened; {@code false} outside a service
     */
    public static boolean isService() {
        return channel().isConnected();
    }

    /**
     * Tells the launcher that the service is up. When the service waits for this signal
     * ({@code --ready signal} on the command line, {@code ready(ReadyMode.SIGNAL)} on the
     * descriptor's builder) it reports {@code RUNNING} to Windows only after this call; in any
     * case the published run record shows it.
     */
    public static void ready() {
        channel().ready();
    }

    /**
     * Publishes a short status text in the service's run record (shown by {@code zav status}).
     *
     * @param text one line; line breaks and other control characters become blanks, and only
     *     the first 256 characters are kept
     * @throws NullPointerException if {@code text} is null
     */
    public static void status(String text) {
        channel().status(text);
    }

    /**
     * Registers a listener called once when the launcher stops the service. Once a listener is
     * registered, the launcher sends the stop here first and waits for Java to end by itself
     * (up to the stop timeout, plus more time asked for) before Ctrl+C. A listener registered
     * after the stop arrived is called at once.
     *
     * @param listener the listener
     * @throws NullPointerException if {@code listener} is null
     */
    public static void onStop(StopListener listener) {
        channel().onStop(listener);
    }

    /**
     * Asks the launcher, while the service stops, to wait this much longer for Java to end;
     * the launcher tells Windows and caps the total at the service's {@code --stop-timeout-max}
     * ({@code stopTimeoutMax}).
     *
     * @param more how much longer, from now; zero or negative asks for nothing
     * @throws NullPointerException if {@code more} is null
     */
    public static void requestMoreTime(Duration more) {
        channel().requestMoreTime(more);
    }

    /**
     * Sets the check called at each of the launcher's health pings ({@code --ping} on the
     * command line, {@code ping} on the descriptor's builder), replacing the one set before. Without a check, a ping is answered
     * healthy as long as this class can answer at all.
     *
     * @param check the check, or {@code null} for none
     */
    public static void healthCheck(HealthCheck check) {
        channel().healthCheck(check);
    }
}
