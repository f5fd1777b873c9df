package com.tobrinel.zav.cli;

import java.io.Console;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.util.Optional;

/**
 * The command line of {@code zav.jar}: {@code java -jar zav.jar <command>} installs, removes,
 * starts, stops and inspects services, and reads and writes the registry, through the Java API.
 *
 * <p>Exit codes: 0 on success, 1 when Windows reported a failure (its text on standard error,
 * its code in {@code --json} output), 2 for a usage error. {@code zav --help} lists the
 * commands, {@code zav <command> --help} tells one command's options.
 */
public final class Main {
    private Main() {
    }

    /**
     * Runs one command and ends the VM with its exit code.
     *
     * @param args the command and its arguments
     */
    public static void main(String[] args) {
        System.exit(run(System.in, System.out, System.err, args));
    }

    /**
     * Runs one command against the Java API and returns its exit code, leaving the VM running.
     *
     * @param in where {@code --password-stdin} reads a password
     * @param out where results go, in the encoding Java reports for standard output (on
     *     Windows the console's code page); JSON in ASCII
     * @param err where failures and usage errors go, in the encoding of standard error
     * @param args the command and its arguments
     * @return 0 on success, 1 when Windows reported a failure, 2 for a usage error
     */
    public static int run(InputStream in, PrintStream out, PrintStream err, String... args) {
        return run(new JavaApi(), new ConsolePrompt(), new ConsoleQuestion(), in, out, err, args);
    }

    static int run(Operations operations, Context.PasswordPrompt prompt, InputStream in,
            PrintStream out, PrintStream err, String... args) {
        return run(operations, prompt, new NoConsoleQuestion(), in, out, err, args);
    }

    static int run(Operations operations, Context.PasswordPrompt prompt, Context.Question question,
            InputStream in, PrintStream out, PrintStream err, String... args) {
        return run(operations, prompt, question, in,
                Streams.of(out, err, System.getProperties(), new Streams.ConsoleCharset()), args);
    }

    static int run(Operations operations, Context.PasswordPrompt prompt, InputStream in,
            Streams streams, String... args) {
        return run(operations, prompt, new NoConsoleQuestion(), in, streams, args);
    }

    static int run(Operations operations, Context.PasswordPrompt prompt, Context.Question question,
            InputStream in, Streams streams, String... args) {
        try {
            Optional<String> quick = quickAnswer(args);
            if (quick.isPresent()) {
                streams.out.print(quick.get());
                return 0;
            }
            Context context = new Context(operations, prompt, question, in, streams.out, streams.err);
            return Commands.commandLine(context, args).execute(args);
        } finally {
            streams.flush();
        }
    }

    // The version and the help as built, answered before any command model is made.
    private static Optional<String> quickAnswer(String[] args) {
        try {
            return QuickAnswers.answer(args);
        } catch (IOException e) {
            // The command model can answer it the slow way.
            return Optional.empty();
        }
    }

    // A class, not a lambda: a lambda's first use costs more than a short command.
    private static final class ConsolePrompt implements Context.PasswordPrompt {
        @Override
        public char[] read(String prompt) {
            Console console = System.console();
            return console == null ? null : console.readPassword("%s", prompt);
        }
    }

    private static final class ConsoleQuestion implements Context.Question {
        @Override
        public String ask(String prompt) {
            Console console = System.console();
            return console == null ? null : console.readLine("%s", prompt);
        }
    }

    /** No console to ask at: every question goes unanswered. */
    private static final class NoConsoleQuestion implements Context.Question {
        @Override
        public String ask(String prompt) {
            return null;
        }
    }
}
