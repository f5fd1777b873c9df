package com.tobrinel.zav.cli;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import picocli.CommandLine;

/**
 * The answers given without a command model (the version, the help as built) and the model
 * built only for the command named: what they print is what the whole model prints.
 */
class QuickAnswersTest {
    private static Context quietContext() {
        PrintWriter nowhere = new PrintWriter(new StringWriter());
        return new Context(new FakeOperations(), prompt -> null, question -> null, new ByteArrayInputStream(new byte[0]),
                nowhere, nowhere);
    }

    private static List<CommandLine> everyCommand(CommandLine command) {
        List<CommandLine> all = new ArrayList<>(List.of(command));
        for (CommandLine sub : command.getSubcommands().values()) {
            all.addAll(everyCommand(sub));
        }
        return all;
    }

    @Test
    void helpAsBuiltIsWhatTheModelPrints() throws Exception {
        for (CommandLine command : everyCommand(Commands.commandLine(quietContext()))) {
            String name = command.getCommandSpec().qualifiedName("-");
            Optional<String> built = QuickAnswers.helpText(name);
            assertTrue(built.isPresent(), "the jar holds the help of " + name);
            assertEquals(command.getUsageMessage(CommandLine.Help.Ansi.OFF), built.get(),
                    "the help of " + name + " as built differs from what its model prints now");
        }
    }

    @Test
    void eachCommandIsBuiltAloneWhenNamed() {
        CommandLine whole = Commands.commandLine(quietContext());
        assertEquals(Commands.NAMES, new ArrayList<>(whole.getSubcommands().keySet()),
                "the commands named for lazy building are the commands of the tree, in its order");
        for (String name : Commands.NAMES) {
            if (name.equals("help")) {
                // zav help lists every command; zav help NAME needs only that one.
                assertEquals(List.of("help", "status"), new ArrayList<>(Commands.commandLine(quietContext(), "help",
                        "status").getSubcommands().keySet()), "zav help status builds help and status");
                continue;
            }
            CommandLine alone = Commands.commandLine(quietContext(), name, "x");
            assertEquals(List.of(name), new ArrayList<>(alone.getSubcommands().keySet()),
                    "zav " + name + " builds only its own command");
        }
        assertEquals(Commands.NAMES, new ArrayList<>(Commands.commandLine(quietContext(), "nosuch")
                .getSubcommands().keySet()), "an unknown command gets the whole tree for its usage error");
    }

    @ParameterizedTest(name = "zav {0}")
    @ValueSource(strings = {"--version", "-V", "--help", "-h", "status --help", "reg get -h", "help", "help install"})
    void quickAnswersEqualTheModelsAnswers(String args) {
        String[] split = args.split(" ");
        assertEquals(run(split), runModel(split), "zav " + args + " answered without the model");
    }

    @ParameterizedTest(name = "zav {0} goes to the model")
    @ValueSource(strings = {"nosuch --help", "status svc --help", "--version --help", "Status --help"})
    void otherArgumentsGoToTheModel(String args) throws Exception {
        assertEquals(Optional.empty(), QuickAnswers.answer(args.split(" ")), "zav " + args);
    }

    /** What a fresh VM loads for a command: no command model for the quick answers, no java.sql. */
    @ParameterizedTest(name = "zav {0}")
    @ValueSource(strings = {"--version", "--help", "install --help", "reg delete --help", "status svc"})
    void quickAnswersLoadNoCommandModel(String args) throws Exception {
        // The command line, the API and picocli, each where this VM found it.
        List<String> classPath = new ArrayList<>();
        for (Class<?> type : List.of(Main.class, com.tobrinel.zav.win32.ServiceManager.class, CommandLine.class)) {
            classPath.add(Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString());
        }
        List<String> command = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xlog:class+load", "-cp", String.join(java.io.File.pathSeparator, classPath), Main.class.getName()));
        command.addAll(List.of(args.split(" ")));
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        process.getOutputStream().close();
        List<String> loaded = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8).lines()
                .filter(line -> line.contains(" source: ")).collect(Collectors.toList());
        process.waitFor();
        boolean quick = args.contains("-");
        List<String> unwanted = loaded.stream()
                .filter(line -> line.contains(" java.sql.") || quick && line.contains(" picocli."))
                .collect(Collectors.toList());
        assertEquals(List.of(), unwanted, "zav " + args + " loads " + (quick ? "picocli or " : "") + "java.sql");
    }

    private static String run(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int exit = Main.run(new FakeOperations(), prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(out, true), new PrintStream(new ByteArrayOutputStream(), true), args);
        return exit + ":" + out.toString(StandardCharsets.UTF_8);
    }

    private static String runModel(String... args) {
        StringWriter out = new StringWriter();
        PrintWriter writer = new PrintWriter(out, true);
        Context context = new Context(new FakeOperations(), prompt -> null, question -> null, new ByteArrayInputStream(new byte[0]),
                writer, new PrintWriter(new StringWriter()));
        int exit = Commands.commandLine(context).execute(args);
        writer.flush();
        return exit + ":" + out;
    }
}
