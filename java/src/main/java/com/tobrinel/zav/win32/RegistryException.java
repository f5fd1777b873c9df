package com.tobrinel.zav.win32;

/**
 * A registry operation failed for a reason Windows reports.
 *
 * <p>What a program may expect to meet in normal use, a missing value or a value of another
 * type, is a result of the operation, not this exception. The message says what failed, on
 * which key, and Windows' own text for the error code, for example
 * {@code "Cannot open HKEY_LOCAL_MACHINE\Software\Example for writing: Access denied."}.
 */
public class RegistryException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** {@code ERROR_FILE_NOT_FOUND}: the registry's code for a missing key or value. */
    public static final int ERROR_FILE_NOT_FOUND = 2;
    /** {@code ERROR_ACCESS_DENIED}. */
    public static final int ERROR_ACCESS_DENIED = 5;

    /**
     * {@code ERROR_REQUEST_REFUSED}: a deletion refused because the key belongs to the registry's
     * own structure (see {@link RegistryKey.Deletion}).
     */
    public static final int ERROR_REQUEST_REFUSED = 4320;

    /** The Windows error code, 0 when there is none. */
    private final int errorCode;

    /**
     * Creates an exception with the given message and the Windows error code behind it.
     *
     * @param message what failed and why
     * @param errorCode the Windows (Win32) error code
     */
    public RegistryException(String message, int errorCode) {
        super(message);
        this.errorCode = errorCode;
    }

    /**
     * Returns the Windows (Win32) error code of the failure, for example 5
     * ({@code ERROR_ACCESS_DENIED}).
     *
     * @return the code
     */
    public int getErrorCode() {
        return errorCode;
    }
}
