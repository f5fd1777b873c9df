package com.tobrinel.zav.win32;

import java.util.Optional;

/**
 * Finds a HotSpot thread dump in what a service's output log gained: from its date line (or its
 * {@code Full thread dump} line) to the {@code JNI global refs} line, and the {@code Heap} block
 * that some VMs print after it.
 */
final class ThreadDumpText {
    private static final String BEGIN = "Full thread dump";
    private static final String REFERENCES = "JNI global refs";
    private static final String HEAP = "Heap";

    private ThreadDumpText() {
    }

    /**
     * The whole dump, once it has ended: after the line of JNI references, a heap block that
     * has ended (a line that is not part of it follows), or a quiet moment after either.
     *
     * @param output what the log gained since the request
     * @param quiet whether the log has not grown for a moment
     * @return the dump, or empty while it may still be written
     */
    static Optional<String> complete(String output, boolean quiet) {
        int begin = begin(output);
        if (begin < 0) {
            return Optional.empty();
        }
        int references = lineStarting(output, REFERENCES, begin);
        if (references < 0) {
            return Optional.empty();
        }
        int end = lineEnd(output, references);
        if (end < 0) {
            return quiet ? Optional.of(output.substring(begin)) : Optional.<String>empty();
        }
        // After the references: blank lines, then perhaps the heap block of indented lines.
        int at = end;
        while (at < output.length() && lineEnd(output, at) >= 0 && output.substring(at, lineEnd(output, at)).trim()
                .isEmpty()) {
            at = lineEnd(output, at);
        }
        if (!output.startsWith(HEAP, at)) {
            boolean more = at < output.length();
            return more || quiet ? Optional.of(output.substring(begin, end)) : Optional.<String>empty();
        }
        for (int line = lineEnd(output, at); line >= 0; line = lineEnd(output, line)) {
            if (line >= output.length()) {
                break;
            }
            char first = output.charAt(line);
            if (first != ' ' && first != '\t') {
                return Optional.of(output.substring(begin, line));
            }
        }
        return quiet ? Optional.of(output.substring(begin)) : Optional.<String>empty();
    }

    /**
     * What there is of a dump that has begun, for when the wait ends before the dump does.
     *
     * @param output what the log gained since the request
     * @return the dump so far, or empty when none began
     */
    static Optional<String> started(String output) {
        int begin = begin(output);
        return begin < 0 ? Optional.<String>empty() : Optional.of(output.substring(begin));
    }

    // Where the dump begins: its date line when one comes right before the heading.
    private static int begin(String output) {
        int heading = lineStarting(output, BEGIN, 0);
        if (heading <= 0) {
            return heading;
        }
        int previous = output.lastIndexOf('\n', heading - 2) + 1;
        return Character.isDigit(output.charAt(previous)) ? previous : heading;
    }

    // The offset of the first line at or after `from` that starts with `text`; -1 when none.
    private static int lineStarting(String output, String text, int from) {
        for (int line = from; line >= 0 && line < output.length(); line = lineEnd(output, line)) {
            if (output.startsWith(text, line)) {
                return line;
            }
        }
        return -1;
    }

    // The offset after the end of the line starting at `line`; -1 while it has no end.
    private static int lineEnd(String output, int line) {
        int newline = output.indexOf('\n', line);
        return newline < 0 ? -1 : newline + 1;
    }
}
