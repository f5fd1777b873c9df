package com.tobrinel.zav.cli;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.Optional;

/**
 * The answers that need no command model: {@code --version}, and {@code --help} of any command,
 * whose text was printed by the command model itself when the jar was built. Building the
 * models takes most of a short command's time, so these are answered without them; this class
 * touches nothing of picocli.
 */
final class QuickAnswers {
    /** Where the build keeps each command's help, named by its path: {@code zav-reg-get.txt}. */
    static final String HELP_FOLDER = "help/";
    /** The version the build records beside the native libraries. */
    private static final String VERSION_RESOURCE = "/com/tobrinel/zav/win32/native/VERSION";

    private QuickAnswers() {
    }

    /** The text that answers {@code args}, when it is the version or a command's help as built. */
    static Optional<String> answer(String... args) throws IOException {
        if (args.length == 1 && (args[0].equals("--version") || args[0].equals("-V"))) {
            return Optional.of("zav " + version() + System.lineSeparator());
        }
        if (args.length > 0 && args.length <= 2 && args[0].equals("help")
                && (args.length == 1 || isCommandName(args[1]))) {
            return helpText(args.length == 1 ? "zav" : "zav-" + args[1]);
        }
        if (args.length == 0 || !isHelpOption(args[args.length - 1])) {
            return Optional.empty();
        }
        StringBuilder path = new StringBuilder("zav");
        for (int i = 0; i < args.length - 1; i++) {
            if (!isCommandName(args[i])) {
                return Optional.empty();
            }
            path.append('-').append(args[i]);
        }
        return helpText(path.toString());
    }

    /** The help built for the command path {@code name} (e.g. {@code zav-status}). */
    static Optional<String> helpText(String name) throws IOException {
        try (InputStream in = QuickAnswers.class.getResourceAsStream(HELP_FOLDER + name + ".txt")) {
            if (in == null) {
                return Optional.empty();
            }
            String text = new String(readAll(in), StandardCharsets.UTF_8);
            return Optional.of(text.replace("\n", System.lineSeparator()));
        }
    }

    // A plain loop: a regular expression's first use costs as much as the rest of the answer.
    private static boolean isCommandName(String arg) {
        if (arg.isEmpty()) {
            return false;
        }
        for (int i = 0; i < arg.length(); i++) {
            if (arg.charAt(i) < 'a' || arg.charAt(i) > 'z') {
                return false;
            }
        }
        return true;
    }

    private static boolean isHelpOption(String arg) {
        return arg.equals("--help") || arg.equals("-h");
    }

    /** The version this jar was built as, the same as the launcher's and the POM's. */
    static String version() throws IOException {
        try (InputStream in = QuickAnswers.class.getResourceAsStream(VERSION_RESOURCE)) {
            if (in != null) {
                String text = new String(readAll(in), StandardCharsets.UTF_8);
                int end = text.indexOf('\n');
                return (end < 0 ? text : text.substring(0, end)).trim();
            }
        }
        String fromManifest = Main.class.getPackage().getImplementationVersion();
        return fromManifest == null ? "(unknown version)" : fromManifest;
    }

    private static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        byte[] buffer = new byte[8192];
        for (int n = in.read(buffer); n != -1; n = in.read(buffer)) {
            bytes.write(buffer, 0, n);
        }
        return bytes.toByteArray();
    }
}
