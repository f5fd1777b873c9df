package com.tobrinel.zav.win32;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * A service's whole definition: every setting that installation takes, by the names of the
 * definition file (see {@code docs/service-definition.md}), the password excepted.
 *
 * <p>A definition holds only the settings that differ from their defaults; a setting it does
 * not hold is at its default. Values are a {@code String}, {@code Boolean}, {@code Long},
 * {@code List<String>}, {@code Map<String, String>} or {@link FailureActions}. A definition is
 * read from a file ({@link #read(InputStream)}), made from a descriptor ({@link #of}), or read
 * from an installed service ({@link ServiceManager#definition(String)}); compared with what is
 * installed, it gives the differences ({@link #differencesFrom}); {@link ServiceManager#apply}
 * makes the machine match it.
 */
public final class ServiceDefinition {
    /**
     * The version of the definition file's format that this library writes; it reads this one
     * and every one before (version 1 wrote some numbers as texts; versions 1 and 2 named each
     * duration's unit, {@code stopTimeoutSeconds}, and held two in milliseconds).
     */
    public static final int FORMAT_VERSION = 3;
    /** Windows' pre-shutdown timeout for a service that sets none, in seconds. */
    static final long DEFAULT_PRESHUTDOWN_SECONDS = 180;
    /** What a system shutdown gives the launcher beyond Java's stop timeout, in seconds. */
    static final long PRESHUTDOWN_MARGIN_SECONDS = 10;
    /** The launcher's stop timeout when {@code stopTimeout} is not set. */
    static final long DEFAULT_STOP_TIMEOUT_SECONDS = 15;
    private static final String STOP_TIMEOUT = ServiceSetting.STOP_TIMEOUT;

    private static final Map<String, Object> DEFAULTS = defaults();

    private final String name;
    private final Map<String, Object> settings;

    ServiceDefinition(String name, Map<String, Object> values) {
        this.name = Objects.requireNonNull(name, "service name");
        Map<String, Object> kept = new LinkedHashMap<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            Object value = normal(setting, values.get(setting.key));
            if (value != null) {
                kept.put(setting.key, value);
            }
        }
        this.settings = Collections.unmodifiableMap(kept);
    }

    private static Map<String, Object> defaults() {
        Map<String, Object> defaults = new HashMap<>();
        defaults.put(ServiceSetting.START_TYPE, "manual");
        defaults.put(ServiceSetting.DELAYED_AUTO_START, Boolean.FALSE);
        defaults.put(ServiceSetting.ACCOUNT, ServiceSetting.LOCAL_SYSTEM);
        defaults.put(ServiceSetting.DEPENDENCIES, Collections.emptyList());
        defaults.put(ServiceSetting.NON_CRASH_FAILURES, Boolean.FALSE);
        defaults.put(ServiceSetting.PRESHUTDOWN_TIMEOUT, DEFAULT_PRESHUTDOWN_SECONDS);
        defaults.put(ServiceSetting.DESCRIPTION, "");
        return defaults;
    }

    // The value as this definition keeps it: null for a default.
    private Object normal(ServiceSetting setting, Object value) {
        if (value == null) {
            return null;
        }
        if (setting.key.equals(ServiceSetting.DISPLAY_NAME) && value.equals(name)) {
            return null;
        }
        if (setting.key.equals(ServiceSetting.ACCOUNT) && (".\\LocalSystem".equalsIgnoreCase((String) value)
                || "NT AUTHORITY\\SYSTEM".equalsIgnoreCase((String) value))) {
            return null;
        }
        if (value instanceof FailureActions && ((FailureActions) value).getActions().isEmpty()
                && ((FailureActions) value).getResetPeriod().isZero()) {
            return null;
        }
        if (value instanceof FailureActions) {
            value = inWholeSeconds((FailureActions) value);
        }
        Object defaultValue = DEFAULTS.get(setting.key);
        return defaultValue != null && setting.same(defaultValue, value) ? null : value;
    }

    /**
     * Makes the definition of what {@code service} installs.
     *
     * @param service the descriptor; its password is not part of the definition
     * @return the definition
     * @throws NullPointerException if {@code service} is null
     */
    public static ServiceDefinition of(ServiceDescriptor service) {
        Map<String, Object> values = new HashMap<>();
        values.put(ServiceSetting.DISPLAY_NAME, service.getDescription());
        values.put(ServiceSetting.DESCRIPTION, service.getServiceDescription().orElse(null));
        values.put(ServiceSetting.START_TYPE, service.isDisabled() ? "disabled" : service.getAutoStart() ? "auto" : "manual");
        values.put(ServiceSetting.DELAYED_AUTO_START, service.isDelayedAutoStart());
        values.put(ServiceSetting.DEPENDENCIES, service.getDependencies());
        Optional<FailureActions> failure = service.getFailureActions();
        values.put(ServiceSetting.FAILURE_ACTIONS, failure.map(f -> f.withNonCrashFailures(false)).orElse(null));
        values.put(ServiceSetting.NON_CRASH_FAILURES, service.appliesFailureActionsToNonCrashFailures());
        values.put(ServiceSetting.PRESHUTDOWN_TIMEOUT, service.getPreshutdownTimeout()
                .map(ServiceDefinition::preshutdownSeconds).orElse(null));
        String account = service.getUsername();
        values.put(ServiceSetting.ACCOUNT, account == null ? ServiceSetting.LOCAL_SYSTEM : account);
        values.put(ServiceSetting.SERVICE_CLASS, service.getServiceClassName());
        values.put(ServiceSetting.CLASS_PATH, service.getClasspath());
        values.put(ServiceSetting.WORKING_DIRECTORY, service.getWorkingDirectory());
        for (Map.Entry<String, Optional<String>> value : service.runtimeValues().entrySet()) {
            if (value.getValue().isPresent()) {
                for (ServiceSetting setting : ServiceSetting.all()) {
                    if (value.getKey().equals(setting.valueName)) {
                        values.put(setting.key, setting.fromStored(value.getValue().get()));
                    }
                }
            }
        }
        return new ServiceDefinition(service.getName(), values);
    }

    /**
     * Makes the definition of an installed service from its configuration, as
     * {@link ServiceManager#definition(String)} does.
     *
     * @param name the service name
     * @param configuration its configuration; its secrets are taken as they are, shown or not
     * @return the definition
     * @throws NullPointerException if an argument is null
     */
    public static ServiceDefinition of(String name, ServiceConfiguration configuration) {
        return installed(name, configuration);
    }

    // The definition of an installed service, from its configuration.
    static ServiceDefinition installed(String name, ServiceConfiguration configuration) {
        Map<String, Object> values = new HashMap<>();
        values.put(ServiceSetting.DISPLAY_NAME, configuration.getDisplayName());
        values.put(ServiceSetting.DESCRIPTION, configuration.getDescription().orElse(null));
        String startType = configuration.getStartType().name().toLowerCase(java.util.Locale.ROOT);
        values.put(ServiceSetting.START_TYPE, startType.equals("demand") ? "manual" : startType);
        values.put(ServiceSetting.DELAYED_AUTO_START, configuration.isDelayedAutoStart().orElse(false));
        values.put(ServiceSetting.DEPENDENCIES, configuration.getDependencies());
        Optional<FailureActions> failure = configuration.getFailureActions();
        values.put(ServiceSetting.FAILURE_ACTIONS, failure.map(f -> f.withNonCrashFailures(false)).orElse(null));
        values.put(ServiceSetting.NON_CRASH_FAILURES, failure.map(FailureActions::isAppliedToNonCrashFailures)
                .orElse(false));
        values.put(ServiceSetting.PRESHUTDOWN_TIMEOUT, configuration.getPreshutdownTimeout()
                .map(ServiceDefinition::preshutdownSeconds).orElse(null));
        values.put(ServiceSetting.ACCOUNT, configuration.getAccount().orElse(null));
        Map<String, ServiceConfiguration.Setting> stored = configuration.getSettings();
        for (ServiceSetting setting : ServiceSetting.all()) {
            if (setting.isLauncherValue() && stored.containsKey(setting.valueName)) {
                values.put(setting.key, setting.fromStored(stored.get(setting.valueName)));
            }
        }
        return new ServiceDefinition(name, values);
    }

    /**
     * Returns the service name.
     *
     * @return the name
     */
    public String getName() {
        return name;
    }

    /**
     * Returns the settings that differ from their defaults, by their names in a definition file.
     *
     * @return the settings, unmodifiable, in the order they are applied
     */
    public Map<String, Object> getSettings() {
        return settings;
    }

    /**
     * Returns one setting's value.
     *
     * @param setting the setting's name in a definition file, such as {@code jvmOptions}
     * @return the value, empty when the setting is at its default
     */
    public Optional<Object> get(String setting) {
        return Optional.ofNullable(settings.get(setting));
    }

    /** The value, or the default a definition leaves out. */
    Object valueOrDefault(String setting) {
        Object value = settings.get(setting);
        if (value != null) {
            return value;
        }
        return setting.equals(ServiceSetting.DISPLAY_NAME) ? name : null;
    }

    /**
     * Lists what changes when a service installed as {@code installed} is made to match this
     * definition: one entry per setting that differs, old value from {@code installed}.
     *
     * @param installed the definition of what is installed
     * @return the differences, in the order they are applied; empty when they match
     * @throws IllegalArgumentException if the two name different services
     */
    public List<SettingChange> differencesFrom(ServiceDefinition installed) {
        if (!installed.name.equalsIgnoreCase(name)) {
            throw new IllegalArgumentException("Service " + name + " cannot be compared with service "
                    + installed.name);
        }
        List<SettingChange> changes = new ArrayList<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            Object now = installed.settings.get(setting.key);
            Object wanted = settings.get(setting.key);
            if (!setting.same(now, wanted)) {
                changes.add(new SettingChange(setting.key, now, wanted));
            }
        }
        return Collections.unmodifiableList(changes);
    }

    /**
     * Returns the definition as a definition file holds one service: its name, then each
     * setting, as maps, lists, texts, numbers and booleans.
     *
     * @return a new map, in the file's order
     */
    public Map<String, Object> toPlainMap() {
        Map<String, Object> plain = new LinkedHashMap<>();
        plain.put("name", name);
        settings.forEach((key, value) -> plain.put(key, DefinitionJson.plain(value)));
        return plain;
    }

    /**
     * This definition with a pre-shutdown timeout of at least the stop timeout and the launcher's
     * margin, so that a system shutdown gives Java the grace of a stop. Installation and update
     * set it, where an administrator acts: the service's own account may not change its service.
     */
    ServiceDefinition withPreshutdownCoveringStop() {
        Object stop = settings.get(STOP_TIMEOUT);
        long needed = (stop instanceof Number ? ((Number) stop).longValue() : DEFAULT_STOP_TIMEOUT_SECONDS)
                + PRESHUTDOWN_MARGIN_SECONDS;
        Object given = settings.get(ServiceSetting.PRESHUTDOWN_TIMEOUT);
        long now = given instanceof Number ? ((Number) given).longValue() : DEFAULT_PRESHUTDOWN_SECONDS;
        return now >= needed ? this : with(Collections.singletonMap(ServiceSetting.PRESHUTDOWN_TIMEOUT, needed));
    }

    // Failure actions as a definition holds them: each delay in whole seconds, as the file holds it
    // (a part counted whole), so that a delay Windows holds in milliseconds compares equal to the
    // file's.
    private static FailureActions inWholeSeconds(FailureActions actions) {
        List<FailureActions.Action> whole = new ArrayList<>();
        for (FailureActions.Action action : actions.getActions()) {
            whole.add(new FailureActions.Action(action.getType(),
                    Duration.ofSeconds(DefinitionJson.wholeSeconds(action.getDelay(), DefinitionJson.MOST_DELAY_SECONDS))));
        }
        return new FailureActions(whole, actions.getResetPeriod(), actions.isAppliedToNonCrashFailures());
    }

    private static long preshutdownSeconds(Duration timeout) {
        return DefinitionJson.wholeSeconds(timeout, DefinitionJson.MOST_PRESHUTDOWN_SECONDS);
    }

    /** This definition with the given settings set (a null value: back to its default). */
    ServiceDefinition with(Map<String, Object> changes) {
        Map<String, Object> values = new HashMap<>(settings);
        values.putAll(changes);
        return new ServiceDefinition(name, values);
    }

    /**
     * Returns this definition with the secrets among the launcher's values hidden as
     * {@code config} hides them ({@code ***}).
     *
     * @return the masked definition
     */
    public ServiceDefinition withSecretsMasked() {
        Map<String, Object> values = new HashMap<>();
        for (Map.Entry<String, Object> value : settings.entrySet()) {
            values.put(value.getKey(), ServiceSetting.required(value.getKey()).masked(value.getValue()));
        }
        return new ServiceDefinition(name, values);
    }

    /**
     * Tells whether a value holds a hidden secret ({@code ***}), as an export without secrets
     * writes it.
     *
     * @return true when a value is masked
     */
    public boolean hasMaskedSecrets() {
        return settings.keySet().stream().anyMatch(this::masked);
    }

    private boolean masked(String setting) {
        Object value = settings.get(setting);
        String text = value instanceof Map ? ((Map<?, ?>) value).values().toString() : String.valueOf(value);
        return ServiceSetting.required(setting).isLauncherValue() && text.contains(SecretMask.MASK);
    }

    /**
     * Puts the installed values in place of the masked ones: a masked value means "leave as
     * installed". A masked item of a list or map stands for the installed item at the same
     * place: the same name (the option before a bare {@code ***}, the text around a masked part,
     * a variable's name), and the same position among the items of that name. Its other items
     * may change.
     *
     * @throws DefinitionException when a masked value matches nothing installed, or when its
     *     place cannot be told for sure (items of its name were added or removed)
     */
    ServiceDefinition unmasked(ServiceDefinition installed) throws DefinitionException {
        if (!hasMaskedSecrets()) {
            return this;
        }
        Map<String, Object> values = new HashMap<>(settings);
        for (String key : settings.keySet()) {
            if (!masked(key)) {
                continue;
            }
            ServiceSetting setting = ServiceSetting.required(key);
            Object wanted = settings.get(key);
            Object now = installed == null ? null : installed.settings.get(key);
            values.put(key, resolve(setting, wanted, now));
        }
        return new ServiceDefinition(name, values);
    }

    private Object resolve(ServiceSetting setting, Object wanted, Object now) throws DefinitionException {
        if (now != null && setting.masked(now).equals(wanted)) {
            return now;
        }
        if (now != null && setting.kind == ServiceSetting.Kind.LIST) {
            return resolveList(setting.key, ServiceSetting.asList(wanted), ServiceSetting.asList(now));
        }
        if (now != null && setting.kind == ServiceSetting.Kind.MAP) {
            Map<String, String> installed = ServiceSetting.asMap(now);
            Map<String, String> shown = ServiceSetting.asMap(setting.masked(now));
            Map<String, String> items = new LinkedHashMap<>();
            for (Map.Entry<String, String> item : ServiceSetting.asMap(wanted).entrySet()) {
                boolean hidden = item.getValue().contains(SecretMask.MASK);
                if (hidden && !item.getValue().equals(shown.get(item.getKey()))) {
                    throw unmatched(setting.key + "." + item.getKey(), item.getKey() + "=" + item.getValue());
                }
                items.put(item.getKey(), hidden ? installed.get(item.getKey()) : item.getValue());
            }
            return Collections.unmodifiableMap(items);
        }
        throw unmatched(setting.key, ServiceSetting.show(wanted));
    }

    // Each masked item takes the installed item of the same name and the same position among
    // the masked items of that name; when the counts differ, that place is not sure.
    private List<String> resolveList(String key, List<String> wanted, List<String> installed)
            throws DefinitionException {
        List<String> shown = SecretMask.mask(installed);
        Map<String, List<String>> hidden = new HashMap<>();
        for (int i = 0; i < shown.size(); i++) {
            if (!shown.get(i).equals(installed.get(i))) {
                hidden.computeIfAbsent(maskedName(shown, i), n -> new ArrayList<>()).add(installed.get(i));
            }
        }
        Map<String, Integer> wantedCounts = new HashMap<>();
        for (int i = 0; i < wanted.size(); i++) {
            if (wanted.get(i).contains(SecretMask.MASK)) {
                wantedCounts.merge(maskedName(wanted, i), 1, Integer::sum);
            }
        }
        Map<String, Integer> taken = new HashMap<>();
        List<String> items = new ArrayList<>();
        for (int i = 0; i < wanted.size(); i++) {
            String item = wanted.get(i);
            if (!item.contains(SecretMask.MASK)) {
                items.add(item);
                continue;
            }
            String itemName = maskedName(wanted, i);
            String path = key + "[" + i + "]";
            List<String> candidates = hidden.get(itemName);
            if (candidates == null) {
                throw unmatched(path, describe(wanted, i));
            }
            if (candidates.size() != wantedCounts.get(itemName)) {
                throw new DefinitionException("Service " + name + ": " + path + " (" + describe(wanted, i)
                        + ") is a hidden secret whose place is not sure: " + candidates.size()
                        + " such items are installed and " + wantedCounts.get(itemName) + " are given;"
                        + " write the value itself, or export with --show-secrets", 0, path);
            }
            int at = taken.merge(itemName, 1, Integer::sum) - 1;
            items.add(candidates.get(at));
        }
        return Collections.unmodifiableList(items);
    }

    // The name of a masked item: the option before a bare mask, else the item as it is shown.
    private static String maskedName(List<String> items, int index) {
        String item = items.get(index);
        if (item.equals(SecretMask.MASK)) {
            return (index == 0 ? "" : items.get(index - 1)) + " " + SecretMask.MASK;
        }
        return item;
    }

    private static String describe(List<String> items, int index) {
        String item = items.get(index);
        return item.equals(SecretMask.MASK) && index > 0 ? items.get(index - 1) + " " + item : item;
    }

    private DefinitionException unmatched(String path, String item) {
        return new DefinitionException("Service " + name + ": " + path + " (" + item + ") holds a hidden secret ("
                + SecretMask.MASK + ") that matches nothing installed; write the value itself, or export with"
                + " --show-secrets", 0, path);
    }

    /**
     * Reads the services of a definition file.
     *
     * @param in the file's bytes, UTF-8 JSON
     * @return the services, in the file's order
     * @throws DefinitionException if the file does not follow the format; the message names the
     *     line and the field
     * @throws IOException if the stream cannot be read
     */
    public static List<ServiceDefinition> read(InputStream in) throws IOException, DefinitionException {
        return DefinitionJson.read(in);
    }

    /**
     * Reads the services of a definition file to apply on {@code host}. For another machine a
     * relative path ({@code classPath} entries, {@code workingDirectory}, {@code javaHome},
     * {@code logDirectory}) is a fault of the file: this machine's current folder names
     * nothing there.
     *
     * @param in the file's bytes, UTF-8 JSON
     * @param host the machine the services are for
     * @return the services, in the file's order
     * @throws DefinitionException if the file does not follow the format; the message names the
     *     line and the field
     * @throws IOException if the stream cannot be read
     */
    public static List<ServiceDefinition> read(InputStream in, Host host) throws IOException, DefinitionException {
        return DefinitionJson.read(in, !host.isLocal());
    }

    /**
     * Reads the services of a definition file.
     *
     * @param file the file
     * @return the services, in the file's order
     * @throws DefinitionException if the file does not follow the format
     * @throws IOException if the file cannot be read
     */
    public static List<ServiceDefinition> read(Path file) throws IOException, DefinitionException {
        try (InputStream in = Files.newInputStream(file)) {
            return read(in);
        }
    }

    /**
     * Writes a definition file that holds secrets to {@code file}: only this user may read it (on
     * Windows also Administrators and SYSTEM, through a protected access list, nothing inherited
     * from the folder). A file that is there is given that list first; one that cannot be, or
     * that is a link or another name of a file, is refused and left as it is.
     *
     * @param services the services
     * @param file the file to write
     * @throws IOException if it cannot be written, or is refused
     * @throws ServiceException if Windows refused it, with its code (161 for a link)
     */
    public static void writePrivate(List<ServiceDefinition> services, Path file) throws IOException, ServiceException {
        java.io.ByteArrayOutputStream text = new java.io.ByteArrayOutputStream();
        DefinitionJson.write(services, text);
        PrivateFile.write(file, new String(text.toByteArray(), java.nio.charset.StandardCharsets.US_ASCII));
    }

    /**
     * Writes a definition file of the services, as they are (mask them first with
     * {@link #withSecretsMasked()} to hide secrets).
     *
     * @param services the services
     * @param out where the UTF-8 JSON goes; it is not closed
     * @throws IOException if it cannot be written
     */
    public static void write(List<ServiceDefinition> services, OutputStream out) throws IOException {
        DefinitionJson.write(services, out);
    }

    /**
     * Compares the name and every setting.
     *
     * @param other another object
     * @return whether it is the same definition
     */
    @Override
    public boolean equals(Object other) {
        return other instanceof ServiceDefinition && name.equals(((ServiceDefinition) other).name)
                && differencesFrom((ServiceDefinition) other).isEmpty();
    }

    /**
     * Hashes the name.
     *
     * @return the hash code
     */
    @Override
    public int hashCode() {
        return name.hashCode();
    }

    /**
     * Describes the definition, secrets hidden.
     *
     * @return the name and the settings
     */
    @Override
    public String toString() {
        return "ServiceDefinition[name=" + name + ", " + withSecretsMasked().settings + "]";
    }
}
