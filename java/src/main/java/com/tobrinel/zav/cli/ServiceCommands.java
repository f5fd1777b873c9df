package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.FailureActions;
import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.ServiceAccount;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceDescriptor.RestartPolicy;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/** The commands on services: install, remove, start, stop, restart, status, list, config. */
final class ServiceCommands {
    /** Windows' ERROR_FILE_NOT_FOUND. */
    static final int FILE_NOT_FOUND = 2;

    /** Windows' ERROR_SERVICE_DOES_NOT_EXIST. */
    static final int SERVICE_DOES_NOT_EXIST = 1060;

    private ServiceCommands() {
    }

    static List<Object> all(Context context) {
        return Arrays.<Object>asList(new Install(context), new Remove(context),
                new Start(context), new Stop(context), new Restart(context), new Status(context),
                new ListServices(context), new Config(context));
    }

    @Command(name = "install", sortOptions = false, abbreviateSynopsis = true,
            description = "Installs a service that runs a Java class through the launcher vokel.exe.")
    static final class Install extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Mixin
        HostOption host = new HostOption();

        @Option(names = "--launcher", paramLabel = "<path>",
                description = "With --host: the launcher vokel.exe on that machine, as \\\\NAME\\share\\...\\vokel.exe"
                        + " or as a path on that machine (C:\\zav\\vokel.exe, looked for through its"
                        + " administrative share C$); it must exist there.")
        String launcher;

        @Option(names = "--class", required = true, paramLabel = "<class>",
                description = "The Java class the service runs (its main method).")
        String className;

        @Option(names = "--classpath", required = true, paramLabel = "<path>",
                description = "The class path, entries separated by ';'.")
        String classpath;

        @Option(names = "--display-name", paramLabel = "<text>",
                description = "The name Windows shows; the service name when not given.")
        String displayName;

        @Option(names = "--description", paramLabel = "<text>",
                description = "The description Windows shows beside the display name.")
        String description;

        @Option(names = "--working-dir", paramLabel = "<folder>",
                description = "The folder the class runs in.")
        String workingDirectory;

        @ArgGroup(exclusive = true)
        StartMode startMode = new StartMode();

        static final class StartMode {
            @Option(names = "--auto", description = "Starts with Windows.")
            boolean auto;

            @Option(names = "--manual", description = "Starts when asked to (the default).")
            boolean manual;

            @Option(names = "--delayed", description = "Starts with Windows, a little after the others.")
            boolean delayed;
        }

        @Option(names = "--account", paramLabel = "<account>",
                description = {"The account the service runs as: LocalSystem (the default),"
                        + " LocalService, NetworkService, virtual (NT SERVICE\\<name>), a managed"
                        + " service account (DOMAIN\\name$), or a user account such as .\\svc,"
                        + " whose password is asked for at the console or read with --password-stdin."})
        String account;

        @Option(names = "--password-stdin",
                description = "Reads the user account's password from the first line of standard input.")
        boolean passwordFromStdin;

        @Option(names = "--jvm-option", paramLabel = "<option>",
                description = "An option for Java, such as -Xmx512m; repeat for more.")
        List<String> jvmOptions = new ArrayList<>();

        @Option(names = "--arg", paramLabel = "<argument>",
                description = "An argument for the class's main method; repeat for more.")
        List<String> arguments = new ArrayList<>();

        @Option(names = "--env", paramLabel = "<name=value>", mapFallbackValue = "",
                description = "A variable of Java's environment; an empty value removes it. Repeat for more.")
        Map<String, String> environment = new LinkedHashMap<>();

        @Option(names = "--java-home", paramLabel = "<folder>",
                description = "The Java installation to run, ahead of the launcher's search.")
        String javaHome;

        @Option(names = "--log-dir", paramLabel = "<folder>",
                description = "The folder of the log files; logs below the working folder when not given.")
        String logDirectory;

        @Option(names = "--log-max-size", paramLabel = "<size>", converter = Converters.SizeValue.class,
                description = "Rotates a log file at this size (such as 10m); needs --log-keep.")
        Long logMaxBytes;

        @Option(names = "--log-keep", paramLabel = "<n>",
                description = "How many rotated log files are kept; needs --log-max-size.")
        Integer logKeep;

        @Option(names = "--stop-timeout", paramLabel = "<duration>", converter = Converters.DurationValue.class,
                description = "How long Java may take to end at a stop before it is ended by force.")
        Duration stopTimeout;

        @Option(names = "--restart", paramLabel = "never|on-failure|always",
                converter = Converters.RestartValue.class,
                description = "When the launcher restarts Java that ended without a stop.")
        RestartPolicy restart;

        @Option(names = "--restart-delay", paramLabel = "<duration>", defaultValue = "2s",
                converter = Converters.DurationValue.class,
                description = "The first delay before such a restart (default: ${DEFAULT-VALUE}).")
        Duration restartDelay;

        @Option(names = "--restart-max-per-hour", paramLabel = "<n>", defaultValue = "10",
                description = "The most restarts within an hour (default: ${DEFAULT-VALUE}).")
        int restartMaxPerHour;

        @Option(names = "--failure-restart", paramLabel = "<duration>", converter = Converters.DurationValue.class,
                description = "Windows restarts the failed service after this delay; repeat for the"
                        + " second and later failures.")
        List<Duration> failureRestarts = new ArrayList<>();

        @Option(names = "--preshutdown-timeout", paramLabel = "<duration>",
                converter = Converters.DurationValue.class,
                description = "How long Windows waits for the service at shutdown.")
        Duration preshutdownTimeout;

        @Option(names = "--depends-on", paramLabel = "<service>",
                description = "A service Windows starts before this one; repeat for more.")
        List<String> dependencies = new ArrayList<>();

        Install(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException, IOException {
            // Checked first: nothing is read or written for a name that cannot be installed.
            ServiceDescriptor.Builder builder = ServiceDescriptor.builder().name(name);
            ServiceAccount serviceAccount = account();
            if (passwordFromStdin && serviceAccount.getKind() != ServiceAccount.Kind.USER) {
                throw usage("--password-stdin is for a user account; " + serviceAccount
                        + " has no password");
            }
            if ((logMaxBytes == null) != (logKeep == null)) {
                throw usage("--log-max-size and --log-keep go together");
            }
            builder.serviceClassName(className)
                    .classpath(classpath)
                    .description(displayName == null ? name : displayName)
                    .serviceDescription(description)
                    .workingDirectory(workingDirectory)
                    .autoStart(startMode.auto || startMode.delayed)
                    .delayedAutoStart(startMode.delayed)
                    .account(serviceAccount)
                    .dependencies(dependencies.toArray(new String[0]))
                    .javaHome(javaHome)
                    .jvmOptions(jvmOptions.toArray(new String[0]))
                    .arguments(arguments.toArray(new String[0]))
                    .environment(environment)
                    .logDirectory(logDirectory)
                    .preshutdownTimeout(preshutdownTimeout);
            if (logMaxBytes != null) {
                builder.logRotation(logMaxBytes, logKeep);
            }
            if (stopTimeout != null) {
                builder.stopTimeout(stopTimeout);
            }
            if (restart != null) {
                builder.restartPolicy(restart, restartDelay, restartMaxPerHour);
            }
            if (!failureRestarts.isEmpty()) {
                builder.failureActions(FailureActions.restart(failureRestarts.toArray(new Duration[0])));
            }
            if (serviceAccount.getKind() == ServiceAccount.Kind.USER) {
                char[] password = password();
                try {
                    builder.password(password);
                } finally {
                    Arrays.fill(password, '\0');
                }
            }
            Operations operations = remoteInstallation();
            ServiceDescriptor service = builder.build();
            try {
                operations.install(service);
            } finally {
                service.clearPassword();
            }
            context.out.println("Installed service " + name + host.where() + ".");
        }

        // The calls for the machine given; on another machine only once its launcher is there.
        private Operations remoteInstallation() throws ServiceException {
            Host machine = host.host();
            if (machine.isLocal()) {
                if (launcher != null) {
                    throw usage("--launcher is for --host: on this machine the launcher is the one"
                            + " beside zav.jar");
                }
                return context.operations;
            }
            if (launcher == null) {
                throw usage("installing on host " + machine + " needs --launcher, the path of vokel.exe"
                        + " on that machine");
            }
            String reached = machine.reach(launcher).orElseThrow(() -> usage("the launcher " + launcher
                    + " is no path on host " + machine + ": give \\\\" + machine + "\\share\\...\\vokel.exe"
                    + " or a path such as C:\\zav\\vokel.exe on that machine"));
            if (!context.operations.fileExists(reached)) {
                throw new ServiceException("The launcher " + launcher + " does not exist on host " + machine
                        + " (looked for as " + reached + "); copy vokel.exe there first", FILE_NOT_FOUND);
            }
            return host.operations(context);
        }

        private ServiceAccount account() {
            if (account == null || account.equalsIgnoreCase("LocalSystem")) {
                return ServiceAccount.localSystem();
            }
            if (account.equalsIgnoreCase("LocalService")
                    || account.equalsIgnoreCase("NT AUTHORITY\\LocalService")) {
                return ServiceAccount.localService();
            }
            if (account.equalsIgnoreCase("NetworkService")
                    || account.equalsIgnoreCase("NT AUTHORITY\\NetworkService")) {
                return ServiceAccount.networkService();
            }
            if (account.equalsIgnoreCase("virtual")
                    || account.equalsIgnoreCase("NT SERVICE\\" + name)) {
                return ServiceAccount.virtualAccount();
            }
            if (account.endsWith("$")) {
                return ServiceAccount.managedServiceAccount(account);
            }
            return ServiceAccount.user(account);
        }

        private char[] password() throws IOException {
            char[] password;
            if (passwordFromStdin) {
                password = context.readSecretLine();
            } else {
                char[] typed = context.prompt.read("Password of " + account + ": ");
                if (typed == null) {
                    throw usage("the password of " + account + " is needed: there is no console to"
                            + " ask for it, so give it on standard input with --password-stdin");
                }
                password = Context.withoutByteOrderMark(typed, typed.length);
                Arrays.fill(typed, '\0');
            }
            if (password.length == 0) {
                throw usage("the password of " + account + " is empty: Windows would not start the"
                        + " service under it; give the account's password "
                        + (passwordFromStdin ? "on the first line of standard input" : "at the prompt"));
            }
            return password;
        }
    }

    @Command(name = "remove", description = "Stops the service if it runs, and deletes it.")
    static final class Remove extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Option(names = "--wait", arity = "0..1", fallbackValue = "30s", paramLabel = "<duration>",
                converter = Converters.DurationValue.class,
                description = "Waits until Windows has deleted it, at most this long (30s when not given).")
        Duration wait;

        @Mixin
        HostOption host = new HostOption();

        Remove(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException {
            host.operations(context).remove(name, Optional.ofNullable(wait));
            context.out.println("Removed service " + name + host.where() + ".");
        }
    }

    /** start, stop and restart: a name and a wait. */
    abstract static class Control extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Option(names = "--wait", paramLabel = "<duration>", defaultValue = "30s",
                converter = Converters.DurationValue.class,
                description = "How long to wait at most (default: ${DEFAULT-VALUE}), such as 500ms, 30s, 2m.")
        Duration wait;

        @Mixin
        HostOption host = new HostOption();

        Control(Context context) {
            super(context);
        }

        abstract ServiceStatus control(Operations operations) throws ServiceException;

        @Override
        void execute() throws ServiceException {
            ServiceStatus status = control(host.operations(context));
            context.out.println("Service " + name + host.where() + " is " + describe(status) + ".");
        }
    }

    @Command(name = "start", description = "Starts the service and waits until it runs.")
    static final class Start extends Control {
        Start(Context context) {
            super(context);
        }

        @Override
        ServiceStatus control(Operations operations) throws ServiceException {
            return operations.start(name, wait);
        }
    }

    @Command(name = "stop", description = "Stops the service and waits until it has stopped.")
    static final class Stop extends Control {
        Stop(Context context) {
            super(context);
        }

        @Override
        ServiceStatus control(Operations operations) throws ServiceException {
            return operations.stop(name, wait);
        }
    }

    @Command(name = "restart", description = "Stops the service if it runs, then starts it.")
    static final class Restart extends Control {
        Restart(Context context) {
            super(context);
        }

        @Override
        ServiceStatus control(Operations operations) throws ServiceException {
            return operations.restart(name, wait);
        }
    }

    /** status, list and config: --json. */
    abstract static class Report extends Commands.Base {
        @Option(names = "--json", description = "Writes the result, or the failure, as JSON.")
        boolean json;

        @Mixin
        HostOption host = new HostOption();

        Report(Context context) {
            super(context);
        }

        @Override
        boolean json() {
            return json;
        }

        void listing(List<InstalledService> services) {
            if (json) {
                List<Object> items = new ArrayList<>();
                for (InstalledService service : services) {
                    Map<String, Object> item = new LinkedHashMap<>();
                    item.put("name", service.getName());
                    item.put("displayName", service.getDisplayName());
                    item.put("state", service.getState().name());
                    item.put("processId", service.getProcessId());
                    items.add(item);
                }
                context.out.println(Json.write(items));
                return;
            }
            for (InstalledService service : services) {
                context.out.printf("%-24s %-16s %8s  %s%n", service.getName(), service.getState(),
                        service.getProcessId() == 0 ? "-" : Integer.toString(service.getProcessId()),
                        service.getDisplayName());
            }
        }
    }

    @Command(name = "status", description = "Tells the state of a service, or of every service run by vokel.exe.")
    static final class Status extends Report {
        @Parameters(index = "0", arity = "0..1", paramLabel = "<name>", description = "The service name.")
        String name;

        Status(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException {
            if (name == null) {
                listing(host.operations(context).list());
                return;
            }
            Optional<ServiceStatus> status = host.operations(context).status(name);
            if (!status.isPresent()) {
                throw new ServiceException("Service " + name + " is not installed" + host.where(),
                        SERVICE_DOES_NOT_EXIST);
            }
            if (json) {
                Map<String, Object> item = new LinkedHashMap<>();
                item.put("name", name);
                item.put("state", status.get().getState().name());
                item.put("processId", status.get().getProcessId());
                item.put("win32ExitCode", status.get().getWin32ExitCode());
                item.put("serviceExitCode", status.get().getServiceExitCode());
                context.out.println(Json.write(item));
            } else {
                context.out.println(name + host.where() + ": " + describe(status.get()));
            }
        }
    }

    @Command(name = "list", description = "Lists the services run by vokel.exe, with their state.")
    static final class ListServices extends Report {
        ListServices(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException {
            listing(host.operations(context).list());
        }
    }

    @Command(name = "config", description = "Shows the settings of a service, secrets hidden.")
    static final class Config extends Report {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Option(names = "--show-secrets",
                description = "Shows passwords, tokens and keys among the settings instead of ***.")
        boolean showSecrets;

        Config(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException {
            ServiceConfiguration configuration = host.operations(context).configuration(name);
            ServiceConfiguration c = showSecrets ? configuration.withSecretsShown() : configuration;
            Map<String, Object> item = new LinkedHashMap<>();
            item.put("name", name);
            item.put("displayName", c.getDisplayName());
            item.put("binaryPath", c.getBinaryPath());
            item.put("startType", c.getStartType().name());
            item.put("delayedAutoStart", c.isDelayedAutoStart());
            item.put("account", c.getAccount());
            item.put("description", c.getDescription());
            item.put("dependencies", c.getDependencies());
            item.put("serviceClass", c.getServiceClassName());
            item.put("classPath", c.getClassPath());
            item.put("workingDirectory", c.getWorkingDirectory());
            item.put("preshutdownTimeout", c.getPreshutdownTimeout().map(Duration::toString));
            item.put("failureActions", c.getFailureActions().map(Object::toString));
            Map<String, Object> settings = new LinkedHashMap<>();
            for (Map.Entry<String, ServiceConfiguration.Setting> setting : c.getSettings().entrySet()) {
                List<String> texts = setting.getValue().getTexts();
                settings.put(setting.getKey(), texts.size() == 1 ? texts.get(0) : texts);
            }
            item.put("settings", settings);
            if (json) {
                context.out.println(Json.write(item));
                return;
            }
            for (Map.Entry<String, Object> field : item.entrySet()) {
                Object value = field.getValue() instanceof Optional
                        ? ((Optional<?>) field.getValue()).orElse(null) : field.getValue();
                if (value instanceof Map) {
                    context.out.println(field.getKey() + ":");
                    for (Map.Entry<?, ?> setting : ((Map<?, ?>) value).entrySet()) {
                        context.out.println("  " + setting.getKey() + ": " + setting.getValue());
                    }
                } else if (value != null) {
                    context.out.println(field.getKey() + ": " + value);
                }
            }
        }
    }

    static String describe(ServiceStatus status) {
        if (status.getState() == ServiceState.STOPPED) {
            return "STOPPED (exit code " + status.getWin32ExitCode()
                    + (status.getServiceExitCode() != 0 ? ", service exit code " + status.getServiceExitCode() : "")
                    + ")";
        }
        return status.getState() + (status.getProcessId() != 0 ? " (process " + status.getProcessId() + ")" : "");
    }
}
