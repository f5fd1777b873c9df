package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * Properties of the definition file's reader and writer and of the hidden secrets' resolution,
 * over inputs made from a fixed seed (printed; {@code -Dzav.seed=N} runs another). A failing
 * input is printed whole.
 */
class DefinitionPropertyTest {
    private static final long SEED = Long.getLong("zav.seed", 20_261_218L);
    private static final int DEFINITIONS = 300;
    private static final int MUTATIONS = 3000;
    private static final int SECRET_LISTS = 500;

    // --- definitions: every setting of the table, each with a value of its kind, or left out

    private static final String TEXT_CHARACTERS = "abcXYZ019 -_.:;=\\/\"'{}[],*\u00e9\u4e2d\u0001\t\n";

    private static String text(Random random, int most) {
        StringBuilder text = new StringBuilder();
        for (int n = random.nextInt(most + 1); n > 0; n--) {
            text.append(TEXT_CHARACTERS.charAt(random.nextInt(TEXT_CHARACTERS.length())));
        }
        if (random.nextInt(20) == 0) {
            text.appendCodePoint(0x1F600);
        }
        return text.toString();
    }

    private static String serviceName(Random random) {
        String name = text(random, 12).replaceAll("[/\\\\\\p{Cntrl}]", "");
        return name.isEmpty() ? "svc" + random.nextInt(1000) : name;
    }

    private static long number(Random random, ServiceSetting setting) {
        long least = setting.getMinimum();
        long most = setting.getMaximum();
        switch (random.nextInt(4)) {
            case 0:
                return least;
            case 1:
                return most;
            default:
                return least + (long) (random.nextDouble() * (Math.min(most, 1L << 40) - least));
        }
    }

    private static Object value(Random random, ServiceSetting setting) {
        switch (setting.kind) {
            case FLAG:
                return random.nextBoolean();
            case NUMBER:
                return number(random, setting);
            case LIST:
                List<String> items = new ArrayList<>();
                for (int n = random.nextInt(5); n > 0; n--) {
                    items.add(text(random, 10));
                }
                return items;
            case MAP:
                Map<String, String> map = new LinkedHashMap<>();
                for (int n = random.nextInt(4); n > 0; n--) {
                    String name = text(random, 6).replace("=", "");
                    if (!name.isEmpty() && map.keySet().stream().noneMatch(k -> k.equalsIgnoreCase(name))) {
                        map.put(name, text(random, 8));
                    }
                }
                return map;
            case FAILURE_ACTIONS:
                List<FailureActions.Action> actions = new ArrayList<>();
                for (int n = random.nextInt(3); n > 0; n--) {
                    FailureActions.ActionType[] types = FailureActions.ActionType.values();
                    actions.add(new FailureActions.Action(types[random.nextInt(types.length)],
                            Duration.ofMillis(random.nextInt(Integer.MAX_VALUE))));
                }
                return new FailureActions(actions, Duration.ofSeconds(random.nextInt(Integer.MAX_VALUE)), false);
            default:
                List<String> allowed = setting.getAllowed();
                return allowed.isEmpty() ? text(random, 16) : allowed.get(random.nextInt(allowed.size()));
        }
    }

    private static ServiceDefinition definition(Random random) {
        Map<String, Object> values = new HashMap<>();
        for (ServiceSetting setting : ServiceSetting.all()) {
            if (random.nextBoolean()) {
                values.put(setting.key, value(random, setting));
            }
        }
        return new ServiceDefinition(serviceName(random), values);
    }

    private static byte[] file(List<ServiceDefinition> services) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ServiceDefinition.write(services, out);
        return out.toByteArray();
    }

    private static List<ServiceDefinition> read(byte[] file) throws Exception {
        return ServiceDefinition.read(new ByteArrayInputStream(file));
    }

    @Test
    void aDefinitionWrittenReadsBackTheSame() throws Exception {
        System.out.println("definition round trips: seed " + SEED);
        Random random = new Random(SEED);
        for (int i = 0; i < DEFINITIONS; i++) {
            List<ServiceDefinition> services = List.of(definition(random), definition(random));
            if (services.get(0).getName().equalsIgnoreCase(services.get(1).getName())) {
                continue;
            }
            byte[] file = file(services);
            List<ServiceDefinition> back;
            try {
                back = read(file);
            } catch (DefinitionException e) {
                throw new AssertionError("a file as written is refused (seed " + SEED + ", case " + i + "): "
                        + e.getMessage() + "\n" + new String(file, StandardCharsets.US_ASCII), e);
            }
            for (int s = 0; s < services.size(); s++) {
                assertEquals(services.get(s).getName(), back.get(s).getName());
                assertEquals(List.of(), back.get(s).differencesFrom(services.get(s)), "seed " + SEED + ", case " + i
                        + ":\n" + new String(file, StandardCharsets.US_ASCII));
            }
        }
    }

    // --- malformed files: a file as written, with bytes cut, added, changed or repeated

    private static byte[] mutated(Random random, byte[] file) {
        byte[] bytes = file;
        for (int n = 1 + random.nextInt(3); n > 0 && bytes.length > 0; n--) {
            int at = random.nextInt(bytes.length + 1);
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            switch (random.nextInt(6)) {
                case 5: // a run of digits, which may make a number longer than any
                    out.write(bytes, 0, at);
                    for (int digits = 1 + random.nextInt(24); digits > 0; digits--) {
                        out.write('0' + random.nextInt(10));
                    }
                    out.write(bytes, at, bytes.length - at);
                    break;
                case 0: // cut a run
                    out.write(bytes, 0, at);
                    int end = Math.min(bytes.length, at + 1 + random.nextInt(8));
                    out.write(bytes, end, bytes.length - end);
                    break;
                case 1: // a byte added
                    out.write(bytes, 0, at);
                    out.write(random.nextInt(256));
                    out.write(bytes, at, bytes.length - at);
                    break;
                case 2: // one of JSON's own characters added
                    out.write(bytes, 0, at);
                    String json = "{}[],:\"\\-0e/";
                    out.write(json.charAt(random.nextInt(json.length())));
                    out.write(bytes, at, bytes.length - at);
                    break;
                case 3: // the file cut short
                    out.write(bytes, 0, at);
                    break;
                default: // a run repeated
                    int from = random.nextInt(bytes.length);
                    int length = Math.min(bytes.length - from, 1 + random.nextInt(40));
                    out.write(bytes, 0, at);
                    out.write(bytes, from, length);
                    out.write(bytes, at, bytes.length - at);
            }
            bytes = out.toByteArray();
        }
        return bytes;
    }

    // Bytes of any value, often after the first bytes by which Jackson guesses an encoding.
    private static byte[] anyBytes(Random random) {
        byte[][] starts = {{}, {0, 0, 0}, {0, 0, (byte) 0xFF, (byte) 0xFE}, {(byte) 0xFE, (byte) 0xFF},
            {(byte) 0xFF, (byte) 0xFE}, {(byte) 0xEF, (byte) 0xBB, (byte) 0xBF}, {'{'}};
        byte[] start = starts[random.nextInt(starts.length)];
        byte[] bytes = java.util.Arrays.copyOf(start, start.length + random.nextInt(24));
        for (int i = start.length; i < bytes.length; i++) {
            bytes[i] = (byte) random.nextInt(256);
        }
        return bytes;
    }

    @Test
    void aMalformedFileIsADefinitionExceptionWithItsLine() throws Exception {
        System.out.println("malformed files: seed " + SEED);
        Random random = new Random(SEED);
        byte[] file = file(List.of(definition(random), definition(random)));
        int refused = 0;
        for (int i = 0; i < MUTATIONS; i++) {
            byte[] bytes = i % 5 == 0 ? anyBytes(random)
                    : mutated(random, i % 50 == 1 ? (file = file(List.of(definition(random)))) : file);
            try {
                read(bytes);
            } catch (DefinitionException e) {
                refused++;
                for (DefinitionException fault : e.getFaults()) {
                    if (fault.getLine() < 1) {
                        fail("a fault without its line (seed " + SEED + ", case " + i + "): " + fault.getMessage()
                                + "\n" + shown(bytes));
                    }
                }
            } catch (Exception | StackOverflowError e) {
                throw new AssertionError("a malformed file gave " + e + " (seed " + SEED + ", case " + i + "):\n"
                        + shown(bytes), e);
            }
        }
        assertTrue(refused > MUTATIONS / 2, "most mutated files are refused: " + refused);
    }

    private static String shown(byte[] bytes) {
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) {
            int c = b & 0xFF;
            text.append(c >= 0x20 && c < 0x7F || c == '\n' ? String.valueOf((char) c) : String.format("\\x%02X", c));
        }
        return text.toString();
    }

    // --- secrets: a list of plain items and secrets, exported hidden, edited around them, applied

    private static final String[] SECRET_OPTIONS = {"--db-password", "--api-token", "-secret"};
    private static final String[] SECRET_PROPERTIES = {"-Ddb.password=", "-Dapi.key=", "--token="};

    /** One item or pair of a list: its items, and whether it is a secret (never edited). */
    private record Unit(List<String> items, boolean secret) {
    }

    private static String plain(Random random) {
        String[] plain = {"--port", "80", "-Xmx1g", "-Dmode=live", "run", "--verbose", "x=1", "C:\\app"};
        return random.nextInt(3) == 0 ? "v" + random.nextInt(100) : plain[random.nextInt(plain.length)];
    }

    private static Unit unit(Random random) {
        String secret = "s" + Long.toString(random.nextLong() & Long.MAX_VALUE, 36);
        switch (random.nextInt(4)) {
            case 0:
                return new Unit(List.of(SECRET_OPTIONS[random.nextInt(SECRET_OPTIONS.length)], secret), true);
            case 1:
                return new Unit(List.of(SECRET_PROPERTIES[random.nextInt(SECRET_PROPERTIES.length)] + secret), true);
            default:
                return new Unit(List.of(plain(random)), false);
        }
    }

    private static List<String> items(List<Unit> units) {
        List<String> items = new ArrayList<>();
        units.forEach(u -> items.addAll(u.items()));
        return items;
    }

    // Plain items changed, added and removed before, between and after the secrets.
    private static List<Unit> edited(Random random, List<Unit> units) {
        List<Unit> edited = new ArrayList<>(units);
        for (int n = random.nextInt(5); n > 0; n--) {
            int at = random.nextInt(edited.size() + 1);
            int what = random.nextInt(3);
            if (what == 0 || at == edited.size()) {
                edited.add(at, new Unit(List.of(plain(random)), false));
            } else if (!edited.get(at).secret() && what == 1) {
                edited.remove(at);
            } else if (!edited.get(at).secret()) {
                edited.set(at, new Unit(List.of(plain(random)), false));
            }
        }
        return edited;
    }

    @Test
    void everySecretOfAListSurvivesAnExportEditApplyCycleInItsPlace() throws Exception {
        System.out.println("hidden secrets: seed " + SEED);
        Random random = new Random(SEED);
        for (int i = 0; i < SECRET_LISTS; i++) {
            String setting = random.nextBoolean() ? "arguments" : "jvmOptions";
            List<Unit> units = new ArrayList<>();
            for (int n = 1 + random.nextInt(6); n > 0; n--) {
                units.add(unit(random));
            }
            List<Unit> edited = edited(random, units);
            ServiceDefinition installed = new ServiceDefinition("app", Map.of(setting, items(units)));
            ServiceDefinition wanted = new ServiceDefinition("app", Map.of(setting, items(edited)));
            byte[] exported = file(List.of(wanted.withSecretsMasked()));
            ServiceDefinition applied;
            try {
                applied = read(exported).get(0).unmasked(installed);
            } catch (DefinitionException e) {
                throw new AssertionError("refused (seed " + SEED + ", case " + i + "): " + e.getMessage()
                        + "\ninstalled " + items(units) + "\nedited " + items(edited), e);
            }
            assertEquals(items(edited), applied.get(setting).orElse(List.of()), "seed " + SEED + ", case " + i
                    + ": installed " + items(units));
        }
    }

    @Test
    void everySecretOfTheEnvironmentSurvivesAnExportEditApplyCycle() throws Exception {
        System.out.println("hidden secrets of the environment: seed " + SEED);
        Random random = new Random(SEED);
        String[] secretNames = {"DB_PASSWORD", "API_TOKEN", "SECRET_KEY"};
        for (int i = 0; i < SECRET_LISTS; i++) {
            Map<String, String> installed = new LinkedHashMap<>();
            for (int n = random.nextInt(6); n > 0; n--) {
                String name = random.nextBoolean() ? secretNames[random.nextInt(secretNames.length)]
                        : "VAR" + random.nextInt(10);
                installed.put(name, "v" + random.nextInt(1000));
            }
            Map<String, String> edited = new LinkedHashMap<>();
            for (Map.Entry<String, String> variable : installed.entrySet()) {
                boolean secret = SecretMask.isSecretName(variable.getKey());
                if (secret || random.nextInt(3) > 0) {
                    edited.put(variable.getKey(), secret ? variable.getValue() : "e" + random.nextInt(1000));
                }
                if (random.nextInt(4) == 0) {
                    edited.put("NEW" + random.nextInt(10), "n");
                }
            }
            ServiceDefinition now = new ServiceDefinition("app", Map.of("environment", installed));
            ServiceDefinition wanted = new ServiceDefinition("app", Map.of("environment", edited));
            ServiceDefinition applied = read(file(List.of(wanted.withSecretsMasked()))).get(0).unmasked(now);
            assertEquals(edited, applied.get("environment").orElse(Map.of()),
                    "seed " + SEED + ", case " + i + ": installed " + installed);
        }
    }
}
