package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Optional;

/**
 * What a Windows service runs and how it is registered: the settings that {@link SCM} hands to
 * the native library when it installs a service.
 *
 * <p>The service name, the class the service runs, the description (shown as the service's
 * display name) and the class path are required; the account name, password and working
 * directory are optional and {@code null} when not given. Build an instance with
 * {@link #builder()}.
 *
 * <p>The password is kept as a {@code char[]} so that it can be wiped with
 * {@link #clearPassword()} once the service is installed; {@link #getPassword()} has to return a
 * {@code String} because the native library reads it through that getter, so it builds one on
 * each call. The password never appears in {@link #toString()}.
 *
 * <p>The getters are called by the native library by name and signature: do not rename them.
 */
public final class ServiceDescriptor {
    private final String name;
    private final String serviceClassName;
    private final String description;
    private final String classpath;
    private final boolean autoStart;
    private final String workingDirectory;
    private char[] password; // guarded by this; null when none or cleared
    // Settings applied after the service is created (ServiceManager._applySettings).
    private final ServiceAccount account;
    private final String serviceDescription;
    private final boolean delayedAutoStart;
    private final List<String> dependencies;
    private final FailureActions failureActions;
    private final Duration preshutdownTimeout;

    private ServiceDescriptor(Builder builder) {
        this.name = required(builder.name, "service name");
        this.serviceClassName = runnableClassName(
                required(builder.serviceClassName, "service class name"));
        this.description = required(builder.description, "description");
        this.classpath = required(builder.classpath, "class path");
        this.autoStart = builder.autoStart;
        this.workingDirectory = builder.workingDirectory;
        this.account = builder.account != null ? builder.account : ServiceAccount.localSystem();
        this.serviceDescription = builder.serviceDescription;
        this.delayedAutoStart = builder.delayedAutoStart;
        this.dependencies = Collections.unmodifiableList(new ArrayList<>(builder.dependencies));
        this.failureActions = builder.failureActions;
        this.preshutdownTimeout = builder.preshutdownTimeout;
        checkSettings(builder);
        this.password = builder.takePassword();
    }

    private void checkSettings(Builder builder) {
        if (delayedAutoStart && !autoStart) {
            throw new IllegalArgumentException("Delayed start needs autoStart(true): a service"
                    + " started on demand starts when asked");
        }
        // The local system account takes a password as it always did (Windows ignores it);
        // an account kind chosen for running without one does not.
        if (builder.password != null && account.getKind() != ServiceAccount.Kind.USER
                && account.getKind() != ServiceAccount.Kind.LOCAL_SYSTEM) {
            throw new IllegalArgumentException("A password goes with a user account only; "
                    + account + " runs without one");
        }
        for (String dependency : dependencies) {
            if (dependency == null || dependency.isEmpty() || dependency.contains("/")
                    || dependency.contains("\\")) {
                throw new IllegalArgumentException("\"" + dependency + "\" is not a service name"
                        + " to depend on");
            }
        }
        if (preshutdownTimeout != null) {
            FailureActions.millis(preshutdownTimeout, "pre-shutdown timeout");
        }
    }

    private static String required(String value, String what) {
        if (value == null) {
            throw new IllegalArgumentException("A service descriptor needs a " + what
                    + ", but none was given");
        }
        return value;
    }

    // The launcher puts the class name on Java's command line: "-x" would be an option and
    // "@file" an argument file, so that the service would run something else than a class.
    private static String runnableClassName(String className) {
        if (className.startsWith("-") || className.startsWith("@")) {
            throw new IllegalArgumentException("The service class name \"" + className
                    + "\" begins with '" + className.charAt(0) + "', which Java takes for an"
                    + " option or an argument file, not a class");
        }
        return className;
    }

    /**
     * Starts a new builder with no settings and auto-start off.
     *
     * @return a new builder
     */
    public static Builder builder() {
        return new Builder();
    }

    /**
     * Returns the service name: the Windows service's key name.
     *
     * @return the service name, never {@code null}
     */
    public String getName() {
        return name;
    }

    /**
     * Returns the fully qualified name of the Java class that the service runs.
     *
     * @return the class name, never {@code null}
     */
    public String getServiceClassName() {
        return serviceClassName;
    }

    /**
     * Returns the description, which Windows shows as the service's display name.
     *
     * @return the description, never {@code null}
     */
    public String getDescription() {
        return description;
    }

    /**
     * Returns the class path with which the service's class is started.
     *
     * @return the class path, never {@code null}
     */
    public String getClasspath() {
        return classpath;
    }

    /**
     * Tells whether the service starts with the system or only on demand.
     *
     * @return {@code true} to start with the system
     */
    public boolean getAutoStart() {
        return autoStart;
    }

    /**
     * Returns the account the service runs as.
     *
     * @return the account name, or {@code null} for the local system account
     */
    public String getUsername() {
        return account.nameFor(name);
    }

    /**
     * Returns the account's password as a new string on each call.
     *
     * @return the password, or {@code null} when none was given or it was cleared
     */
    public synchronized String getPassword() {
        return password == null ? null : new String(password);
    }

    /**
     * Wipes the password held by this descriptor; {@link #getPassword()} returns {@code null}
     * afterwards. Strings already returned by {@code getPassword()} are not affected.
     */
    public synchronized void clearPassword() {
        if (password != null) {
            Arrays.fill(password, '\0');
            password = null;
        }
    }

    /**
     * Returns the folder in which the service's class runs.
     *
     * @return the working directory, or {@code null} for the launcher's default
     */
    public String getWorkingDirectory() {
        return workingDirectory;
    }

    // --- settings applied after the service is created ---

    /**
     * Returns the account the service runs as.
     *
     * @return the account; the local system account unless another was given
     */
    public ServiceAccount getAccount() {
        return account;
    }

    /**
     * Returns the description Windows shows beside the display name.
     *
     * @return the description, empty when none was given apart from the display name
     */
    public Optional<String> getServiceDescription() {
        return Optional.ofNullable(serviceDescription);
    }

    /**
     * Tells whether the automatic service starts after the others.
     *
     * @return {@code true} for a delayed start
     */
    public boolean isDelayedAutoStart() {
        return delayedAutoStart;
    }

    /**
     * Returns the services that Windows starts before this one.
     *
     * @return the service names, empty when there are none
     */
    public List<String> getDependencies() {
        return dependencies;
    }

    /**
     * Returns what Windows does when the service fails.
     *
     * @return the failure actions, empty for Windows' default (nothing)
     */
    public Optional<FailureActions> getFailureActions() {
        return Optional.ofNullable(failureActions);
    }

    /**
     * Returns how long Windows waits for the service at shutdown after its pre-shutdown notice.
     *
     * @return the timeout, empty for Windows' default
     */
    public Optional<Duration> getPreshutdownTimeout() {
        return Optional.ofNullable(preshutdownTimeout);
    }

    // Whether installation has settings to apply after the service is created.
    boolean hasSettingsToApply() {
        return serviceDescription != null || delayedAutoStart || !dependencies.isEmpty()
                || failureActions != null || preshutdownTimeout != null;
    }

    // Read by ServiceManager._applySettings.
    String nativeDescription() {
        return serviceDescription;
    }

    String nativeDependencies() {
        return dependencies.isEmpty() ? null : String.join("/", dependencies);
    }

    int nativeFailureResetSeconds() {
        return failureActions == null ? -1 : (int) failureActions.getResetPeriod().getSeconds();
    }

    boolean nativeFailureActionsOnNonCrash() {
        return failureActions != null && failureActions.isAppliedToNonCrashFailures();
    }

    int nativeRestartCount() {
        return failureActions == null ? 0 : failureActions.getActions().size();
    }

    int nativeRestartDelayMillis(int index) {
        return (int) failureActions.getActions().get(index).getDelay().toMillis();
    }

    int nativePreshutdownMillis() {
        return preshutdownTimeout == null ? 0 : (int) preshutdownTimeout.toMillis();
    }

    /** Describes the settings, except the password, of which only its presence is shown. */
    @Override
    public String toString() {
        boolean hasPassword;
        synchronized (this) {
            hasPassword = password != null;
        }
        return "ServiceDescriptor[name=" + name
                + ", serviceClassName=" + serviceClassName
                + ", description=" + description
                + ", classpath=" + classpath
                + ", autoStart=" + autoStart
                + ", account=" + account
                + ", serviceDescription=" + serviceDescription
                + ", delayedAutoStart=" + delayedAutoStart
                + ", dependencies=" + dependencies
                + ", failureActions=" + failureActions
                + ", preshutdownTimeout=" + preshutdownTimeout
                + ", password=" + (hasPassword ? "(set)" : "(none)")
                + ", workingDirectory=" + workingDirectory + "]";
    }

    /**
     * Collects the settings of a {@link ServiceDescriptor}. Required: {@link #name},
     * {@link #serviceClassName}, {@link #description} and {@link #classpath}.
     */
    public static final class Builder {
        private String name;
        private String serviceClassName;
        private String description;
        private String classpath;
        private boolean autoStart;
        private char[] password;
        private String workingDirectory;
        // Settings applied after the service is created.
        private ServiceAccount account;
        private String serviceDescription;
        private boolean delayedAutoStart;
        private final List<String> dependencies = new ArrayList<>();
        private FailureActions failureActions;
        private Duration preshutdownTimeout;

        private Builder() {
        }

        /**
         * Sets the service name (required).
         *
         * @param name the Windows service's key name
         * @return this builder
         */
        public Builder name(String name) {
            this.name = name;
            return this;
        }

        /**
         * Sets the Java class the service runs (required).
         *
         * @param serviceClassName the fully qualified class name
         * @return this builder
         */
        public Builder serviceClassName(String serviceClassName) {
            this.serviceClassName = serviceClassName;
            return this;
        }

        /**
         * Sets the description, shown as the service's display name (required).
         *
         * @param description the display name
         * @return this builder
         */
        public Builder description(String description) {
            this.description = description;
            return this;
        }

        /**
         * Sets the class path of the service's class (required).
         *
         * @param classpath the class path, entries separated by {@code ;}
         * @return this builder
         */
        public Builder classpath(String classpath) {
            this.classpath = classpath;
            return this;
        }

        /**
         * Sets whether the service starts with the system; off by default.
         *
         * @param autoStart {@code true} to start with the system, {@code false} on demand
         * @return this builder
         */
        public Builder autoStart(boolean autoStart) {
            this.autoStart = autoStart;
            return this;
        }

        /**
         * Sets the account the service runs as (optional).
         *
         * @param username the account name, for example {@code ".\\svc"}, or {@code null}
         * @return this builder
         */
        public Builder username(String username) {
            this.account = username == null ? null : ServiceAccount.user(username);
            return this;
        }

        /**
         * Sets the account's password (optional). The array is copied, so the caller may wipe
         * its own copy right away. A successful {@link #build()} hands the copy over to the
         * descriptor, so a builder holds no password after it.
         *
         * @param password the password, or {@code null}
         * @return this builder
         */
        public Builder password(char[] password) {
            wipePassword();
            this.password = password == null ? null : password.clone();
            return this;
        }

        /**
         * Sets the folder in which the service's class runs (optional).
         *
         * @param workingDirectory the folder, or {@code null}
         * @return this builder
         */
        public Builder workingDirectory(String workingDirectory) {
            this.workingDirectory = workingDirectory;
            return this;
        }

        /**
         * Sets the account the service runs as; replaces {@link #username(String)}. A user
         * account is given the right to log on as a service when the service is installed.
         *
         * @param account the account, or {@code null} for the local system account
         * @return this builder
         */
        public Builder account(ServiceAccount account) {
            this.account = account;
            return this;
        }

        /**
         * Sets a description that Windows shows beside the display name (optional; without
         * one, the service has no description apart from its display name).
         *
         * @param serviceDescription the description, or {@code null}
         * @return this builder
         */
        public Builder serviceDescription(String serviceDescription) {
            this.serviceDescription = serviceDescription;
            return this;
        }

        /**
         * Sets whether an automatic service starts a little after the others; needs
         * {@link #autoStart(boolean) autoStart(true)}. Off by default.
         *
         * @param delayedAutoStart {@code true} for a delayed start
         * @return this builder
         */
        public Builder delayedAutoStart(boolean delayedAutoStart) {
            this.delayedAutoStart = delayedAutoStart;
            return this;
        }

        /**
         * Sets the services that Windows starts before this one, replacing those set before.
         *
         * @param serviceNames the service names, none for no dependencies
         * @return this builder
         */
        public Builder dependencies(String... serviceNames) {
            dependencies.clear();
            dependencies.addAll(Arrays.asList(serviceNames));
            return this;
        }

        /**
         * Sets what Windows does when the service fails (optional).
         *
         * @param failureActions the actions, for example
         *     {@code FailureActions.restart(Duration.ofSeconds(10)).withNonCrashFailures(true)},
         *     or {@code null} for none
         * @return this builder
         */
        public Builder failureActions(FailureActions failureActions) {
            this.failureActions = failureActions;
            return this;
        }

        /**
         * Sets how long Windows waits for the service at shutdown after its pre-shutdown notice
         * (optional).
         *
         * @param timeout the timeout, up to {@link Integer#MAX_VALUE} ms, or {@code null} for
         *     Windows' default
         * @return this builder
         */
        public Builder preshutdownTimeout(Duration timeout) {
            this.preshutdownTimeout = timeout;
            return this;
        }

        /**
         * Builds the descriptor.
         *
         * @return a new descriptor
         * @throws IllegalArgumentException if the name, service class name, description or
         *     class path was not set, or the service class name begins with {@code -} or
         *     {@code @} (Java would take it for an option or an argument file), a delayed start
         *     is asked for a service that does not start automatically, a password is given for
         *     an account that is not a user account, a dependency is not a service name, or the
         *     pre-shutdown timeout is out of range
         */
        public ServiceDescriptor build() {
            return new ServiceDescriptor(this);
        }

        // Called last by the descriptor's constructor, so that a failed build keeps the password.
        private char[] takePassword() {
            char[] taken = password;
            password = null;
            return taken;
        }

        private void wipePassword() {
            if (password != null) {
                Arrays.fill(password, '\0');
                password = null;
            }
        }
    }
}
