package com.tobrinel.zav.win32;

import com.fasterxml.jackson.core.JsonEncoding;
import com.fasterxml.jackson.core.JsonFactory;
import com.fasterxml.jackson.core.JsonGenerator;
import com.fasterxml.jackson.core.JsonProcessingException;
import com.fasterxml.jackson.core.JsonParser;
import com.fasterxml.jackson.core.JsonToken;
import com.fasterxml.jackson.core.json.JsonWriteFeature;
import java.io.CharConversionException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * The definition file: JSON, read with Jackson's streaming parser so that every fault is told
 * with its line and field.
 */
final class DefinitionJson {
    // Written in ASCII, so that the file reads the same in any code page.
    private static final JsonFactory FACTORY = JsonFactory.builder().enable(JsonWriteFeature.ESCAPE_NON_ASCII).build();
    // The settings that name a file or folder on the service's machine.
    private static final List<String> PATH_SETTINGS = Collections.unmodifiableList(Arrays.asList(
            ServiceSetting.CLASS_PATH, ServiceSetting.WORKING_DIRECTORY, "javaHome", "logDirectory"));
    // A failure action's delay and the failure actions' reset period, in seconds.
    private static final String DELAY = "delay";
    private static final String RESET = "reset";
    // Their names in versions 1 and 2, which held the delay and the pre-shutdown timeout in
    // milliseconds, as Windows does (the timeout in a DWORD).
    private static final String DELAY_MILLIS = "delayMillis";
    private static final String RESET_SECONDS = "resetSeconds";
    private static final String PRESHUTDOWN_MILLIS = "preshutdownTimeoutMillis";
    private static final long UNSIGNED_32_BITS = 0xFFFF_FFFFL;
    /** The longest failure action's delay, in seconds: Windows takes it in milliseconds, as a jint here. */
    static final long MOST_DELAY_SECONDS = Integer.MAX_VALUE / 1000;
    /** The longest pre-shutdown timeout, in seconds: Windows takes a DWORD of milliseconds. */
    static final long MOST_PRESHUTDOWN_SECONDS = UNSIGNED_32_BITS / 1000;
    private static final List<String> ACTION_TYPES = Collections.unmodifiableList(Arrays.asList(
            "restart", "reboot", "run-command", "none"));

    private DefinitionJson() {
    }

    static List<ServiceDefinition> read(InputStream in) throws IOException, DefinitionException {
        return read(in, false);
    }

    /** With {@code absolutePaths}, a relative path among the settings is a fault of the file. */
    static List<ServiceDefinition> read(InputStream in, boolean absolutePaths) throws IOException, DefinitionException {
        Reader reader = null;
        try (JsonParser parser = FACTORY.createParser(in)) {
            reader = new Reader(parser, absolutePaths);
            List<ServiceDefinition> services = reader.file();
            reader.throwFaults();
            return services;
        } catch (JsonProcessingException e) {
            // Text that is no JSON ends the reading; the faults found before it are told with it.
            int line = e.getLocation() == null ? 0 : e.getLocation().getLineNr();
            DefinitionException notJson = new DefinitionException("Line " + line + ": not JSON: "
                    + e.getOriginalMessage() + hint(e.getOriginalMessage()), line, "");
            if (reader == null) {
                throw notJson;
            }
            reader.faults.add(notJson);
            throw DefinitionException.of(reader.faults);
        } catch (Reader.TooMany e) {
            throw DefinitionException.of(reader.faults);
        } catch (CharConversionException e) {
            // Bytes that Jackson took for UTF-32 or UCS-4 by their first four, and cannot decode.
            throw new DefinitionException("Line 1: the file is not text in UTF-8: " + e.getMessage(), 1, "");
        }
    }

    // What a Windows user most often needs to know about Jackson's text.
    static String hint(String jackson) {
        if (jackson == null) {
            return "";
        }
        if (jackson.startsWith("Unrecognized character escape")) {
            return " (a backslash in a text starts an escape: write each \\ in a path as \\\\,"
                    + " as in \"C:\\\\app\\\\app.jar\")";
        }
        if (jackson.contains("comment")) {
            return " (a definition file is plain JSON, which holds no comments)";
        }
        if (jackson.startsWith("Unexpected character ('}'") || jackson.startsWith("Unexpected character (']'")) {
            return " (a comma must not follow the last item of an object or a list)";
        }
        return "";
    }

    private static final class Reader {
        /** Faults told at most, after which the reading stops. */
        static final int MOST_FAULTS = 20;

        /** Thrown when the reader has found enough faults to stop. */
        static final class TooMany extends RuntimeException {
            private static final long serialVersionUID = 1L;

            TooMany() {
                super(null, null, false, false);
            }
        }

        private final JsonParser parser;
        private final boolean absolutePaths;
        final List<DefinitionException> faults = new ArrayList<>();
        private int version;

        Reader(JsonParser parser, boolean absolutePaths) {
            this.parser = parser;
            this.absolutePaths = absolutePaths;
        }

        void throwFaults() throws DefinitionException {
            if (!faults.isEmpty()) {
                throw DefinitionException.of(faults);
            }
        }

        List<ServiceDefinition> file() throws IOException {
            if (!expect(parser.nextToken(), JsonToken.START_OBJECT, "", "an object")) {
                return Collections.emptyList();
            }
            Integer read = null;
            List<ServiceDefinition> services = null;
            Set<String> fields = new HashSet<>();
            int line = line();
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                JsonToken value = parser.nextToken();
                if (!once(fields, field, field)) {
                    continue;
                }
                if (field.equals("version")) {
                    read = version();
                } else if (field.equals("services")) {
                    services = services();
                } else {
                    fault(field, "is no field of a definition file (version, services)");
                    parser.skipChildren();
                }
            }
            if (read == null) {
                record(new DefinitionException("Line " + line + ": field version is missing", line, "version"));
            }
            if (services == null) {
                record(new DefinitionException("Line " + line + ": field services is missing", line, "services"));
            }
            if (parser.nextToken() != null) {
                fault("", "holds more after the definition's end");
            }
            return services == null ? Collections.emptyList() : Collections.unmodifiableList(services);
        }

        private Integer version() throws IOException {
            JsonToken token = parser.currentToken();
            if (token != JsonToken.VALUE_NUMBER_INT || parser.getNumberType() != JsonParser.NumberType.INT
                    || parser.getIntValue() < 1 || parser.getIntValue() > ServiceDefinition.FORMAT_VERSION) {
                fault("version", "is " + parser.getText() + ", but this zav reads versions 1 to "
                        + ServiceDefinition.FORMAT_VERSION);
                parser.skipChildren();
                return -1;
            }
            version = parser.getIntValue();
            return version;
        }

        private List<ServiceDefinition> services() throws IOException {
            if (!expect(parser.currentToken(), JsonToken.START_ARRAY, "services", "an array")) {
                return null;
            }
            List<ServiceDefinition> services = new ArrayList<>();
            Set<String> names = new HashSet<>();
            int index = 0;
            while (parser.nextToken() != JsonToken.END_ARRAY) {
                String path = "services[" + index++ + "]";
                int line = line();
                ServiceDefinition service = service(path);
                if (service == null) {
                    continue;
                }
                if (!names.add(service.getName().toLowerCase(Locale.ROOT))) {
                    record(new DefinitionException("Line " + line + ": field " + path + ".name names service "
                            + service.getName() + " a second time", line, path + ".name"));
                }
                services.add(service);
            }
            return services;
        }

        private ServiceDefinition service(String path) throws IOException {
            if (!expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object")) {
                return null;
            }
            int start = line();
            int before = faults.size();
            String name = null;
            Map<String, Object> values = new HashMap<>();
            Set<String> fields = new HashSet<>();
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                String fieldPath = path + "." + field;
                JsonToken token = parser.nextToken();
                if (!once(fields, field, fieldPath)) {
                    continue;
                }
                if (field.equals("name")) {
                    name = name(fieldPath);
                    continue;
                }
                ServiceSetting setting = ServiceSetting.byField(field, version).orElse(null);
                if (setting == null) {
                    fault(fieldPath, "is no setting of a service" + renamed(field));
                    parser.skipChildren();
                    continue;
                }
                values.put(setting.key, token == JsonToken.VALUE_NULL ? null
                        : field.equals(PRESHUTDOWN_MILLIS) ? preshutdownMillis(fieldPath) : value(setting, fieldPath));
            }
            if (name == null && faults.size() == before) {
                record(new DefinitionException("Line " + start + ": field " + path + ".name is missing", start,
                        path + ".name"));
            }
            return name == null || faults.size() > before ? null : new ServiceDefinition(name, values);
        }

        private String name(String path) throws IOException {
            if (!expect(parser.currentToken(), JsonToken.VALUE_STRING, path, "a text")) {
                return null;
            }
            try {
                return ServiceDescriptor.validName(parser.getText());
            } catch (IllegalArgumentException e) {
                fault(path, "is no service name: " + e.getMessage());
                return null;
            }
        }

        // Whether the field is the first of its name in its object; a second is a fault, skipped.
        private boolean once(Set<String> fields, String field, String path) throws IOException {
            if (fields.add(field)) {
                return true;
            }
            fault(path, "is given twice");
            parser.skipChildren();
            return false;
        }

        private Object value(ServiceSetting setting, String path) throws IOException {
            JsonToken token = parser.currentToken();
            switch (setting.kind) {
                case FLAG:
                    if (token != JsonToken.VALUE_TRUE && token != JsonToken.VALUE_FALSE) {
                        fault(path, "must be true or false");
                        parser.skipChildren();
                        return null;
                    }
                    return token == JsonToken.VALUE_TRUE;
                case NUMBER:
                    return number(setting, path);
                case LIST:
                    return list(path);
                case MAP:
                    return map(path);
                case FAILURE_ACTIONS:
                    return failureActions(path);
                default:
                    if (!expect(token, JsonToken.VALUE_STRING, path, "a text")) {
                        return null;
                    }
                    String text = parser.getText();
                    if (absolutePaths && PATH_SETTINGS.contains(setting.key) && !absolute(text, path)) {
                        return null;
                    }
                    return choice(setting.getAllowed(), text, path) ? text : null;
            }
        }

        // Whether each entry of a path setting (the class path's, separated by ';') names the
        // same place from any folder: a drive with a backslash (C:\a) or \\server\share.
        // Another machine has none of this machine's current folders.
        private boolean absolute(String text, String path) {
            for (String entry : text.split(";")) {
                String p = entry.replace('/', '\\');
                boolean drive = p.length() >= 3 && Character.isLetter(p.charAt(0)) && p.charAt(1) == ':'
                        && p.charAt(2) == '\\';
                if (!entry.isEmpty() && !drive && !p.startsWith("\\\\")) {
                    fault(path, "holds the relative path " + entry + ": a path for another machine must be absolute"
                            + " (C:\\... or \\\\server\\share\\...), as this machine's current folder names"
                            + " nothing there");
                    return false;
                }
            }
            return true;
        }

        private List<String> list(String path) throws IOException {
            if (!expect(parser.currentToken(), JsonToken.START_ARRAY, path, "an array of texts")) {
                return null;
            }
            List<String> items = new ArrayList<>();
            int index = 0;
            while (parser.nextToken() != JsonToken.END_ARRAY) {
                if (expect(parser.currentToken(), JsonToken.VALUE_STRING, path + "[" + index + "]", "a text")) {
                    items.add(parser.getText());
                }
                index++;
            }
            return Collections.unmodifiableList(items);
        }

        private Map<String, String> map(String path) throws IOException {
            if (!expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object of texts")) {
                return null;
            }
            Map<String, String> map = new LinkedHashMap<>();
            Set<String> names = new HashSet<>();
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String key = parser.getCurrentName();
                String keyPath = path + "." + key;
                parser.nextToken();
                // Windows' environment names compare without case: two spellings are one variable.
                if (!once(names, key.toUpperCase(Locale.ROOT), keyPath)) {
                    continue;
                }
                if (!expect(parser.currentToken(), JsonToken.VALUE_STRING, keyPath, "a text")) {
                    continue;
                }
                if (key.isEmpty() || key.indexOf('=') >= 0) {
                    fault(keyPath, "is no variable name: it must be non-empty and hold no '='");
                    continue;
                }
                map.put(key, parser.getText());
            }
            return Collections.unmodifiableMap(map);
        }

        // Whether the text is one of the allowed values (any, when none are listed); a fault if not.
        private boolean choice(List<String> allowed, String text, String path) {
            if (allowed.isEmpty() || allowed.contains(text)) {
                return true;
            }
            fault(path, "must be one of " + String.join(", ", allowed) + ", not \"" + text + "\"");
            return false;
        }

        // A field of an earlier version under its name in this one: a file's version and its fields
        // go together.
        private String renamed(String field) {
            if (version < ServiceSetting.FIRST_UNITLESS_VERSION) {
                return ServiceSetting.byKey(field).map(s -> " in version " + version + " of the file, which names it "
                        + s.getEarlierField()).orElse("");
            }
            return ServiceSetting.byField(field, 1).map(s -> " in version " + version + " of the file, which names it "
                    + s.key + ", a whole number of seconds").orElse("");
        }

        // The earlier files' pre-shutdown timeout in milliseconds, in whole seconds as the file now holds it.
        private Long preshutdownMillis(String path) throws IOException {
            Long millis = number(path, 0, UNSIGNED_32_BITS, false);
            return millis == null ? null : wholeSeconds(Duration.ofMillis(millis), MOST_PRESHUTDOWN_SECONDS);
        }

        private Long number(ServiceSetting setting, String path) throws IOException {
            return number(path, setting.getMinimum(), setting.getMaximum(),
                    version == 1 && setting.isTextInFirstVersion());
        }

        // A whole number from `least` to `most`; with `orText` also its digits as a text, as
        // version 1 of the file wrote some.
        private Long number(String path, long least, long most, boolean orText) throws IOException {
            JsonToken token = parser.currentToken();
            String text = parser.getText();
            if (orText && token == JsonToken.VALUE_STRING && text.trim().matches("-?\\d{1,19}")) {
                token = JsonToken.VALUE_NUMBER_INT;
            } else if (token != JsonToken.VALUE_NUMBER_INT) {
                fault(path, "must be a whole number" + (orText ? "" : " (a JSON number, without quotes)"));
                parser.skipChildren();
                return null;
            }
            long number;
            try {
                number = Long.parseLong(text.trim());
            } catch (NumberFormatException e) {
                fault(path, "is " + text.trim() + ", but must be from " + least + " to " + most);
                return null;
            }
            if (number < least || number > most) {
                fault(path, "is " + text.trim() + ", but must be from " + least + " to " + most);
                return null;
            }
            return number;
        }

        private FailureActions failureActions(String path) throws IOException {
            if (!expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object")) {
                return null;
            }
            List<FailureActions.Action> actions = new ArrayList<>();
            Long reset = 0L;
            Set<String> fields = new HashSet<>();
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                String fieldPath = path + "." + field;
                parser.nextToken();
                if (!once(fields, field, fieldPath)) {
                    continue;
                }
                if (named(field, RESET, RESET_SECONDS)) {
                    reset = number(fieldPath, 0, Integer.MAX_VALUE, false);
                } else if (field.equals("actions")) {
                    if (!expect(parser.currentToken(), JsonToken.START_ARRAY, fieldPath, "an array")) {
                        continue;
                    }
                    int index = 0;
                    while (parser.nextToken() != JsonToken.END_ARRAY) {
                        FailureActions.Action action = action(fieldPath + "[" + index++ + "]");
                        if (action != null) {
                            actions.add(action);
                        }
                    }
                } else {
                    fault(fieldPath, "is no field of failure actions (actions, " + (unitless() ? RESET : RESET_SECONDS)
                            + ")");
                    parser.skipChildren();
                }
            }
            return reset == null ? null : new FailureActions(actions, Duration.ofSeconds(reset), false);
        }

        private FailureActions.Action action(String path) throws IOException {
            if (!expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object")) {
                return null;
            }
            int start = line();
            FailureActions.ActionType type = null;
            Long delay = 0L;
            Set<String> fields = new HashSet<>();
            boolean typeGiven = false;
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                String fieldPath = path + "." + field;
                parser.nextToken();
                if (!once(fields, field, fieldPath)) {
                    continue;
                }
                if (field.equals("type")) {
                    typeGiven = true;
                    if (expect(parser.currentToken(), JsonToken.VALUE_STRING, fieldPath, "a text")
                            && choice(ACTION_TYPES, parser.getText(), fieldPath)) {
                        type = FailureActions.ActionType.valueOf(parser.getText().toUpperCase(Locale.ROOT)
                                .replace('-', '_'));
                    }
                } else if (named(field, DELAY, DELAY_MILLIS)) {
                    // Held in milliseconds, as Windows takes it, in whole seconds as the file now holds it.
                    boolean millis = field.equals(DELAY_MILLIS);
                    Long given = number(fieldPath, 0, millis ? Integer.MAX_VALUE : MOST_DELAY_SECONDS, false);
                    delay = given == null ? null
                            : (millis ? wholeSeconds(Duration.ofMillis(given), MOST_DELAY_SECONDS) : given) * 1000;
                } else {
                    fault(fieldPath, "is no field of a failure action (type, " + (unitless() ? DELAY : DELAY_MILLIS)
                            + ")");
                    parser.skipChildren();
                }
            }
            if (!typeGiven) {
                record(new DefinitionException("Line " + start + ": field " + path + ".type is missing", start,
                        path + ".type"));
            }
            return type == null || delay == null ? null : new FailureActions.Action(type, Duration.ofMillis(delay));
        }

        private boolean unitless() {
            return version >= ServiceSetting.FIRST_UNITLESS_VERSION;
        }

        // Whether the field is the one of this name in the file's version; either, in a file that
        // gives its version after its services. Each name says its unit, so either reads alike.
        private boolean named(String field, String current, String earlier) {
            if (version == 0) {
                return field.equals(current) || field.equals(earlier);
            }
            return field.equals(unitless() ? current : earlier);
        }

        // Whether the token is the one wanted; a fault, and the value skipped, if not.
        private boolean expect(JsonToken token, JsonToken wanted, String path, String what) throws IOException {
            if (token == wanted) {
                return true;
            }
            fault(path, "must be " + what);
            parser.skipChildren();
            return false;
        }

        private int line() {
            return parser.getTokenLocation().getLineNr();
        }

        private void fault(String path, String problem) {
            int line = line();
            record(new DefinitionException("Line " + line + ": " + (path.isEmpty() ? "the file" : "field " + path)
                    + " " + problem, line, path));
        }

        private void record(DefinitionException fault) {
            faults.add(fault);
            if (faults.size() >= MOST_FAULTS) {
                throw new TooMany();
            }
        }
    }

    static void write(List<ServiceDefinition> services, OutputStream out) throws IOException {
        try (JsonGenerator json = FACTORY.createGenerator(out, JsonEncoding.UTF8)) {
            json.disable(JsonGenerator.Feature.AUTO_CLOSE_TARGET);
            json.useDefaultPrettyPrinter();
            json.writeStartObject();
            json.writeNumberField("version", ServiceDefinition.FORMAT_VERSION);
            json.writeArrayFieldStart("services");
            for (ServiceDefinition service : services) {
                json.writeStartObject();
                json.writeStringField("name", service.getName());
                for (Map.Entry<String, Object> setting : service.getSettings().entrySet()) {
                    json.writeFieldName(setting.getKey());
                    value(json, setting.getValue());
                }
                json.writeEndObject();
            }
            json.writeEndArray();
            json.writeEndObject();
            json.writeRaw('\n');
        }
    }

    private static void value(JsonGenerator json, Object value) throws IOException {
        if (value instanceof Boolean) {
            json.writeBoolean((Boolean) value);
        } else if (value instanceof Long) {
            json.writeNumber((Long) value);
        } else if (value instanceof List) {
            json.writeStartArray();
            for (String item : ServiceSetting.asList(value)) {
                json.writeString(item);
            }
            json.writeEndArray();
        } else if (value instanceof Map) {
            json.writeStartObject();
            for (Map.Entry<String, String> item : ServiceSetting.asMap(value).entrySet()) {
                json.writeStringField(item.getKey(), item.getValue());
            }
            json.writeEndObject();
        } else if (value instanceof FailureActions) {
            FailureActions actions = (FailureActions) value;
            json.writeStartObject();
            json.writeArrayFieldStart("actions");
            for (FailureActions.Action action : actions.getActions()) {
                json.writeStartObject();
                json.writeStringField("type", action.getType().name().toLowerCase(Locale.ROOT).replace('_', '-'));
                json.writeNumberField(DELAY, wholeSeconds(action.getDelay(), MOST_DELAY_SECONDS));
                json.writeEndObject();
            }
            json.writeEndArray();
            json.writeNumberField(RESET, actions.getResetPeriod().getSeconds());
            json.writeEndObject();
        } else {
            json.writeString(String.valueOf(value));
        }
    }

    /** The value as the command line's JSON writer takes it (maps, lists, texts, numbers). */
    static Object plain(Object value) {
        if (!(value instanceof FailureActions)) {
            return value;
        }
        FailureActions actions = (FailureActions) value;
        List<Object> list = new ArrayList<>();
        for (FailureActions.Action action : actions.getActions()) {
            Map<String, Object> item = new LinkedHashMap<>();
            item.put("type", action.getType().name().toLowerCase(Locale.ROOT).replace('_', '-'));
            item.put(DELAY, wholeSeconds(action.getDelay(), MOST_DELAY_SECONDS));
            list.add(item);
        }
        Map<String, Object> plain = new LinkedHashMap<>();
        plain.put("actions", list);
        plain.put(RESET, actions.getResetPeriod().getSeconds());
        return plain;
    }

    /** A duration as the file holds it: whole seconds, a part of a second counted whole. */
    static long wholeSeconds(Duration duration) {
        return duration.getSeconds() + (duration.getNano() > 0 ? 1 : 0);
    }

    /**
     * A duration Windows holds in milliseconds as the file holds it: whole seconds, a part of a
     * second counted whole unless that would pass the most Windows takes.
     */
    static long wholeSeconds(Duration duration, long mostSeconds) {
        return Math.min(wholeSeconds(duration), mostSeconds);
    }
}
