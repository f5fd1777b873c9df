import com.tobrinel.zav.win32.SecretMask;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * The Java masking of secrets ({@link SecretMask#mask}) and the launcher's (a filter program
 * under Wine, tests/support/mask_oracle.cpp) give the same result for generated lists of items.
 * Arguments: the command that runs the filter. The seed is printed (ZAV_PROPERTY_SEED repeats a
 * run); a list on which they differ is shrunk and printed whole.
 */
public final class SecretMaskAgreement {
    private static final int RUNS = 2000;
    private static final String[] PIECES = {" ", "\t", "\"", "\\", "=", ":", "&", ";", "-", "--", "/", "@",
        "password", "PWD=", "pass", "Token", "api.key", "secret", "user", "-D", "x", "42", "\u00e9", "\u6570",
        "\u0130", "\u212a", "to\u212aen", "pa\u017f\u017fword", "\ud83d\ude00", "\ud83d", "\u0000"};

    private final BufferedReader fromFilter;
    private final Writer toFilter;

    private SecretMaskAgreement(Process filter) {
        fromFilter = new BufferedReader(new InputStreamReader(filter.getInputStream(), StandardCharsets.US_ASCII));
        toFilter = new OutputStreamWriter(filter.getOutputStream(), StandardCharsets.US_ASCII);
    }

    public static void main(String[] args) throws Exception {
        String given = System.getenv("ZAV_PROPERTY_SEED");
        long seed = given == null || given.isEmpty() ? 20261218L : Long.parseLong(given);
        System.out.println("[ property ] C++ and Java masking agree: seed " + seed + " (ZAV_PROPERTY_SEED), " + RUNS
                + " inputs");
        Process filter = new ProcessBuilder(args).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        SecretMaskAgreement check = new SecretMaskAgreement(filter);
        Random random = new Random(seed);
        int status = 0;
        for (int run = 0; run < RUNS; run++) {
            List<String> items = items(random);
            if (check.agrees(items)) {
                continue;
            }
            List<String> shrunk = check.shrink(items);
            System.out.println("C++ and Java masking differ on input " + run + " of seed " + seed + ", shrunk to "
                    + shown(shrunk) + ": Java " + shown(SecretMask.mask(shrunk)) + ", C++ "
                    + shown(check.launcher(shrunk)));
            status = 1;
            break;
        }
        check.toFilter.close();
        filter.waitFor();
        System.exit(status);
    }

    // The one generator: lists of items made of the pieces the rule looks at, and single chars.
    private static List<String> items(Random random) {
        List<String> items = new ArrayList<>();
        int count = random.nextInt(7);
        for (int i = 0; i < count; i++) {
            StringBuilder item = new StringBuilder();
            int parts = random.nextInt(12);
            for (int p = 0; p < parts; p++) {
                if (random.nextInt(4) == 0) {
                    item.append((char) random.nextInt(0x10000));
                } else {
                    item.append(PIECES[random.nextInt(PIECES.length)]);
                }
            }
            items.add(item.toString());
        }
        return items;
    }

    private boolean agrees(List<String> items) throws IOException {
        return SecretMask.mask(items).equals(launcher(items));
    }

    private List<String> launcher(List<String> items) throws IOException {
        StringBuilder line = new StringBuilder();
        for (String item : items) {
            if (line.length() > 0) {
                line.append(' ');
            }
            if (item.isEmpty()) {
                line.append('-');
            }
            for (char c : item.toCharArray()) {
                line.append(String.format("%04x", (int) c));
            }
        }
        toFilter.write(line.append('\n').toString());
        toFilter.flush();
        String answer = fromFilter.readLine();
        if (answer == null) {
            throw new IOException("the launcher's filter ended");
        }
        List<String> masked = new ArrayList<>();
        if (items.isEmpty()) {
            return masked;
        }
        for (String hex : answer.strip().split(" ", -1)) {
            StringBuilder item = new StringBuilder();
            for (int i = 0; i + 4 <= hex.length(); i += 4) {
                item.append((char) Integer.parseInt(hex.substring(i, i + 4), 16));
            }
            masked.add(item.toString());
        }
        return masked;
    }

    // Items left out, then chars left out of an item, while they still differ.
    private List<String> shrink(List<String> items) throws IOException {
        List<String> current = items;
        for (boolean shrunk = true; shrunk;) {
            shrunk = false;
            for (List<String> form : smaller(current)) {
                if (!agrees(form)) {
                    current = form;
                    shrunk = true;
                    break;
                }
            }
        }
        return current;
    }

    private static List<List<String>> smaller(List<String> items) {
        List<List<String>> forms = new ArrayList<>();
        for (int i = 0; i < items.size(); i++) {
            List<String> without = new ArrayList<>(items);
            without.remove(i);
            forms.add(without);
        }
        for (int i = 0; i < items.size(); i++) {
            String item = items.get(i);
            for (int c = 0; c < item.length(); c++) {
                List<String> changed = new ArrayList<>(items);
                changed.set(i, item.substring(0, c) + item.substring(c + 1));
                forms.add(changed);
            }
        }
        return forms;
    }

    private static String shown(List<String> items) {
        List<String> escaped = new ArrayList<>();
        for (String item : items) {
            StringBuilder text = new StringBuilder("\"");
            for (char c : item.toCharArray()) {
                text.append(c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? String.valueOf(c)
                        : String.format("\\u%04x", (int) c));
            }
            escaped.add(text.append('"').toString());
        }
        return Arrays.toString(escaped.toArray());
    }
}
