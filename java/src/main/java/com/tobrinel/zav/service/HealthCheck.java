package com.tobrinel.zav.service;

/**
 * The application's own view of its health, asked each time the launcher pings the service
 * ({@code --ping} on the command line, {@code ping} on the descriptor's builder). An unhealthy
 * answer, an exception, or no answer within the ping timeout ({@code --ping-timeout}) makes the
 * launcher record it, take a thread dump and end Java as a failure, to which the restart policy
 * applies. Checks run one at a time on a thread of their own, apart from the launcher's other
 * lines, so that a check that hangs never holds up the stop: the stop listeners still hear it.
 */
@FunctionalInterface
public interface HealthCheck {
    /**
     * Tells whether the application works; quick, and without waiting on anything that may
     * hang for long.
     *
     * @return {@link Health#ok()}, or {@link Health#unhealthy(String)} with the reason
     * @throws Exception when the check itself fails; this counts as unhealthy, with the
     *     exception's text as the reason
     */
    Health check() throws Exception;
}
