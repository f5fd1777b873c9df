package com.tobrinel.zav.service;

/** Why the launcher stops the service's Java. */
public enum StopReason {
    /** An operator (or a program) asked Windows to stop the service. */
    OPERATOR,
    /** Windows is about to shut down and gives its services notice first. */
    PRESHUTDOWN,
    /** Windows is shutting down. */
    SHUTDOWN
}
