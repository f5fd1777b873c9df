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
 *
 * <p>Secrets are hidden: the binary path and the text values of the settings key (JVM options,
 * arguments, environment items) show {@value SecretMask#MASK} for what {@link SecretMask}
 * takes for a secret, in the getters and in {@link #toString()}. {@link #withSecretsShown()}
 * gives the same configuration with them shown as stored.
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
        /** {@code REG_SZ}. */
        static final int TEXT = 1;
        /** {@code REG_EXPAND_SZ}. */
        static final int EXPANDABLE_TEXT = 2;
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

        // This value with its secrets hidden: a list item by item, a text as a command line.
        Setting masked() {
            if (type == MULTI_STRING) {
                return new Setting(type, String.join("\u0000", SecretMask.mask(getTexts())));
            }
            if (type == TEXT || type == EXPANDABLE_TEXT) {
                return new Setting(type, SecretMask.maskCommandLine(text));
            }
            return this;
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
    private boolean secretsShown;

    ServiceConfiguration() {
    }

    /**
     * Returns this configuration with its secrets shown as stored: what an operator who means
     * to read the passwords and tokens among the settings asks for.
     *
     * @return a configuration of the same values that hides nothing
     */
    public ServiceConfiguration withSecretsShown() {
        ServiceConfiguration copy = new ServiceConfiguration();
        copy.binaryPath = binaryPath;
        copy.startType = startType;
        copy.account = account;
        copy.displayName = displayName;
        copy.dependencies.addAll(dependencies);
        copy.description = description;
        copy.delayedAutoStart = delayedAutoStart;
        copy.preshutdownTimeout = preshutdownTimeout;
        copy.resetSeconds = resetSeconds;
        copy.actions.addAll(actions);
        copy.nonCrashFailures = nonCrashFailures;
        copy.settings.putAll(settings);
        copy.secretsShown = true;
        return copy;
    }

    /**
     * Tells whether this configuration shows its secrets ({@link #withSecretsShown()}) or hides
     * them (the configuration that {@link ServiceManager#configuration} returns).
     *
     * @return true when secrets are shown
     */
    public boolean areSecretsShown() {
        return secretsShown;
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
     * Returns the service's command line, which for a zav service is the launcher's quoted path;
     * secrets among its arguments hidden unless shown.
     *
     * @return the binary path
     */
    public String getBinaryPath() {
        return secretsShown ? binaryPath : SecretMask.maskCommandLine(binaryPath);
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
     * the three above and whatever else the launcher reads from there; secrets in their text
     * hidden unless shown.
     *
     * @return the values, empty when the service has no settings key
     */
    public Map<String, Setting> getSettings() {
        if (secretsShown) {
            return Collections.unmodifiableMap(settings);
        }
        Map<String, Setting> masked = new TreeMap<>(String.CASE_INSENSITIVE_ORDER);
        for (Map.Entry<String, Setting> setting : settings.entrySet()) {
            masked.put(setting.getKey(), setting.getValue().masked());
        }
        return Collections.unmodifiableMap(masked);
    }

    private Optional<String> text(String name) {
        Setting setting = getSettings().get(name);
        return setting == null ? Optional.<String>empty() : Optional.of(setting.getText());
    }

    /** Describes the configuration, its secrets hidden unless shown. */
    @Override
    public String toString() {
        return "ServiceConfiguration[binaryPath=" + getBinaryPath() + ", startType=" + startType
                + ", account=" + account + ", displayName=" + displayName
                + ", dependencies=" + dependencies + ", description=" + description
                + ", delayedAutoStart=" + delayedAutoStart + ", failureActions="
                + getFailureActions().orElse(null) + ", preshutdownTimeout=" + preshutdownTimeout
                + ", settings=" + getSettings() + "]";
    }
}
