package com.tobrinel.zav.win32;

/**
 * A service could not be installed or removed.
 *
 * <p>The message is the reason the native library recorded for the failure, for example
 * {@code "Can't open service. The specified service does not exist as an installed service."}.
 */
public class ServiceException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * Creates an exception with the given reason.
     *
     * @param message the reason of the failure
     */
    public ServiceException(String message) {
        super(message);
    }
}
