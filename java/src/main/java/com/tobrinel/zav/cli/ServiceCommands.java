package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.FailureActions;
import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceAccount;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDefinition;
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
import java.util.Locale;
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
                new ListServices(context), new Config(context), new ThreadDump(context), new Run(context));
    }

    @Command(name = "install", sortOptions = false,
            customSynopsis = "zav install <name> --class <class> --classpath <path> [OPTIONS]",
            description = {"Installs a service that runs a Java class through the launcher vokel.exe.",
                "Relative paths (--classpath entries, --working-dir, --java-home, --log-dir) are"
                        + " resolved against the current folder and stored absolute."})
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

        @Option(names = "--class", required = true, paramLabel = "<class>")
        String className;

        @Option(names = "--classpath", required = true, paramLabel = "<path>")
        String classpath;

        @Mixin
        SettingOptions settings = new SettingOptions();

        @ArgGroup(exclusive = true)
        StartMode startMode = new StartMode();

        static final class StartMode {
            @Option(names = "--auto", description = "Starts with Windows.")
            boolean auto;

            @Option(names = "--manual", description = "Starts when asked to (the default).")
            boolean manual;

            @Option(names = "--delayed")
            boolean delayed;

            @Option(names = "--disabled", description = "Does not start at all.")
            boolean disabled;
        }

        @Option(names = "--restart", paramLabel = "never|on-failure|always",
                converter = Converters.RestartValue.class)
        RestartPolicy restart;

        @Option(names = "--json", description = "Writes a failure as JSON.")
        boolean json;

        Install(Context context) {
            super(context);
        }

        @Override
        boolean json() {
            return json;
        }

        @Override
        void execute() throws ServiceException, IOException {
            // Checked first: nothing is read or written for a name that cannot be installed.
            ServiceDescriptor.Builder builder = ServiceDescriptor.builder().name(name);
            ServiceAccount serviceAccount = settings.account(name);
            settings.checkCombinations();
            requireAbsolutePaths(host, settings, classpath);
            String launcherThere = launcherThere();
            String here = context.operations.currentFolder();
            builder.serviceClass(className)
                    .classPath(WindowsPath.absoluteList(classpath, here))
                    .displayName(settings.displayName)
                    .serviceDescription(settings.description)
                    .workingDirectory(workingFolder(here, launcherThere, serviceAccount))
                    .launcher(launcherThere)
                    .startType(startMode.disabled ? ServiceConfiguration.StartType.DISABLED
                            : startMode.auto || startMode.delayed ? ServiceConfiguration.StartType.AUTO
                            : ServiceConfiguration.StartType.DEMAND)
                    .delayedAutoStart(startMode.delayed)
                    .account(serviceAccount)
                    .dependencies(settings.dependencies.toArray(new String[0]))
                    .preshutdownTimeout(settings.preshutdownTimeout)
                    .failureActions(settings.failureActions());
            settings.installValues(builder, here);
            // A delay or a count alone changes the default policy rather than being dropped.
            if (restart != null || settings.restartDelay != null || settings.restartMaxPerHour != null) {
                settings.restartPolicy(builder, restart != null ? restart : RestartPolicy.ON_FAILURE);
            }
            if (serviceAccount.getKind() == ServiceAccount.Kind.USER) {
                char[] password = settings.password(context);
                try {
                    builder.password(password);
                } finally {
                    Arrays.fill(password, '\0');
                }
            }
            Operations operations = host.operations(context);
            ServiceDescriptor service = builder.build();
            context.warn(service.getWarnings());
            try {
                operations.install(service);
            } finally {
                service.clearPassword();
            }
            context.out.println("Installed service " + name + host.where() + ".");
        }

        // The launcher as the machine given sees it: found there for another machine, which
        // needs one; null for this one, whose launcher is the one beside zav.jar.
        private String launcherThere() throws ServiceException {
            Optional<String> there = host.launcherThere(launcher, context);
            if (!there.isPresent() && !host.host().isLocal()) {
                throw usage("installing on host " + host.host() + " needs --launcher, the path of vokel.exe"
                        + " on that machine");
            }
            return there.orElse(null);
        }

        // Stated always: a WorkingDir left from an earlier installation would apply otherwise. Another
        // account than LocalSystem cannot write the launcher's folder: on this machine the
        // installation gives it a folder of its own (below ProgramData).
        private String workingFolder(String here, String launcherThere, ServiceAccount account) {
            if (settings.workingDirectory != null) {
                return WindowsPath.absolute(settings.workingDirectory, here);
            }
            if (account.getKind() != ServiceAccount.Kind.LOCAL_SYSTEM && host.host().isLocal()) {
                return null;
            }
            Optional<String> launcher = launcherThere != null ? Optional.of(launcherThere)
                    : context.operations.launcherPath();
            if (!launcher.isPresent()) {
                // The installation fails for want of the launcher and tells where it looked.
                return null;
            }
            String path = launcher.get();
            int end = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
            return end <= 0 ? null : path.substring(0, end == 2 ? 3 : end);
        }
    }

    @Command(name = "remove", description = {"Stops the service if it runs, and deletes it.",
        "Its settings key (HKLM\\Software\\Tobrinel\\Ostrelvane\\<name>) and its log files stay,"
                + " for a later installation, unless --purge is given."})
    static final class Remove extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Option(names = "--wait", arity = "0..1", paramLabel = "<duration>",
                parameterConsumer = Converters.OptionalWait.class,
                description = "Waits until Windows has deleted it, at most this long, such as 2m (a bare"
                        + " number is seconds; 30s when no duration follows).")
        Duration wait;

        @Option(names = "--purge",
                description = "Also deletes the settings key and the service's log files"
                        + " (<name>.out.log, <name>.err.log, <name>.vokel.log and their rotated"
                        + " copies) in its log folder, then that folder when nothing else is in it.")
        boolean purge;

        @Option(names = "--json", description = "Writes a failure as JSON.")
        boolean json;

        @Mixin
        HostOption host = new HostOption();

        Remove(Context context) {
            super(context);
        }

        @Override
        boolean json() {
            return json;
        }

        @Override
        void execute() throws ServiceException, IOException {
            Operations operations = host.operations(context);
            // Read first: the settings name the log folder, and the removal deletes nothing of them.
            Optional<String> logFolder = purge ? Optional.ofNullable(logFolder(operations)) : Optional.empty();
            operations.remove(name, Optional.ofNullable(wait));
            context.out.println("Removed service " + name + host.where() + ".");
            if (!purge) {
                return;
            }
            Purge.settingsKey(context, operations, name);
            if (!logFolder.isPresent()) {
                return;
            }
            // Another machine's folder would be reached through its administrative share, where
            // no handle held here keeps the service's account from swapping the folder meanwhile.
            if (!host.host().isLocal()) {
                context.err.println("zav: the log files in " + logFolder.get() + " on host " + host.host()
                        + " were not deleted from here: on that machine, as an administrator, delete "
                        + Purge.logFileBase(name) + ".*.log in that folder (or run zav remove " + name
                        + " --purge there)");
                return;
            }
            Purge.logFiles(context, name, logFolder.get());
        }

        private String logFolder(Operations operations) throws ServiceException {
            ServiceConfiguration c = operations.configuration(name);
            Optional<String> launcher = launcherOf(c.getBinaryPath());
            String launcherFolder = launcher.map(ServiceCommands::folderOf).orElse(null);
            String working = c.getWorkingDirectory().filter(w -> !w.isEmpty()).orElse(launcherFolder);
            if (working == null) {
                return null;
            }
            ServiceConfiguration.Setting logDir = c.getSettings().get("LogDir");
            String given = logDir == null ? "" : logDir.getText();
            return given.isEmpty() ? WindowsPath.absolute("logs", working) : WindowsPath.absolute(given, working);
        }
    }

    /** What {@code remove --purge} deletes beyond the service. */
    static final class Purge {
        static final String SETTINGS_PARENT = "Software\\Tobrinel\\Ostrelvane";
        // The characters a file name cannot hold, which the launcher writes as %XX.
        private static final String NOT_IN_FILE_NAMES = "<>:\"/\\|?*";
        // Names Windows keeps for devices, whatever follows a dot.
        private static final List<String> DEVICE_NAMES = Arrays.asList("CON", "PRN", "AUX", "NUL", "COM1", "COM2",
                "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$");

        private Purge() {
        }

        // The launcher reads either view: the key may be in both.
        static void settingsKey(Context context, Operations operations, String name) {
            boolean deleted = false;
            for (RegistryView view : new RegistryView[] {RegistryView.REGISTRY_32, RegistryView.REGISTRY_64}) {
                try {
                    deleted |= operations.deleteKey(RegistryRoot.HKEY_LOCAL_MACHINE, SETTINGS_PARENT,
                            name, view, true);
                } catch (RegistryException e) {
                    if (e.getErrorCode() != FILE_NOT_FOUND) {
                        throw e;
                    }
                }
            }
            context.out.println(deleted ? "Deleted its settings key HKLM\\" + SETTINGS_PARENT + "\\" + name + "."
                    : "It had no settings key.");
        }

        static void logFiles(Context context, String name, String folder) throws IOException {
            List<String> names = context.operations.fileNames(folder);
            if (names.isEmpty() && !context.operations.isPlainFolder(folder)) {
                return;
            }
            if (!context.operations.isPlainFolder(folder)) {
                context.err.println("zav: the log folder " + folder + " is reached through a link:"
                        + " its files were not deleted");
                return;
            }
            int count = 0;
            for (String file : names) {
                if (isLogFile(name, file)) {
                    context.operations.deleteFile(folder, file);
                    count++;
                }
            }
            boolean gone = context.operations.deleteFolderIfEmpty(folder);
            context.out.println("Deleted " + count + " log file" + (count == 1 ? "" : "s") + " in " + folder
                    + (gone ? ", and the folder." : "; the folder holds other files and stays."));
        }

        /**
         * The service's name as the launcher begins its log files with it: a control character or
         * one of {@code < > : " / \\ | ? *} as {@code %XX}, its code in hex, and the first
         * character of a device's name ({@code NUL}, {@code COM1} ...) too.
         */
        static String logFileBase(String name) {
            StringBuilder base = new StringBuilder();
            for (char c : name.toCharArray()) {
                if (c < 0x20 || NOT_IN_FILE_NAMES.indexOf(c) >= 0) {
                    base.append(String.format(Locale.ROOT, "%%%02X", (int) c));
                } else {
                    base.append(c);
                }
            }
            int dot = base.indexOf(".");
            String stem = (dot < 0 ? base.toString() : base.substring(0, dot)).replaceAll(" +$", "");
            if (DEVICE_NAMES.contains(stem.toUpperCase(Locale.ROOT))) {
                base.replace(0, 1, String.format(Locale.ROOT, "%%%02X", (int) base.charAt(0)));
            }
            return base.toString();
        }

        /** {@code <name>.out.log}, {@code <name>.err.3.log}, {@code <name>.vokel.log} and so on. */
        static boolean isLogFile(String name, String file) {
            String lower = file.toLowerCase(Locale.ROOT);
            String prefix = logFileBase(name).toLowerCase(Locale.ROOT) + ".";
            if (!lower.startsWith(prefix) || !lower.endsWith(".log")
                    || lower.length() < prefix.length() + ".log".length()) {
                return false;
            }
            String middle = lower.substring(prefix.length(), lower.length() - ".log".length());
            for (String stream : new String[] {"out", "err", "vokel"}) {
                if (middle.equals(stream)) {
                    return true;
                }
                if (middle.startsWith(stream + ".") && middle.length() > stream.length() + 1
                        && middle.substring(stream.length() + 1).chars().allMatch(Character::isDigit)) {
                    return true;
                }
            }
            return false;
        }
    }

    /** The launcher's path in a service's command line, without its quotes. */
    static Optional<String> launcherOf(String binaryPath) {
        String path = binaryPath == null ? "" : binaryPath.trim();
        if (path.startsWith("\"")) {
            int end = path.indexOf('"', 1);
            return end < 0 ? Optional.empty() : Optional.of(path.substring(1, end));
        }
        return path.isEmpty() ? Optional.empty() : Optional.of(path.split(" ")[0]);
    }

    static String folderOf(String path) {
        int end = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
        return end < 0 ? path : path.substring(0, end == 2 ? 3 : end);
    }

    /** The account as the help names it. */
    static String accountWord(ServiceAccount account) {
        switch (account.getKind()) {
            case LOCAL_SYSTEM: return "LocalSystem";
            case LOCAL_SERVICE: return "LocalService";
            case NETWORK_SERVICE: return "NetworkService";
            case VIRTUAL: return "the virtual account";
            default:
                String text = account.toString();
                return text.substring(text.indexOf(' ') + 1);
        }
    }

    /** The launcher's defaults, shown in the help and used when only part of a policy is given. */
    static final Duration DEFAULT_RESTART_DELAY = Duration.ofSeconds(2);
    static final int DEFAULT_RESTARTS_PER_HOUR = 10;
    static final Duration DEFAULT_STOP_TIMEOUT = Duration.ofSeconds(15);
    /** What a stop waits beyond the service's own stop timeout: the launcher's last writes. */
    static final Duration STOP_MARGIN = Duration.ofSeconds(15);

    @Command(name = "run", description = {"Runs the service's Java in this console, for a test.",
        "Java runs as the service would run it: through the service's launcher, with the service's"
            + " settings. Its output shows here, and Ctrl+C stops it. Windows does not start the"
            + " service for this; stop the service first if it runs, as both would write the same log files.",
        "Exit code: Java's."})
    static final class Run extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        Run(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException, IOException {
            throw new IllegalStateException("run is called through its own call()");
        }

        @Override
        Integer runCommand() throws ServiceException, IOException {
            ServiceConfiguration c = context.operations.configuration(name);
            Optional<String> launcher = launcherOf(c.getBinaryPath());
            if (!launcher.isPresent()) {
                throw new ServiceException("Service " + name + " has no launcher in its command line", 0);
            }
            context.out.flush();
            return context.operations.runInConsole(Arrays.asList(launcher.get(), name));
        }
    }

    /** start, stop and restart: a name and a wait. */
    abstract static class Control extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Option(names = "--wait", paramLabel = "<duration>",
                converter = Converters.DurationValue.class,
                description = "How long to wait at most, such as 500ms, 30s, 2m; a bare number is seconds"
                        + " (default: as told above).")
        Duration wait;

        @Mixin
        HostOption host = new HostOption();

        Control(Context context) {
            super(context);
        }

        /** The wait when none is given: 30 seconds, more for a stop. */
        Duration defaultWait(Operations operations) throws ServiceException {
            return Duration.ofSeconds(30);
        }

        Duration waitTime(Operations operations) throws ServiceException {
            return wait != null ? wait : defaultWait(operations);
        }

        /** The service's own stop timeout plus the margin; 30s when its settings cannot be read. */
        Duration stopWait(Operations operations) {
            Duration timeout = DEFAULT_STOP_TIMEOUT;
            try {
                ServiceConfiguration.Setting setting = operations.configuration(name).getSettings()
                        .get("StopTimeoutSeconds");
                if (setting != null && !setting.getText().trim().isEmpty()) {
                    timeout = Duration.ofSeconds(Long.parseLong(setting.getText().trim()));
                }
            } catch (ServiceException | NumberFormatException e) {
                // The stop itself tells what is wrong with the service.
                timeout = DEFAULT_STOP_TIMEOUT;
            }
            return timeout.plus(STOP_MARGIN);
        }

        /** Starts, stops or restarts the service through the operations of the machine given. */
        abstract ServiceStatus control(Operations operations) throws ServiceException;

        @Override
        void execute() throws ServiceException {
            ServiceStatus status = control(host.operations(context));
            context.out.println("Service " + name + host.where() + " is " + describe(status) + ".");
        }
    }

    @Command(name = "start", description = "Starts the service and waits until it runs (30s unless --wait is given).")
    static final class Start extends Control {
        Start(Context context) {
            super(context);
        }

        @Override
        ServiceStatus control(Operations operations) throws ServiceException {
            return operations.start(name, waitTime(operations));
        }
    }

    @Command(name = "stop", description = {"Stops the service and waits until it has stopped.",
        "Unless --wait is given, it waits for the service's own --stop-timeout (15s unless set) plus 15s."})
    static final class Stop extends Control {
        Stop(Context context) {
            super(context);
        }

        @Override
        Duration defaultWait(Operations operations) {
            return stopWait(operations);
        }

        @Override
        ServiceStatus control(Operations operations) throws ServiceException {
            return operations.stop(name, waitTime(operations));
        }
    }

    @Command(name = "restart", description = {"Stops the service if it runs, then starts it.",
        "Unless --wait is given, it waits as stop does."})
    static final class Restart extends Control {
        Restart(Context context) {
            super(context);
        }

        @Override
        Duration defaultWait(Operations operations) {
            return stopWait(operations);
        }

        @Override
        ServiceStatus control(Operations operations) throws ServiceException {
            return operations.restart(name, waitTime(operations));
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
                context.out.printf("%-24s %-16s %8s  %s%n", TerminalText.escape(service.getName()),
                        service.getState(), service.getProcessId() == 0 ? "-" : Integer.toString(service.getProcessId()),
                        TerminalText.escape(service.getDisplayName()));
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
                status.get().getRun().ifPresent(run -> {
                    item.put("summary", RunText.describe(status.get()));
                    item.put("run", RunText.json(run));
                });
                context.out.println(Json.write(item));
            } else {
                // The record is the service's account's: what it wrote is escaped.
                context.out.println(TerminalText.escape(name + host.where() + ": " + RunText.describe(status.get())));
                for (String line : RunText.lastLines(status.get())) {
                    context.out.println(TerminalText.escape(line));
                }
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
            // The folders in effect, and where each comes from: the launcher's rules.
            Optional<String> launcherFolder = launcherOf(c.getBinaryPath()).map(ServiceCommands::folderOf);
            Optional<String> named = c.getWorkingDirectory().filter(w -> !w.isEmpty());
            Optional<String> working = named.isPresent() ? named : launcherFolder;
            working.ifPresent(w -> item.put("workingFolder", folderInEffect(w,
                    named.isPresent() ? "--working-dir" : "the launcher's folder", json)));
            ServiceConfiguration.Setting logDir = c.getSettings().get("LogDir");
            String given = logDir == null ? "" : logDir.getText();
            working.map(w -> given.isEmpty() ? WindowsPath.absolute("logs", w) : WindowsPath.absolute(given, w))
                    .ifPresent(l -> item.put("logFolder", folderInEffect(l,
                            given.isEmpty() ? "logs in the working folder" : "--log-dir", json)));
            item.put("preshutdownTimeout", c.getPreshutdownTimeout().map(Duration::toString));
            item.put("failureActions", c.getFailureActions().map(Object::toString));
            Map<String, Object> settings = new LinkedHashMap<>();
            for (Map.Entry<String, ServiceConfiguration.Setting> setting : c.getSettings().entrySet()) {
                List<String> texts = setting.getValue().getTexts();
                settings.put(setting.getKey(), texts.size() == 1 ? texts.get(0) : texts);
            }
            item.put("settings", settings);
            if (json) {
                // The service as a definition file holds it, which `zav apply` takes.
                item.put("definition", ServiceDefinition.of(name, c).toPlainMap());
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

    // A folder in effect and where it comes from: "C:\\x (--log-dir)", or as JSON {"path", "from"}.
    static Object folderInEffect(String path, String from, boolean json) {
        if (!json) {
            return path + " (" + from + ")";
        }
        Map<String, Object> folder = new LinkedHashMap<>();
        folder.put("path", path);
        folder.put("from", from);
        return folder;
    }

    @Command(name = "threaddump", description = {"Has the service's Java write a thread dump and prints it.",
            "The launcher sends Java Ctrl+Break (service control code 200); the dump is read from the"
                    + " service's output log, for 10 seconds at most."})
    static final class ThreadDump extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Mixin
        HostOption host = new HostOption();

        ThreadDump(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException {
            // What Java wrote to its log, which the service's account can write as well.
            String dump = TerminalText.escape(host.operations(context).threadDump(name));
            context.out.print(dump.endsWith("\n") ? dump : dump + System.lineSeparator());
            context.out.flush();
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
