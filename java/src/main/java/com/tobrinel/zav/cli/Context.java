package com.tobrinel.zav.cli;

import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.io.Reader;
import java.nio.charset.Charset;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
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
    int failed(String message, int code, boolean json) {
        err.println("zav: " + message);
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

    /** The first line of standard input, without its line break; the caller wipes it. */
    char[] readSecretLine() throws IOException {
        Reader reader = new InputStreamReader(in, Charset.defaultCharset());
        char[] line = new char[64];
        int length = 0;
        for (int c = reader.read(); c != -1 && c != '\n'; c = reader.read()) {
            if (length == line.length) {
                char[] longer = Arrays.copyOf(line, line.length * 2);
                Arrays.fill(line, '\0');
                line = longer;
            }
            line[length++] = (char) c;
        }
        if (length > 0 && line[length - 1] == '\r') {
            length--;
        }
        char[] secret = Arrays.copyOf(line, length);
        Arrays.fill(line, '\0');
        return secret;
    }
}
