package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.ServiceException;
import java.util.Optional;
import picocli.CommandLine.Option;

/**
 * {@code --host NAME}: the machine a command works on, this one when not given. A command takes
 * it with {@code @Mixin HostOption host;} and makes its calls through {@link #operations}, so the
 * machine reaches the Java API in one place.
 */
final class HostOption {
    @Option(names = "--host", paramLabel = "<name>",
            description = "Works on another Windows machine, NAME or \\\\NAME, with the rights of the"
                    + " account that runs zav; . or localhost for this one (the default).")
    String name;

    /** The machine; a name that Host refuses is a usage error (exit code 2). */
    Host host() {
        return Host.of(name);
    }

    /** The Java API's calls, made on the machine given. */
    Operations operations(Context context) {
        return context.operations.on(host());
    }

    /**
     * The launcher that {@code --launcher} names for the machine given, once it is found there:
     * {@code \\NAME\share\...\vokel.exe}, or a path of that machine such as
     * {@code C:\zav\vokel.exe}, looked for through its administrative share. Empty without
     * {@code --launcher}; on this machine {@code --launcher} is a usage error, as the launcher
     * there is the one beside zav.jar.
     */
    Optional<String> launcherThere(String launcher, Context context) throws ServiceException {
        if (launcher == null) {
            return Optional.empty();
        }
        Host machine = host();
        if (machine.isLocal()) {
            throw new IllegalArgumentException("--launcher is for --host: on this machine the launcher is the one"
                    + " beside zav.jar");
        }
        String reached = machine.reach(launcher).orElseThrow(() -> new IllegalArgumentException("the launcher "
                + launcher + " is no path on host " + machine + ": give \\\\" + machine + "\\share\\...\\vokel.exe"
                + " or a path such as C:\\zav\\vokel.exe on that machine"));
        if (!context.operations.fileExists(reached)) {
            throw new ServiceException("The launcher " + launcher + " does not exist on host " + machine
                    + " (looked for as " + reached + "); copy vokel.exe there first", ServiceCommands.FILE_NOT_FOUND);
        }
        return Optional.of(launcher);
    }

    /** " on host NAME" for another machine, else nothing: what follows a service in messages. */
    String where() {
        Host host = host();
        return host.isLocal() ? "" : " on host " + host;
    }
}
