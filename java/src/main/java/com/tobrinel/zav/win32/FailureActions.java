package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * What Windows does when a service fails: one action for each failure in a row (the last one
 * repeats), a period without failures after which the count starts again, and whether a
 * service that stops with an error counts as failed as well as one whose process dies.
 *
 * <p>Build the usual form with {@link #restart(Duration...)}: Windows then restarts the
 * service after each delay in turn.
 */
public final class FailureActions {
    /** What Windows does on one failure. */
    public enum ActionType {
        /** Nothing. */
        NONE(0),
        /** Starts the service again. */
        RESTART(1),
        /**
         * Restarts the computer. Windows takes it only from a caller whose token holds the
         * shutdown privilege ({@code SE_SHUTDOWN_NAME}, which administrators have) enabled; the
         * library enables it in the process's token, the one the service control manager sees,
         * while such a change is in progress, and then puts it back as it found it.
         */
        REBOOT(2),
        /** Runs a command. */
        RUN_COMMAND(3);

        private final int code;

        ActionType(int code) {
            this.code = code;
        }

        int code() {
            return code;
        }

        static ActionType of(int code) {
            for (ActionType type : values()) {
                if (type.code == code) {
                    return type;
                }
            }
            throw new IllegalArgumentException("Windows reported the unknown failure action " + code);
        }
    }

    /** One action: what Windows does, and how long it waits before. */
    public static final class Action {
        private final ActionType type;
        private final Duration delay;

        Action(ActionType type, Duration delay) {
            this.type = type;
            this.delay = delay;
        }

        /**
         * Returns what Windows does.
         *
         * @return the action type
         */
        public ActionType getType() {
            return type;
        }

        /**
         * Returns how long Windows waits before it acts.
         *
         * @return the delay
         */
        public Duration getDelay() {
            return delay;
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof Action && ((Action) other).type == type
                    && ((Action) other).delay.equals(delay);
        }

        @Override
        public int hashCode() {
            return Objects.hash(type, delay);
        }

        @Override
        public String toString() {
            return type + " after " + delay;
        }
    }

    private final List<Action> actions;
    private final Duration resetPeriod;
    private final boolean nonCrashFailures;

    FailureActions(List<Action> actions, Duration resetPeriod, boolean nonCrashFailures) {
        this.actions = Collections.unmodifiableList(new ArrayList<>(actions));
        this.resetPeriod = resetPeriod;
        this.nonCrashFailures = nonCrashFailures;
    }

    /**
     * Restarts the service after each of {@code delays} in turn, on each failure in a row;
     * the count of failures never resets, and only a service whose process dies counts as
     * failed, until {@link #withResetPeriod(Duration)} and {@link #withNonCrashFailures(boolean)}
     * say otherwise.
     *
     * @param delays how long to wait before each restart, at least one, each from 0 to
     *     {@link Integer#MAX_VALUE} milliseconds
     * @return the failure actions
     * @throws IllegalArgumentException if no delay is given or a delay is out of range
     * @throws NullPointerException if a delay is null
     */
    public static FailureActions restart(Duration... delays) {
        if (delays.length == 0) {
            throw new IllegalArgumentException("Failure actions need at least one restart delay");
        }
        List<Action> actions = new ArrayList<>();
        for (Duration delay : delays) {
            Objects.requireNonNull(delay, "restart delay");
            millis(delay, "restart delay");
            actions.add(new Action(ActionType.RESTART, delay));
        }
        return new FailureActions(actions, Duration.ZERO, false);
    }

    /**
     * Returns these actions with the period without failures after which Windows counts
     * failures from the first again.
     *
     * @param period the reset period, whole seconds from 0 to {@link Integer#MAX_VALUE}; 0
     *     never resets
     * @return new failure actions
     * @throws IllegalArgumentException if the period is negative, too long or not whole seconds
     */
    public FailureActions withResetPeriod(Duration period) {
        Objects.requireNonNull(period, "reset period");
        if (period.isNegative() || period.getNano() != 0 || period.getSeconds() > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("The reset period must be whole seconds from 0 to "
                    + Integer.MAX_VALUE + ", not " + period);
        }
        return new FailureActions(actions, period, nonCrashFailures);
    }

    /**
     * Returns these actions applied, or not, to a service that stops with an error of its own
     * (the launcher that gives up on its Java reports one) as well as to one whose process dies.
     *
     * @param apply {@code true} to act on such stops too
     * @return new failure actions
     */
    public FailureActions withNonCrashFailures(boolean apply) {
        return new FailureActions(actions, resetPeriod, apply);
    }

    /**
     * Returns the actions, for the first failure in a row first.
     *
     * @return the actions, never empty when built by {@link #restart(Duration...)}
     */
    public List<Action> getActions() {
        return actions;
    }

    /**
     * Returns the period without failures after which the count starts again.
     *
     * @return the reset period; zero never resets
     */
    public Duration getResetPeriod() {
        return resetPeriod;
    }

    /**
     * Tells whether a service that stops with an error counts as failed.
     *
     * @return {@code true} when stops with an error are acted on too
     */
    public boolean isAppliedToNonCrashFailures() {
        return nonCrashFailures;
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof FailureActions)) {
            return false;
        }
        FailureActions that = (FailureActions) other;
        return actions.equals(that.actions) && resetPeriod.equals(that.resetPeriod)
                && nonCrashFailures == that.nonCrashFailures;
    }

    @Override
    public int hashCode() {
        return Objects.hash(actions, resetPeriod, nonCrashFailures);
    }

    @Override
    public String toString() {
        return "FailureActions[actions=" + actions + ", resetPeriod=" + resetPeriod
                + ", nonCrashFailures=" + nonCrashFailures + "]";
    }

    // A duration Windows takes in milliseconds (a DWORD that the natives receive as a jint).
    static int millis(Duration duration, String what) {
        if (duration.isNegative() || duration.compareTo(Duration.ofMillis(Integer.MAX_VALUE)) > 0) {
            throw new IllegalArgumentException("The " + what + " must be from 0 to "
                    + Integer.MAX_VALUE + " ms, not " + duration);
        }
        return (int) duration.toMillis();
    }
}
