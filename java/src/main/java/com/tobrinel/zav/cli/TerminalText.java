package com.tobrinel.zav.cli;

/**
 * Text that a service or its account wrote, made safe to print on a terminal: every C0 and C1
 * control character (U+0000 to U+001F, U+007F to U+009F), every bidirectional embedding, override
 * and isolate (U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028,
 * U+2029) are written as a backslash-u escape of four hexadecimal digits, as JSON output writes
 * them, but for a tab and a line end ({@code \n}, {@code \r\n}). A terminal then neither runs an
 * escape sequence (retitling the window, clearing the screen, rewriting what was printed) nor
 * rings its bell for it, and no text reorders or breaks what is printed after it.
 */
final class TerminalText {
    private TerminalText() {
    }

    static String escape(String text) {
        return escape(text, false);
    }

    /**
     * The same for text printed as one field of a line of its own (a registry name, one text of a
     * value's data): a line end in it is escaped too, so that it cannot print a line that looks
     * like another entry; a backslash is written as two, so that a backslash-u in the text reads
     * otherwise than an escape; and neither a blank at either end or next to another blank, nor a
     * vertical bar, is left as it is, so that the text cannot print the blanks and bars that
     * separate the fields of {@code reg list}.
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
            if (c == '\\' && oneLine) {
                out.append("\\\\");
            } else if (escaped(text, i, oneLine)) {
                out.append("\\u");
                for (int shift = 12; shift >= 0; shift -= 4) {
                    out.append(Character.forDigit((c >> shift) & 0xF, 16));
                }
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
        if (oneLine && (c == '\\' || c == '|' || (c == ' ' && blankSeparates(text, at)))) {
            return true;
        }
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)
                || c == 0x2028 || c == 0x2029;
    }

    private static boolean blankSeparates(String text, int at) {
        return at == 0 || at == text.length() - 1 || text.charAt(at - 1) == ' ' || text.charAt(at + 1) == ' ';
    }
}
