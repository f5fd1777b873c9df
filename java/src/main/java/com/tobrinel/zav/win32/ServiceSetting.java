package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;

/**
 * One setting of a service, as one row of the table that every surface of zav follows: the
 * command line's options, the definition file's fields, the Java builders' methods, the guides
 * and the help texts. Each row gives
 * <ul>
 * <li>the field in a definition file ({@link #getField()}), which is also the setting's name in
 *     a difference and in {@code ServiceUpdate.Builder.set};</li>
 * <li>the option of {@code zav install} and {@code zav update} ({@link #getOption()});</li>
 * <li>the method of {@code ServiceDescriptor.Builder} and {@code ServiceUpdate.Builder} that
 *     sets it, named as the field ({@link #getMethod()}), and the type it takes
 *     ({@link #getParameterType()});</li>
 * <li>the type of its value in a definition file and the unit of a number ({@link #getType()},
 *     {@link #getUnit()}): every duration in whole seconds;</li>
 * <li>its default ({@link #getDefault()}), the values it allows ({@link #getAllowed()},
 *     {@link #getMinimum()}, {@link #getMaximum()}) and its help ({@link #getHelp()}).</li>
 * </ul>
 * A setting added here and missing from a surface fails the test that holds the surfaces to
 * this table.
 */
public final class ServiceSetting {
    /** The kinds of values, as a definition holds them. */
    enum Kind {
        /** A {@code String}. */
        TEXT,
        /** A {@code Boolean}. */
        FLAG,
        /** A {@code Long}. */
        NUMBER,
        /** A {@code List<String>}. */
        LIST,
        /** A {@code Map<String, String>}, in its order. */
        MAP,
        /** A {@link FailureActions}. */
        FAILURE_ACTIONS
    }

    static final String DISPLAY_NAME = "displayName";
    static final String DESCRIPTION = "description";
    static final String START_TYPE = "startType";
    static final String DELAYED_AUTO_START = "delayedAutoStart";
    static final String ACCOUNT = "account";
    static final String DEPENDENCIES = "dependencies";
    static final String FAILURE_ACTIONS = "failureActions";
    static final String NON_CRASH_FAILURES = "failureActionsOnNonCrashFailures";
    static final String PRESHUTDOWN_TIMEOUT = "preshutdownTimeout";
    static final String SERVICE_CLASS = "serviceClass";
    static final String CLASS_PATH = "classPath";
    static final String WORKING_DIRECTORY = "workingDirectory";
    static final String JAVA_HOME = "javaHome";
    static final String JVM_OPTIONS = "jvmOptions";
    static final String ARGUMENTS = "arguments";
    static final String LOG_DIRECTORY = "logDirectory";
    static final String ENVIRONMENT = "environment";
    static final String STOP_TIMEOUT = "stopTimeout";
    static final String RESTART = "restart";
    static final String READY = "ready";

    /** The unit of every duration. */
    static final String SECONDS = "seconds";
    /** The unit of a size. */
    static final String BYTES = "bytes";
    private static final long UNSIGNED_32_BITS = 0xFFFF_FFFFL;
    private static final long A_DAY_IN_SECONDS = 86_400;
    /** The first version of the file whose fields name no unit and hold every duration in seconds. */
    static final int FIRST_UNITLESS_VERSION = 3;

    /** The start types a definition names. */
    static final List<String> START_TYPES = Collections.unmodifiableList(java.util.Arrays.asList(
            "auto", "manual", "disabled"));
    static final String LOCAL_SYSTEM = "LocalSystem";

    // The table. Columns: the field in a definition file, which is also the Java builders' method
    // (ServiceDescriptor.Builder, ServiceUpdate.Builder); the kind of its value; the value's name
    // in the launcher's settings key (null: the service control manager keeps it); the option of
    // install and update; the unit of a number; the default, as the guides say it; the help, one
    // sentence about the setting that the option's help and the guides share. Then the values
    // allowed, for a choice, and the field's name in versions 1 and 2 of the file, where it differs.
    private static ServiceSetting[] table() {
        return new ServiceSetting[] {
            row(DISPLAY_NAME, Kind.TEXT, null, "--display-name", "", "the service name",
                    "The name Windows shows."),
            row(DESCRIPTION, Kind.TEXT, null, "--description", "", "none",
                    "The description Windows shows beside the display name."),
            row(START_TYPE, Kind.TEXT, null, "--auto, --manual, --disabled", "", "manual",
                    "When Windows starts the service: with Windows, when asked to, or not at all.")
                    .allowed("auto", "manual", "disabled"),
            row(DELAYED_AUTO_START, Kind.FLAG, null, "--delayed", "", "false",
                    "Starts with Windows, a little after the other services."),
            row(DEPENDENCIES, Kind.LIST, null, "--depends-on", "", "none",
                    "The services Windows starts before this one."),
            row(FAILURE_ACTIONS, Kind.FAILURE_ACTIONS, null, "--failure-restart, --failure-reset",
                    "", "none", "What Windows does when the service fails, and when it counts failures afresh."),
            row(NON_CRASH_FAILURES, Kind.FLAG, null, "--failure-restart", "", "false",
                    "The failure actions also follow a stop with an exit code of the service's own."),
            row(PRESHUTDOWN_TIMEOUT, Kind.NUMBER, null, "--preshutdown-timeout",
                    SECONDS, "Windows' 180", "How long Windows waits for the service at shutdown.")
                    .range(0, UNSIGNED_32_BITS / 1000).before("preshutdownTimeoutMillis"),
            row(SERVICE_CLASS, Kind.TEXT, "ServiceClassName", "--class", "", "required to install",
                    "The Java class the service runs (its main method)."),
            row(CLASS_PATH, Kind.TEXT, "ClassPath", "--classpath", "", "required to install",
                    "The class path, entries separated by ';'."),
            row(WORKING_DIRECTORY, Kind.TEXT, "WorkingDir", "--working-dir", "",
                    "the folder of vokel.exe (LocalSystem), else ProgramData\\Tobrinel\\zav\\services\\<name>",
                    "The folder the class runs in; 258 characters at most, as Windows starts no process in a longer one."),
            row(JAVA_HOME, Kind.TEXT, "JavaHome", "--java-home", "",
                    "JAVA_HOME, the registry, then PATH",
                    "The Java installation to run: its folder, which holds bin\\java.exe."),
            row(JVM_OPTIONS, Kind.LIST, "JvmOptions", "--jvm-option", "", "none",
                    "The options for Java, such as -Xmx512m, one item each."),
            row(ARGUMENTS, Kind.LIST, "Arguments", "--arg", "", "none",
                    "The arguments of the class's main method, one item each."),
            row(ENVIRONMENT, Kind.MAP, "Environment", "--env", "", "none",
                    "Variables of Java's environment; an empty value removes a variable."),
            row(LOG_DIRECTORY, Kind.TEXT, "LogDir", "--log-dir", "", "logs in the working folder",
                    "The folder of the log files."),
            row("logMaxBytes", Kind.NUMBER, "LogMaxBytes", "--log-max-size", BYTES, "10485760 (10m)",
                    "A log file is rotated at this size.").range(1, Long.MAX_VALUE),
            row("logKeep", Kind.NUMBER, "LogKeep", "--log-keep", "", "8",
                    "How many rotated log files are kept.").range(0, 1000),
            row(STOP_TIMEOUT, Kind.NUMBER, "StopTimeoutSeconds", "--stop-timeout", SECONDS,
                    "15", "How long Java may take to end after Ctrl+C at a stop before it is ended by force.")
                    .range(0, A_DAY_IN_SECONDS).before("stopTimeoutSeconds"),
            row(RESTART, Kind.TEXT, "Restart", "--restart", "", "on-failure",
                    "When the launcher restarts Java that ended without a stop.")
                    .allowed("never", "on-failure", "always"),
            row("restartDelay", Kind.NUMBER, "RestartDelaySeconds", "--restart-delay",
                    SECONDS, "2", "The first delay before the launcher restarts Java.").range(0, 300)
                    .before("restartDelaySeconds"),
            row("restartMaxPerHour", Kind.NUMBER, "RestartMaxPerHour", "--restart-max-per-hour",
                    "", "10", "The most restarts of Java within an hour.").range(0, Integer.MAX_VALUE),
            row("startupTime", Kind.NUMBER, "StartupSeconds", "--startup-time", SECONDS, "2",
                    "How long Java must run before the service counts as running; Java that ends sooner"
                            + " fails the start.").range(0, 600).textInFirstVersion().before("startupSeconds"),
            row(READY, Kind.TEXT, "Ready", "--ready", "", "started",
                    "When the service counts as running: once Java has run its startup time (started), or"
                            + " once Java calls ServiceLifecycle.ready() (signal).")
                    .allowed("started", "signal"),
            row("startupTimeout", Kind.NUMBER, "StartupTimeoutSeconds", "--startup-timeout",
                    SECONDS, "300", "With --ready signal: how long the start waits for Java's signal before it"
                            + " fails.").range(1, A_DAY_IN_SECONDS).textInFirstVersion().before("startupTimeoutSeconds"),
            row("stopTimeoutMax", Kind.NUMBER, "StopTimeoutMaxSeconds", "--stop-timeout-max",
                    SECONDS, "600", "The longest a stop may take with the more time Java asks for.")
                    .range(1, A_DAY_IN_SECONDS).textInFirstVersion().before("stopTimeoutMaxSeconds"),
            row("ping", Kind.NUMBER, "PingSeconds", "--ping", SECONDS, "0 (no pings)",
                    "How often the launcher pings a Java that uses ServiceLifecycle; one that does not answer,"
                            + " or answers unhealthy, is taken as hung and ended.").range(0, A_DAY_IN_SECONDS)
                    .textInFirstVersion().before("pingSeconds"),
            row("pingTimeout", Kind.NUMBER, "PingTimeoutSeconds", "--ping-timeout", SECONDS, "30",
                    "How long a ping's answer may take.").range(1, A_DAY_IN_SECONDS).textInFirstVersion()
                    .before("pingTimeoutSeconds"),
            row(ACCOUNT, Kind.TEXT, null, "--account", "", "LocalSystem",
                    "The account the service runs as: LocalSystem, NT AUTHORITY\\LocalService,"
                            + " NT AUTHORITY\\NetworkService, NT SERVICE\\<name>, a managed service account"
                            + " DOMAIN\\name$, or a user account such as .\\svc."),
        };
    }

    private static final Map<String, ServiceSetting> ALL = settings();

    final String key;
    final Kind kind;
    /** The value's name in the settings key; null for a setting of the service control manager. */
    final String valueName;
    private final String option;
    private final String unit;
    private final String defaultText;
    private final String help;
    private List<String> allowed = Collections.emptyList();
    private long minimum;
    private long maximum = Long.MAX_VALUE;
    // Version 1 of the file wrote this number as text, which that version's files may still hold.
    private boolean textInFirstVersion;
    // The field's name in versions 1 and 2 of the file, which named a duration's unit.
    private String earlierField;

    private ServiceSetting(String key, Kind kind, String valueName, String option, String unit,
            String defaultText, String help) {
        this.key = key;
        this.kind = kind;
        this.valueName = valueName;
        this.option = option;
        this.earlierField = key;
        this.unit = unit;
        this.defaultText = defaultText;
        this.help = help;
    }

    private static ServiceSetting row(String key, Kind kind, String valueName, String option,
            String unit, String defaultText, String help) {
        return new ServiceSetting(key, kind, valueName, option, unit, defaultText, help);
    }

    // The table's rows are set up here, before the table is published; none changes afterwards.
    private ServiceSetting allowed(String... values) {
        allowed = Collections.unmodifiableList(java.util.Arrays.asList(values));
        return this;
    }

    private ServiceSetting range(long least, long most) {
        minimum = least;
        maximum = most;
        return this;
    }

    private ServiceSetting textInFirstVersion() {
        textInFirstVersion = true;
        return this;
    }

    private ServiceSetting before(String field) {
        earlierField = field;
        return this;
    }

    /**
     * Returns the setting's field in a definition file, its name in a difference.
     *
     * @return the field, such as {@code stopTimeout}
     */
    public String getField() {
        return key;
    }

    /**
     * Returns the option of {@code zav install} and {@code zav update} that sets it.
     *
     * @return the option, such as {@code --stop-timeout}; several, separated by ", ", when
     *     each sets one value of it
     */
    public String getOption() {
        return option;
    }

    /**
     * Returns the method of {@code ServiceDescriptor.Builder} and {@code ServiceUpdate.Builder}
     * that sets it: the field's own name, taking a duration as a {@code Duration}, a size as
     * a {@code long} of bytes, a choice as its enumeration. One method keeps an older meaning on
     * the descriptor's builder: its {@code description(String)} sets the display name, as it
     * always did, and {@code serviceDescription(String)} the description.
     *
     * @return the method's name, such as {@code stopTimeout}
     */
    public String getMethod() {
        return key;
    }

    /**
     * Returns the type that the builders' method ({@link #getMethod()}) takes: {@code Duration}
     * for a duration, {@code long} for a size in bytes, {@code int} for a count,
     * {@code String[]} (as {@code String...}) for a list, {@code Map} for the environment, the
     * enumeration of a choice, {@code ServiceAccount} for the account.
     *
     * @return the type of the method's first parameter
     */
    public Class<?> getParameterType() {
        switch (kind) {
            case FLAG:
                return boolean.class;
            case NUMBER:
                return unit.equals(SECONDS) ? java.time.Duration.class : unit.equals(BYTES) ? long.class : int.class;
            case LIST:
                return String[].class;
            case MAP:
                return Map.class;
            case FAILURE_ACTIONS:
                return FailureActions.class;
            default:
                return choiceType();
        }
    }

    // The Java type of a text: a choice's enumeration, the account, or text.
    private Class<?> choiceType() {
        switch (key) {
            case START_TYPE:
                return ServiceConfiguration.StartType.class;
            case RESTART:
                return ServiceDescriptor.RestartPolicy.class;
            case READY:
                return ServiceDescriptor.ReadyMode.class;
            case ACCOUNT:
                return ServiceAccount.class;
            default:
                return String.class;
        }
    }

    /**
     * Returns the setting's field in versions 1 and 2 of a definition file, which still read:
     * they named a duration's unit, as {@code stopTimeoutSeconds}.
     *
     * @return the field in those versions; the same as {@link #getField()} for most settings
     */
    public String getEarlierField() {
        return earlierField;
    }

    /**
     * Returns the type of its value in a definition file, with the unit of a number.
     *
     * @return such as {@code text}, {@code list of texts} or {@code whole number of seconds}
     */
    public String getType() {
        switch (kind) {
            case FLAG:
                return "true or false";
            case NUMBER:
                return unit.isEmpty() ? "whole number" : "whole number of " + unit;
            case LIST:
                return "list of texts";
            case MAP:
                return "object of texts";
            case FAILURE_ACTIONS:
                return "failure actions";
            default:
                return allowed.isEmpty() ? "text" : "one of " + String.join(", ", allowed);
        }
    }

    /**
     * Returns the unit of a number.
     *
     * @return {@code seconds} or {@code bytes}; empty for a count or a
     *     value that is no number
     */
    public String getUnit() {
        return unit;
    }

    /**
     * Returns the default, as the guides say it.
     *
     * @return the default, such as {@code 15} or {@code none}
     */
    public String getDefault() {
        return defaultText;
    }

    /**
     * Returns the values a choice allows.
     *
     * @return the values, unmodifiable; empty for a setting that is no choice
     */
    public List<String> getAllowed() {
        return allowed;
    }

    /**
     * Returns the least value of a number.
     *
     * @return the least value; 0 for a setting that is no number
     */
    public long getMinimum() {
        return minimum;
    }

    /**
     * Returns the greatest value of a number.
     *
     * @return the greatest value; {@link Long#MAX_VALUE} when only the type bounds it
     */
    public long getMaximum() {
        return maximum;
    }

    /**
     * Returns what the setting does, in one or two sentences that the option's help and the
     * guides share.
     *
     * @return the help text
     */
    public String getHelp() {
        return help;
    }

    /** Whether version 1 of the file may hold this number as text. */
    boolean isTextInFirstVersion() {
        return textInFirstVersion;
    }

    /** The class of this setting's values. */
    Class<?> valueClass() {
        switch (kind) {
            case FLAG:
                return Boolean.class;
            case NUMBER:
                return Long.class;
            case LIST:
                return List.class;
            case MAP:
                return Map.class;
            case FAILURE_ACTIONS:
                return FailureActions.class;
            default:
                return String.class;
        }
    }

    boolean isLauncherValue() {
        return valueName != null;
    }

    /**
     * Returns every setting, in the order they are applied: the account, which needs most, last.
     *
     * @return the settings, unmodifiable
     */
    public static List<ServiceSetting> all() {
        return Collections.unmodifiableList(new ArrayList<>(ALL.values()));
    }

    /**
     * Returns the setting of a field.
     *
     * @param field the field in a definition file, such as {@code jvmOptions}
     * @return the setting, empty when there is none of that name
     */
    public static Optional<ServiceSetting> byField(String field) {
        return byKey(field);
    }

    static Optional<ServiceSetting> byKey(String key) {
        return Optional.ofNullable(ALL.get(key));
    }

    /** The setting of a field in a file of the given version (0: not known), named as that version does. */
    static Optional<ServiceSetting> byField(String field, int version) {
        if (version == 0) {
            // A file that gives its version after its services: each name says its unit.
            return byAnyName(field);
        }
        if (version >= FIRST_UNITLESS_VERSION) {
            return byKey(field);
        }
        return ALL.values().stream().filter(setting -> setting.earlierField.equals(field)).findFirst();
    }

    /** The setting of a name as the current file or the earlier ones name it. */
    static Optional<ServiceSetting> byAnyName(String name) {
        Optional<ServiceSetting> current = byKey(name);
        return current.isPresent() ? current : byField(name, 1);
    }

    static ServiceSetting required(String key) {
        ServiceSetting setting = ALL.get(key);
        if (setting == null) {
            throw new IllegalArgumentException("A service has no setting \"" + key + "\"");
        }
        return setting;
    }

    private static Map<String, ServiceSetting> settings() {
        Map<String, ServiceSetting> all = new LinkedHashMap<>();
        for (ServiceSetting setting : table()) {
            add(all, setting);
        }
        return all;
    }

    private static void add(Map<String, ServiceSetting> all, ServiceSetting setting) {
        all.put(setting.key, setting);
    }

    /** A launcher value as the settings key holds it: text, or a list of texts. */
    Object fromStored(ServiceConfiguration.Setting stored) {
        if (stored.getType() != ServiceConfiguration.Setting.MULTI_STRING) {
            return fromStored(stored.getText());
        }
        List<String> items = stored.getTexts();
        switch (kind) {
            case LIST:
                return items;
            case MAP:
                return fromStored(CommandLineText.join(items));
            default:
                return String.join(" ", items);
        }
    }

    /** A launcher value's text in the settings key as a definition holds it. */
    Object fromStored(String text) {
        switch (kind) {
            case NUMBER:
                try {
                    return Long.valueOf(text.trim());
                } catch (NumberFormatException e) {
                    return text;
                }
            case LIST:
                return Collections.unmodifiableList(CommandLineText.split(text));
            case MAP:
                Map<String, String> map = new LinkedHashMap<>();
                for (String item : CommandLineText.split(text)) {
                    int equals = item.indexOf('=');
                    map.put(equals < 0 ? item : item.substring(0, equals), equals < 0 ? "" : item.substring(equals + 1));
                }
                return Collections.unmodifiableMap(map);
            default:
                return text;
        }
    }

    /** A launcher value as its text in the settings key. */
    String toStored(Object value) {
        switch (kind) {
            case LIST:
                return CommandLineText.join(asList(value));
            case MAP:
                List<String> items = new ArrayList<>();
                asMap(value).forEach((name, text) -> items.add(name + "=" + text));
                return CommandLineText.join(items);
            default:
                return String.valueOf(value);
        }
    }

    /** The value with its secrets hidden, as {@code config} shows them. */
    Object masked(Object value) {
        if (value == null || !isLauncherValue()) {
            return value;
        }
        switch (kind) {
            case TEXT:
                return SecretMask.maskCommandLine((String) value);
            case LIST:
                return SecretMask.mask(asList(value));
            case MAP:
                Map<String, String> masked = new LinkedHashMap<>();
                asMap(value).forEach((name, text) -> {
                    String item = SecretMask.mask(Collections.singletonList(name + "=" + text)).get(0);
                    masked.put(name, item.substring(name.length() + 1));
                });
                return Collections.unmodifiableMap(masked);
            default:
                return value;
        }
    }

    /** Whether the two values are the same setting: an account's name in any case. */
    boolean same(Object a, Object b) {
        if (a == null || b == null) {
            return a == b;
        }
        if (key.equals(ACCOUNT)) {
            return ((String) a).equalsIgnoreCase((String) b);
        }
        return a.equals(b);
    }

    /** The value as a difference shows it. */
    static String show(Object value) {
        if (value == null) {
            return "(default)";
        }
        if (value instanceof List) {
            return "[" + String.join(", ", asList(value)) + "]";
        }
        return value.toString();
    }

    @SuppressWarnings("unchecked")
    static List<String> asList(Object value) {
        return (List<String>) value;
    }

    @SuppressWarnings("unchecked")
    static Map<String, String> asMap(Object value) {
        return (Map<String, String>) value;
    }

    /**
     * Names the setting by its field.
     *
     * @return the field
     */
    @Override
    public String toString() {
        return key;
    }
}
