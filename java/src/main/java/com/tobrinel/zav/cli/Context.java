package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.DefinitionException;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintWriter;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** What every command works with: the Java API, the standard streams, the console. */
final class Context {
    /** Windows' ERROR_ACCESS_DENIED. */
    static final int ACCESS_DENIED = 5;

    /** Asks the user for a password without echo; null when there is no console. */
    interface PasswordPrompt {
        char[] read(String prompt);
    }

    /** Asks the user a question at the console; null when there is no console. */
    interface Question {
        String ask(String prompt);
    }

    final Operations operations;
    final PasswordPrompt prompt;
    final Question question;
    final InputStream in;
    final PrintWriter out;
    final PrintWriter err;

    Context(Operations operations, PasswordPrompt prompt, Question question, InputStream in,
            PrintWriter out, PrintWriter err) {
        this.operations = operations;
        this.prompt = prompt;
        this.question = question;
        this.in = in;
        this.out = out;
        this.err = err;
    }

    /**
     * Reports a failure that Windows reported: its text on standard error, with --json also
     * its code on standard output.
     *
     * @return the exit code 1
     */
    /**
     * A definition file that does not follow the format: each fault on standard error, and with
     * {@code json} as {@code {"error": {"code": 2, "message", "line", "field", "faults"}}} on
     * standard output; exit code 2, without the usage text, as the command line was right.
     */
    int fileFaults(String source, DefinitionException faults, boolean json) {
        String prefix = source.isEmpty() ? "" : source + ": ";
        List<Object> each = new ArrayList<>();
        for (DefinitionException fault : faults.getFaults()) {
            err.println("zav: " + prefix + fault.getMessage());
            each.add(fault(fault));
        }
        if (json) {
            Map<String, Object> error = fault(faults);
            error.put("message", prefix + faults.getMessage());
            if (each.size() > 1) {
                error.put("faults", each);
            }
            out.println(Json.write(Collections.singletonMap("error", error)));
        }
        return Commands.USAGE;
    }

    private static Map<String, Object> fault(DefinitionException fault) {
        Map<String, Object> item = new LinkedHashMap<>();
        item.put("code", Commands.USAGE);
        item.put("message", fault.getMessage());
        if (fault.getLine() > 0) {
            item.put("line", fault.getLine());
        }
        item.put("field", fault.getField());
        return item;
    }

    /** Tells what the caller should know about settings that were taken: on standard error. */
    void warn(List<String> warnings) {
        for (String warning : warnings) {
            err.println(TerminalText.escape("zav: warning: " + warning));
        }
    }

    int failed(String message, int code, boolean json) {
        // A start's failure carries Java's last lines, from the service's record.
        err.println(TerminalText.escape("zav: " + message));
        if (code == ACCESS_DENIED) {
            err.println("zav: administrator rights are needed: run this from a command prompt"
                    + " opened with \"Run as administrator\"");
        }
        if (json) {
            Map<String, Object> error = new LinkedHashMap<>();
            error.put("code", code);
            error.put("message", message);
            out.println(Json.write(Collections.singletonMap("error", error)));
        }
        return 1;
    }

    /**
     * The first line of standard input, without its line break and without a leading byte-order
     * mark, decoded in the platform's charset; the caller wipes it. Every buffer that held its
     * bytes or characters is wiped here.
     */
    char[] readSecretLine() throws IOException {
        byte[] bytes = new byte[64];
        int length = 0;
        for (int b = in.read(); b != -1 && b != '\n'; b = in.read()) {
            if (length == bytes.length) {
                byte[] longer = Arrays.copyOf(bytes, bytes.length * 2);
                Arrays.fill(bytes, (byte) 0);
                bytes = longer;
            }
            bytes[length++] = (byte) b;
        }
        if (length > 0 && bytes[length - 1] == '\r') {
            length--;
        }
        // A UTF-8 byte-order mark, as Notepad writes one, is no part of the password.
        int start = length >= UTF8_BOM.length && bytes[0] == UTF8_BOM[0] && bytes[1] == UTF8_BOM[1]
                && bytes[2] == UTF8_BOM[2] ? UTF8_BOM.length : 0;
        CharsetDecoder decoder = Charset.defaultCharset().newDecoder()
                .onMalformedInput(CodingErrorAction.REPLACE)
                .onUnmappableCharacter(CodingErrorAction.REPLACE);
        char[] chars = new char[(int) Math.ceil((length - start) * (double) decoder.maxCharsPerByte()) + 1];
        CharBuffer decoded = CharBuffer.wrap(chars);
        ByteBuffer input = ByteBuffer.wrap(bytes, start, length - start);
        decoder.decode(input, decoded, true);
        decoder.flush(decoded);
        Arrays.fill(bytes, (byte) 0);
        char[] secret = withoutByteOrderMark(chars, decoded.position());
        Arrays.fill(chars, '\0');
        return secret;
    }

    /** The first {@code length} characters of {@code chars}, without a leading U+FEFF. */
    static char[] withoutByteOrderMark(char[] chars, int length) {
        int start = length > 0 && chars[0] == BYTE_ORDER_MARK ? 1 : 0;
        return Arrays.copyOfRange(chars, start, length);
    }

    private static final byte[] UTF8_BOM = {(byte) 0xEF, (byte) 0xBB, (byte) 0xBF};
    private static final char BYTE_ORDER_MARK = '\uFEFF';
}
