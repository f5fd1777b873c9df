package com.tobrinel.zav.cli;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.net.URISyntaxException;
import java.util.Enumeration;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import picocli.CommandLine;

/**
 * The run that fills a class-data sharing archive for the command line: {@code zav.cmd} runs
 * it once per version of zav and of Java, as
 * {@code java -XX:ArchiveClassesAtExit=FILE -cp zav.jar com.tobrinel.zav.cli.ClassDataTraining},
 * and every later command maps the archive instead of loading and verifying its classes again.
 *
 * <p>It loads every class of the jar it comes from, without initializing any, and then has every
 * command parse a line and render its usage, so that the archive holds what any command needs,
 * whichever command the user happens to run first. It prints nothing, calls nothing of Windows,
 * and ends with 0.
 */
public final class ClassDataTraining {
    private static final String CLASS_SUFFIX = ".class";

    private ClassDataTraining() {
    }

    /**
     * Loads the classes and exercises the command models.
     *
     * @param args ignored
     */
    public static void main(String[] args) {
        loadEveryClassOfThisJar();
        exerciseCommands();
    }

    private static void loadEveryClassOfThisJar() {
        File jar;
        try {
            jar = new File(ClassDataTraining.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        } catch (URISyntaxException | SecurityException | NullPointerException e) {
            return;
        }
        if (!jar.isFile()) {
            return; // classes in a folder: nothing an archive would keep
        }
        ClassLoader loader = ClassDataTraining.class.getClassLoader();
        try (JarFile file = new JarFile(jar)) {
            for (Enumeration<JarEntry> entries = file.entries(); entries.hasMoreElements();) {
                String name = entries.nextElement().getName();
                if (!name.endsWith(CLASS_SUFFIX) || name.startsWith("META-INF/") || name.endsWith("module-info.class")) {
                    continue;
                }
                load(name.substring(0, name.length() - CLASS_SUFFIX.length()).replace('/', '.'), loader);
            }
        } catch (IOException e) {
            // The archive holds less; the command line works the same.
        }
    }

    private static void load(String className, ClassLoader loader) {
        try {
            Class.forName(className, false, loader);
        } catch (ClassNotFoundException | LinkageError e) {
            // A class whose optional dependency is absent is simply left out.
        }
    }

    // Every command's model, a parse of a line and its usage: the classes that building,
    // parsing and a usage error need, which loading alone does not reach.
    private static void exerciseCommands() {
        PrintWriter nowhere = new PrintWriter(new OutputStream() {
            @Override
            public void write(int b) {
            }
        });
        Context context = new Context(new JavaApi(), new NoAnswers(), new NoAnswers(),
                new ByteArrayInputStream(new byte[0]), nowhere, nowhere);
        CommandLine top = Commands.commandLine(context);
        for (String name : Commands.NAMES) {
            try {
                top.parseArgs(name, "--help");
                top.getSubcommands().get(name).getUsageMessage();
            } catch (CommandLine.PicocliException e) {
                // A model that does not take --help still built and parsed.
            }
        }
        try {
            top.parseArgs("status", "--no-such-option");
        } catch (CommandLine.ParameterException e) {
            e.getCommandLine().getHelp().abbreviatedSynopsis();
        }
    }

    /** No console: every prompt and question goes unanswered. */
    private static final class NoAnswers implements Context.PasswordPrompt, Context.Question {
        @Override
        public char[] read(String prompt) {
            return null;
        }

        @Override
        public String ask(String prompt) {
            return null;
        }
    }
}
