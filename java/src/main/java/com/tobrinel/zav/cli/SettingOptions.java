package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.FailureActions;
import com.tobrinel.zav.win32.ServiceAccount;
import com.tobrinel.zav.win32.ServiceDescriptor;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import picocli.CommandLine.Option;

/**
 * The settings of a service that {@code install} and {@code update} both take, declared once so
 * that the two commands take the same options with the same meaning. A usage error found here
 * is an {@link IllegalArgumentException}, which the command line reports as one.
 */
final class SettingOptions {
    /** The failure count's reset period when --failure-restart is given without --failure-reset. */
    static final Duration DEFAULT_FAILURE_RESET = Duration.ofDays(1);
    static final Duration DEFAULT_PING_TIMEOUT = Duration.ofSeconds(30);

    @Option(names = "--display-name", paramLabel = "<text>",
            description = "The name Windows shows; the service name when not given.")
    String displayName;

    @Option(names = "--description", paramLabel = "<text>",
            description = "The description Windows shows beside the display name.")
    String description;

    @Option(names = "--working-dir", paramLabel = "<folder>",
            description = "The folder the class runs in (default: the folder of vokel.exe).")
    String workingDirectory;

    @Option(names = "--account", paramLabel = "<account>",
            description = {"The account the service runs as: LocalSystem (the default),"
                    + " LocalService, NetworkService, virtual (NT SERVICE\\<name>), a managed"
                    + " service account (DOMAIN\\name$), or a user account such as .\\svc,"
                    + " whose password is asked for at the console or read with --password-stdin."})
    String account;

    @Option(names = "--password-stdin",
            description = "Reads the user account's password from the first line of standard input.")
    boolean passwordFromStdin;

    @Option(names = "--jvm-option", paramLabel = "<option>",
            parameterConsumer = Converters.VerbatimValue.class,
            description = "An option for Java, such as -Xmx512m; repeat for more (update replaces them"
                    + " all). The next argument is taken as it is, even when it looks like an option.")
    List<String> jvmOptions = new ArrayList<>();

    @Option(names = "--arg", paramLabel = "<argument>",
            parameterConsumer = Converters.VerbatimValue.class,
            description = "An argument for the class's main method, such as --arg=--port;"
                    + " repeat for more (update replaces them all). Taken as it is, even when it"
                    + " looks like an option.")
    List<String> arguments = new ArrayList<>();

    @Option(names = "--env", paramLabel = "<name=value>", mapFallbackValue = "",
            description = "A variable of Java's environment; an empty value removes it. Repeat for"
                    + " more (update replaces them all).")
    Map<String, String> environment = new LinkedHashMap<>();

    @Option(names = "--java-home", paramLabel = "<folder>",
            description = "The Java installation to run (its folder, which holds"
                    + " bin\\java.exe), ahead of the launcher's search of JAVA_HOME, the"
                    + " registry and PATH.")
    String javaHome;

    @Option(names = "--log-dir", paramLabel = "<folder>",
            description = "The folder of the log files (default: logs in the working folder).")
    String logDirectory;

    @Option(names = "--log-max-size", paramLabel = "<size>", converter = Converters.SizeValue.class,
            description = "Rotates a log file at this size, such as 10m (default: 10m);"
                    + " needs --log-keep.")
    Long logMaxBytes;

    @Option(names = "--log-keep", paramLabel = "<n>",
            description = "How many rotated log files are kept (default: 8); needs --log-max-size.")
    Integer logKeep;

    @Option(names = "--stop-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "How long Java may take to end after Ctrl+C at a stop before it is"
                    + " ended by force (default: 15s).")
    Duration stopTimeout;

    @Option(names = "--restart-delay", paramLabel = "<duration>",
            converter = Converters.DurationValue.class,
            description = "The first delay before the launcher restarts Java (default: 2s).")
    Duration restartDelay;

    @Option(names = "--restart-max-per-hour", paramLabel = "<n>",
            description = "The most restarts of Java within an hour (default: 10).")
    Integer restartMaxPerHour;

    @Option(names = "--failure-restart", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "Windows restarts the failed service after this delay; repeat for the"
                    + " second and later failures (update replaces them all). This applies to"
                    + " non-crash failures too, as a failed Java stops the service with 1066.")
    List<Duration> failureRestarts = new ArrayList<>();

    @Option(names = "--failure-reset", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "With --failure-restart: after this long without a failure Windows counts"
                    + " failures from the first again (default: 1d).")
    Duration failureReset;

    @Option(names = "--preshutdown-timeout", paramLabel = "<duration>",
            converter = Converters.DurationValue.class,
            description = "How long Windows waits for the service at shutdown.")
    Duration preshutdownTimeout;

    @Option(names = "--startup-seconds", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "How long Java must run before the service counts as running (0 to 10m;"
                    + " the launcher's default 2s); Java that ends sooner fails the start.")
    Duration startupTime;

    @Option(names = "--ready", paramLabel = "signal|started", converter = Converters.ReadyValue.class,
            description = "started: running once Java has run --startup-seconds (the default);"
                    + " signal: once Java calls ServiceLifecycle.ready().")
    ServiceDescriptor.ReadyMode ready;

    @Option(names = "--startup-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "How long --ready signal waits for Java before the start fails (the launcher's"
                    + " default 5m).")
    Duration startupTimeout;

    @Option(names = "--stop-timeout-max", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "The longest a stop may take with the more time Java asks for (the launcher's"
                    + " default 10m).")
    Duration stopTimeoutMax;

    @Option(names = "--ping", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "Pings a Java that uses ServiceLifecycle this often; one that does not answer,"
                    + " or answers unhealthy, is taken as hung and ended (0 or not given: no pings).")
    Duration ping;

    @Option(names = "--ping-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "How long a ping's answer may take (default: 30s); needs --ping.")
    Duration pingTimeout;

    @Option(names = "--depends-on", paramLabel = "<service>",
            description = "A service Windows starts before this one; repeat for more (update replaces"
                    + " them all).")
    List<String> dependencies = new ArrayList<>();

    /** Refuses options given without the one they go with. */
    void checkCombinations() {
        if ((logMaxBytes == null) != (logKeep == null)) {
            throw new IllegalArgumentException("--log-max-size and --log-keep go together");
        }
        if (pingTimeout != null && ping == null) {
            throw new IllegalArgumentException("--ping-timeout needs --ping");
        }
        if (failureReset != null && failureRestarts.isEmpty()) {
            throw new IllegalArgumentException("--failure-reset needs --failure-restart");
        }
    }

    /** The account given, or the local system account; --password-stdin only with a user account. */
    ServiceAccount account(String serviceName) {
        ServiceAccount named = ServiceAccount.named(account, serviceName);
        if (passwordFromStdin && named.getKind() != ServiceAccount.Kind.USER) {
            throw new IllegalArgumentException("--password-stdin is for a user account; "
                    + ServiceCommands.accountWord(named) + " has no password");
        }
        return named;
    }

    /**
     * The user account's password, from standard input with --password-stdin, else asked at the
     * console; never empty.
     */
    char[] password(Context context) throws IOException {
        char[] password;
        if (passwordFromStdin) {
            password = context.readSecretLine();
        } else {
            char[] typed = context.prompt.read("Password of " + account + ": ");
            if (typed == null) {
                throw new IllegalArgumentException("the password of " + account + " is needed: there is no"
                        + " console to ask for it, so give it on standard input with --password-stdin");
            }
            password = Context.withoutByteOrderMark(typed, typed.length);
            Arrays.fill(typed, '\0');
        }
        if (password.length == 0) {
            throw new IllegalArgumentException("the password of " + account + " is empty: Windows would not"
                    + " start the service under it; give the account's password "
                    + (passwordFromStdin ? "on the first line of standard input" : "at the prompt"));
        }
        return password;
    }

    /** The failure actions given: a restart after each delay, also at non-crash failures; null for none. */
    FailureActions failureActions() {
        if (failureRestarts.isEmpty()) {
            return null;
        }
        // The launcher ends a failed Java with 1066, which Windows counts only as a non-crash failure.
        return FailureActions.restart(failureRestarts.toArray(new Duration[0]))
                .withResetPeriod(failureReset != null ? failureReset : DEFAULT_FAILURE_RESET)
                .withNonCrashFailures(true);
    }

    /**
     * Sets the restart policy on {@code launcher}, with the delay and the count given, or the
     * launcher's defaults for those not given.
     */
    void restartPolicy(ServiceDescriptor.Builder launcher, ServiceDescriptor.RestartPolicy policy) {
        launcher.restartPolicy(policy,
                restartDelay != null ? restartDelay : ServiceCommands.DEFAULT_RESTART_DELAY,
                restartMaxPerHour != null ? restartMaxPerHour : ServiceCommands.DEFAULT_RESTARTS_PER_HOUR);
    }

    /**
     * The first of the folders given and the class path's entries that is not absolute, as
     * {@code --option path}; a service of another machine cannot use it.
     */
    Optional<String> relativePath(String classpath) {
        if (classpath != null) {
            for (String entry : classpath.split(";")) {
                if (!entry.isEmpty() && !WindowsPath.isAbsolute(entry)) {
                    return Optional.of("--classpath " + entry);
                }
            }
        }
        String[][] folders = {{"--working-dir", workingDirectory}, {"--java-home", javaHome},
            {"--log-dir", logDirectory}};
        for (String[] folder : folders) {
            if (folder[1] != null && !folder[1].isEmpty() && !WindowsPath.isAbsolute(folder[1])) {
                return Optional.of(folder[0] + " " + folder[1]);
            }
        }
        return Optional.empty();
    }

    /**
     * Sets the launcher's values given (but the restart policy, which each command reads its own
     * way) on {@code launcher}; the folders made absolute against {@code here}.
     */
    void launcherValues(ServiceDescriptor.Builder launcher, String here) {
        if (!jvmOptions.isEmpty()) {
            launcher.jvmOptions(jvmOptions.toArray(new String[0]));
        }
        if (!arguments.isEmpty()) {
            launcher.arguments(arguments.toArray(new String[0]));
        }
        if (!environment.isEmpty()) {
            launcher.environment(environment);
        }
        if (javaHome != null) {
            launcher.javaHome(WindowsPath.absolute(javaHome, here));
        }
        if (logDirectory != null) {
            launcher.logDirectory(WindowsPath.absolute(logDirectory, here));
        }
        if (logMaxBytes != null) {
            launcher.logRotation(logMaxBytes, logKeep);
        }
        if (stopTimeout != null) {
            launcher.stopTimeout(stopTimeout);
        }
        if (startupTime != null) {
            launcher.startupTime(startupTime);
        }
        if (ready != null) {
            launcher.ready(ready);
        }
        if (startupTimeout != null) {
            launcher.startupTimeout(startupTimeout);
        }
        if (stopTimeoutMax != null) {
            launcher.stopTimeoutMax(stopTimeoutMax);
        }
        if (ping != null) {
            launcher.ping(ping, pingTimeout != null ? pingTimeout : DEFAULT_PING_TIMEOUT);
        }
    }
}
