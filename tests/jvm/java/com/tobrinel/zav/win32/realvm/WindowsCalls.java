package com.tobrinel.zav.win32.realvm;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;

/**
 * The Windows calls zav.dll made, as the host's import interposer records them: "RegSetValueExW(JvmOptions,
 * type=7,size=16)". Each Java thread has a host of its own, so these are the calls of the natives the
 * calling thread ran; the command line run in-process, as the tests run it, calls its natives on the
 * caller's thread.
 */
final class WindowsCalls {
    /**
     * Every call the interposer records that changes the machine: the registry, the service control
     * manager, account rights, folders, files and security descriptors.
     */
    static final Set<String> WRITES = Set.of("RegCreateKeyExW", "RegSetValueExW", "RegDeleteValueW",
            "RegDeleteKeyW", "RegDeleteKeyExW", "RegDeleteTreeW", "RegSetKeySecurity", "CreateServiceW",
            "DeleteService", "ChangeServiceConfigW", "ChangeServiceConfig2W", "LsaAddAccountRights",
            "LsaRemoveAccountRights", "CreateDirectoryW", "SetSecurityInfo", "SetFileInformationByHandle",
            "MoveFileExW", "DeleteFileW", "WriteFile");

    private WindowsCalls() {
    }

    /** Forgets the calls recorded so far on this thread's host. */
    static void reset() {
        loadBridge();
        resetCalls();
    }

    /** The calls recorded on this thread's host since the last {@link #reset()}, in order. */
    static List<String> calls() {
        loadBridge();
        return Arrays.asList(recordedCalls());
    }

    /** The names of the recorded calls alone: "RegSetValueExW". */
    static List<String> names() {
        List<String> names = new ArrayList<>();
        for (String call : calls()) {
            names.add(name(call));
        }
        return names;
    }

    /** The recorded calls that change the machine (see {@link #WRITES}), with their arguments. */
    static List<String> writes() {
        List<String> writes = new ArrayList<>();
        for (String call : calls()) {
            if (WRITES.contains(name(call))) {
                writes.add(call);
            }
        }
        return writes;
    }

    private static String name(String call) {
        int open = call.indexOf('(');
        return open < 0 ? call : call.substring(0, open);
    }

    // The bridge, not zav.dll, serves these two; loading it again from the class loader that has
    // it already is nothing.
    private static void loadBridge() {
        System.load(RealVm.setting("zav.test.bridge"));
    }

    private static native void resetCalls();

    private static native String[] recordedCalls();
}
