package com.tobrinel.zav.cli;

import java.io.Console;
import java.io.InputStream;
import java.io.OutputStreamWriter;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.nio.charset.Charset;
import picocli.CommandLine;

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
     * @param out where results go
     * @param err where failures and usage errors go
     * @param args the command and its arguments
     * @return 0 on success, 1 when Windows reported a failure, 2 for a usage error
     */
    public static int run(InputStream in, PrintStream out, PrintStream err, String... args) {
        return run(new JavaApi(), Main::consolePassword, Main::consoleQuestion, in, out, err, args);
    }

    static int run(Operations operations, Context.PasswordPrompt prompt, InputStream in,
            PrintStream out, PrintStream err, String... args) {
        return run(operations, prompt, question -> null, in, out, err, args);
    }

    static int run(Operations operations, Context.PasswordPrompt prompt, Context.Question question,
            InputStream in, PrintStream out, PrintStream err, String... args) {
        PrintWriter outWriter = writer(out);
        PrintWriter errWriter = writer(err);
        try {
            Context context = new Context(operations, prompt, question, in, outWriter, errWriter);
            return Commands.commandLine(context).execute(args);
        } finally {
            outWriter.flush();
            errWriter.flush();
        }
    }

    private static PrintWriter writer(PrintStream stream) {
        Charset charset = Charset.defaultCharset();
        return new PrintWriter(new OutputStreamWriter(stream, charset), true);
    }

    private static String consoleQuestion(String prompt) {
        Console console = System.console();
        return console == null ? null : console.readLine("%s", prompt);
    }

    private static char[] consolePassword(String prompt) {
        Console console = System.console();
        return console == null ? null : console.readPassword("%s", prompt);
    }
}
