package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * A service's settings key as an installation found it, to be put back when the installation
 * fails: {@code remove} keeps the key for a later installation, and a failed one must not leave
 * its own values there, nor the access it gave its service's account. Read and written in the
 * installing Java's view, as the natives write it.
 */
final class KeptSettings {
    private static final String SETTINGS_KEY = "Software\\Tobrinel\\Ostrelvane\\";

    private final Map<String, RegistryValue> values;
    // The key's owner, group and access list as Windows keeps them; empty for a store that keeps none.
    private final Optional<byte[]> security;

    private KeptSettings(Map<String, RegistryValue> values, Optional<byte[]> security) {
        this.values = Collections.unmodifiableMap(new LinkedHashMap<>(values));
        this.security = security.map(byte[]::clone);
    }

    /** A key of these values, in a store that keeps no access list (the tests' fakes). */
    static KeptSettings of(Map<String, RegistryValue> values) {
        return new KeptSettings(Objects.requireNonNull(values, "values"), Optional.empty());
    }

    /** Every value of the key, by name. */
    Map<String, RegistryValue> values() {
        return values;
    }

    /** The key as it is; empty when there is no key. */
    static Optional<KeptSettings> read(Host host, String name, Duration wait) throws ServiceException {
        try (RegistryKey key = RegistryKey.openForReading(host, RegistryRoot.HKEY_LOCAL_MACHINE,
                SETTINGS_KEY + name, RegistryView.DEFAULT, wait)) {
            Map<String, RegistryValue> values = new LinkedHashMap<>();
            for (String valueName : key.valueTypes().keySet()) {
                key.getValue(valueName).ifPresent(value -> values.put(valueName, value));
            }
            return Optional.of(new KeptSettings(values, Optional.of(key.security())));
        } catch (RegistryException e) {
            if (e.getErrorCode() == RegistryException.ERROR_FILE_NOT_FOUND) {
                return Optional.empty();
            }
            throw new ServiceException("Reading the settings key of service " + name + where(host)
                    + " before its installation failed: " + e.getMessage(), e.getErrorCode());
        }
    }

    /**
     * Makes the key hold exactly the values of {@code before}, each with its type, and its access
     * list as it was, or removes the key when there was none. Values that match are not written.
     */
    static void restore(Host host, String name, Optional<KeptSettings> before, Duration wait)
            throws ServiceException {
        try {
            if (!before.isPresent()) {
                try (RegistryKey base = RegistryKey.openForWriting(host, RegistryRoot.HKEY_LOCAL_MACHINE,
                        SETTINGS_KEY.substring(0, SETTINGS_KEY.length() - 1), RegistryView.DEFAULT, wait)) {
                    // The key alone: the failed installation made it, and nothing ran to fill it.
                    base.deleteSubkey(name);
                }
                return;
            }
            Map<String, RegistryValue> values = before.get().values;
            try (RegistryKey key = RegistryKey.create(host, RegistryRoot.HKEY_LOCAL_MACHINE, SETTINGS_KEY + name,
                    RegistryView.DEFAULT, wait)) {
                for (String valueName : key.valueTypes().keySet()) {
                    if (!values.containsKey(valueName)) {
                        key.deleteValue(valueName);
                    }
                }
                for (Map.Entry<String, RegistryValue> value : values.entrySet()) {
                    if (!key.getValue(value.getKey()).equals(Optional.of(value.getValue()))) {
                        key.putValue(value.getKey(), value.getValue());
                    }
                }
                // Last: the list as it was may not let this account write the values.
                before.get().security.ifPresent(key::restoreSecurity);
            }
        } catch (RegistryException e) {
            throw new ServiceException("Putting back the settings key of service " + name + where(host)
                    + " as it was before the installation failed: " + e.getMessage(), e.getErrorCode());
        }
    }

    private static String where(Host host) {
        return host.isLocal() ? "" : " on host " + host;
    }
}
