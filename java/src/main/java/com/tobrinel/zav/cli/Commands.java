package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.DefinitionException;
import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.ServiceException;
import java.io.IOException;
import java.util.Arrays;
import java.util.Collection;
import java.util.Collections;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.IExecutionExceptionHandler;
import picocli.CommandLine.IParameterExceptionHandler;
import picocli.CommandLine.IVersionProvider;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.ParseResult;
import picocli.CommandLine.TypeConversionException;
import picocli.CommandLine.UnmatchedArgumentException;

/** The command tree and what all commands share. */
final class Commands {
    static final int USAGE = 2;
    /** Windows' ERROR_NOT_SUPPORTED. */
    static final int NOT_SUPPORTED = 50;
    /** Windows' ERROR_MOD_NOT_FOUND. */
    static final int MOD_NOT_FOUND = 126;
    private static final String CONVERTER_EXCLUDES = "picocli.converters.excludes";

    private Commands() {
    }

    /** The commands' names, in the order the help lists them. */
    static final List<String> NAMES = Collections.unmodifiableList(Arrays.asList("install", "start",
            "status", "stop", "update", "remove", "restart", "list", "config", "threaddump", "run", "export",
            "apply", "reg", "help"));
    /** The commands that set a service's settings, whose options' help comes from the settings' table. */
    private static final List<String> SETTING_COMMANDS = Collections.unmodifiableList(Arrays.asList("install",
            "update"));

    // A switch, not a table of constructor references: the first lambda of a run costs more
    // than a short command's own work.
    private static Object command(String name, Context context) {
        switch (name) {
            case "install": return new ServiceCommands.Install(context);
            case "remove": return new ServiceCommands.Remove(context);
            case "start": return new ServiceCommands.Start(context);
            case "stop": return new ServiceCommands.Stop(context);
            case "restart": return new ServiceCommands.Restart(context);
            case "status": return new ServiceCommands.Status(context);
            case "list": return new ServiceCommands.ListServices(context);
            case "config": return new ServiceCommands.Config(context);
            case "threaddump": return new ServiceCommands.ThreadDump(context);
            case "run": return new ServiceCommands.Run(context);
            case "reg": return RegistryCommands.commandLine(context);
            case "update": return new DefinitionCommands.Update(context);
            case "export": return new DefinitionCommands.Export(context);
            case "apply": return new DefinitionCommands.Apply(context);
            case "help": return new Help();
            default: throw new IllegalArgumentException("no command " + name);
        }
    }

    /** The whole command tree. */
    static CommandLine commandLine(Context context) {
        return commandLine(context, NAMES);
    }

    /**
     * The tree that {@code args} need: the top command with only the command they name, or with
     * every command when they name none (a usage error or the top's help then lists them all).
     */
    static CommandLine commandLine(Context context, String... args) {
        if (args.length > 1 && args[0].equals("help") && NAMES.contains(args[1])) {
            return commandLine(context, Arrays.asList(args[0], args[1]));
        }
        if (args.length > 0 && NAMES.contains(args[0]) && !args[0].equals("help")) {
            return commandLine(context, Collections.singleton(args[0]));
        }
        return commandLine(context);
    }

    private static CommandLine commandLine(Context context, Collection<String> names) {
        // picocli otherwise looks up the types of java.sql and java.time by reflection, for
        // converters that no option uses (durations have a converter of their own).
        if (System.getProperty(CONVERTER_EXCLUDES) == null) {
            System.setProperty(CONVERTER_EXCLUDES, "java\\.sql\\..*,java\\.time\\..*");
        }
        CommandLine top = new CommandLine(new Top());
        for (String name : names) {
            top.addSubcommand(command(name, context));
            if (SETTING_COMMANDS.contains(name)) {
                top.getSubcommands().get(name).setResourceBundle(SettingOptions.help());
            }
        }
        specify(top);
        HelpLayout.apply(top);
        top.setOut(context.out);
        top.setErr(context.err);
        Handlers handlers = new Handlers();
        top.setParameterExceptionHandler(handlers);
        top.setExecutionExceptionHandler(handlers);
        return top;
    }

    /**
     * A command that is given its model as the tree is built, rather than through picocli's
     * {@code @Spec}: reading that annotation makes the JDK build one more annotation proxy class
     * at every run.
     */
    interface Specified {
        /** Keeps the command's model. */
        void specify(CommandSpec model);
    }

    private static void specify(CommandLine line) {
        if (line.getCommand() instanceof Specified) {
            ((Specified) line.getCommand()).specify(line.getCommandSpec());
        }
        for (CommandLine sub : line.getSubcommands().values()) {
            specify(sub);
        }
    }

    /** What a usage error or a failure of a command's own prints. */
    private static final class Handlers implements IParameterExceptionHandler, IExecutionExceptionHandler {
        @Override
        public int handleParseException(ParameterException e, String[] args) {
            return usageError(e, args);
        }

        @Override
        public int handleExecutionException(Exception e, CommandLine cmd, ParseResult parsed) {
            if (e instanceof IllegalArgumentException) {
                return usageError(new ParameterException(cmd, e.getMessage(), e), parsed.originalArgs()
                        .toArray(new String[0]));
            }
            // The message alone: "zav: java.io.IOException: ..." says the same thing twice.
            cmd.getErr().println("zav: " + (e.getMessage() != null ? e.getMessage() : e.toString()));
            return 1;
        }
    }

    // A usage error: what was wrong, the command's short usage line, where to read more.
    private static int usageError(ParameterException e, String[] args) {
        CommandLine cmd = e.getCommandLine();
        cmd.getErr().println("zav: " + message(e));
        if (e instanceof UnmatchedArgumentException) {
            UnmatchedArgumentException.printSuggestions((UnmatchedArgumentException) e, cmd.getErr());
        }
        String[] custom = cmd.getCommandSpec().usageMessage().customSynopsis();
        cmd.getErr().print("Usage: " + (custom.length > 0 ? String.join(System.lineSeparator(), custom)
                + System.lineSeparator() : cmd.getHelp().abbreviatedSynopsis()));
        cmd.getErr().println("Try '" + cmd.getCommandSpec().qualifiedName() + " --help' for more.");
        return USAGE;
    }

    // picocli's message, in the command line's own form: "zav: ..." once, and one form for a
    // value that is not among those an option takes.
    private static String message(ParameterException e) {
        String text = e.getMessage();
        if (text.startsWith("Error: ")) {
            text = text.substring("Error: ".length());
        }
        if (e.getCause() instanceof TypeConversionException && e.getArgSpec() instanceof OptionSpec) {
            text = ((OptionSpec) e.getArgSpec()).longestName() + " " + e.getCause().getMessage();
        }
        return text;
    }

    /** {@code zav help} and {@code zav help COMMAND}: the same help as {@code --help}. */
    @Command(name = "help", helpCommand = true, description = "Shows the help of zav, or of one command.")
    static final class Help implements CommandLine.IHelpCommandInitializable2, Runnable {
        @picocli.CommandLine.Parameters(arity = "0..1", paramLabel = "<command>",
                description = "The command whose help is shown.")
        String command;

        @Option(names = {"-h", "--help"}, usageHelp = true, description = "Shows this help.")
        boolean help;

        private CommandLine self;
        private java.io.PrintWriter out;

        @Override
        public void init(CommandLine helpCommandLine, CommandLine.Help.ColorScheme colorScheme,
                java.io.PrintWriter outWriter, java.io.PrintWriter errWriter) {
            self = helpCommandLine;
            out = outWriter;
        }

        @Override
        public void run() {
            CommandLine parent = self.getParent();
            if (command == null) {
                parent.usage(out, CommandLine.Help.Ansi.OFF);
                return;
            }
            CommandLine sub = parent.getSubcommands().get(command);
            if (sub == null) {
                throw new ParameterException(self, "there is no command " + command + "; the commands are "
                        + String.join(", ", NAMES));
            }
            sub.usage(out, CommandLine.Help.Ansi.OFF);
        }
    }

    /** The version this jar was built as, the same as the launcher's and the POM's. */
    static final class Version implements IVersionProvider {
        @Override
        public String[] getVersion() throws IOException {
            return new String[] {"zav " + version()};
        }

        static String version() throws IOException {
            return QuickAnswers.version();
        }
    }

    @Command(name = "zav", mixinStandardHelpOptions = true, versionProvider = Version.class,
            synopsisSubcommandLabel = "<command>",
            description = "Installs and controls Windows services that run a Java class, and"
                    + " reads and writes the registry.",
            footer = {"", "'zav help <command>' or 'zav <command> --help' tells a command's options.",
                "Exit codes: 0 success, 1 a failure Windows reported, 2 a usage error."})
    static final class Top implements Callable<Integer>, Specified {
        CommandSpec spec;

        @Override
        public void specify(CommandSpec model) {
            spec = model;
        }

        @Override
        public Integer call() {
            throw new ParameterException(spec.commandLine(), "a command is needed");
        }
    }

    /**
     * A command: its --help, and the failures Windows reports turned into exit code 1.
     */
    abstract static class Base implements Callable<Integer>, Specified {
        CommandSpec spec;

        @Option(names = {"-h", "--help"}, usageHelp = true, description = "Shows this help.")
        boolean help;

        final Context context;

        Base(Context context) {
            this.context = context;
        }

        @Override
        public void specify(CommandSpec model) {
            spec = model;
        }

        /** Whether failures are also written as JSON on standard output. */
        boolean json() {
            return false;
        }

        abstract void execute() throws ServiceException, IOException, DefinitionException;

        /** What a definition file's faults are told as coming from. */
        String source() {
            return "";
        }

        /** Runs the command; its exit code, 0 unless the command has codes of its own. */
        Integer runCommand() throws ServiceException, IOException, DefinitionException {
            execute();
            return 0;
        }

        @Override
        public final Integer call() {
            try {
                return runCommand();
            } catch (DefinitionException e) {
                return context.fileFaults(source(), e, json());
            } catch (ServiceException e) {
                return context.failed(e.getMessage(), e.getErrorCode(), json());
            } catch (RegistryException e) {
                return context.failed(e.getMessage(), e.getErrorCode(), json());
            } catch (IOException e) {
                return context.failed(e.getMessage() != null ? e.getMessage() : e.toString(), 0, json());
            } catch (UnsatisfiedLinkError e) {
                // zav.dll could not be loaded: not Windows, or a broken installation.
                return context.failed(e.getMessage(), notLoadedCode(System.getProperty("os.name", "")), json());
            }
        }

        /**
         * The code reported when zav.dll cannot be loaded: ERROR_NOT_SUPPORTED (50) away from
         * Windows, ERROR_MOD_NOT_FOUND (126) on it.
         */
        static int notLoadedCode(String osName) {
            return osName.startsWith("Windows") ? MOD_NOT_FOUND : NOT_SUPPORTED;
        }

        ParameterException usage(String message) {
            return new ParameterException(spec.commandLine(), message);
        }

        // A path stored for another machine names a place there: made absolute against this
        // machine's current folder it would name nothing on it.
        void requireAbsolutePaths(HostOption host, SettingOptions settings, String classpath) {
            if (host.host().isLocal()) {
                return;
            }
            Optional<String> relative = settings.relativePath(classpath);
            if (relative.isPresent()) {
                throw usage("a path for another machine must be absolute (C:\\... or \\\\server\\share\\...),"
                        + " not " + relative.get() + ", which would be taken from this machine's current folder");
            }
        }
    }
}
