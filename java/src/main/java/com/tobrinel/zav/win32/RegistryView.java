package com.tobrinel.zav.win32;

/**
 * Which of the two registry views of 64-bit Windows a {@link RegistryKey} works in.
 *
 * <p>On 64-bit Windows, 32-bit programs see parts of the registry (most of
 * {@code HKEY_LOCAL_MACHINE\Software}) redirected to a view of their own. A key opened in a
 * view stays in it, and so do the subkeys opened or deleted through it. On 32-bit Windows there
 * is one view only, and the choice makes no difference.
 */
public enum RegistryView {
    /** The view of the running VM: the 32-bit one for a 32-bit VM, the 64-bit one otherwise. */
    DEFAULT(0),
    /** The 64-bit view ({@code KEY_WOW64_64KEY}), whatever the VM. */
    REGISTRY_64(0x100),
    /** The 32-bit view ({@code KEY_WOW64_32KEY}), whatever the VM. */
    REGISTRY_32(0x200);

    private final int flag;

    RegistryView(int flag) {
        this.flag = flag;
    }

    /** The access flag the natives add for this view. */
    int flag() {
        return flag;
    }
}
