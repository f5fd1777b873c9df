package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * One change of the service control manager's settings of an installed service, as the native
 * library reads it: each field left at its "left" value keeps its setting.
 */
final class ConfigChange {
    static final int LEFT = -1;
    static final int FAILURE_ACTIONS_LEFT = -2;
    // Windows' start types.
    static final int AUTO_START = 2;
    static final int DEMAND_START = 3;
    static final int DISABLED = 4;

    int startType = LEFT;
    String displayName;
    String account;
    private char[] password;
    String dependencies;
    String description;
    int delayedAutoStart = LEFT;
    int failureResetSeconds = FAILURE_ACTIONS_LEFT;
    List<FailureActions.Action> actions = Collections.emptyList();
    int onNonCrashFailures = LEFT;
    int preshutdownMillis = LEFT;
    boolean secureSettingsKey;
    private final List<byte[]> nativeCopies = new ArrayList<>();

    void password(char[] chars) {
        password = chars == null ? null : chars.clone();
    }

    /** Wipes the password and every copy handed to the native library. */
    void wipe() {
        if (password != null) {
            Arrays.fill(password, '\0');
            password = null;
        }
        for (byte[] copy : nativeCopies) {
            Arrays.fill(copy, (byte) 0);
        }
        nativeCopies.clear();
    }

    boolean hasPassword() {
        return password != null;
    }

    // --- read by ServiceManager._changeConfig ---

    int nativeStartType() {
        return startType;
    }

    String nativeDisplayName() {
        return displayName;
    }

    String nativeAccount() {
        return account;
    }

    byte[] nativePassword() {
        if (password == null) {
            return null;
        }
        byte[] units = new byte[password.length * 2];
        for (int i = 0; i < password.length; i++) {
            units[2 * i] = (byte) password[i];
            units[2 * i + 1] = (byte) (password[i] >> 8);
        }
        nativeCopies.add(units);
        return units;
    }

    String nativeDependencies() {
        return dependencies;
    }

    String nativeDescription() {
        return description;
    }

    int nativeDelayedAutoStart() {
        return delayedAutoStart;
    }

    int nativeFailureResetSeconds() {
        return failureResetSeconds;
    }

    int nativeActionCount() {
        return actions.size();
    }

    int nativeActionType(int index) {
        return actions.get(index).getType().code();
    }

    int nativeActionDelayMillis(int index) {
        return (int) actions.get(index).getDelay().toMillis();
    }

    int nativeOnNonCrashFailures() {
        return onNonCrashFailures;
    }

    int nativePreshutdownMillis() {
        return preshutdownMillis;
    }

    boolean nativeSecureSettingsKey() {
        return secureSettingsKey;
    }

    @Override
    public String toString() {
        return "ConfigChange[startType=" + startType + ", displayName=" + displayName + ", account=" + account
                + ", password=" + (password == null ? "(none)" : "(set)") + ", dependencies=" + dependencies
                + ", description=" + description + ", delayedAutoStart=" + delayedAutoStart
                + ", failureResetSeconds=" + failureResetSeconds + ", actions=" + actions
                + ", onNonCrashFailures=" + onNonCrashFailures + ", preshutdownMillis=" + preshutdownMillis
                + ", secureSettingsKey=" + secureSettingsKey + "]";
    }
}
