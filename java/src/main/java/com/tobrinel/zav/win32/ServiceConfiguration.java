package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.TreeMap;

/**
 * A service's settings: what the service control manager knows of it, and the values of its
 * zav settings key {@code HKLM\Software\Tobrinel\Ostrelvane\<name>} that the launcher reads.
 *
 * <p>A setting that this Windows does not report is empty: Wine, for one, keeps the failure
 * actions and delayed start of a service without reporting them back.
 */
public final class ServiceConfiguration {
    /** How a service is started. */
    public enum StartType {
        /** By the boot loader (drivers only). */
        BOOT,
        /** By the kernel (drivers only). */
        SYSTEM,
        /** With the system. */
        AUTO,
        /** On demand. */
        DEMAND,
        /** Not at all. */
        DISABLED
    }

    /** One value of the settings key: its registry type and its text. */
    public static final class Setting {
        /** {@code REG_MULTI_SZ}, whose text holds its entries separated by U+0000. */
        static final int MULTI_STRING = 7;

        private final int type;
        private final String text;

        Setting(int type, String text) {
            this.type = type;
            this.text = text;
        }

        /**
         * Returns the value's registry type: 1 {@code REG_SZ}, 2 {@code REG_EXPAND_SZ},
         * 4 {@code REG_DWORD}, 7 {@code REG_MULTI_SZ}, 11 {@code REG_QWORD}, ...
         *
         * @return the type
         */
        public int getType() {
            return type;
        }

        /**
         * Returns the value as text: strings as stored, numbers in decimal, other data as
         * hexadecimal bytes, the entries of a {@code REG_MULTI_SZ} separated by U+0000.
         *
         * @return the text
         */
        public String getText() {
            return text;
        }

        /**
         * Returns the entries of a {@code REG_MULTI_SZ}, or the one text of any other type.
         *
         * @return the entries
         */
        public List<String> getTexts() {
            if (type != MULTI_STRING) {
                return Collections.singletonList(text);
            }
            return text.isEmpty() ? Collections.<String>emptyList()
                    : Collections.unmodifiableList(Arrays.asList(text.split("\u0000", -1)));
        }

        @Override
        public String toString() {
            return type + ":" + text;
        }
    }

    private String binaryPath;
    private StartType startType;
    private String account;
    private String displayName;
    private final List<String> dependencies = new ArrayList<>();
    private String description;
    private Boolean delayedAutoStart;
    private Duration preshutdownTimeout;
    private int resetSeconds = -1;
    private final List<FailureActions.Action> actions = new ArrayList<>();
    private boolean nonCrashFailures;
    private final Map<String, Setting> settings = new TreeMap<>(String.CASE_INSENSITIVE_ORDER);

    ServiceConfiguration() {
    }

    // --- filled by ServiceManager._configuration ---

    void configuration(String binaryPath, int startType, String account, String displayName) {
        this.binaryPath = binaryPath;
        this.startType = StartType.values()[startType];
        this.account = account;
        this.displayName = displayName == null ? "" : displayName;
    }

    void dependency(String name) {
        dependencies.add(name);
    }

    void description(String text) {
        description = text;
    }

    void delayedAutoStart(boolean delayed) {
        delayedAutoStart = delayed;
    }

    void preshutdownTimeout(int millis) {
        preshutdownTimeout = Duration.ofMillis(Integer.toUnsignedLong(millis));
    }

    void failureActions(int resetPeriodSeconds) {
        resetSeconds = resetPeriodSeconds;
    }

    void failureAction(int type, int delayMillis) {
        actions.add(new FailureActions.Action(FailureActions.ActionType.of(type),
                Duration.ofMillis(Integer.toUnsignedLong(delayMillis))));
    }

    void failureActionsOnNonCrashFailures(boolean apply) {
        nonCrashFailures = apply;
    }

    void setting(String name, int type, String text) {
        settings.put(name, new Setting(type, text));
    }

    // --- read by callers ---

    /**
     * Returns the service's command line, which for a zav service is the launcher's quoted path.
     *
     * @return the binary path
     */
    public String getBinaryPath() {
        return binaryPath;
    }

    /**
     * Returns how the service is started.
     *
     * @return the start type
     */
    public StartType getStartType() {
        return startType;
    }

    /**
     * Returns the account the service runs as, as Windows names it ({@code LocalSystem} for the
     * local system account).
     *
     * @return the account name, empty when Windows gives none
     */
    public Optional<String> getAccount() {
        return Optional.ofNullable(account);
    }

    /**
     * Returns the name Windows shows for the service.
     *
     * @return the display name
     */
    public String getDisplayName() {
        return displayName;
    }

    /**
     * Returns the services (and {@code +group}s) this service depends on.
     *
     * @return the dependencies, empty when there are none
     */
    public List<String> getDependencies() {
        return Collections.unmodifiableList(dependencies);
    }

    /**
     * Returns the description Windows shows beside the display name.
     *
     * @return the description, empty when the service has none or Windows does not report it
     */
    public Optional<String> getDescription() {
        return Optional.ofNullable(description);
    }

    /**
     * Tells whether an automatic service starts after the others.
     *
     * @return the setting, empty when Windows does not report it
     */
    public Optional<Boolean> isDelayedAutoStart() {
        return Optional.ofNullable(delayedAutoStart);
    }

    /**
     * Returns how long Windows waits for the service at shutdown after its pre-shutdown
     * notice.
     *
     * @return the timeout, empty when Windows does not report it
     */
    public Optional<Duration> getPreshutdownTimeout() {
        return Optional.ofNullable(preshutdownTimeout);
    }

    /**
     * Returns what Windows does when the service fails.
     *
     * @return the failure actions, empty when Windows does not report them
     */
    public Optional<FailureActions> getFailureActions() {
        if (resetSeconds < 0) {
            return Optional.empty();
        }
        return Optional.of(new FailureActions(actions,
                Duration.ofSeconds(Integer.toUnsignedLong(resetSeconds)), nonCrashFailures));
    }

    /**
     * Returns the Java class the launcher runs ({@code ServiceClassName} of the settings key).
     *
     * @return the class name, empty when the key has none
     */
    public Optional<String> getServiceClassName() {
        return text("ServiceClassName");
    }

    /**
     * Returns the class path of the service's class ({@code ClassPath} of the settings key).
     *
     * @return the class path, empty when the key has none
     */
    public Optional<String> getClassPath() {
        return text("ClassPath");
    }

    /**
     * Returns the folder the service runs in ({@code WorkingDir} of the settings key).
     *
     * @return the folder, empty when the key has none
     */
    public Optional<String> getWorkingDirectory() {
        return text("WorkingDir");
    }

    /**
     * Returns every value of the settings key by name (names compared without regard to case),
     * the three above and whatever else the launcher reads from there.
     *
     * @return the values, empty when the service has no settings key
     */
    public Map<String, Setting> getSettings() {
        return Collections.unmodifiableMap(settings);
    }

    private Optional<String> text(String name) {
        Setting setting = settings.get(name);
        return setting == null ? Optional.<String>empty() : Optional.of(setting.getText());
    }

    /** Describes the configuration. */
    @Override
    public String toString() {
        return "ServiceConfiguration[binaryPath=" + binaryPath + ", startType=" + startType
                + ", account=" + account + ", displayName=" + displayName
                + ", dependencies=" + dependencies + ", description=" + description
                + ", delayedAutoStart=" + delayedAutoStart + ", failureActions="
                + getFailureActions().orElse(null) + ", preshutdownTimeout=" + preshutdownTimeout
                + ", settings=" + settings + "]";
    }
}
