package com.tobrinel.zav.win32;

import java.util.List;

/**
 * Lists written as one text, as the launcher splits them: each item quoted so that the rules of
 * the C run-time's command-line parser give it back unchanged.
 */
final class CommandLineText {
    private CommandLineText() {
    }

    /**
     * Joins the items, each quoted as it needs, with blanks between them.
     *
     * @param items the items, any text
     * @return the text the launcher splits back into {@code items}
     */
    static String join(List<String> items) {
        StringBuilder text = new StringBuilder();
        for (String item : items) {
            if (text.length() > 0) {
                text.append(' ');
            }
            quote(item, text);
        }
        return text.toString();
    }

    // Backslashes are literal except before a quote: 2n before a quote give n and an opening or
    // closing quote, 2n+1 give n and a literal quote. So only backslashes that end up before a
    // quote (an escaped one, or the closing one) are doubled.
    private static void quote(String item, StringBuilder text) {
        if (!item.isEmpty() && item.chars().noneMatch(c -> c == ' ' || c == '\t' || c == '\n'
                || c == 0x0B || c == '"')) {
            text.append(item);
            return;
        }
        text.append('"');
        int backslashes = 0;
        for (int i = 0; i < item.length(); i++) {
            char c = item.charAt(i);
            if (c == '\\') {
                backslashes++;
                continue;
            }
            backslashes(text, c == '"' ? backslashes * 2 + 1 : backslashes).append(c);
            backslashes = 0;
        }
        backslashes(text, backslashes * 2).append('"');
    }

    private static StringBuilder backslashes(StringBuilder text, int count) {
        for (int i = 0; i < count; i++) {
            text.append('\\');
        }
        return text;
    }

    /**
     * Splits a text that {@link #join(List)} made back into its items, by the rules the
     * launcher and Windows' own command-line parsing follow.
     *
     * @param text the joined text
     * @return the items
     */
    static List<String> split(String text) {
        List<String> items = new java.util.ArrayList<>();
        int i = 0;
        int length = text.length();
        for (;;) {
            while (i < length && isBlank(text.charAt(i))) {
                i++;
            }
            if (i >= length) {
                return items;
            }
            StringBuilder item = new StringBuilder();
            boolean quoted = false;
            while (i < length && (quoted || !isBlank(text.charAt(i)))) {
                char c = text.charAt(i);
                if (c == '\\') {
                    int backslashes = 0;
                    while (i < length && text.charAt(i) == '\\') {
                        backslashes++;
                        i++;
                    }
                    boolean beforeQuote = i < length && text.charAt(i) == '"';
                    backslashes(item, beforeQuote ? backslashes / 2 : backslashes);
                    if (beforeQuote && backslashes % 2 == 1) {
                        item.append('"');
                        i++;
                    }
                    continue;
                }
                if (c == '"') {
                    quoted = !quoted;
                } else {
                    item.append(c);
                }
                i++;
            }
            items.add(item.toString());
        }
    }

    private static boolean isBlank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == 0x0B;
    }
}
