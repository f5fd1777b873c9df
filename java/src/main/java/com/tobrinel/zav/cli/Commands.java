package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.ServiceException;
import java.io.InputStream;
import java.io.IOException;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.IVersionProvider;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Spec;

/** The command tree and what all commands share. */
final class Commands {
    static final int USAGE = 2;

    private Commands() {
    }

    static CommandLine commandLine(Context context) {
        CommandLine top = new CommandLine(new Top());
        for (Object command : ServiceCommands.all(context)) {
            top.addSubcommand(command);
        }
        top.addSubcommand(RegistryCommands.commandLine(context));
        top.setOut(context.out);
        top.setErr(context.err);
        top.setParameterExceptionHandler(Commands::usageError);
        top.setExecutionExceptionHandler((e, cmd, parsed) -> {
            if (e instanceof IllegalArgumentException) {
                return usageError(new ParameterException(cmd, e.getMessage(), e), parsed.originalArgs()
                        .toArray(new String[0]));
            }
            cmd.getErr().println("zav: " + e);
            return 1;
        });
        return top;
    }

    // A usage error: what was wrong, the command's short usage line, where to read more.
    private static int usageError(ParameterException e, String[] args) {
        CommandLine cmd = e.getCommandLine();
        cmd.getErr().println("zav: " + e.getMessage());
        cmd.getErr().print("Usage: " + cmd.getHelp().abbreviatedSynopsis());
        cmd.getErr().println("Try '" + cmd.getCommandSpec().qualifiedName() + " --help' for more.");
        return USAGE;
    }

    /** The version this jar was built as, the same as the launcher's and the POM's. */
    static final class Version implements IVersionProvider {
        @Override
        public String[] getVersion() throws IOException {
            return new String[] {"zav " + version()};
        }

        static String version() throws IOException {
            try (InputStream in = ServiceException.class.getResourceAsStream("native/VERSION")) {
                if (in != null) {
                    StringBuilder text = new StringBuilder();
                    for (int c = in.read(); c != -1 && c != '\n'; c = in.read()) {
                        text.append((char) c);
                    }
                    return text.toString().trim();
                }
            }
            String fromManifest = Main.class.getPackage().getImplementationVersion();
            return fromManifest == null ? "(unknown version)" : fromManifest;
        }
    }

    @Command(name = "zav", mixinStandardHelpOptions = true, versionProvider = Version.class,
            synopsisSubcommandLabel = "<command>",
            description = "Installs and controls Windows services that run a Java class, and"
                    + " reads and writes the registry.",
            footer = {"", "Exit codes: 0 success, 1 a failure Windows reported, 2 a usage error."})
    static final class Top implements Callable<Integer> {
        @Spec
        CommandSpec spec;


        @Override
        public Integer call() {
            throw new ParameterException(spec.commandLine(), "a command is needed");
        }
    }

    /**
     * A command: its --help, and the failures Windows reports turned into exit code 1.
     */
    abstract static class Base implements Callable<Integer> {
        @Spec
        CommandSpec spec;

        @Option(names = {"-h", "--help"}, usageHelp = true, description = "Shows this help.")
        boolean help;

        final Context context;

        Base(Context context) {
            this.context = context;
        }

        /** Whether failures are also written as JSON on standard output. */
        boolean json() {
            return false;
        }

        abstract void execute() throws ServiceException, IOException;

        @Override
        public final Integer call() throws IOException {
            try {
                execute();
                return 0;
            } catch (ServiceException e) {
                return context.failed(e.getMessage(), e.getErrorCode(), json());
            } catch (RegistryException e) {
                return context.failed(e.getMessage(), e.getErrorCode(), json());
            } catch (UnsatisfiedLinkError e) {
                // zav.dll could not be loaded: not Windows, or a broken installation.
                return context.failed(e.getMessage(), 0, json());
            }
        }

        ParameterException usage(String message) {
            return new ParameterException(spec.commandLine(), message);
        }
    }
}
