package com.tobrinel.zav.win32;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.stream.Collectors;

/**
 * What a Windows service runs and how it is registered: the settings that {@link SCM} hands to
 * the native library when it installs a service.
 *
 * <p>The service name, the class the service runs and the class path are required; the display
 * name defaults to the service name; the account name, password and working directory are
 * optional and {@code null} when not given. Build an instance with {@link #builder()}.
 *
 * <p>Two texts describe a service in Windows: its display name, the name the Services console
 * lists ({@link Builder#displayName}), and its description, the longer text shown beside it
 * ({@link Builder#serviceDescription}, the setting {@code description} of a definition file and
 * of {@link ServiceUpdate}). {@link #getDescription()} returns the display name, as it always
 * did: the native library reads it. The builder's {@link Builder#description}, which sets the
 * display name too, is deprecated in favour of {@link Builder#displayName}.
 *
 * <p>Paths (the class path's entries, the working directory, the Java installation, the log
 * folder) must be absolute: {@code C:\...} or {@code \server\share\...}. The service runs in
 * another folder than the program that installs it, so a relative path is refused rather than
 * stored as typed.
 *
 * <p>The password is kept as a {@code char[]} so that it can be wiped with
 * {@link #clearPassword()} once the service is installed. The library never makes a
 * {@code String} of it: {@link #getPasswordChars()} gives a copy that its caller wipes, and the
 * native library receives a copy of its own, which it overwrites once read. The password never
 * appears in {@link #toString()}.
 *
 * <p>The getters are called by the native library by name and signature: do not rename them.
 */
public final class ServiceDescriptor {
    static final String STARTUP_TIMEOUT_WITHOUT_SIGNAL = "A startup timeout applies only to a service that"
            + " waits for Java's ready signal (ready(ReadyMode.SIGNAL), --ready signal): without it the"
            + " launcher never waits, and the timeout would do nothing";
    /** The option that makes Java ignore Ctrl+C, with which the launcher stops it. */
    static final String REDUCED_SIGNALS = "-Xrs";
    static final String REDUCED_SIGNALS_REFUSED = "The JVM option " + REDUCED_SIGNALS + " (or"
            + " -XX:+ReduceSignalUsage) makes Java ignore Ctrl+C, with which the launcher stops the service: its"
            + " shutdown hooks would never run and each stop would end Java by force after the stop timeout;"
            + " leave it out";
    // The variables whose options Java takes as if they were on its command line.
    private static final List<String> OPTION_VARIABLES = Arrays.asList("JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS",
            "_JAVA_OPTIONS");

    /** Whether Java given these options, or this environment, ignores Ctrl+C. */
    static boolean reducesSignals(List<String> options, Map<String, String> environment) {
        List<String> all = new ArrayList<>(options);
        for (String variable : OPTION_VARIABLES) {
            String value = environment.get(variable);
            if (value != null) {
                all.addAll(Arrays.asList(value.trim().split("\\s+")));
            }
        }
        return all.contains(REDUCED_SIGNALS) || all.contains("-XX:+ReduceSignalUsage");
    }
    // What makes Java read more options from a file: an argument file (@file, where @@ stands for a
    // plain @), and HotSpot's files of options.
    private static final List<String> OPTION_FILES = Arrays.asList("@", "-XX:VMOptionsFile=", "-XX:Flags=");

    /**
     * The warning for the files of options that Java would read, which no check here sees: they
     * are read by Java at each start, as the service's account, on the service's machine, and may
     * have changed by then, so that reading them now would vouch for nothing.
     */
    static Optional<String> optionFilesWarning(List<String> options, Map<String, String> environment) {
        List<String> all = new ArrayList<>(options);
        for (String variable : OPTION_VARIABLES) {
            String value = environment.get(variable);
            if (value != null) {
                all.addAll(Arrays.asList(value.trim().split("\\s+")));
            }
        }
        List<String> files = new ArrayList<>();
        for (String option : all) {
            for (String prefix : OPTION_FILES) {
                if (option.startsWith(prefix) && !option.startsWith("@@") && option.length() > prefix.length()) {
                    files.add(option);
                }
            }
        }
        if (files.isEmpty()) {
            return Optional.empty();
        }
        return Optional.of("The JVM options " + String.join(", ", files) + " make Java read more options from a"
                + " file at each start, which zav does not check: make sure that it holds no " + REDUCED_SIGNALS
                + " (or -XX:+ReduceSignalUsage), which would keep the stop's Ctrl+C from Java, and that only"
                + " administrators may change it, as it decides what the service runs");
    }

    // The launcher refuses a longer first restart delay: no delay grows past it.
    private static final Duration LONGEST_RESTART_DELAY = Duration.ofMinutes(5);

    private final String name;
    private final String serviceClassName;
    private final String description;
    private final String classpath;
    private final boolean autoStart;
    private final boolean disabled;
    private final String workingDirectory;
    private char[] password; // guarded by this; null when none or cleared
    // The copies handed to the native library, wiped by clearPassword too; guarded by this.
    private final List<byte[]> nativeCopies = new ArrayList<>();
    private final RuntimeSettings runtime;
    // Settings applied after the service is created (ServiceManager._applySettings).
    private final ServiceAccount account;
    private final String serviceDescription;
    private final boolean delayedAutoStart;
    private final List<String> dependencies;
    private final FailureActions failureActions;
    // Windows keeps the flag apart from the actions: it may be set without any.
    private final boolean nonCrashFailures;
    private final Duration preshutdownTimeout;
    private final String launcher;

    /** The longest service name Windows takes. */
    static final int LONGEST_NAME = 256;

    private ServiceDescriptor(Builder builder) {
        this.name = validName(required(builder.name, "service name"));
        this.serviceClassName = runnableClassName(
                required(builder.serviceClassName, "service class name"));
        this.description = builder.description != null ? builder.description : name;
        this.classpath = required(builder.classpath, "class path");
        this.autoStart = builder.autoStart;
        this.disabled = builder.disabled;
        this.workingDirectory = builder.workingDirectory;
        this.runtime = builder.runtime.copy();
        this.account = builder.account != null ? builder.account : ServiceAccount.localSystem();
        this.serviceDescription = builder.serviceDescription;
        this.delayedAutoStart = builder.delayedAutoStart;
        this.dependencies = Collections.unmodifiableList(new ArrayList<>(builder.dependencies));
        this.nonCrashFailures = builder.nonCrashFailures != null ? builder.nonCrashFailures
                : builder.failureActions != null && builder.failureActions.isAppliedToNonCrashFailures();
        this.failureActions = builder.failureActions == null ? null
                : builder.failureActions.withNonCrashFailures(nonCrashFailures);
        this.preshutdownTimeout = builder.preshutdownTimeout;
        this.launcher = builder.launcher;
        checkSettings(builder);
        this.password = builder.takePassword();
    }

    private void checkSettings(Builder builder) {
        if (builder.checkReadyMode && runtime.startupTimeout != null && runtime.readyMode != ReadyMode.SIGNAL) {
            throw new IllegalArgumentException(STARTUP_TIMEOUT_WITHOUT_SIGNAL);
        }
        if (delayedAutoStart && !autoStart) {
            throw new IllegalArgumentException("Delayed start needs startType(StartType.AUTO): a service"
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

    // A service's settings key is named after it: "a\b" would be a key below another service's.
    static String validName(String name) {
        String problem = null;
        if (name.isEmpty()) {
            problem = "is empty";
        } else if (name.length() > LONGEST_NAME) {
            problem = "is longer than " + LONGEST_NAME + " characters";
        } else if (name.indexOf('/') >= 0 || name.indexOf('\\') >= 0) {
            problem = "holds '/' or '\\'";
        } else if (name.chars().anyMatch(c -> Character.isISOControl(c))) {
            problem = "holds a control character";
        }
        if (problem != null) {
            throw new IllegalArgumentException("The service name \"" + printable(name) + "\" " + problem
                    + ": a service name is 1 to " + LONGEST_NAME + " characters, without '/', '\\' or"
                    + " control characters");
        }
        return name;
    }

    private static String printable(String name) {
        StringBuilder text = new StringBuilder();
        name.codePoints().limit(LONGEST_NAME + 1L).forEach(c -> {
            if (Character.isISOControl(c)) {
                text.append(String.format("\\u%04X", c));
            } else {
                text.appendCodePoint(c);
            }
        });
        return text.toString();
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
     * Returns the launcher the service is installed with, when one is named; otherwise the
     * installation looks for it (see {@link SCM}).
     *
     * @return the path of {@code vokel.exe}, if set
     */
    public Optional<String> getLauncher() {
        return Optional.ofNullable(launcher);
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
     * Returns the display name, as {@link #getDisplayName()} does: the name this getter has
     * always returned under its older name.
     *
     * @return the display name, never {@code null}
     */
    public String getDescription() {
        return description;
    }

    /**
     * Returns the name Windows shows for the service: the one given to
     * {@link Builder#displayName} (or {@link Builder#description}), else the service name.
     *
     * @return the display name, never {@code null}
     */
    public String getDisplayName() {
        return description;
    }

    /**
     * Returns what the caller should know about these settings although they are taken: a JVM
     * option that makes Java read more options from a file ({@code @file},
     * {@code -XX:VMOptionsFile=}, {@code -XX:Flags=}, here or in {@code JAVA_TOOL_OPTIONS},
     * {@code JDK_JAVA_OPTIONS} or {@code _JAVA_OPTIONS}) hides those options from the check
     * that refuses {@code -Xrs}.
     *
     * @return the warnings, each a sentence; empty when there are none
     */
    public List<String> getWarnings() {
        return optionFilesWarning(getJvmOptions(), getEnvironment()).map(Collections::singletonList)
                .orElse(Collections.<String>emptyList());
    }

    /**
     * Returns when the service starts: with the system, on demand, or not at all.
     *
     * @return {@link ServiceConfiguration.StartType#AUTO}, {@link ServiceConfiguration.StartType#DEMAND}
     *     or {@link ServiceConfiguration.StartType#DISABLED}
     */
    public ServiceConfiguration.StartType getStartType() {
        if (disabled) {
            return ServiceConfiguration.StartType.DISABLED;
        }
        return autoStart ? ServiceConfiguration.StartType.AUTO : ServiceConfiguration.StartType.DEMAND;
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
     * @deprecated A string cannot be wiped and stays in memory until the garbage collector
     *     reuses it; use {@link #getPasswordChars()}, and wipe the copy. The library itself never
     *     calls this method.
     */
    @Deprecated
    public synchronized String getPassword() {
        return password == null ? null : new String(password);
    }

    /**
     * Returns a copy of the account's password, which the caller wipes (for example with
     * {@code Arrays.fill(chars, '\0')}) once it is done with it.
     *
     * @return a new copy of the password, or empty when none was given or it was cleared
     */
    public synchronized Optional<char[]> getPasswordChars() {
        return password == null ? Optional.empty() : Optional.of(password.clone());
    }

    /**
     * Tells whether the descriptor holds a password.
     *
     * @return {@code true} until {@link #clearPassword()}, when one was given
     */
    public synchronized boolean hasPassword() {
        return password != null;
    }

    /**
     * Wipes the password held by this descriptor, and every copy of it that it handed to the
     * native library; {@link #getPasswordChars()} is empty afterwards. Copies returned by
     * {@code getPasswordChars()} belong to their callers, who wipe them.
     */
    public synchronized void clearPassword() {
        if (password != null) {
            Arrays.fill(password, '\0');
            password = null;
        }
        for (byte[] copy : nativeCopies) {
            Arrays.fill(copy, (byte) 0);
        }
        nativeCopies.clear();
    }

    // Read by the native library: the password's UTF-16 code units, little-endian, in a new
    // array that the library overwrites with zeros once it has copied them.
    synchronized byte[] nativePassword() {
        if (password == null) {
            return null;
        }
        byte[] units = new byte[password.length * 2];
        for (int i = 0; i < password.length; i++) {
            units[2 * i] = (byte) password[i];
            units[2 * i + 1] = (byte) (password[i] >> 8);
        }
        nativeCopies.add(units);
        return units;
    }

    /**
     * Returns the folder in which the service's class runs.
     *
     * @return the working directory, or {@code null} for the launcher's default
     */
    public String getWorkingDirectory() {
        return workingDirectory;
    }

    // --- The service's runtime: the launcher's optional settings --------------------------------

    /**
     * What the launcher does when Java ends without an operator's stop.
     */
    public enum RestartPolicy {
        /** Java is never restarted: the service stops with it. */
        NEVER("never"),
        /** Java is restarted when it ends with a non-zero exit code or crashes. */
        ON_FAILURE("on-failure"),
        /** Java is restarted whenever it ends without an operator's stop. */
        ALWAYS("always");

        private final String stored;

        RestartPolicy(String stored) {
            this.stored = stored;
        }

        /**
         * Returns the text the launcher reads for this policy.
         *
         * @return {@code never}, {@code on-failure} or {@code always}
         */
        public String storedText() {
            return stored;
        }
    }

    /** When the launcher reports a started service as running. */
    public enum ReadyMode {
        /** Once Java has run for the startup time ({@link Builder#startupTime(Duration)}). */
        STARTED("started"),
        /** Once Java says it is ready ({@code ServiceLifecycle.ready()}), within the startup timeout. */
        SIGNAL("signal");

        private final String stored;

        ReadyMode(String stored) {
            this.stored = stored;
        }

        /**
         * Returns the text the launcher reads for this mode.
         *
         * @return {@code started} or {@code signal}
         */
        public String storedText() {
            return stored;
        }
    }

    /**
     * Returns how long Java must run before the launcher reports the service as running.
     *
     * @return the time in whole seconds, if set; else the launcher's default of 2 s
     */
    public Optional<Duration> getStartupTime() {
        return Optional.ofNullable(runtime.startupTime);
    }

    /**
     * Returns when the launcher reports a started service as running.
     *
     * @return the mode, if set; else the launcher's default, {@link ReadyMode#STARTED}
     */
    public Optional<ReadyMode> getReadyMode() {
        return Optional.ofNullable(runtime.readyMode);
    }

    /**
     * Returns how long the launcher waits for Java's ready signal before the start fails.
     *
     * @return the time in whole seconds, if set; else the launcher's default of 300 s
     */
    public Optional<Duration> getStartupTimeout() {
        return Optional.ofNullable(runtime.startupTimeout);
    }

    /**
     * Returns the longest a stop may take with the more time that Java asks for.
     *
     * @return the time in whole seconds, if set; else the launcher's default of 600 s
     */
    public Optional<Duration> getStopTimeoutMax() {
        return Optional.ofNullable(runtime.stopTimeoutMax);
    }

    /**
     * Returns how often the launcher pings Java's lifecycle channel.
     *
     * @return the interval in whole seconds, zero for none, if set; else the launcher's
     *     default of none
     */
    public Optional<Duration> getPingInterval() {
        return Optional.ofNullable(runtime.pingInterval);
    }

    /**
     * Returns how long the launcher waits for the answer to a ping before it takes Java as hung.
     *
     * @return the time in whole seconds, if set; else the launcher's default of 30 s
     */
    public Optional<Duration> getPingTimeout() {
        return Optional.ofNullable(runtime.pingTimeout);
    }

    /**
     * Returns the Java installation the service runs, ahead of the launcher's search.
     *
     * @return the folder holding {@code bin\java.exe}, if set
     */
    public Optional<String> getJavaHome() {
        return Optional.ofNullable(runtime.javaHome);
    }

    /**
     * Returns the options Java gets before the class name, such as {@code -Xmx512m}.
     *
     * @return the options, unmodifiable, empty when none were set
     */
    public List<String> getJvmOptions() {
        return runtime.jvmOptions == null ? Collections.<String>emptyList() : runtime.jvmOptions;
    }

    /**
     * Returns the arguments the service's {@code main} gets.
     *
     * @return the arguments, unmodifiable, empty when none were set
     */
    public List<String> getArguments() {
        return runtime.arguments == null ? Collections.<String>emptyList() : runtime.arguments;
    }

    /**
     * Returns the changes to Java's environment: a variable with an empty value is removed.
     *
     * @return the variables by name, unmodifiable, in the order given; empty when none were set
     */
    public Map<String, String> getEnvironment() {
        return runtime.environment == null ? Collections.<String, String>emptyMap() : runtime.environment;
    }

    /**
     * Returns the folder of the service's log files.
     *
     * @return the folder, if set; else the launcher uses {@code logs} under the working folder
     */
    public Optional<String> getLogDirectory() {
        return Optional.ofNullable(runtime.logDirectory);
    }

    /**
     * Returns the size at which a log file is rotated.
     *
     * @return the size in bytes, if set; else the launcher's default of 10 MiB
     */
    public Optional<Long> getLogMaxBytes() {
        return Optional.ofNullable(runtime.logMaxBytes);
    }

    /**
     * Returns how many rotated log files are kept.
     *
     * @return the number of old files, if set; else the launcher's default of 8
     */
    public Optional<Integer> getLogKeep() {
        return Optional.ofNullable(runtime.logKeep);
    }

    /**
     * Returns how long Java may take to end after Ctrl+C before it is ended by force.
     *
     * @return the stop timeout in whole seconds, if set; else the launcher's default of 15 s
     */
    public Optional<Duration> getStopTimeout() {
        return Optional.ofNullable(runtime.stopTimeout);
    }

    /**
     * Returns the restart policy.
     *
     * @return the policy, if set; else the launcher's default, {@link RestartPolicy#ON_FAILURE}
     */
    public Optional<RestartPolicy> getRestartPolicy() {
        return Optional.ofNullable(runtime.restartPolicy);
    }

    /**
     * Returns the first delay before a restart, doubled after each run shorter than a minute.
     *
     * @return the delay in whole seconds, if set; else the launcher's default of 2 s
     */
    public Optional<Duration> getRestartDelay() {
        return Optional.ofNullable(runtime.restartDelay);
    }

    /**
     * Returns how many restarts within an hour are allowed before the service stops.
     *
     * @return the number, if set; else the launcher's default of 10
     */
    public Optional<Integer> getRestartMaxPerHour() {
        return Optional.ofNullable(runtime.restartMaxPerHour);
    }

    /**
     * The launcher's optional values as {@link SCM#installService} writes them: each name with
     * its text, or empty when not set (the value is then removed).
     */
    Map<String, Optional<String>> runtimeValues() {
        Map<String, Optional<String>> values = new LinkedHashMap<>();
        values.put("JavaHome", getJavaHome());
        values.put("JvmOptions", Optional.ofNullable(runtime.jvmOptions).map(CommandLineText::join));
        values.put("Arguments", Optional.ofNullable(runtime.arguments).map(CommandLineText::join));
        values.put("Environment", Optional.ofNullable(runtime.environment).map(environment ->
                CommandLineText.join(environment.entrySet().stream()
                        .map(e -> e.getKey() + "=" + e.getValue())
                        .collect(Collectors.toList()))));
        values.put("LogDir", getLogDirectory());
        values.put("LogMaxBytes", getLogMaxBytes().map(String::valueOf));
        values.put("LogKeep", getLogKeep().map(String::valueOf));
        values.put("StopTimeoutSeconds", getStopTimeout().map(d -> String.valueOf(d.getSeconds())));
        values.put("Restart", getRestartPolicy().map(RestartPolicy::storedText));
        values.put("RestartDelaySeconds", getRestartDelay().map(d -> String.valueOf(d.getSeconds())));
        values.put("RestartMaxPerHour", getRestartMaxPerHour().map(String::valueOf));
        values.put("StartupSeconds", getStartupTime().map(ServiceDescriptor::secondsText));
        values.put("Ready", getReadyMode().map(ReadyMode::storedText));
        values.put("StartupTimeoutSeconds", getStartupTimeout().map(ServiceDescriptor::secondsText));
        values.put("StopTimeoutMaxSeconds", getStopTimeoutMax().map(ServiceDescriptor::secondsText));
        values.put("PingSeconds", getPingInterval().map(ServiceDescriptor::secondsText));
        values.put("PingTimeoutSeconds", getPingTimeout().map(ServiceDescriptor::secondsText));
        return values;
    }

    /** The names of the launcher's values that installation writes, in their order. */
    static List<String> launcherValueNames() {
        ServiceDescriptor any = builder().name("any").serviceClass("any").classPath("C:\\any").build();
        return new ArrayList<>(any.runtimeValues().keySet());
    }

    // Read by the native library: the launcher's values that installation writes, by index.
    int nativeSettingCount() {
        return runtimeValues().size();
    }

    String nativeSettingName(int index) {
        return new ArrayList<>(runtimeValues().keySet()).get(index);
    }

    String nativeSettingValue(int index) {
        return new ArrayList<>(runtimeValues().values()).get(index).orElse(null);
    }

    // The runtime settings of a builder, and of a descriptor (a copy); null when not set.
    private static final class RuntimeSettings {
        String javaHome;
        List<String> jvmOptions;
        List<String> arguments;
        Map<String, String> environment;
        String logDirectory;
        Long logMaxBytes;
        Integer logKeep;
        Duration stopTimeout;
        RestartPolicy restartPolicy;
        Duration restartDelay;
        Integer restartMaxPerHour;
        Duration startupTime;
        ReadyMode readyMode;
        Duration startupTimeout;
        Duration stopTimeoutMax;
        Duration pingInterval;
        Duration pingTimeout;

        RuntimeSettings copy() {
            RuntimeSettings copy = new RuntimeSettings();
            copy.javaHome = javaHome;
            copy.jvmOptions = jvmOptions;
            copy.arguments = arguments;
            copy.environment = environment;
            copy.logDirectory = logDirectory;
            copy.logMaxBytes = logMaxBytes;
            copy.logKeep = logKeep;
            copy.stopTimeout = stopTimeout;
            copy.restartPolicy = restartPolicy;
            copy.restartDelay = restartDelay;
            copy.restartMaxPerHour = restartMaxPerHour;
            copy.startupTime = startupTime;
            copy.readyMode = readyMode;
            copy.startupTimeout = startupTimeout;
            copy.stopTimeoutMax = stopTimeoutMax;
            copy.pingInterval = pingInterval;
            copy.pingTimeout = pingTimeout;
            return copy;
        }

        @Override
        public String toString() {
            // Options, arguments and environment often hold passwords: shown as config shows them.
            return "javaHome=" + javaHome + ", jvmOptions=" + masked(jvmOptions)
                    + ", arguments=" + masked(arguments)
                    + ", environment=" + (environment == null ? null : SecretMask.mask(environment
                            .entrySet().stream().map(e -> e.getKey() + "=" + e.getValue())
                            .collect(Collectors.toList())))
                    + ", logDirectory=" + logDirectory
                    + ", logMaxBytes=" + logMaxBytes + ", logKeep=" + logKeep
                    + ", stopTimeout=" + stopTimeout + ", restartPolicy=" + restartPolicy
                    + ", restartDelay=" + restartDelay + ", restartMaxPerHour=" + restartMaxPerHour
                    + ", startupTime=" + startupTime + ", readyMode=" + readyMode
                    + ", startupTimeout=" + startupTimeout + ", stopTimeoutMax=" + stopTimeoutMax
                    + ", pingInterval=" + pingInterval + ", pingTimeout=" + pingTimeout;
        }
    }

    private static List<String> masked(List<String> items) {
        return items == null ? null : SecretMask.mask(items);
    }

    // Whole seconds the launcher can read, from zero up to a day; a part of a second counts whole.
    private static Duration wholeSeconds(Duration duration, String what) {
        if (duration == null) {
            throw new NullPointerException(what + " must not be null");
        }
        if (duration.isNegative() || duration.compareTo(Duration.ofDays(1)) > 0) {
            throw new IllegalArgumentException("The " + what + " must be from 0 to 1 day, not "
                    + duration);
        }
        return Duration.ofSeconds(duration.getSeconds() + (duration.getNano() > 0 ? 1 : 0));
    }

    private static String secondsText(Duration duration) {
        return String.valueOf(duration.getSeconds());
    }

    // Whole seconds (a part of a second counts whole) from `least` to `most`.
    private static Duration secondsBetween(Duration duration, long least, long most, String what) {
        if (duration == null) {
            throw new NullPointerException(what + " must not be null");
        }
        if (duration.isNegative() || duration.compareTo(Duration.ofSeconds(most)) > 0) {
            throw new IllegalArgumentException("The " + what + " must be from " + least + " to " + most
                    + " seconds, not " + duration);
        }
        Duration whole = Duration.ofSeconds(duration.getSeconds() + (duration.getNano() > 0 ? 1 : 0));
        if (whole.getSeconds() < least) {
            throw new IllegalArgumentException("The " + what + " must be from " + least + " to " + most
                    + " seconds, not " + duration);
        }
        return whole;
    }

    // A path Windows reads as absolute: C:\x (or C:/x) and \\server\share; null stays null.
    static String absolute(String path, String what) {
        if (path == null) {
            return null;
        }
        String p = path.replace('/', '\\');
        boolean drive = p.length() >= 3 && Character.isLetter(p.charAt(0)) && p.charAt(1) == ':' && p.charAt(2) == '\\';
        // Or absolute to this VM's own system, as the launcher's check takes it: the same on
        // Windows; elsewhere, a folder as a VM that drives Windows' natives from outside sees it.
        if (!drive && !p.startsWith("\\\\") && !new java.io.File(path).isAbsolute()) {
            throw new IllegalArgumentException("The " + what + " \"" + path + "\" is not an absolute path: the"
                    + " service runs in another folder, where it would name another file; give it from its"
                    + " drive (C:\\...) or share (\\\\server\\share\\...), for example with"
                    + " Paths.get(path).toAbsolutePath()");
        }
        return path;
    }

    // Each entry of a class path absolute; empty entries are left out.
    private static String absoluteList(String paths, String what) {
        List<String> entries = new ArrayList<>();
        for (String entry : paths.split(";")) {
            if (!entry.isEmpty()) {
                entries.add(absolute(entry, what));
            }
        }
        return String.join(";", entries);
    }

    private static List<String> items(String[] items, String what) {
        if (items == null) {
            throw new NullPointerException(what + " must not be null");
        }
        for (String item : items) {
            if (item == null) {
                throw new NullPointerException(what + " must not hold null");
            }
        }
        return Collections.unmodifiableList(Arrays.asList(items.clone()));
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

    // Whether the failure actions also follow a stop with an exit code of the service's own.
    boolean appliesFailureActionsToNonCrashFailures() {
        return nonCrashFailures;
    }

    // Whether installation disables the service once it is created.
    boolean isDisabled() {
        return disabled;
    }

    // Whether installation has settings to apply after the service is created.
    boolean hasSettingsToApply() {
        return serviceDescription != null || delayedAutoStart || !dependencies.isEmpty()
                || failureActions != null || nonCrashFailures || preshutdownTimeout != null;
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
        return nonCrashFailures;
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
                + ", launcher=" + launcher
                + ", password=" + (hasPassword ? "(set)" : "(none)")
                + ", workingDirectory=" + workingDirectory + ", " + runtime + "]";
    }

    /**
     * Collects the settings of a {@link ServiceDescriptor}. Required: {@link #name},
     * {@link #serviceClass} and {@link #classPath}. Each setting has one method, named as its
     * field in a definition file and as {@link ServiceUpdate.Builder}'s method (see
     * {@link ServiceSetting}); the one older meaning kept is {@link #description}'s.
     */
    public static final class Builder {
        private String name;
        private String serviceClassName;
        private String description;
        private String classpath;
        private boolean autoStart;
        private boolean disabled;
        // Off for the scratch builder of an update, whose ready mode is the installed service's.
        private boolean checkReadyMode = true;
        private char[] password;
        private String workingDirectory;
        private final RuntimeSettings runtime = new RuntimeSettings();
        // Settings applied after the service is created.
        private ServiceAccount account;
        private String serviceDescription;
        private boolean delayedAutoStart;
        private final List<String> dependencies = new ArrayList<>();
        private FailureActions failureActions;
        // Set apart from the failure actions: null leaves their own flag.
        private Boolean nonCrashFailures;
        private Duration preshutdownTimeout;
        private String launcher;

        private Builder() {
        }

        /**
         * Sets the service name (required): 1 to 256 characters, without {@code /},
         * {@code \} or control characters, as it also names the service's settings key.
         *
         * @param name the Windows service's key name
         * @return this builder
         * @throws IllegalArgumentException if the name is not such a name
         */
        public Builder name(String name) {
            this.name = name == null ? null : validName(name);
            return this;
        }

        /**
         * Sets the Java class the service runs (required).
         *
         * @param serviceClass the fully qualified class name
         * @return this builder
         */
        public Builder serviceClass(String serviceClass) {
            this.serviceClassName = serviceClass;
            return this;
        }

        /**
         * Sets the Java class the service runs, as {@link #serviceClass} does.
         *
         * @param serviceClassName the fully qualified class name
         * @return this builder
         * @deprecated Named as the definition file's field and the other builders' method: call
         *     {@link #serviceClass(String)}.
         */
        @Deprecated
        public Builder serviceClassName(String serviceClassName) {
            return serviceClass(serviceClassName);
        }

        /**
         * Sets the display name, as {@link #displayName} does; kept, with this meaning, for
         * callers of earlier versions, where it was required. Everywhere else in zav
         * (definition files, {@link ServiceUpdate.Builder#description}, the command line's
         * {@code --description}) a description is the longer text Windows shows beside the
         * display name, which this builder sets with {@link #serviceDescription}.
         *
         * @param description the display name, or {@code null} for the service name
         * @return this builder
         * @deprecated This sets the display name, not the description: call
         *     {@link #displayName(String)}, and {@link #serviceDescription(String)} for the text
         *     shown beside it.
         */
        @Deprecated
        public Builder description(String description) {
            this.description = description;
            return this;
        }

        /**
         * Sets the name Windows shows for the service in its lists (optional).
         *
         * @param displayName the display name, or {@code null} for the service name
         * @return this builder
         */
        public Builder displayName(String displayName) {
            this.description = displayName;
            return this;
        }

        /**
         * Sets the class path of the service's class (required).
         *
         * @param classPath the class path, entries separated by {@code ;}, each absolute
         * @return this builder
         * @throws IllegalArgumentException if an entry is a relative path
         */
        public Builder classPath(String classPath) {
            this.classpath = classPath == null ? null : absoluteList(classPath, "class path entry");
            return this;
        }

        /**
         * Sets the class path, as {@link #classPath} does.
         *
         * @param classpath the class path, entries separated by {@code ;}, each absolute
         * @return this builder
         * @throws IllegalArgumentException if an entry is a relative path
         * @deprecated Named as the definition file's field and the other builders' method: call
         *     {@link #classPath(String)}.
         */
        @Deprecated
        public Builder classpath(String classpath) {
            return classPath(classpath);
        }

        /**
         * Sets whether the service starts with the system; off by default.
         *
         * @param autoStart {@code true} to start with the system, {@code false} on demand
         * @return this builder
         * @deprecated The definition file's field and the other builders' method is the start
         *     type: call {@link #startType startType(StartType.AUTO)} or
         *     {@code startType(StartType.DEMAND)}.
         */
        @Deprecated
        public Builder autoStart(boolean autoStart) {
            this.autoStart = autoStart;
            this.disabled = false;
            return this;
        }

        /**
         * Sets when the service starts: with the system, on demand (the default), or not at all
         * until its start type is changed. A disabled service is created on demand and then
         * disabled, before anything can start it.
         *
         * @param startType {@link ServiceConfiguration.StartType#AUTO},
         *     {@link ServiceConfiguration.StartType#DEMAND} or
         *     {@link ServiceConfiguration.StartType#DISABLED}
         * @return this builder
         * @throws IllegalArgumentException for a driver's start type
         * @throws NullPointerException if {@code startType} is null
         */
        public Builder startType(ServiceConfiguration.StartType startType) {
            switch (startType) {
                case AUTO:
                case DEMAND:
                    this.autoStart = startType == ServiceConfiguration.StartType.AUTO;
                    this.disabled = false;
                    return this;
                case DISABLED:
                    this.autoStart = false;
                    this.disabled = true;
                    return this;
                default:
                    throw new IllegalArgumentException("A service cannot start as " + startType);
            }
        }

        /**
         * Sets the account the service runs as (optional).
         *
         * @param username the account name, for example {@code .\svc}, or {@code null}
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
         * @param workingDirectory the absolute folder, or {@code null}
         * @return this builder
         * @throws IllegalArgumentException if the path is relative
         */
        public Builder workingDirectory(String workingDirectory) {
            this.workingDirectory = absolute(workingDirectory, "working directory");
            return this;
        }

        // --- The service's runtime ------------------------------------------------------------

        /**
         * Sets the Java installation the service runs: {@code <javaHome>\bin\java.exe}, ahead of
         * the launcher's search ({@code JAVA_HOME}, the registry, {@code PATH}). The service fails
         * to start when that {@code java.exe} does not exist.
         *
         * @param javaHome the absolute folder, or {@code null} for the search
         * @return this builder
         * @throws IllegalArgumentException if the path is relative
         */
        public Builder javaHome(String javaHome) {
            runtime.javaHome = absolute(javaHome, "Java installation");
            return this;
        }

        /**
         * Sets the options Java gets before the class name, such as {@code -Xmx512m} or
         * {@code -Dkey=value}. Each option is one item, blanks and quotes included: the library
         * quotes them for the launcher. {@code -Xrs} is refused: it makes Java ignore the
         * Ctrl+C with which the launcher stops it, so that its shutdown hooks would never run.
         *
         * @param options the options, none to clear
         * @return this builder
         * @throws IllegalArgumentException if an option is {@code -Xrs}
         * @throws NullPointerException if {@code options} or an option is null
         */
        public Builder jvmOptions(String... options) {
            List<String> items = items(options, "JVM options");
            if (reducesSignals(items, Collections.<String, String>emptyMap())) {
                throw new IllegalArgumentException(REDUCED_SIGNALS_REFUSED);
            }
            runtime.jvmOptions = nullWhenEmpty(items);
            return this;
        }

        /**
         * Sets the arguments the service's {@code main} gets, one item each, quoted by the
         * library.
         *
         * @param arguments the arguments, none to clear
         * @return this builder
         * @throws NullPointerException if {@code arguments} or an argument is null
         */
        public Builder arguments(String... arguments) {
            runtime.arguments = nullWhenEmpty(items(arguments, "arguments"));
            return this;
        }

        /**
         * Sets variables of Java's environment, added to the service's own; an empty value
         * removes the variable. The map is copied in its iteration order.
         *
         * @param environment the variables by name, or {@code null} or empty to clear
         * @return this builder
         * @throws IllegalArgumentException if a name is empty or holds {@code =}, or
         *     {@code JAVA_TOOL_OPTIONS}, {@code JDK_JAVA_OPTIONS} or {@code _JAVA_OPTIONS} holds
         *     {@code -Xrs}, which would keep the launcher's Ctrl+C from Java
         * @throws NullPointerException if a name or value is null
         */
        public Builder environment(Map<String, String> environment) {
            if (environment == null || environment.isEmpty()) {
                runtime.environment = null;
                return this;
            }
            Map<String, String> copy = new LinkedHashMap<>();
            environment.forEach((name, value) -> {
                if (name == null || value == null) {
                    throw new NullPointerException("environment names and values must not be null");
                }
                if (name.isEmpty() || name.indexOf('=') >= 0) {
                    throw new IllegalArgumentException("\"" + name + "\" is no environment variable"
                            + " name: it must be non-empty and hold no '='");
                }
                copy.put(name, value);
            });
            if (reducesSignals(Collections.<String>emptyList(), copy)) {
                throw new IllegalArgumentException("The environment's options for Java hold -Xrs: "
                        + REDUCED_SIGNALS_REFUSED);
            }
            runtime.environment = Collections.unmodifiableMap(copy);
            return this;
        }

        /**
         * Sets the folder of the log files: Java's standard output and error
         * ({@code <name>.out.log}, {@code <name>.err.log}) and the launcher's own record
         * ({@code <name>.vokel.log}).
         *
         * @param logDirectory the absolute folder, or {@code null} for {@code logs} below the
         *     working directory
         * @return this builder
         * @throws IllegalArgumentException if the path is relative
         */
        public Builder logDirectory(String logDirectory) {
            runtime.logDirectory = absolute(logDirectory, "log folder");
            return this;
        }

        /**
         * Sets the log rotation: a log file that reaches {@code maxBytes} is renamed
         * {@code <name>.out.1.log} (older ones shift), between two lines, and only the
         * {@code keep} newest old files are kept.
         *
         * @param maxBytes the size at which a file is rotated, at least 1
         * @param keep how many old files are kept, 0 to 1000
         * @return this builder
         * @throws IllegalArgumentException if a number is out of its range
         * @deprecated One method for each setting, named as the definition file's field: call
         *     {@link #logMaxBytes(long)} and {@link #logKeep(int)}.
         */
        @Deprecated
        public Builder logRotation(long maxBytes, int keep) {
            if (maxBytes < 1 || keep < 0 || keep > 1000) {
                throw new IllegalArgumentException("Log rotation needs a size of at least 1 byte and"
                        + " 0 to 1000 kept files, not " + maxBytes + " bytes and " + keep + " files");
            }
            return logMaxBytes(maxBytes).logKeep(keep);
        }

        /**
         * Sets the size at which a log file is rotated: it is renamed {@code <name>.out.1.log}
         * (older ones shift), between two lines. The launcher's default is 10 MiB.
         *
         * @param logMaxBytes the size in bytes, at least 1
         * @return this builder
         * @throws IllegalArgumentException if the size is less than 1 byte
         */
        public Builder logMaxBytes(long logMaxBytes) {
            if (logMaxBytes < 1) {
                throw new IllegalArgumentException("A log file is rotated at a size of at least 1 byte, not "
                        + logMaxBytes);
            }
            runtime.logMaxBytes = logMaxBytes;
            return this;
        }

        /**
         * Sets how many rotated log files are kept, the newest; the launcher's default is 8.
         *
         * @param logKeep the number of old files, 0 to 1000
         * @return this builder
         * @throws IllegalArgumentException if the number is out of range
         */
        public Builder logKeep(int logKeep) {
            if (logKeep < 0 || logKeep > 1000) {
                throw new IllegalArgumentException("From 0 to 1000 rotated log files are kept, not " + logKeep);
            }
            runtime.logKeep = logKeep;
            return this;
        }

        /**
         * Sets how long Java may take to end after Ctrl+C at a stop (and at a system shutdown)
         * before it is ended by force. A part of a second counts as a whole one.
         *
         * @param stopTimeout from 0 to 1 day
         * @return this builder
         * @throws IllegalArgumentException if it is negative or longer than a day
         * @throws NullPointerException if {@code stopTimeout} is null
         */
        public Builder stopTimeout(Duration stopTimeout) {
            runtime.stopTimeout = wholeSeconds(stopTimeout, "stop timeout");
            return this;
        }

        /**
         * Sets when Java is restarted: whether it is restarted when it ends without an operator's
         * stop. The delay and the most restarts per hour keep their own settings
         * ({@link #restartDelay}, {@link #restartMaxPerHour}), else the launcher's defaults.
         *
         * @param restart when to restart; the launcher's default is {@link RestartPolicy#ON_FAILURE}
         * @return this builder
         * @throws NullPointerException if {@code restart} is null
         */
        public Builder restart(RestartPolicy restart) {
            if (restart == null) {
                throw new NullPointerException("restart policy must not be null");
            }
            runtime.restartPolicy = restart;
            return this;
        }

        /**
         * Sets the restart policy, as {@link #restart(RestartPolicy)} does.
         *
         * @param policy when to restart
         * @return this builder
         * @throws NullPointerException if {@code policy} is null
         * @deprecated Named as the definition file's field and the command line's option: call
         *     {@link #restart(RestartPolicy)}.
         */
        @Deprecated
        public Builder restartPolicy(RestartPolicy policy) {
            return restart(policy);
        }

        /**
         * Sets the first delay before the launcher restarts Java, doubled after each run shorter
         * than a minute, up to 5 minutes; the launcher's default is 2 seconds.
         *
         * @param firstDelay from 0 to 5 minutes; a fraction of a second counts whole
         * @return this builder
         * @throws IllegalArgumentException if the delay is out of range
         * @throws NullPointerException if {@code firstDelay} is null
         */
        public Builder restartDelay(Duration firstDelay) {
            Duration delay = wholeSeconds(firstDelay, "restart delay");
            if (delay.compareTo(LONGEST_RESTART_DELAY) > 0) {
                throw new IllegalArgumentException("The restart delay must be from 0 to 5 minutes, not "
                        + firstDelay);
            }
            runtime.restartDelay = delay;
            return this;
        }

        /**
         * Sets how many restarts within an hour the launcher makes; after them the service stops
         * with Java's exit code as its service-specific exit code, so Windows' recovery actions
         * apply. The launcher's default is 10.
         *
         * @param maxPerHour the most restarts within an hour, at least 0
         * @return this builder
         * @throws IllegalArgumentException if the number is negative
         */
        public Builder restartMaxPerHour(int maxPerHour) {
            if (maxPerHour < 0) {
                throw new IllegalArgumentException("The most restarts per hour must be at least 0,"
                        + " not " + maxPerHour);
            }
            runtime.restartMaxPerHour = maxPerHour;
            return this;
        }

        /**
         * Sets the restart policy with its delay and count at once: {@link #restart(RestartPolicy)},
         * {@link #restartDelay} and {@link #restartMaxPerHour} in one call. Java is restarted after
         * {@code firstDelay} (doubled after each run shorter than a minute, up to
         * 5 minutes). After {@code maxPerHour} restarts within an hour the service stops with
         * Java's exit code as its service-specific exit code, so Windows' recovery actions
         * apply.
         *
         * @param policy when to restart
         * @param firstDelay the first delay, from 0 to 5 minutes (the longest delay); a fraction of a
         *        second counts whole
         * @param maxPerHour the most restarts within an hour, at least 0
         * @return this builder
         * @throws IllegalArgumentException if a delay or number is out of its range
         * @throws NullPointerException if {@code policy} or {@code firstDelay} is null
         * @deprecated One method for each setting, named as the definition file's field: call
         *     {@link #restart(RestartPolicy)}, {@link #restartDelay(Duration)} and
         *     {@link #restartMaxPerHour(int)}.
         */
        @Deprecated
        public Builder restartPolicy(RestartPolicy policy, Duration firstDelay, int maxPerHour) {
            if (policy == null) {
                throw new NullPointerException("restart policy must not be null");
            }
            restartMaxPerHour(maxPerHour);
            restartDelay(firstDelay);
            runtime.restartPolicy = policy;
            return this;
        }

        /**
         * Sets how long Java must run before the launcher reports the service as running
         * ({@code --startup-time}). Java that ends before then with a non-zero exit code fails
         * the start (Windows' 1066 with Java's exit code), and is not restarted. Zero reports
         * the service as running as soon as Java is started. A part of a second counts whole.
         *
         * @param startupTime from 0 to 600 seconds
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code startupTime} is null
         */
        public Builder startupTime(Duration startupTime) {
            runtime.startupTime = secondsBetween(startupTime, 0, 600, "startup time");
            return this;
        }

        /**
         * Sets when the launcher reports a started service as running.
         *
         * @param mode {@link ReadyMode#STARTED} (after the startup time) or
         *     {@link ReadyMode#SIGNAL} (once Java calls {@code ServiceLifecycle.ready()})
         * @return this builder
         * @throws NullPointerException if {@code mode} is null
         */
        public Builder ready(ReadyMode mode) {
            if (mode == null) {
                throw new NullPointerException("ready mode must not be null");
            }
            runtime.readyMode = mode;
            return this;
        }

        /**
         * Sets whether the service waits for Java's ready signal: {@code ready(ReadyMode.SIGNAL)}
         * or {@code ready(ReadyMode.STARTED)}.
         *
         * @param signal {@code true} to wait for {@code ServiceLifecycle.ready()}
         * @return this builder
         */
        public Builder readySignal(boolean signal) {
            return ready(signal ? ReadyMode.SIGNAL : ReadyMode.STARTED);
        }

        /**
         * Sets how long the launcher waits for Java's ready signal ({@code --startup-timeout});
         * after it the start fails (1053) and Java is ended. It needs
         * {@code ready(ReadyMode.SIGNAL)}: {@link #build()} refuses it otherwise, as it would do
         * nothing. A part of a second counts whole.
         *
         * @param timeout from 1 second to 1 day
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code timeout} is null
         */
        public Builder startupTimeout(Duration timeout) {
            runtime.startupTimeout = secondsBetween(timeout, 1, 86_400, "startup timeout");
            return this;
        }

        /**
         * Sets the longest a stop may take, the stop timeout and the more time Java asks for
         * together ({@code --stop-timeout-max}). A part of a second counts whole.
         *
         * @param max from 1 second to 1 day
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code max} is null
         */
        public Builder stopTimeoutMax(Duration max) {
            runtime.stopTimeoutMax = secondsBetween(max, 1, 86_400, "longest stop timeout");
            return this;
        }

        /**
         * Sets the launcher's health pings of a Java that uses the lifecycle API
         * ({@code --ping}, {@code --ping-timeout}): no answer within {@code timeout},
         * or an unhealthy one, and Java is taken as hung, its thread dump taken, and it is
         * ended as a failure. Parts of a second count whole.
         *
         * @param interval from 0 (no pings) to 1 day
         * @param timeout from 1 second to 1 day
         * @return this builder
         * @throws IllegalArgumentException if a time is out of range
         * @throws NullPointerException if an argument is null
         * @deprecated One method for each setting, named as the definition file's field: call
         *     {@link #ping(Duration)} and {@link #pingTimeout(Duration)}.
         */
        @Deprecated
        public Builder ping(Duration interval, Duration timeout) {
            Duration every = secondsBetween(interval, 0, 86_400, "ping interval");
            return pingTimeout(timeout).ping(every);
        }

        /**
         * Sets how often the launcher pings a Java that uses the lifecycle API
         * ({@code --ping}): a ping not answered within {@link #pingTimeout}, or answered
         * unhealthy, takes Java as hung: its thread dump is taken, and it is ended as a failure.
         * A part of a second counts whole.
         *
         * @param ping the interval, from 0 (no pings, the default) to 1 day
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code ping} is null
         */
        public Builder ping(Duration ping) {
            runtime.pingInterval = secondsBetween(ping, 0, 86_400, "ping interval");
            return this;
        }

        /**
         * Sets how long the answer to a ping may take ({@code --ping-timeout}); the launcher's
         * default is 30 seconds. A part of a second counts whole.
         *
         * @param pingTimeout from 1 second to 1 day
         * @return this builder
         * @throws IllegalArgumentException if it is out of range
         * @throws NullPointerException if {@code pingTimeout} is null
         */
        public Builder pingTimeout(Duration pingTimeout) {
            runtime.pingTimeout = secondsBetween(pingTimeout, 1, 86_400, "ping timeout");
            return this;
        }

        private static List<String> nullWhenEmpty(List<String> items) {
            return items.isEmpty() ? null : items;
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
         * {@link #startType startType(StartType.AUTO)}.
         * Off by default.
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
         * Sets whether the failure actions also follow a stop with an exit code of the service's
         * own, not only a crash: the flag of {@link FailureActions#withNonCrashFailures}, which
         * this sets whether it is called before or after {@link #failureActions}, and which
         * Windows keeps also for a service without failure actions. Off by default.
         *
         * @param failureActionsOnNonCrashFailures {@code true} to follow such stops too
         * @return this builder
         */
        public Builder failureActionsOnNonCrashFailures(boolean failureActionsOnNonCrashFailures) {
            this.nonCrashFailures = failureActionsOnNonCrashFailures;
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
         * Names the launcher the service runs (optional), ahead of the system property
         * {@code zav.launcher} and of the search beside the jar and below
         * {@code %ProgramData%}. It must lie where only SYSTEM, Administrators and
         * TrustedInstaller may change it or its folder, as any launcher must.
         *
         * @param launcher the absolute path of a {@code vokel.exe}, or {@code null} for the search
         * @return this builder
         * @throws IllegalArgumentException if the path is relative or its file is not called
         *     {@code vokel.exe}
         */
        public Builder launcher(String launcher) {
            if (launcher != null) {
                String name = launcher.substring(Math.max(launcher.lastIndexOf('\\'), launcher.lastIndexOf('/')) + 1);
                if (!name.equalsIgnoreCase(FileLookup.LAUNCHER)) {
                    throw new IllegalArgumentException("The launcher must be a file called " + FileLookup.LAUNCHER
                            + ", not " + launcher);
                }
                if (!(launcher.startsWith("\\\\") || launcher.matches("(?s)[A-Za-z]:[\\\\/].*")
                        || new java.io.File(launcher).isAbsolute())) {
                    throw new IllegalArgumentException("The launcher's path must be absolute, not " + launcher);
                }
            }
            this.launcher = launcher;
            return this;
        }

        /**
         * Builds the descriptor.
         *
         * @return a new descriptor
         * @throws IllegalArgumentException if the name, service class name or class path was
         *     not set, the name is no service name, or the service class name begins with {@code -} or
         *     {@code @} (Java would take it for an option or an argument file), a delayed start
         *     is asked for a service that does not start automatically, a password is given for
         *     an account that is not a user account, a dependency is not a service name, the
         *     pre-shutdown timeout is out of range, or a startup timeout is set without
         *     {@code ready(ReadyMode.SIGNAL)}
         */
        public ServiceDescriptor build() {
            return new ServiceDescriptor(this);
        }

        // An update's launcher values, whose ready mode may be the installed service's own.
        ServiceDescriptor buildLauncherValues() {
            checkReadyMode = false;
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
