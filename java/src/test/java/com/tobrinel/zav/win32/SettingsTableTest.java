package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.fasterxml.jackson.core.JsonFactory;
import com.fasterxml.jackson.core.JsonParser;
import com.fasterxml.jackson.core.JsonToken;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/**
 * The surfaces that the settings' table is held to: the definition file's document and schema,
 * the launcher's list of its values, and the file export writes, validated against the schema.
 * The command line's options and help are held to it in the command line's tests.
 */
class SettingsTableTest {
    private static final String TABLE_START = "<!-- The settings' table, as ServiceSetting holds it. -->";
    private static final String TABLE_END = "<!-- End of the settings' table. -->";

    private static Path source(String path) {
        return Paths.get(System.getProperty("zav.source", ".")).resolve(path);
    }

    /** The value column of the document: the type, and the values or range allowed. */
    static String value(ServiceSetting setting) {
        if (setting.kind != ServiceSetting.Kind.NUMBER) {
            return setting.getType();
        }
        if (setting.getMaximum() != Long.MAX_VALUE) {
            return setting.getType() + ", " + setting.getMinimum() + " to " + setting.getMaximum();
        }
        return setting.getType() + (setting.getMinimum() == 0 ? ", not negative" : ", at least " + setting.getMinimum());
    }

    // The builders' parameter as a caller writes it.
    private static String parameter(ServiceSetting setting) {
        Class<?> type = setting.getParameterType();
        return type == String[].class ? "String..." : type == Map.class ? "Map<String, String>" : type.getSimpleName();
    }

    static String documentTable() {
        StringBuilder table = new StringBuilder("| field | option | Java method | value | default | meaning |\n"
                + "|---|---|---|---|---|---|\n");
        for (ServiceSetting setting : ServiceSetting.all()) {
            table.append("| `").append(setting.getField()).append("` | ")
                    .append(setting.getOption().replaceAll("(--[a-z-]+)", "`$1`")).append(" | `")
                    .append(setting.getMethod()).append("(").append(parameter(setting)).append(")` | ").append(value(setting)).append(" | ")
                    .append(setting.getDefault()).append(" | ").append(setting.getHelp().replace("|", "\\|"))
                    .append(" |\n");
        }
        return table.toString();
    }

    @Test
    void theDocumentListsEverySettingAsTheTableHoldsIt() throws IOException {
        String document = new String(Files.readAllBytes(source("docs/service-definition.md")), StandardCharsets.UTF_8);
        int start = document.indexOf(TABLE_START);
        int end = document.indexOf(TABLE_END);
        assertTrue(start >= 0 && end > start, "the document marks its table");
        String shown = document.substring(start + TABLE_START.length(), end).trim() + "\n";
        assertEquals(documentTable(), shown, "docs/service-definition.md's table; as the table holds it:\n"
                + documentTable());
    }

    // The schema's property for a setting, as the table gives it.
    private static Object schemaProperty(ServiceSetting setting) {
        Map<String, Object> property = new LinkedHashMap<>();
        switch (setting.kind) {
            case FLAG:
                property.put("$ref", "#/$defs/flag");
                break;
            case LIST:
                property.put("$ref", "#/$defs/texts");
                break;
            case MAP:
                property.put("$ref", "#/$defs/variables");
                break;
            case FAILURE_ACTIONS:
                property.put("$ref", "#/$defs/failureActions");
                break;
            case NUMBER:
                property.put("type", List.of("integer", "null"));
                property.put("minimum", setting.getMinimum());
                if (setting.getMaximum() != Long.MAX_VALUE) {
                    property.put("maximum", setting.getMaximum());
                }
                break;
            default:
                if (setting.getAllowed().isEmpty()) {
                    property.put("$ref", "#/$defs/text");
                } else {
                    List<Object> allowed = new ArrayList<>(setting.getAllowed());
                    allowed.add(null);
                    property.put("enum", allowed);
                }
        }
        return property;
    }

    @Test
    void theSchemaHasEverySettingAsTheTableHoldsIt() throws IOException {
        Map<?, ?> schema;
        try (JsonParser parser = new JsonFactory().createParser(source("docs/service-definition.schema.json").toFile())) {
            parser.nextToken();
            schema = (Map<?, ?>) tree(parser);
        }
        Map<?, ?> service = (Map<?, ?>) ((Map<?, ?>) schema.get("$defs")).get("service");
        Map<String, Object> properties = new LinkedHashMap<>();
        ((Map<?, ?>) service.get("properties")).forEach((k, v) -> properties.put((String) k, v));
        Object name = properties.remove("name");
        assertTrue(name != null, "the schema has the service's name");
        Map<String, Object> expected = new LinkedHashMap<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            expected.put(setting.getField(), schemaProperty(setting));
        }
        assertEquals(expected, properties, "the schema's settings, as the table gives them");
        assertEquals(Map.of("enum", List.of((long) ServiceDefinition.FORMAT_VERSION)),
                ((Map<?, ?>) schema.get("properties")).get("version"), "the version export writes");
    }

    // A JSON value as maps, lists, texts, longs, doubles, booleans and nulls.
    private static Object tree(JsonParser parser) throws IOException {
        switch (parser.currentToken()) {
            case START_OBJECT:
                Map<String, Object> map = new LinkedHashMap<>();
                while (parser.nextToken() == JsonToken.FIELD_NAME) {
                    String key = parser.getCurrentName();
                    parser.nextToken();
                    map.put(key, tree(parser));
                }
                return map;
            case START_ARRAY:
                List<Object> list = new ArrayList<>();
                while (parser.nextToken() != JsonToken.END_ARRAY) {
                    list.add(tree(parser));
                }
                return list;
            case VALUE_NUMBER_INT:
                return parser.getLongValue();
            case VALUE_NUMBER_FLOAT:
                return parser.getDoubleValue();
            case VALUE_TRUE:
            case VALUE_FALSE:
                return parser.getBooleanValue();
            case VALUE_NULL:
                return null;
            default:
                return parser.getText();
        }
    }

    @Test
    void theLauncherGuideNamesTheOptionThatSetsEachValue() throws IOException {
        List<String> lines = Files.readAllLines(source("launcher/README.md"), StandardCharsets.UTF_8);
        List<String> missing = new ArrayList<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            if (!setting.isLauncherValue()) {
                continue;
            }
            String row = "| `" + setting.valueName + "` | `" + setting.getOption() + "` | `" + setting.getField() + "` |";
            if (!lines.contains(row)) {
                missing.add(row);
            }
        }
        assertEquals(List.of(), missing, "rows of launcher/README.md's table of the options that set each value");
    }

    @Test
    void everyValueInstallationWritesHasItsRow() {
        List<String> rows = ServiceSetting.all().stream().filter(ServiceSetting::isLauncherValue)
                .map(s -> s.valueName).collect(Collectors.toList());
        List<String> written = new ArrayList<>(ServiceDescriptor.launcherValueNames());
        written.removeAll(rows);
        assertEquals(List.of(), written, "launcher values without a row in the settings' table");
    }

    // A value of each setting's kind, none at its default.
    private static Object sample(ServiceSetting setting) {
        switch (setting.kind) {
            case FLAG:
                return true;
            case NUMBER:
                return setting.getMaximum() == Long.MAX_VALUE ? setting.getMinimum() + 7 : setting.getMaximum();
            case LIST:
                return List.of("-Dcase=C:\\app", "-Ddb.password=hunter2");
            case MAP:
                return Map.of("MODE", "live", "API_TOKEN", "tok");
            case FAILURE_ACTIONS:
                return FailureActions.restart(Duration.ofSeconds(5), Duration.ofMinutes(1)).withResetPeriod(Duration.ofDays(1));
            default:
                List<String> allowed = setting.getAllowed();
                return allowed.isEmpty() ? "text of " + setting.getField() : allowed.get(allowed.size() - 1);
        }
    }

    @Test
    void theFileExportWritesValidatesAgainstTheSchema() throws Exception {
        Map<String, Object> values = new HashMap<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            values.put(setting.key, sample(setting));
        }
        ServiceDefinition every = new ServiceDefinition("OrderFeed", values);
        assertEquals(values.keySet(), every.getSettings().keySet(), "the definition sets every setting");
        Path file = Files.createTempFile("definition", ".json");
        try {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            ServiceDefinition.write(List.of(every, every.withSecretsMasked()), out);
            Files.write(file, out.toByteArray());
            Process validator = new ProcessBuilder("python3", "-c",
                    "import json, sys, jsonschema\n"
                            + "schema = json.load(open(sys.argv[1]))\n"
                            + "jsonschema.validators.validator_for(schema).check_schema(schema)\n"
                            + "jsonschema.validate(json.load(open(sys.argv[2])), schema)\n",
                    source("docs/service-definition.schema.json").toString(), file.toString())
                    .redirectErrorStream(true).start();
            String said = new String(validator.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertEquals(0, validator.waitFor(), "the schema's validator on the file export writes: " + said
                    + "\n" + out.toString(StandardCharsets.US_ASCII));
        } finally {
            Files.delete(file);
        }
    }
}
