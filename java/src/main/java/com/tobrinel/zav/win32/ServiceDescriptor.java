package com.tobrinel.zav.win32;

import java.util.Arrays;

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
    private final String username;
    private final String workingDirectory;
    private char[] password; // guarded by this; null when none or cleared

    private ServiceDescriptor(Builder builder) {
        this.name = required(builder.name, "service name");
        this.serviceClassName = runnableClassName(
                required(builder.serviceClassName, "service class name"));
        this.description = required(builder.description, "description");
        this.classpath = required(builder.classpath, "class path");
        this.autoStart = builder.autoStart;
        this.username = builder.username;
        this.workingDirectory = builder.workingDirectory;
        this.password = builder.takePassword();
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
        return username;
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
                + ", username=" + username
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
        private String username;
        private char[] password;
        private String workingDirectory;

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
            this.username = username;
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
         * Builds the descriptor.
         *
         * @return a new descriptor
         * @throws IllegalArgumentException if the name, service class name, description or
         *     class path was not set, or the service class name begins with {@code -} or
         *     {@code @} (Java would take it for an option or an argument file)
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
