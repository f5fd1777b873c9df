package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.regex.Pattern;

/**
 * Hides the secrets in a service's command line items, as {@link ServiceConfiguration} and the
 * command line show them; the launcher's log hides them by the same rule.
 *
 * <p>A name is a secret's name when it contains, in any case of the letters A to Z, one of {@code password},
 * {@code passwd}, {@code pwd}, {@code pass}, {@code secret}, {@code token}, {@code credential},
 * {@code apikey}, {@code api.key}, {@code api_key}, {@code key-pass} or {@code private.key}.
 * Shown as {@value #MASK} are then:
 * <ul>
 * <li>the value of an item {@code NAME=value} with such a name (a JVM option
 * {@code -Ddb.pass=x}, an environment item {@code DB_PASSWORD=correct horse});</li>
 * <li>for an option (an item that begins with {@code -} or {@code /}), what follows the first
 * {@code =} or {@code :} after such a name ({@code --db-password:x}), or, when it has neither,
 * the whole item after it ({@code --password hunter2}), also when that item is hidden itself;</li>
 * <li>in any other item or value, each {@code password=...} and {@code pwd=...} up to the next
 * {@code &} or {@code ;}, as in a JDBC URL ({@code jdbc:x://h/db?user=app&password=x}).</li>
 * </ul>
 *
 * <p>The rule errs on the side of hiding: {@code pass} is part of {@code -Dpassive.mode=true},
 * whose value is hidden too.
 */
public final class SecretMask {
    /** What a hidden value is shown as. */
    public static final String MASK = "***";

    private static final String[] SECRET_WORDS = {"password", "passwd", "pwd", "pass", "secret",
        "token", "credential", "apikey", "api.key", "api_key", "key-pass", "private.key"};
    private static final Pattern PAIR = Pattern.compile("(?i)(password|pwd)=[^&;]*");

    private SecretMask() {
    }

    /**
     * Tells whether a name is a secret's name by the rule above.
     *
     * @param name an option's, variable's or property's name
     * @return true when its value is hidden
     */
    public static boolean isSecretName(String name) {
        // A-Z alone, as the launcher compares: toLowerCase would make the Kelvin sign a k.
        StringBuilder folded = new StringBuilder(name.length());
        for (char c : name.toCharArray()) {
            folded.append(c >= 'A' && c <= 'Z' ? (char) (c + ('a' - 'A')) : c);
        }
        String lower = folded.toString();
        for (String word : SECRET_WORDS) {
            if (lower.contains(word)) {
                return true;
            }
        }
        return false;
    }

    /**
     * Returns items (JVM options, arguments, environment items) with their secrets hidden.
     *
     * @param items the items, in order: an option may hide the item after it
     * @return the items, those without secrets unchanged
     */
    public static List<String> mask(List<String> items) {
        List<String> masked = new ArrayList<>(items.size());
        boolean hideNext = false;
        for (String item : items) {
            masked.add(hideNext ? MASK : maskItem(item));
            // A hidden item that is a flag itself (--token --password x) hides the next too.
            hideNext = isOption(item) && separator(item) < 0 && isSecretName(item);
        }
        return Collections.unmodifiableList(masked);
    }

    /**
     * Returns a command line with the secrets of its items hidden. Items are separated by
     * blanks outside double quotes (a quote after a backslash is part of an item); the blanks
     * are kept as they were, a quoted item stays quoted, and a hidden whole item is shown
     * as {@value #MASK} without its quotes.
     *
     * @param commandLine the command line, or null
     * @return the command line with its secrets hidden, or null
     */
    public static String maskCommandLine(String commandLine) {
        if (commandLine == null) {
            return null;
        }
        List<String> blanks = new ArrayList<>();
        List<String> words = new ArrayList<>();
        split(commandLine, blanks, words);
        List<String> bare = new ArrayList<>(words.size());
        for (String word : words) {
            bare.add(isQuoted(word) ? word.substring(1, word.length() - 1) : word);
        }
        List<String> masked = mask(bare);
        StringBuilder out = new StringBuilder(commandLine.length());
        for (int i = 0; i < words.size(); i++) {
            out.append(blanks.get(i));
            String word = words.get(i);
            String shown = masked.get(i);
            if (shown.equals(bare.get(i))) {
                out.append(word);
            } else if (isQuoted(word) && !shown.equals(MASK)) {
                out.append('"').append(shown).append('"');
            } else {
                out.append(shown);
            }
        }
        out.append(blanks.get(words.size()));
        return out.toString();
    }

    private static String maskItem(String item) {
        int end = isOption(item) ? separator(item) : item.indexOf('=');
        if (end > 0 && isSecretName(item.substring(0, end))) {
            return item.substring(0, end + 1) + MASK;
        }
        return PAIR.matcher(item).replaceAll("$1=" + MASK);
    }

    private static boolean isOption(String item) {
        return item.startsWith("-") || item.startsWith("/");
    }

    // Where an option's name ends: its first '=' or ':', -1 when it has neither.
    private static int separator(String option) {
        for (int i = 0; i < option.length(); i++) {
            char c = option.charAt(i);
            if (c == '=' || c == ':') {
                return i;
            }
        }
        return -1;
    }

    private static boolean isQuoted(String word) {
        return word.length() >= 2 && word.charAt(0) == '"' && word.charAt(word.length() - 1) == '"';
    }

    // Splits into words and the blanks around them: blanks.size() == words.size() + 1.
    private static void split(String line, List<String> blanks, List<String> words) {
        int i = 0;
        int n = line.length();
        while (true) {
            int start = i;
            while (i < n && Character.isWhitespace(line.charAt(i))) {
                i++;
            }
            blanks.add(line.substring(start, i));
            if (i == n) {
                return;
            }
            start = i;
            boolean quoted = false;
            while (i < n && (quoted || !Character.isWhitespace(line.charAt(i)))) {
                char c = line.charAt(i);
                if (c == '\\' && i + 1 < n && line.charAt(i + 1) == '"') {
                    i += 2;
                    continue;
                }
                if (c == '"') {
                    quoted = !quoted;
                }
                i++;
            }
            words.add(line.substring(start, i));
        }
    }
}
