package com.tobrinel.zav.win32;

/**
 * The predefined top-level registry keys that a {@link Win32RegKey} can start from.
 *
 * <p>Each constant carries the code by which the native library identifies it.
 */
public enum RootKey {
    /** {@code HKEY_LOCAL_MACHINE}: settings of the machine, for all users. */
    HKEY_LOCAL_MACHINE(1),
    /** {@code HKEY_CURRENT_USER}: settings of the user running the VM. */
    HKEY_CURRENT_USER(2),
    /** {@code HKEY_USERS}: the loaded profiles of all users. */
    HKEY_USERS(3),
    /** {@code HKEY_CLASSES_ROOT}: file associations and COM registrations. */
    HKEY_CLASSES_ROOT(4);

    private final int code;

    RootKey(int code) {
        this.code = code;
    }

    /**
     * Returns the code that the native library maps to this key.
     *
     * @return 1 for {@code HKEY_LOCAL_MACHINE}, 2 for {@code HKEY_CURRENT_USER},
     *     3 for {@code HKEY_USERS}, 4 for {@code HKEY_CLASSES_ROOT}
     */
    public int code() {
        return code;
    }
}
