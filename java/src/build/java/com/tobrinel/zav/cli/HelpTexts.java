package com.tobrinel.zav.cli;

import java.io.IOException;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import picocli.CommandLine;

/**
 * Run at build time: writes the help of every command, as the command model prints it, into
 * the folder given, one file per command path ({@code zav.txt}, {@code zav-status.txt},
 * {@code zav-reg-get.txt}), so that the jar answers {@code --help} without building the model.
 */
final class HelpTexts {
    private HelpTexts() {
    }

    public static void main(String[] args) throws IOException {
        Path folder = Paths.get(args[0]);
        Files.createDirectories(folder);
        PrintWriter nowhere = new PrintWriter(new StringWriter());
        Context context = new Context(null, prompt -> null, question -> null, System.in, nowhere, nowhere);
        write(Commands.commandLine(context), folder);
    }

    private static void write(CommandLine command, Path folder) throws IOException {
        String name = command.getCommandSpec().qualifiedName("-");
        String text = command.getUsageMessage(CommandLine.Help.Ansi.OFF);
        Files.write(folder.resolve(name + ".txt"), text.getBytes(StandardCharsets.UTF_8));
        for (CommandLine sub : command.getSubcommands().values()) {
            write(sub, folder);
        }
    }
}
