package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.FailureActions;
import com.tobrinel.zav.win32.ServiceAccount;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceSetting;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.ListResourceBundle;
import java.util.Map;
import java.util.Optional;
import java.util.ResourceBundle;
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
    /** The launcher's log size and count, for install given only the other. */
    static final long DEFAULT_LOG_MAX_BYTES = 10L << 20;
    static final int DEFAULT_LOG_KEEP = 8;

    /** What the command line adds to a setting's help, by option. */
    private static final String[][] NOTES = {
        {"--account", "LocalService, NetworkService and virtual are short for NT AUTHORITY\\LocalService,"
                + " NT AUTHORITY\\NetworkService and NT SERVICE\\<name>; a user account's password is asked"
                + " for at the console, or read with --password-stdin."},
        {"--classpath", "Each entry is made absolute."},
        {"--working-dir", "Made absolute."},
        {"--log-max-size", "Given alone, the count of kept files stays."},
        {"--log-keep", "Given alone, the size stays."},
        {"--ping-timeout", "Needs --ping."},
        {"--ready", "Takes started or signal."},
        {"--restart", "Takes never, on-failure or always."},
    };
    /** How an option takes a number of each unit. */
    private static final String DURATION_FORMS = "Takes a duration such as 500ms, 30s, 2m, 1h or 1d;"
            + " a bare number is seconds.";
    private static final String SIZE_FORMS = "Takes a size such as 50MB, 50m, 512k or 1g (units of 1024);"
            + " a bare number is bytes.";

    @Option(names = "--display-name", paramLabel = "<text>")
    String displayName;

    @Option(names = "--description", paramLabel = "<text>")
    String description;

    @Option(names = "--working-dir", paramLabel = "<folder>")
    String workingDirectory;

    @Option(names = "--account", paramLabel = "<account>")
    String account;

    @Option(names = "--password-stdin",
            description = "Reads the user account's password from the first line of standard input.")
    boolean passwordFromStdin;

    @Option(names = "--jvm-option", paramLabel = "<option>",
            parameterConsumer = Converters.VerbatimValue.class)
    List<String> jvmOptions = new ArrayList<>();

    @Option(names = "--arg", paramLabel = "<argument>",
            parameterConsumer = Converters.VerbatimValue.class)
    List<String> arguments = new ArrayList<>();

    @Option(names = "--env", paramLabel = "<name=value>", mapFallbackValue = "")
    Map<String, String> environment = new LinkedHashMap<>();

    @Option(names = "--java-home", paramLabel = "<folder>")
    String javaHome;

    @Option(names = "--log-dir", paramLabel = "<folder>")
    String logDirectory;

    @Option(names = "--log-max-size", paramLabel = "<size>", converter = Converters.SizeValue.class)
    Long logMaxBytes;

    @Option(names = "--log-keep", paramLabel = "<n>")
    Integer logKeep;

    @Option(names = "--stop-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class)
    Duration stopTimeout;

    @Option(names = "--restart-delay", paramLabel = "<duration>",
            converter = Converters.DurationValue.class)
    Duration restartDelay;

    @Option(names = "--restart-max-per-hour", paramLabel = "<n>")
    Integer restartMaxPerHour;

    @Option(names = "--failure-restart", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "Windows restarts the failed service after this delay, such as 30s or 1m (a bare"
                    + " number is seconds); repeat for the second and later failures (update replaces them"
                    + " all). This applies to non-crash failures too, as a failed Java stops the service"
                    + " with 1066.")
    List<Duration> failureRestarts = new ArrayList<>();

    @Option(names = "--failure-reset", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            description = "With --failure-restart: after this long without a failure Windows counts"
                    + " failures from the first again, such as 12h (a bare number is seconds; default: 1d).")
    Duration failureReset;

    @Option(names = "--preshutdown-timeout", paramLabel = "<duration>",
            converter = Converters.DurationValue.class)
    Duration preshutdownTimeout;

    @Option(names = "--startup-time", paramLabel = "<duration>", converter = Converters.DurationValue.class)
    Duration startupTime;

    // The option's first name, kept so that the scripts written for it still work.
    @Option(names = "--startup-seconds", paramLabel = "<duration>", converter = Converters.DurationValue.class,
            hidden = true)
    void startupSeconds(Duration time) {
        startupTime = time;
    }

    @Option(names = "--ready", paramLabel = "signal|started", converter = Converters.ReadyValue.class)
    ServiceDescriptor.ReadyMode ready;

    @Option(names = "--startup-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class)
    Duration startupTimeout;

    @Option(names = "--stop-timeout-max", paramLabel = "<duration>", converter = Converters.DurationValue.class)
    Duration stopTimeoutMax;

    @Option(names = "--ping", paramLabel = "<duration>", converter = Converters.DurationValue.class)
    Duration ping;

    @Option(names = "--ping-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class)
    Duration pingTimeout;

    @Option(names = "--depends-on", paramLabel = "<service>")
    List<String> dependencies = new ArrayList<>();

    /**
     * The help of each option that sets a setting, made from the settings' table: what the
     * setting does, the forms its value takes, that update replaces a whole list, and the
     * default. Keyed as picocli looks an option's description up: its name without dashes.
     */
    static ResourceBundle help() {
        Map<String, String> notes = new LinkedHashMap<>();
        for (String[] note : NOTES) {
            notes.put(note[0], note[1]);
        }
        // An option that sets part of a setting, or several settings, keeps the help of its own.
        List<String> shared = new ArrayList<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            if (setting.getOption().contains(", ")) {
                shared.addAll(Arrays.asList(setting.getOption().split(", ")));
            }
        }
        Map<String, String> texts = new LinkedHashMap<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            String option = setting.getOption();
            if (!shared.contains(option) && !texts.containsKey(option)) {
                texts.put(option, optionHelp(setting, notes.get(option)));
            }
        }
        Object[][] contents = new Object[texts.size()][];
        int i = 0;
        for (Map.Entry<String, String> text : texts.entrySet()) {
            contents[i++] = new Object[] {text.getKey().substring(2), text.getValue()};
        }
        return new ListResourceBundle() {
            @Override
            protected Object[][] getContents() {
                return contents;
            }
        };
    }

    /** The help of the option that sets {@code setting}, with the command line's own note. */
    static String optionHelp(ServiceSetting setting, String note) {
        StringBuilder text = new StringBuilder(setting.getHelp());
        String unit = setting.getUnit();
        if (unit.equals("seconds") || unit.equals("milliseconds")) {
            text.append(' ').append(DURATION_FORMS);
        } else if (unit.equals("bytes")) {
            text.append(' ').append(SIZE_FORMS);
        }
        if (setting.getType().startsWith("list") || setting.getType().startsWith("object")) {
            String option = setting.getOption();
            text.append(" Repeat for more. update replaces the whole list: to change one item, use --add-")
                    .append(option.substring(2)).append(" and --remove-").append(option.substring(2)).append('.');
        }
        if (note != null) {
            text.append(' ').append(note);
        }
        if (!setting.getDefault().startsWith("required")) {
            // The table says a duration's default in its unit; the option takes it with one.
            String shown = unit.equals("seconds") ? setting.getDefault().replaceFirst("^(\\d+)", "$1s")
                    : unit.equals("milliseconds") ? setting.getDefault().replaceFirst("(\\d+)", "$1ms")
                    : setting.getDefault();
            text.append(" Default: ").append(shown).append('.');
        }
        return text.toString();
    }

    /** Refuses options given without the one they go with. */
    void checkCombinations() {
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
        launcher.restartMaxPerHour(restartMaxPerHour != null ? restartMaxPerHour : ServiceCommands.DEFAULT_RESTARTS_PER_HOUR)
                .restartDelay(restartDelay != null ? restartDelay : ServiceCommands.DEFAULT_RESTART_DELAY)
                .restart(policy);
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
        launcherValuesGiven(launcher, here);
    }

    /**
     * For install: the launcher's values given, and a log size or count given alone with the
     * launcher's default for the other.
     */
    void installValues(ServiceDescriptor.Builder launcher, String here) {
        launcherValuesGiven(launcher, here);
        if ((logMaxBytes == null) != (logKeep == null)) {
            launcher.logMaxBytes(logMaxBytes != null ? logMaxBytes : DEFAULT_LOG_MAX_BYTES)
                    .logKeep(logKeep != null ? logKeep : DEFAULT_LOG_KEEP);
        }
    }

    private void launcherValuesGiven(ServiceDescriptor.Builder launcher, String here) {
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
        if (logMaxBytes != null && logKeep != null) {
            launcher.logMaxBytes(logMaxBytes).logKeep(logKeep);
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
            launcher.ping(ping).pingTimeout(pingTimeout != null ? pingTimeout : DEFAULT_PING_TIMEOUT);
        }
    }
}
