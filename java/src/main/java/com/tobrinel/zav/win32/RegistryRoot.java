package com.tobrinel.zav.win32;

/** The predefined keys of the Windows registry that a {@link RegistryKey} opens keys below. */
public enum RegistryRoot {
    /** {@code HKEY_CLASSES_ROOT}: file associations and COM registrations. */
    HKEY_CLASSES_ROOT(0x80000000),
    /** {@code HKEY_CURRENT_USER}: settings of the user running the VM. */
    HKEY_CURRENT_USER(0x80000001),
    /** {@code HKEY_LOCAL_MACHINE}: settings of the machine, for all users. */
    HKEY_LOCAL_MACHINE(0x80000002),
    /** {@code HKEY_USERS}: the loaded profiles of all users. */
    HKEY_USERS(0x80000003),
    /** {@code HKEY_CURRENT_CONFIG}: the current hardware profile. */
    HKEY_CURRENT_CONFIG(0x80000005);

    private final int value;

    RegistryRoot(int value) {
        this.value = value;
    }

    /** The key's handle as the natives take it: its bits sign-extended, as on 64-bit Windows. */
    long handle() {
        return value;
    }
}
