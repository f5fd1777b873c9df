package com.tobrinel.zav.win32;

import java.util.OptionalInt;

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

    /** The service's own exit code (Java's, for a service of the launcher); null when none. */
    private final Integer serviceExitCode;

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
        this(message, errorCode, null);
    }

    ServiceException(String message, int errorCode, Integer serviceExitCode) {
        super(message);
        this.errorCode = errorCode;
        this.serviceExitCode = serviceExitCode;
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

    /**
     * Returns the service's own exit code when the failure is a service that stopped: for a
     * service of the launcher, the exit code of its Java (Windows' error code is then usually
     * 1066, {@code ERROR_SERVICE_SPECIFIC_ERROR}).
     *
     * @return the exit code as Windows has it, or empty when the failure has none
     */
    public OptionalInt getServiceExitCode() {
        return serviceExitCode == null ? OptionalInt.empty() : OptionalInt.of(serviceExitCode);
    }
}
