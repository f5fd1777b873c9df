package com.tobrinel.zav.win32;

/**
 * A service could not be installed or removed.
 *
 * <p>The message is the reason the native library recorded for the failure, for example
 * {@code "Can't open service. The specified service does not exist as an installed service."}.
 */
public class ServiceException extends Exception {
    private static final long serialVersionUID = 1L;

    /** The Windows error code, 0 when there is none. */
    private final int errorCode;

    /**
     * Creates an exception with the given reason and no Windows error code.
     *
     * @param message the reason of the failure
     */
    public ServiceException(String message) {
        this(message, 0);
    }

    /**
     * Creates an exception with the given reason and the Windows error code behind it.
     *
     * @param message the reason of the failure
     * @param errorCode the Windows (Win32) error code, 0 when none is known
     */
    public ServiceException(String message, int errorCode) {
        super(message);
        this.errorCode = errorCode;
    }

    /**
     * Returns the Windows (Win32) error code of the failure, for example 1060
     * ({@code ERROR_SERVICE_DOES_NOT_EXIST}).
     *
     * @return the code, or 0 when the failure has none (a launcher that was not found, say)
     */
    public int getErrorCode() {
        return errorCode;
    }
}
