import com.tobrinel.zav.cli.shaded.picocli.CommandLine;
import com.tobrinel.zav.cli.shaded.picocli.CommandLine.Command;
import com.tobrinel.zav.cli.shaded.picocli.CommandLine.Option;
import com.tobrinel.zav.cli.shaded.picocli.CommandLine.Parameters;
import java.util.concurrent.Callable;

/**
 * The floor of a command line built on picocli: the picocli of zav.jar parsing one command with
 * one option and one parameter, declared by annotations as zav's commands are, and printing a
 * line.
 */
public final class PicocliAlone {
    @Command(name = "tool", mixinStandardHelpOptions = true, version = "1")
    static final class Top implements Callable<Integer> {
        @Override
        public Integer call() {
            return 0;
        }
    }

    @Command(name = "status")
    static final class Status implements Callable<Integer> {
        @Option(names = "--json")
        boolean json;

        @Parameters(index = "0", arity = "0..1")
        String name;

        @Override
        public Integer call() {
            System.out.println(name + ": RUNNING" + (json ? " (json)" : ""));
            return 0;
        }
    }

    private PicocliAlone() {
    }

    public static void main(String[] args) {
        System.exit(new CommandLine(new Top()).addSubcommand(new Status()).execute(args));
    }
}
