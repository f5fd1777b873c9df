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
 * <p>Each setting has its method here, named as its field in a definition file
 * ({@code displayName}, {@code jvmOptions}, {@code stopTimeout}, ...; see {@link ServiceSetting})
 * and taking the setting's own type, as {@link ServiceDescriptor.Builder}'s method of that name
 * does; {@link Builder#set} and {@link Builder#unset} take any setting by that name, and by its
 * name in the files of earlier versions ({@code stopTimeoutSeconds}), in that name's unit. The
 * password of a new user account is kept as a {@code char[]} and wiped by
 * {@link #clearPassword()}.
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
     * Returns what the caller should know about the new values although they are taken, as
     * {@link ServiceDescriptor#getWarnings()} does for an installation: the JVM options and the
     * environment given here that make Java read more options from a file.
     *
     * @return the warnings, each a sentence; empty when there are none
     */
    public List<String> getWarnings() {
        Object options = changes.get(ServiceSetting.JVM_OPTIONS);
        Object environment = changes.get(ServiceSetting.ENVIRONMENT);
        return ServiceDescriptor.optionFilesWarning(
                options == null ? Collections.<String>emptyList() : ServiceSetting.asList(options),
                environment == null ? Collections.<String, String>emptyMap() : ServiceSetting.asMap(environment))
                .map(Collections::singletonList).orElse(Collections.<String>emptyList());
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
            return put(ServiceSetting.PRESHUTDOWN_TIMEOUT, DefinitionJson.wholeSeconds(timeout));
        }

        /**
         * Sets whether the failure actions also follow a stop with an exit code of the service's
         * own, not only a crash.
         *
         * @param failureActionsOnNonCrashFailures {@code true} to follow such stops too
         * @return this builder
         */
        public Builder failureActionsOnNonCrashFailures(boolean failureActionsOnNonCrashFailures) {
            return put(ServiceSetting.NON_CRASH_FAILURES, failureActionsOnNonCrashFailures);
        }

        /**
         * Sets the Java class the service runs.
         *
         * @param serviceClass the class name
         * @return this builder
         * @throws IllegalArgumentException if it begins with {@code -} or {@code @}, which Java
         *     takes for an option or an argument file
         */
        public Builder serviceClass(String serviceClass) {
            if (serviceClass.startsWith("-") || serviceClass.startsWith("@")) {
                throw new IllegalArgumentException("The service class name \"" + serviceClass
                        + "\" begins with '" + serviceClass.charAt(0) + "', which Java takes for an option");
            }
            return put(ServiceSetting.SERVICE_CLASS, serviceClass);
        }

        /**
         * Sets the Java class the service runs, as {@link #serviceClass} does.
         *
         * @param className the class name
         * @return this builder
         * @deprecated Named as the definition file's field: call {@link #serviceClass(String)}.
         */
        @Deprecated
        public Builder serviceClassName(String className) {
            return serviceClass(className);
        }

        /**
         * Sets the class path.
         *
         * @param classPath the class path, entries separated by {@code ;}, each absolute
         * @return this builder
         * @throws IllegalArgumentException if an entry is a relative path
         */
        public Builder classPath(String classPath) {
            ServiceDescriptor.builder().classPath(classPath);
            return put(ServiceSetting.CLASS_PATH, classPath);
        }

        /**
         * Sets the class path, as {@link #classPath} does.
         *
         * @param classpath the class path, entries separated by {@code ;}, each absolute
         * @return this builder
         * @throws IllegalArgumentException if an entry is a relative path
         * @deprecated Named as the definition file's field: call {@link #classPath(String)}.
         */
        @Deprecated
        public Builder classpath(String classpath) {
            return classPath(classpath);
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
         * Sets the Java installation the service runs, as
         * {@link ServiceDescriptor.Builder#javaHome} does.
         *
         * @param javaHome the absolute folder holding {@code bin\\java.exe}
         * @return this builder
         * @throws IllegalArgumentException if the path is relative
         */
        public Builder javaHome(String javaHome) {
            return put(ServiceSetting.JAVA_HOME, ServiceDescriptor.absolute(javaHome, "Java installation"));
        }

        /**
         * Sets the options Java gets before the class name, replacing the whole list, as
         * {@link ServiceDescriptor.Builder#jvmOptions} does.
         *
         * @param jvmOptions the options, one item each; none to clear the list
         * @return this builder
         * @throws IllegalArgumentException if an option is {@code -Xrs}
         * @throws NullPointerException if {@code jvmOptions} or an option is null
         */
        public Builder jvmOptions(String... jvmOptions) {
            scratch().jvmOptions(jvmOptions);
            return set(ServiceSetting.JVM_OPTIONS, jvmOptions);
        }

        /**
         * Sets the arguments the service's {@code main} gets, replacing the whole list.
         *
         * @param arguments the arguments, one item each; none to clear the list
         * @return this builder
         * @throws NullPointerException if {@code arguments} or an argument is null
         */
        public Builder arguments(String... arguments) {
            scratch().arguments(arguments);
            return set(ServiceSetting.ARGUMENTS, arguments);
        }

        /**
         * Sets the variables of Java's environment, replacing them all, as
         * {@link ServiceDescriptor.Builder#environment} does.
         *
         * @param environment the variables by name, in their order; empty for none
         * @return this builder
         * @throws IllegalArgumentException as {@link ServiceDescriptor.Builder#environment} does
         * @throws NullPointerException if {@code environment}, a name or a value is null
         */
        public Builder environment(Map<String, String> environment) {
            scratch().environment(environment);
            return set(ServiceSetting.ENVIRONMENT, Collections.unmodifiableMap(new LinkedHashMap<>(environment)));
        }

        /**
         * Sets the folder of the log files.
         *
         * @param logDirectory the absolute folder
         * @return this builder
         * @throws IllegalArgumentException if the path is relative
         */
        public Builder logDirectory(String logDirectory) {
            return put(ServiceSetting.LOG_DIRECTORY, ServiceDescriptor.absolute(logDirectory, "log folder"));
        }

        /**
         * Sets the size at which a log file is rotated; the number kept stays as it is.
         *
         * @param logMaxBytes the size in bytes, at least 1
         * @return this builder
         * @throws IllegalArgumentException if the size is less than 1 byte
         */
        public Builder logMaxBytes(long logMaxBytes) {
            return launcherSettings(b -> b.logMaxBytes(logMaxBytes));
        }

        /**
         * Sets how many rotated log files are kept; the size stays as it is.
         *
         * @param logKeep the number of old files, 0 to 1000
         * @return this builder
         * @throws IllegalArgumentException if the number is out of range
         */
        public Builder logKeep(int logKeep) {
            return launcherSettings(b -> b.logKeep(logKeep));
        }

        /**
         * Sets how long Java may take to end after Ctrl+C at a stop before it is ended by force.
         *
         * @param stopTimeout from 0 to 1 day; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code stopTimeout} is null
         */
        public Builder stopTimeout(Duration stopTimeout) {
            return launcherSettings(b -> b.stopTimeout(stopTimeout));
        }

        /**
         * Sets when the launcher restarts Java that ended without a stop; the delay and the
         * most restarts per hour stay as they are.
         *
         * @param restart the policy
         * @return this builder
         * @throws NullPointerException if {@code restart} is null
         */
        public Builder restart(ServiceDescriptor.RestartPolicy restart) {
            return launcherSettings(b -> b.restart(restart));
        }

        /**
         * Sets the first delay before the launcher restarts Java.
         *
         * @param restartDelay from 0 to 5 minutes; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code restartDelay} is null
         */
        public Builder restartDelay(Duration restartDelay) {
            return launcherSettings(b -> b.restartDelay(restartDelay));
        }

        /**
         * Sets the most restarts of Java within an hour.
         *
         * @param restartMaxPerHour at least 0
         * @return this builder
         * @throws IllegalArgumentException if it is negative
         */
        public Builder restartMaxPerHour(int restartMaxPerHour) {
            return launcherSettings(b -> b.restartMaxPerHour(restartMaxPerHour));
        }

        /**
         * Sets how long Java must run before the service counts as running.
         *
         * @param startupTime from 0 to 600 seconds; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code startupTime} is null
         */
        public Builder startupTime(Duration startupTime) {
            return launcherSettings(b -> b.startupTime(startupTime));
        }

        /**
         * Sets when the service counts as running.
         *
         * @param ready {@link ServiceDescriptor.ReadyMode#STARTED} or
         *     {@link ServiceDescriptor.ReadyMode#SIGNAL}
         * @return this builder
         * @throws NullPointerException if {@code ready} is null
         */
        public Builder ready(ServiceDescriptor.ReadyMode ready) {
            return launcherSettings(b -> b.ready(ready));
        }

        /**
         * Sets how long the start waits for Java's ready signal; it applies to a service that
         * waits for one ({@link #ready ready(ReadyMode.SIGNAL)}, given here or installed).
         *
         * @param startupTimeout from 1 second to 1 day; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code startupTimeout} is null
         */
        public Builder startupTimeout(Duration startupTimeout) {
            return launcherSettings(b -> b.startupTimeout(startupTimeout));
        }

        /**
         * Sets the longest a stop may take with the more time Java asks for.
         *
         * @param stopTimeoutMax from 1 second to 1 day; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code stopTimeoutMax} is null
         */
        public Builder stopTimeoutMax(Duration stopTimeoutMax) {
            return launcherSettings(b -> b.stopTimeoutMax(stopTimeoutMax));
        }

        /**
         * Sets how often the launcher pings a Java that uses the lifecycle API.
         *
         * @param ping from 0 (no pings) to 1 day; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code ping} is null
         */
        public Builder ping(Duration ping) {
            return launcherSettings(b -> b.ping(ping));
        }

        /**
         * Sets how long the answer to a ping may take.
         *
         * @param pingTimeout from 1 second to 1 day; a part of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code pingTimeout} is null
         */
        public Builder pingTimeout(Duration pingTimeout) {
            return launcherSettings(b -> b.pingTimeout(pingTimeout));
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
            ServiceDescriptor.Builder scratch = scratch();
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
            if (typed instanceof Long && setting.equals(PRESHUTDOWN_MILLIS)) {
                typed = DefinitionJson.wholeSeconds(Duration.ofMillis((Long) typed));
            }
            if (typed == null) {
                // The value itself is not shown: options and environments hold secrets.
                throw new IllegalArgumentException("The setting " + setting + " takes " + typeName(known)
                        + ", not a " + value.getClass().getSimpleName());
            }
            if (PATHS.contains(known.key) || PATHS.contains(known.valueName)) {
                ServiceDescriptor.absolute((String) typed, setting);
            }
            if (CLASS_PATHS.contains(known.key)) {
                ServiceDescriptor.builder().classPath((String) typed);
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

    // A descriptor's builder whose checks the update's values pass through.
    private static ServiceDescriptor.Builder scratch() {
        return ServiceDescriptor.builder().name(SCRATCH).serviceClass(SCRATCH).classPath(SCRATCH_PATH);
    }

    private static final String SCRATCH = "any";
    private static final String SCRATCH_PATH = "C:\\any";
    // What a definition names that an update cannot change: the key of the service and the
    // program the service control manager runs.
    private static final List<String> UNCHANGEABLE = Arrays.asList("name", "launcher");
    // Settings holding one path (by name in a definition, or in the settings key), or a class path.
    private static final List<String> PATHS = Arrays.asList(ServiceSetting.WORKING_DIRECTORY, "JavaHome", "LogDir");
    private static final List<String> CLASS_PATHS = Arrays.asList(ServiceSetting.CLASS_PATH);
    // The earlier files' name of the pre-shutdown timeout, in milliseconds.
    private static final String PRESHUTDOWN_MILLIS = "preshutdownTimeoutMillis";

    private static ServiceSetting changeable(String setting) {
        if (UNCHANGEABLE.contains(setting)) {
            throw new IllegalArgumentException("An update cannot change a service's " + setting + ": remove"
                    + " the service and install it again with the new one");
        }
        // A name of the earlier files still names its setting, for callers written for them.
        Optional<ServiceSetting> known = ServiceSetting.byAnyName(setting);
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
            others.add("serviceClass");
        }
        if (!given.getClasspath().equals(SCRATCH_PATH)) {
            others.add("classPath");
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
        if (given.appliesFailureActionsToNonCrashFailures()) {
            others.add("failureActionsOnNonCrashFailures");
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
