package com.tobrinel.zav.service;

import java.util.Objects;

/** The answer of a {@link HealthCheck}: healthy, or unhealthy with a reason. */
public final class Health {
    private static final Health OK = new Health(true, "");

    private final boolean healthy;
    private final String reason;

    private Health(boolean healthy, String reason) {
        this.healthy = healthy;
        this.reason = reason;
    }

    /**
     * The application works.
     *
     * @return a healthy answer
     */
    public static Health ok() {
        return OK;
    }

    /**
     * The application does not work as it should.
     *
     * @param reason why, one short line (shown in the launcher's log); longer text is cut
     * @return an unhealthy answer
     * @throws NullPointerException if {@code reason} is null
     */
    public static Health unhealthy(String reason) {
        return new Health(false, Objects.requireNonNull(reason, "reason"));
    }

    /**
     * Tells whether this answer is healthy.
     *
     * @return {@code true} for {@link #ok()}
     */
    public boolean isHealthy() {
        return healthy;
    }

    /**
     * Returns why the application is unhealthy.
     *
     * @return the reason; empty for a healthy answer
     */
    public String getReason() {
        return reason;
    }

    /** Describes the answer. */
    @Override
    public String toString() {
        return healthy ? "Health[ok]" : "Health[unhealthy: " + reason + "]";
    }
}
