package com.tobrinel.zav.cli;

import java.io.Console;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.lang.reflect.Method;
import java.nio.charset.Charset;
import java.util.Properties;
import java.util.function.Supplier;

/**
 * The command line's standard output and error: the one place where their writers are made.
 * Each writes in the encoding Java reports for its stream, which on Windows is the console's
 * code page, so that {@code Café} shows as {@code Café}; JSON is ASCII and reads the same in
 * any of them.
 */
final class Streams {
    final PrintWriter out;
    final PrintWriter err;

    private Streams(PrintWriter out, PrintWriter err) {
        this.out = out;
        this.err = err;
    }

    /**
     * Writers on two streams, each in its encoding by {@link #encoding}.
     *
     * @param properties the system properties that name the encodings
     * @param console the console's charset, or null when there is none
     */
    static Streams of(OutputStream out, OutputStream err, Properties properties,
            Supplier<Charset> console) {
        return new Streams(writer(out, encoding("stdout", properties, console)),
                writer(err, encoding("stderr", properties, console)));
    }

    /**
     * The encoding of {@code stdout} or {@code stderr}: the one Java names for it
     * ({@code stdout.encoding} from Java 19, {@code sun.stdout.encoding} before it, set when
     * the stream is a console), else the console's, else the default charset.
     */
    static Charset encoding(String stream, Properties properties, Supplier<Charset> console) {
        Charset charset = named(properties.getProperty(stream + ".encoding"));
        if (charset == null) {
            charset = named(properties.getProperty("sun." + stream + ".encoding"));
        }
        if (charset == null) {
            charset = console.get();
        }
        return charset == null ? Charset.defaultCharset() : charset;
    }

    /** The charset of the VM's console (Java 17 and later), or null. */
    static Charset consoleCharset() {
        Console console = System.console();
        if (console == null) {
            return null;
        }
        try {
            Method charset = Console.class.getMethod("charset");
            return (Charset) charset.invoke(console);
        } catch (ReflectiveOperationException | RuntimeException e) {
            return null;  // before Java 17
        }
    }

    /** The console's charset, as a class: a method reference's first use costs a short command more. */
    static final class ConsoleCharset implements Supplier<Charset> {
        @Override
        public Charset get() {
            return consoleCharset();
        }
    }

    void flush() {
        out.flush();
        err.flush();
    }

    private static Charset named(String name) {
        if (name == null || name.isEmpty()) {
            return null;
        }
        try {
            return Charset.forName(name);
        } catch (IllegalArgumentException e) {
            return null;  // unknown or malformed: the next source decides
        }
    }

    private static PrintWriter writer(OutputStream stream, Charset charset) {
        return new PrintWriter(new OutputStreamWriter(stream, charset), true);
    }
}
