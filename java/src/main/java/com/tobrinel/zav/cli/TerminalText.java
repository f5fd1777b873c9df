package com.tobrinel.zav.cli;

/**
 * Text that a service or its account wrote, made safe to print on a terminal: every C0 and C1
 * control character (U+0000 to U+001F, U+007F to U+009F) is written as a backslash-u escape of
 * its four hexadecimal digits, as JSON output writes it, but for a tab and a line end
 * ({@code \n}, {@code \r\n}). A terminal then neither runs an escape sequence (retitling the
 * window, clearing the screen, rewriting what was printed) nor rings its bell for it.
 */
final class TerminalText {
    private TerminalText() {
    }

    static String escape(String text) {
        return escape(text, false);
    }

    /**
     * The same for text printed as one line of its own (a registry name, one text of a value's
     * data): a line end in it is escaped too, so that it cannot print a line that looks like
     * another entry.
     */
    static String escapeLine(String text) {
        return escape(text, true);
    }

    private static String escape(String text, boolean oneLine) {
        int first = 0;
        while (first < text.length() && !escaped(text, first, oneLine)) {
            first++;
        }
        if (first == text.length()) {
            return text; // the usual case: nothing copied
        }
        StringBuilder out = new StringBuilder(text.length() + 16).append(text, 0, first);
        for (int i = first; i < text.length(); i++) {
            char c = text.charAt(i);
            if (escaped(text, i, oneLine)) {
                out.append("\\u00").append(Character.forDigit(c >> 4, 16)).append(Character.forDigit(c & 0xF, 16));
            } else {
                out.append(c);
            }
        }
        return out.toString();
    }

    private static boolean escaped(String text, int at, boolean oneLine) {
        char c = text.charAt(at);
        if (c == '\t' || (c == '\n' && !oneLine)) {
            return false;
        }
        if (c == '\r' && !oneLine) {
            return at + 1 >= text.length() || text.charAt(at + 1) != '\n';
        }
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}
