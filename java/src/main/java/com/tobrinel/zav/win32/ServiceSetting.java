package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;

/**
 * One setting of a service's definition: its name in a definition file (and in a difference),
 * the kind of its value, and where it is kept: the service control manager, or a value of the
 * launcher's settings key.
 */
final class ServiceSetting {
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
    static final String PRESHUTDOWN_TIMEOUT = "preshutdownTimeoutMillis";
    static final String SERVICE_CLASS = "serviceClass";
    static final String CLASS_PATH = "classPath";
    static final String WORKING_DIRECTORY = "workingDirectory";

    /** The start types a definition names. */
    static final List<String> START_TYPES = Collections.unmodifiableList(java.util.Arrays.asList(
            "auto", "manual", "disabled"));
    static final String LOCAL_SYSTEM = "LocalSystem";

    // The launcher's values: the name in the settings key, the name in a definition, the kind.
    // A value installation writes that is missing here is text, named as in the settings key
    // with a small first letter; a value whose text is a number or a list needs one line here.
    private static final Object[][] LAUNCHER_VALUES = {
        {"ServiceClassName", SERVICE_CLASS, Kind.TEXT},
        {"ClassPath", CLASS_PATH, Kind.TEXT},
        {"WorkingDir", WORKING_DIRECTORY, Kind.TEXT},
        {"JavaHome", "javaHome", Kind.TEXT},
        {"JvmOptions", "jvmOptions", Kind.LIST},
        {"Arguments", "arguments", Kind.LIST},
        {"Environment", "environment", Kind.MAP},
        {"LogDir", "logDirectory", Kind.TEXT},
        {"LogMaxBytes", "logMaxBytes", Kind.NUMBER},
        {"LogKeep", "logKeep", Kind.NUMBER},
        {"StopTimeoutSeconds", "stopTimeoutSeconds", Kind.NUMBER},
        {"Restart", "restart", Kind.TEXT},
        {"RestartDelaySeconds", "restartDelaySeconds", Kind.NUMBER},
        {"RestartMaxPerHour", "restartMaxPerHour", Kind.NUMBER},
    };

    private static final Map<String, ServiceSetting> ALL = settings();

    final String key;
    final Kind kind;
    /** The value's name in the settings key; null for a setting of the service control manager. */
    final String valueName;

    private ServiceSetting(String key, Kind kind, String valueName) {
        this.key = key;
        this.kind = kind;
        this.valueName = valueName;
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

    /** Every setting, in the order they are applied: the account, which needs most, last. */
    static List<ServiceSetting> all() {
        return Collections.unmodifiableList(new ArrayList<>(ALL.values()));
    }

    static Optional<ServiceSetting> byKey(String key) {
        return Optional.ofNullable(ALL.get(key));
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
        add(all, new ServiceSetting(DISPLAY_NAME, Kind.TEXT, null));
        add(all, new ServiceSetting(DESCRIPTION, Kind.TEXT, null));
        add(all, new ServiceSetting(START_TYPE, Kind.TEXT, null));
        add(all, new ServiceSetting(DELAYED_AUTO_START, Kind.FLAG, null));
        add(all, new ServiceSetting(DEPENDENCIES, Kind.LIST, null));
        add(all, new ServiceSetting(FAILURE_ACTIONS, Kind.FAILURE_ACTIONS, null));
        add(all, new ServiceSetting(NON_CRASH_FAILURES, Kind.FLAG, null));
        add(all, new ServiceSetting(PRESHUTDOWN_TIMEOUT, Kind.NUMBER, null));
        for (Object[] value : LAUNCHER_VALUES) {
            add(all, new ServiceSetting((String) value[1], (Kind) value[2], (String) value[0]));
        }
        for (String valueName : ServiceDescriptor.launcherValueNames()) {
            if (all.values().stream().noneMatch(s -> valueName.equals(s.valueName))) {
                String key = valueName.substring(0, 1).toLowerCase(Locale.ROOT) + valueName.substring(1);
                add(all, new ServiceSetting(key, Kind.TEXT, valueName));
            }
        }
        add(all, new ServiceSetting(ACCOUNT, Kind.TEXT, null));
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

    @Override
    public String toString() {
        return key;
    }
}
