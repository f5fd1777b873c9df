package com.tobrinel.zav.win32;

import java.util.Objects;
import java.util.Optional;

/**
 * One difference between a service as installed and as it should be: the setting, its value
 * now and its value after the change. A value that is absent stands for the setting's default.
 * Values are a {@code String}, {@code Boolean}, {@code Long}, {@code List<String>},
 * {@code Map<String, String>} or {@link FailureActions}, as in a {@link ServiceDefinition}; the
 * launcher's values are shown with their secrets hidden.
 */
public final class SettingChange {
    private final String setting;
    private final Object oldValue;
    private final Object newValue;

    SettingChange(String setting, Object oldValue, Object newValue) {
        this.setting = Objects.requireNonNull(setting, "setting");
        this.oldValue = oldValue;
        this.newValue = newValue;
    }

    /**
     * Returns the setting's name, as a definition file names it.
     *
     * @return the name, such as {@code displayName} or {@code jvmOptions}
     */
    public String getSetting() {
        return setting;
    }

    /**
     * Returns the value before the change.
     *
     * @return the value, empty for the default
     */
    public Optional<Object> getOldValue() {
        return Optional.ofNullable(oldValue);
    }

    /**
     * Returns the value after the change.
     *
     * @return the value, empty for the default
     */
    public Optional<Object> getNewValue() {
        return Optional.ofNullable(newValue);
    }

    /**
     * Shows the change as {@code setting: old -> new}, secrets hidden.
     *
     * @return the change in one line
     */
    @Override
    public String toString() {
        ServiceSetting known = ServiceSetting.byKey(setting).orElse(null);
        Object shownOld = known == null ? oldValue : known.masked(oldValue);
        Object shownNew = known == null ? newValue : known.masked(newValue);
        return setting + ": " + ServiceSetting.show(shownOld) + " -> " + ServiceSetting.show(shownNew);
    }

    /**
     * Compares the setting and both values.
     *
     * @param other another object
     * @return whether it is the same change
     */
    @Override
    public boolean equals(Object other) {
        if (!(other instanceof SettingChange)) {
            return false;
        }
        SettingChange change = (SettingChange) other;
        return setting.equals(change.setting) && Objects.equals(oldValue, change.oldValue)
                && Objects.equals(newValue, change.newValue);
    }

    /**
     * Hashes the setting and both values.
     *
     * @return the hash code
     */
    @Override
    public int hashCode() {
        return Objects.hash(setting, oldValue, newValue);
    }
}
