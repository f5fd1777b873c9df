package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.function.Consumer;

/**
 * Changes to an installed service's settings, for {@link ServiceManager#update}: each setting is
 * set to a new value, put back to its default, or left as it is. Build one with
 * {@link #builder()}.
 *
 * <p>Settings are named as in a definition file ({@code displayName}, {@code jvmOptions}, ...;
 * see {@link ServiceDefinition}). The password of a new user account is kept as a
 * {@code char[]} and wiped by {@link #clearPassword()}.
 */
public final class ServiceUpdate {
    private final Map<String, Object> changes;
    private char[] password;

    private ServiceUpdate(Builder builder) {
        this.changes = Collections.unmodifiableMap(new LinkedHashMap<>(builder.changes));
        this.password = builder.password;
        builder.password = null;
    }

    /**
     * Starts a builder that changes nothing.
     *
     * @return a new builder
     */
    public static Builder builder() {
        return new Builder();
    }

    /**
     * Returns the settings this update changes, each with its new value, or {@code null} for
     * the setting's default.
     *
     * @return the changes by setting name, unmodifiable
     */
    public Map<String, Object> getChanges() {
        return changes;
    }

    /**
     * Tells whether the update gives the account's password.
     *
     * @return true until {@link #clearPassword()}, when one was given
     */
    public synchronized boolean hasPassword() {
        return password != null;
    }

    synchronized Optional<char[]> password() {
        return password == null ? Optional.empty() : Optional.of(password.clone());
    }

    /** Wipes the password this update holds. */
    public synchronized void clearPassword() {
        if (password != null) {
            Arrays.fill(password, '\0');
            password = null;
        }
    }

    /**
     * Describes the changes, secrets hidden.
     *
     * @return the changes
     */
    @Override
    public String toString() {
        return "ServiceUpdate" + changes.keySet() + (password == null ? "" : " with a password");
    }

    /** Collects the changes of a {@link ServiceUpdate}. */
    public static final class Builder {
        private final Map<String, Object> changes = new LinkedHashMap<>();
        private char[] password;

        private Builder() {
        }

        private Builder put(String setting, Object value) {
            changes.put(setting, value);
            return this;
        }

        /**
         * Sets the name Windows shows.
         *
         * @param displayName the display name
         * @return this builder
         */
        public Builder displayName(String displayName) {
            return put(ServiceSetting.DISPLAY_NAME, displayName);
        }

        /**
         * Sets the description Windows shows beside the display name.
         *
         * @param description the description
         * @return this builder
         */
        public Builder description(String description) {
            return put(ServiceSetting.DESCRIPTION, description);
        }

        /**
         * Sets when the service starts.
         *
         * @param startType {@link ServiceConfiguration.StartType#AUTO},
         *     {@link ServiceConfiguration.StartType#DEMAND} or
         *     {@link ServiceConfiguration.StartType#DISABLED}
         * @return this builder
         * @throws IllegalArgumentException for a driver's start type
         */
        public Builder startType(ServiceConfiguration.StartType startType) {
            switch (startType) {
                case AUTO:
                    return put(ServiceSetting.START_TYPE, "auto");
                case DEMAND:
                    return put(ServiceSetting.START_TYPE, "manual");
                case DISABLED:
                    return put(ServiceSetting.START_TYPE, "disabled");
                default:
                    throw new IllegalArgumentException("A service cannot start as " + startType);
            }
        }

        /**
         * Sets whether an automatic service starts a little after the others.
         *
         * @param delayed true for a delayed start
         * @return this builder
         */
        public Builder delayedAutoStart(boolean delayed) {
            return put(ServiceSetting.DELAYED_AUTO_START, delayed);
        }

        /**
         * Sets the account the service runs as. A user account is given the right to log on as a
         * service, and needs its password.
         *
         * @param account the account
         * @param password the user account's password (copied), or {@code null} for another kind
         * @param serviceName the service's name, which names its virtual account
         * @return this builder
         * @throws IllegalArgumentException if a user account comes without a password, or another
         *     account with one
         */
        public Builder account(ServiceAccount account, char[] password, String serviceName) {
            boolean user = account.getKind() == ServiceAccount.Kind.USER;
            if (user != (password != null)) {
                throw new IllegalArgumentException(user ? "A user account needs its password"
                        : "A password goes with a user account only; " + account + " runs without one");
            }
            String name = account.nameFor(serviceName);
            if (this.password != null) {
                Arrays.fill(this.password, '\0');
            }
            this.password = password == null ? null : password.clone();
            return put(ServiceSetting.ACCOUNT, name == null ? ServiceSetting.LOCAL_SYSTEM : name);
        }

        /**
         * Sets the services that Windows starts before this one.
         *
         * @param serviceNames the names, none for none
         * @return this builder
         */
        public Builder dependencies(String... serviceNames) {
            return put(ServiceSetting.DEPENDENCIES, Collections.unmodifiableList(Arrays.asList(serviceNames.clone())));
        }

        /**
         * Sets what Windows does when the service fails, and whether that applies to failures
         * other than a crash.
         *
         * @param failureActions the actions
         * @return this builder
         */
        public Builder failureActions(FailureActions failureActions) {
            put(ServiceSetting.FAILURE_ACTIONS, failureActions.withNonCrashFailures(false));
            return put(ServiceSetting.NON_CRASH_FAILURES, failureActions.isAppliedToNonCrashFailures());
        }

        /**
         * Sets how long Windows waits for the service at shutdown after its pre-shutdown notice.
         *
         * @param timeout the timeout, up to {@link Integer#MAX_VALUE} ms
         * @return this builder
         */
        public Builder preshutdownTimeout(Duration timeout) {
            FailureActions.millis(timeout, "pre-shutdown timeout");
            return put(ServiceSetting.PRESHUTDOWN_TIMEOUT, timeout.toMillis());
        }

        /**
         * Sets the Java class the service runs.
         *
         * @param className the class name
         * @return this builder
         */
        public Builder serviceClassName(String className) {
            if (className.startsWith("-") || className.startsWith("@")) {
                throw new IllegalArgumentException("The service class name \"" + className
                        + "\" begins with '" + className.charAt(0) + "', which Java takes for an option");
            }
            return put(ServiceSetting.SERVICE_CLASS, className);
        }

        /**
         * Sets the class path.
         *
         * @param classpath the class path, entries separated by {@code ;}, each absolute
         * @return this builder
         * @throws IllegalArgumentException if an entry is a relative path
         */
        public Builder classpath(String classpath) {
            ServiceDescriptor.builder().classpath(classpath);
            return put(ServiceSetting.CLASS_PATH, classpath);
        }

        /**
         * Sets the folder the class runs in.
         *
         * @param workingDirectory the absolute folder
         * @return this builder
         * @throws IllegalArgumentException if the path is relative
         */
        public Builder workingDirectory(String workingDirectory) {
            return put(ServiceSetting.WORKING_DIRECTORY, ServiceDescriptor.absolute(workingDirectory,
                    "working directory"));
        }

        /**
         * Sets the launcher's settings (the Java the service runs, its options, arguments,
         * environment, logs, timeouts and restarts) the way a descriptor's builder sets them,
         * for example
         * {@code launcherSettings(b -> b.jvmOptions("-Xmx1g").stopTimeout(Duration.ofSeconds(30)))}:
         * every launcher setting the builder sets is changed, the others are left. A list given
         * replaces the whole list.
         *
         * <p>Only launcher settings are taken: the builder's other settings are refused rather
         * than dropped. The name and the launcher ({@code vokel.exe}) an update cannot change;
         * the display name, the description, the start type, the account and the rest have
         * methods of their own here.
         *
         * @param settings sets values on a descriptor builder
         * @return this builder
         * @throws IllegalArgumentException if the builder refuses a value, or {@code settings}
         *     sets anything but a launcher setting
         * @throws NullPointerException if {@code settings} is null
         */
        public Builder launcherSettings(Consumer<ServiceDescriptor.Builder> settings) {
            ServiceDescriptor.Builder scratch = ServiceDescriptor.builder().name(SCRATCH).serviceClassName(SCRATCH)
                    .classpath(SCRATCH_PATH);
            settings.accept(scratch);
            ServiceDescriptor given = scratch.buildLauncherValues();
            List<String> others = othersThanLauncherSettings(given);
            if (!others.isEmpty()) {
                throw new IllegalArgumentException("launcherSettings takes the launcher's settings only, not "
                        + String.join(", ", others) + ": an update cannot change a service's name or its"
                        + " launcher, and sets the others with methods of its own (displayName, description,"
                        + " startType, account, ...)");
            }
            for (Map.Entry<String, Optional<String>> value : given.runtimeValues().entrySet()) {
                if (value.getValue().isPresent()) {
                    for (ServiceSetting setting : ServiceSetting.all()) {
                        if (value.getKey().equals(setting.valueName)) {
                            put(setting.key, setting.fromStored(value.getValue().get()));
                        }
                    }
                }
            }
            return this;
        }

        /**
         * Sets the launcher's settings, as {@link #launcherSettings} does.
         *
         * @param settings sets values on a descriptor builder
         * @return this builder
         * @throws IllegalArgumentException as {@link #launcherSettings} does
         * @deprecated Named for the launcher's settings it changes, not for the launcher
         *     ({@code vokel.exe}), which {@link ServiceDescriptor.Builder#launcher(String)} names
         *     and an update cannot change: call {@link #launcherSettings}.
         */
        @Deprecated
        public Builder launcher(Consumer<ServiceDescriptor.Builder> settings) {
            return launcherSettings(settings);
        }

        /**
         * Sets any setting by its name in a definition file, such as a launcher setting that has
         * no method of its own here. The value is of the setting's own type, and any type that
         * holds it exactly: a number as an {@code Integer} or a {@code Long}, a list as a
         * {@code List<String>} or a {@code String[]}, the restart policy and the ready mode as
         * their text or as {@link ServiceDescriptor.RestartPolicy} and
         * {@link ServiceDescriptor.ReadyMode}. Paths must be absolute.
         *
         * @param setting the setting's name, such as {@code restartMaxPerHour}
         * @param value a {@code String}, {@code Boolean}, number, list, {@code Map<String, String>}
         *     or {@link FailureActions}, as the setting takes
         * @return this builder
         * @throws IllegalArgumentException if there is no such setting (the message lists them),
         *     an update cannot change it (the name, the launcher), or the value is of another type
         *     or a relative path
         * @throws NullPointerException if {@code setting} or {@code value} is null; {@link #unset}
         *     puts a setting back to its default
         */
        public Builder set(String setting, Object value) {
            ServiceSetting known = changeable(setting);
            if (value == null) {
                throw new NullPointerException("The value of " + setting + " is null: unset(\"" + setting
                        + "\") puts it back to its default");
            }
            Object typed = typed(known, value);
            if (typed == null) {
                // The value itself is not shown: options and environments hold secrets.
                throw new IllegalArgumentException("The setting " + setting + " takes " + typeName(known)
                        + ", not a " + value.getClass().getSimpleName());
            }
            if (PATHS.contains(known.key) || PATHS.contains(known.valueName)) {
                ServiceDescriptor.absolute((String) typed, setting);
            }
            if (CLASS_PATHS.contains(known.key)) {
                ServiceDescriptor.builder().classpath((String) typed);
            }
            return put(known.key, typed);
        }

        /**
         * Puts a setting back to its default: the launcher's default for its values, none for a
         * description, dependencies or failure actions, the local system account, start on
         * demand, Windows' pre-shutdown timeout, the service name as display name.
         *
         * @param setting the setting's name in a definition file, such as {@code jvmOptions}
         * @return this builder
         * @throws IllegalArgumentException if there is no such setting (the message lists them),
         *     an update cannot change it, or it has no default (the service class and the class
         *     path)
         */
        public Builder unset(String setting) {
            ServiceSetting known = changeable(setting);
            if (known.key.equals(ServiceSetting.SERVICE_CLASS) || known.key.equals(ServiceSetting.CLASS_PATH)) {
                throw new IllegalArgumentException("The setting " + setting + " has no default: a service needs it");
            }
            if (known.key.equals(ServiceSetting.ACCOUNT) && password != null) {
                Arrays.fill(password, '\0');
                password = null;
            }
            return put(known.key, null);
        }

        /**
         * Builds the update; a password given is handed over to it.
         *
         * @return the update
         */
        public ServiceUpdate build() {
            return new ServiceUpdate(this);
        }
    }

    private static final String SCRATCH = "any";
    private static final String SCRATCH_PATH = "C:\\any";
    // What a definition names that an update cannot change: the key of the service and the
    // program the service control manager runs.
    private static final List<String> UNCHANGEABLE = Arrays.asList("name", "launcher");
    // Settings holding one path (by name in a definition, or in the settings key), or a class path.
    private static final List<String> PATHS = Arrays.asList(ServiceSetting.WORKING_DIRECTORY, "JavaHome", "LogDir");
    private static final List<String> CLASS_PATHS = Arrays.asList(ServiceSetting.CLASS_PATH);

    private static ServiceSetting changeable(String setting) {
        if (UNCHANGEABLE.contains(setting)) {
            throw new IllegalArgumentException("An update cannot change a service's " + setting + ": remove"
                    + " the service and install it again with the new one");
        }
        Optional<ServiceSetting> known = ServiceSetting.byKey(setting);
        if (!known.isPresent()) {
            List<String> names = new java.util.ArrayList<>();
            ServiceSetting.all().forEach(s -> names.add(s.key));
            throw new IllegalArgumentException("A service has no setting \"" + setting + "\"; the settings an"
                    + " update changes are " + String.join(", ", names));
        }
        return known.get();
    }

    // The value in the setting's own type, or null when it holds none.
    private static Object typed(ServiceSetting setting, Object value) {
        switch (setting.kind) {
            case NUMBER:
                if (value instanceof Long || value instanceof Integer || value instanceof Short
                        || value instanceof Byte) {
                    return ((Number) value).longValue();
                }
                return null;
            case LIST:
                List<?> items = value instanceof String[] ? Arrays.asList((String[]) value)
                        : value instanceof List ? (List<?>) value : null;
                if (items == null || !items.stream().allMatch(String.class::isInstance)) {
                    return null;
                }
                return Collections.unmodifiableList(new java.util.ArrayList<>(ServiceSetting.asList(items)));
            case TEXT:
                if (value instanceof ServiceDescriptor.RestartPolicy && "Restart".equals(setting.valueName)) {
                    return ((ServiceDescriptor.RestartPolicy) value).storedText();
                }
                if (value instanceof ServiceDescriptor.ReadyMode && "Ready".equals(setting.valueName)) {
                    return ((ServiceDescriptor.ReadyMode) value).storedText();
                }
                return value instanceof String ? value : null;
            default:
                return setting.valueClass().isInstance(value) ? value : null;
        }
    }

    private static String typeName(ServiceSetting setting) {
        switch (setting.kind) {
            case NUMBER:
                return "a whole number (Integer or Long)";
            case LIST:
                return "a list of texts (List<String> or String[])";
            case MAP:
                return "a Map<String, String>";
            case FLAG:
                return "a Boolean";
            case FAILURE_ACTIONS:
                return "a FailureActions";
            default:
                return "a String";
        }
    }

    // The settings of a launcherSettings builder that are not the launcher's, by their builder names.
    private static List<String> othersThanLauncherSettings(ServiceDescriptor given) {
        List<String> others = new java.util.ArrayList<>();
        if (!given.getName().equals(SCRATCH)) {
            others.add("name");
        }
        if (given.getLauncher().isPresent()) {
            others.add("launcher");
        }
        if (!given.getServiceClassName().equals(SCRATCH)) {
            others.add("serviceClassName");
        }
        if (!given.getClasspath().equals(SCRATCH_PATH)) {
            others.add("classpath");
        }
        if (!given.getDisplayName().equals(given.getName())) {
            others.add("displayName");
        }
        if (given.getServiceDescription().isPresent()) {
            others.add("serviceDescription");
        }
        if (given.getWorkingDirectory() != null) {
            others.add("workingDirectory");
        }
        if (given.getStartType() != ServiceConfiguration.StartType.DEMAND || given.isDelayedAutoStart()) {
            others.add("startType");
        }
        if (given.getAccount().getKind() != ServiceAccount.Kind.LOCAL_SYSTEM || given.hasPassword()) {
            others.add("account");
        }
        if (!given.getDependencies().isEmpty()) {
            others.add("dependencies");
        }
        if (given.getFailureActions().isPresent()) {
            others.add("failureActions");
        }
        if (given.getPreshutdownTimeout().isPresent()) {
            others.add("preshutdownTimeout");
        }
        given.clearPassword();
        return others;
    }

    /** The settings changed, as a list of names, for tests and messages. */
    List<String> settingNames() {
        return Collections.unmodifiableList(new java.util.ArrayList<>(changes.keySet()));
    }
}
