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
         * @param classpath the class path, entries separated by {@code ;}
         * @return this builder
         */
        public Builder classpath(String classpath) {
            return put(ServiceSetting.CLASS_PATH, classpath);
        }

        /**
         * Sets the folder the class runs in.
         *
         * @param workingDirectory the folder
         * @return this builder
         */
        public Builder workingDirectory(String workingDirectory) {
            return put(ServiceSetting.WORKING_DIRECTORY, workingDirectory);
        }

        /**
         * Sets launcher values the way a descriptor's builder sets them, for example
         * {@code launcher(b -> b.jvmOptions("-Xmx1g").stopTimeout(Duration.ofSeconds(30)))}:
         * every launcher value the builder sets is changed, the others are left.
         *
         * @param settings sets values on a descriptor builder
         * @return this builder
         * @throws IllegalArgumentException if the builder refuses a value
         */
        public Builder launcher(Consumer<ServiceDescriptor.Builder> settings) {
            ServiceDescriptor.Builder scratch = ServiceDescriptor.builder().name("any").serviceClassName("any")
                    .description("any").classpath("any");
            settings.accept(scratch);
            for (Map.Entry<String, Optional<String>> value : scratch.build().runtimeValues().entrySet()) {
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
         * Sets any setting by its name in a definition file, such as a launcher value that has
         * no method of its own here.
         *
         * @param setting the setting's name, such as {@code restartDelaySeconds}
         * @param value a {@code String}, {@code Boolean}, {@code Long}, {@code List<String>},
         *     {@code Map<String, String>} or {@link FailureActions}, as the setting takes
         * @return this builder
         * @throws IllegalArgumentException if there is no such setting or the value is of
         *     another kind
         */
        public Builder set(String setting, Object value) {
            ServiceSetting known = ServiceSetting.required(setting);
            Class<?> wanted = known.valueClass();
            if (!wanted.isInstance(value)) {
                throw new IllegalArgumentException("The setting " + setting + " takes a " + wanted.getSimpleName()
                        + ", not " + value);
            }
            return put(known.key, value);
        }

        /**
         * Puts a setting back to its default: the launcher's default for its values, none for a
         * description, dependencies or failure actions, the local system account, start on
         * demand, Windows' pre-shutdown timeout, the service name as display name.
         *
         * @param setting the setting's name in a definition file, such as {@code jvmOptions}
         * @return this builder
         * @throws IllegalArgumentException if there is no such setting, or it has no default
         *     (the service class and the class path)
         */
        public Builder unset(String setting) {
            ServiceSetting known = ServiceSetting.required(setting);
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

    /** The settings changed, as a list of names, for tests and messages. */
    List<String> settingNames() {
        return Collections.unmodifiableList(new java.util.ArrayList<>(changes.keySet()));
    }
}
