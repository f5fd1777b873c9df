package com.tobrinel.zav.win32;

import com.fasterxml.jackson.core.JsonEncoding;
import com.fasterxml.jackson.core.JsonFactory;
import com.fasterxml.jackson.core.JsonGenerator;
import com.fasterxml.jackson.core.JsonParseException;
import com.fasterxml.jackson.core.JsonParser;
import com.fasterxml.jackson.core.JsonToken;
import com.fasterxml.jackson.core.json.JsonWriteFeature;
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
    private static final List<String> RESTART_POLICIES = Arrays.asList("never", "on-failure", "always");

    private DefinitionJson() {
    }

    static List<ServiceDefinition> read(InputStream in) throws IOException, DefinitionException {
        try (JsonParser parser = FACTORY.createParser(in)) {
            return new DefinitionJson.Reader(parser).file();
        } catch (JsonParseException e) {
            throw new DefinitionException("Line " + e.getLocation().getLineNr() + ": not JSON: "
                    + e.getOriginalMessage(), e.getLocation().getLineNr(), "");
        }
    }

    private static final class Reader {
        private final JsonParser parser;

        Reader(JsonParser parser) {
            this.parser = parser;
        }

        List<ServiceDefinition> file() throws IOException, DefinitionException {
            expect(parser.nextToken(), JsonToken.START_OBJECT, "", "an object");
            Integer version = null;
            List<ServiceDefinition> services = null;
            int line = line();
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                JsonToken value = parser.nextToken();
                if (field.equals("version")) {
                    expect(value, JsonToken.VALUE_NUMBER_INT, field, "a whole number");
                    version = parser.getIntValue();
                    if (version != ServiceDefinition.FORMAT_VERSION) {
                        throw fault(field, "is " + version + ", but this zav reads version "
                                + ServiceDefinition.FORMAT_VERSION);
                    }
                } else if (field.equals("services")) {
                    services = services();
                } else {
                    throw fault(field, "is no field of a definition file (version, services)");
                }
            }
            if (version == null) {
                throw new DefinitionException("Line " + line + ": field version is missing", line, "version");
            }
            if (services == null) {
                throw new DefinitionException("Line " + line + ": field services is missing", line, "services");
            }
            if (parser.nextToken() != null) {
                throw fault("", "holds more after the definition's end");
            }
            return Collections.unmodifiableList(services);
        }

        private List<ServiceDefinition> services() throws IOException, DefinitionException {
            expect(parser.currentToken(), JsonToken.START_ARRAY, "services", "an array");
            List<ServiceDefinition> services = new ArrayList<>();
            Set<String> names = new HashSet<>();
            while (parser.nextToken() != JsonToken.END_ARRAY) {
                String path = "services[" + services.size() + "]";
                ServiceDefinition service = service(path);
                if (!names.add(service.getName().toLowerCase(Locale.ROOT))) {
                    throw fault(path + ".name", "names service " + service.getName() + " a second time");
                }
                services.add(service);
            }
            return services;
        }

        private ServiceDefinition service(String path) throws IOException, DefinitionException {
            expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object");
            int start = line();
            String name = null;
            Map<String, Object> values = new HashMap<>();
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                String fieldPath = path + "." + field;
                JsonToken token = parser.nextToken();
                if (field.equals("name")) {
                    expect(token, JsonToken.VALUE_STRING, fieldPath, "a text");
                    name = parser.getText();
                    try {
                        ServiceDescriptor.validName(name);
                    } catch (IllegalArgumentException e) {
                        throw fault(fieldPath, "is no service name: " + e.getMessage());
                    }
                    continue;
                }
                ServiceSetting setting = ServiceSetting.byKey(field).orElse(null);
                if (setting == null) {
                    throw fault(fieldPath, "is no setting of a service");
                }
                if (values.containsKey(field)) {
                    throw fault(fieldPath, "is given twice");
                }
                values.put(field, token == JsonToken.VALUE_NULL ? null : value(setting, fieldPath));
            }
            if (name == null) {
                throw new DefinitionException("Line " + start + ": field " + path + ".name is missing", start,
                        path + ".name");
            }
            return new ServiceDefinition(name, values);
        }

        private Object value(ServiceSetting setting, String path) throws IOException, DefinitionException {
            JsonToken token = parser.currentToken();
            switch (setting.kind) {
                case FLAG:
                    if (token != JsonToken.VALUE_TRUE && token != JsonToken.VALUE_FALSE) {
                        throw fault(path, "must be true or false");
                    }
                    return token == JsonToken.VALUE_TRUE;
                case NUMBER:
                    return number(path);
                case LIST:
                    expect(token, JsonToken.START_ARRAY, path, "an array of texts");
                    List<String> items = new ArrayList<>();
                    while (parser.nextToken() != JsonToken.END_ARRAY) {
                        expect(parser.currentToken(), JsonToken.VALUE_STRING, path + "[" + items.size() + "]", "a text");
                        items.add(parser.getText());
                    }
                    return Collections.unmodifiableList(items);
                case MAP:
                    expect(token, JsonToken.START_OBJECT, path, "an object of texts");
                    Map<String, String> map = new LinkedHashMap<>();
                    while (parser.nextToken() == JsonToken.FIELD_NAME) {
                        String key = parser.getCurrentName();
                        expect(parser.nextToken(), JsonToken.VALUE_STRING, path + "." + key, "a text");
                        if (key.isEmpty() || key.indexOf('=') >= 0) {
                            throw fault(path + "." + key, "is no variable name: it must be non-empty and hold no '='");
                        }
                        map.put(key, parser.getText());
                    }
                    return Collections.unmodifiableMap(map);
                case FAILURE_ACTIONS:
                    return failureActions(path);
                default:
                    expect(token, JsonToken.VALUE_STRING, path, "a text");
                    String text = parser.getText();
                    if (setting.key.equals(ServiceSetting.START_TYPE) && !ServiceSetting.START_TYPES.contains(text)) {
                        throw fault(path, "must be one of " + ServiceSetting.START_TYPES + ", not \"" + text + "\"");
                    }
                    if (setting.key.equals("restart") && !RESTART_POLICIES.contains(text)) {
                        throw fault(path, "must be one of " + RESTART_POLICIES + ", not \"" + text + "\"");
                    }
                    return text;
            }
        }

        private long number(String path) throws IOException, DefinitionException {
            expect(parser.currentToken(), JsonToken.VALUE_NUMBER_INT, path, "a whole number");
            long number = parser.getLongValue();
            if (number < 0) {
                throw fault(path, "must not be negative");
            }
            return number;
        }

        private FailureActions failureActions(String path) throws IOException, DefinitionException {
            expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object");
            List<FailureActions.Action> actions = new ArrayList<>();
            long reset = 0;
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                parser.nextToken();
                if (field.equals("resetSeconds")) {
                    reset = number(path + "." + field);
                } else if (field.equals("actions")) {
                    expect(parser.currentToken(), JsonToken.START_ARRAY, path + ".actions", "an array");
                    while (parser.nextToken() != JsonToken.END_ARRAY) {
                        actions.add(action(path + ".actions[" + actions.size() + "]"));
                    }
                } else {
                    throw fault(path + "." + field, "is no field of failure actions (actions, resetSeconds)");
                }
            }
            if (reset > Integer.MAX_VALUE) {
                throw fault(path + ".resetSeconds", "must be at most " + Integer.MAX_VALUE);
            }
            return new FailureActions(actions, Duration.ofSeconds(reset), false);
        }

        private FailureActions.Action action(String path) throws IOException, DefinitionException {
            expect(parser.currentToken(), JsonToken.START_OBJECT, path, "an object");
            FailureActions.ActionType type = null;
            long delay = 0;
            while (parser.nextToken() == JsonToken.FIELD_NAME) {
                String field = parser.getCurrentName();
                parser.nextToken();
                if (field.equals("type")) {
                    expect(parser.currentToken(), JsonToken.VALUE_STRING, path + ".type", "a text");
                    try {
                        type = FailureActions.ActionType.valueOf(parser.getText().toUpperCase(Locale.ROOT)
                                .replace('-', '_'));
                    } catch (IllegalArgumentException e) {
                        throw fault(path + ".type", "must be restart, reboot, run-command or none");
                    }
                } else if (field.equals("delayMillis")) {
                    delay = number(path + ".delayMillis");
                    if (delay > Integer.MAX_VALUE) {
                        throw fault(path + ".delayMillis", "must be at most " + Integer.MAX_VALUE);
                    }
                } else {
                    throw fault(path + "." + field, "is no field of a failure action (type, delayMillis)");
                }
            }
            if (type == null) {
                throw fault(path + ".type", "is missing");
            }
            return new FailureActions.Action(type, Duration.ofMillis(delay));
        }

        private void expect(JsonToken token, JsonToken wanted, String path, String what) throws DefinitionException {
            if (token != wanted) {
                throw fault(path, "must be " + what);
            }
        }

        private int line() {
            return parser.getTokenLocation().getLineNr();
        }

        private DefinitionException fault(String path, String problem) {
            int line = line();
            return new DefinitionException("Line " + line + ": " + (path.isEmpty() ? "the file" : "field " + path)
                    + " " + problem, line, path);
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
                json.writeNumberField("delayMillis", action.getDelay().toMillis());
                json.writeEndObject();
            }
            json.writeEndArray();
            json.writeNumberField("resetSeconds", actions.getResetPeriod().getSeconds());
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
            item.put("delayMillis", action.getDelay().toMillis());
            list.add(item);
        }
        Map<String, Object> plain = new LinkedHashMap<>();
        plain.put("actions", list);
        plain.put("resetSeconds", actions.getResetPeriod().getSeconds());
        return plain;
    }
}
