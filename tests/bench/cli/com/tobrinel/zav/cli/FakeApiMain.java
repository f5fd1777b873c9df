package com.tobrinel.zav.cli;

/**
 * The command line over the tests' fake of the Java API: a command's whole way from its
 * arguments to the call of the API, without Windows.
 */
public final class FakeApiMain {
    private FakeApiMain() {
    }

    public static void main(String[] args) {
        // A class, as the real command line's prompt is: a lambda's first use would be timed.
        Context.PasswordPrompt noConsole = new Context.PasswordPrompt() {
            @Override
            public char[] read(String prompt) {
                return null;
            }
        };
        System.exit(Main.run(new FakeOperations(), noConsole, System.in, System.out, System.err, args));
    }
}
