package com.tobrinel.zav.service;

/**
 * Told once when the launcher stops the service, so that the application can end by itself:
 * finish its work, close what it holds and let {@code main} return (or call
 * {@link System#exit(int)}). Until Java ends, the launcher waits for the stop timeout, plus
 * what {@link ServiceLifecycle#requestMoreTime(java.time.Duration)} asks for; then it sends
 * Ctrl+C, and at last ends Java by force.
 */
@FunctionalInterface
public interface StopListener {
    /**
     * Called on a thread of the lifecycle channel (not a daemon thread, so that the VM waits
     * for it) when the stop arrives.
     *
     * @param reason why the service stops
     */
    void stopping(StopReason reason);
}
