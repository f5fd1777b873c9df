package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.Host;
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

    /** " on host NAME" for another machine, else nothing: what follows a service in messages. */
    String where() {
        Host host = host();
        return host.isLocal() ? "" : " on host " + host;
    }
}
