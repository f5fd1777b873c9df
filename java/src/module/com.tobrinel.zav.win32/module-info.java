/**
 * zav's Java API: Windows services run by the launcher {@code vokel.exe}, and the registry. The
 * module carries {@code zav.dll} and {@code vokel.exe} for 32- and 64-bit Windows. It gives its
 * readers the lifecycle client, {@code com.tobrinel.zav.service}, as well.
 */
module com.tobrinel.zav.win32 {
    requires transitive com.tobrinel.zav.service;
    requires com.fasterxml.jackson.core;

    exports com.tobrinel.zav.win32;
}
