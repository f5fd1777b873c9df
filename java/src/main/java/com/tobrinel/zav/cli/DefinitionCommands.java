package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.DefinitionException;
import com.tobrinel.zav.win32.FailureActions;
import com.tobrinel.zav.win32.ServiceAccount;
import com.tobrinel.zav.win32.ServiceConfiguration.StartType;
import com.tobrinel.zav.win32.ServiceDefinition;
import com.tobrinel.zav.win32.ServiceDescriptor.RestartPolicy;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServicePlan;
import com.tobrinel.zav.win32.ServiceUpdate;
import com.tobrinel.zav.win32.SettingChange;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/** The commands that change a service in place and carry its definition in a file: update, export, apply. */
final class DefinitionCommands {
    private DefinitionCommands() {
    }

    /** Each install option that --unset takes, with the settings it puts back to their defaults. */
    static final Map<String, List<String>> UNSETTABLE = unsettable();

    private static Map<String, List<String>> unsettable() {
        Map<String, List<String>> options = new LinkedHashMap<>();
        options.put("display-name", Arrays.asList("displayName"));
        options.put("description", Arrays.asList("description"));
        options.put("working-dir", Arrays.asList("workingDirectory"));
        options.put("auto", Arrays.asList("startType", "delayedAutoStart"));
        options.put("delayed", Arrays.asList("delayedAutoStart"));
        options.put("account", Arrays.asList("account"));
        options.put("jvm-option", Arrays.asList("jvmOptions"));
        options.put("arg", Arrays.asList("arguments"));
        options.put("env", Arrays.asList("environment"));
        options.put("java-home", Arrays.asList("javaHome"));
        options.put("log-dir", Arrays.asList("logDirectory"));
        options.put("log-max-size", Arrays.asList("logMaxBytes"));
        options.put("log-keep", Arrays.asList("logKeep"));
        options.put("stop-timeout", Arrays.asList("stopTimeout"));
        options.put("restart", Arrays.asList("restart", "restartDelay", "restartMaxPerHour"));
        options.put("restart-delay", Arrays.asList("restartDelay"));
        options.put("restart-max-per-hour", Arrays.asList("restartMaxPerHour"));
        options.put("failure-restart", Arrays.asList("failureActions", "failureActionsOnNonCrashFailures"));
        options.put("preshutdown-timeout", Arrays.asList("preshutdownTimeout"));
        options.put("depends-on", Arrays.asList("dependencies"));
        options.put("startup-time", Arrays.asList("startupTime"));
        options.put("startup-seconds", Arrays.asList("startupTime"));
        options.put("ready", Arrays.asList("ready"));
        options.put("startup-timeout", Arrays.asList("startupTimeout"));
        options.put("stop-timeout-max", Arrays.asList("stopTimeoutMax"));
        options.put("ping", Arrays.asList("ping", "pingTimeout"));
        options.put("ping-timeout", Arrays.asList("pingTimeout"));
        return options;
    }

    @Command(name = "update", sortOptions = false, abbreviateSynopsis = true,
            description = {"Changes settings of an installed service in place.",
                "The settings given are set, those named by --unset go back to their defaults, the others"
                    + " stay. A list option (--jvm-option, --arg, --env, --depends-on) replaces the whole"
                    + " list; --add-jvm-option, --remove-jvm-option and the like change one item. All or nothing:"
                    + " on a failure the service is left as it was. A running service keeps running; the"
                    + " changes apply at its next start."})
    static final class Update extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<name>", description = "The service name.")
        String name;

        @Option(names = "--class", paramLabel = "<class>")
        String className;

        @Option(names = "--classpath", paramLabel = "<path>")
        String classpath;

        @Mixin
        SettingOptions settings = new SettingOptions();

        @ArgGroup(exclusive = true)
        StartMode startMode = new StartMode();

        static final class StartMode {
            @Option(names = "--auto", description = "Starts with Windows.")
            boolean auto;

            @Option(names = "--manual", description = "Starts when asked to.")
            boolean manual;

            @Option(names = "--delayed")
            boolean delayed;

            @Option(names = "--disabled", description = "Does not start at all.")
            boolean disabled;
        }

        // Its own key: the settings' help tells the policy alone.
        @Option(names = "--restart", arity = "0..1", paramLabel = "never|on-failure|always", fallbackValue = "",
                descriptionKey = "update.restart", description = {"With a policy: when the launcher restarts Java that ended without a stop."
                        + " Alone: restarts the service once it is changed, so that the changes apply now."})
        String restart;

        @Option(names = "--add-jvm-option", paramLabel = "<option>", parameterConsumer = Converters.VerbatimValue.class,
                description = "Adds one option for Java after those installed, which stay; repeat for more.")
        List<String> addJvmOptions = new ArrayList<>();

        @Option(names = "--remove-jvm-option", paramLabel = "<option>",
                parameterConsumer = Converters.VerbatimValue.class,
                description = "Removes one installed option for Java, written as installed; the others stay.")
        List<String> removeJvmOptions = new ArrayList<>();

        @Option(names = "--add-arg", paramLabel = "<argument>", parameterConsumer = Converters.VerbatimValue.class,
                description = "Adds one argument after those installed, which stay; repeat for more.")
        List<String> addArguments = new ArrayList<>();

        @Option(names = "--remove-arg", paramLabel = "<argument>", parameterConsumer = Converters.VerbatimValue.class,
                description = "Removes one installed argument, written as installed; the others stay.")
        List<String> removeArguments = new ArrayList<>();

        @Option(names = "--add-env", paramLabel = "<name=value>", mapFallbackValue = "",
                description = "Sets one variable of Java's environment; the others stay.")
        Map<String, String> addEnvironment = new LinkedHashMap<>();

        @Option(names = "--remove-env", paramLabel = "<name>",
                description = "Removes one variable from the service's environment; the others stay.")
        List<String> removeEnvironment = new ArrayList<>();

        @Option(names = "--add-depends-on", paramLabel = "<service>",
                description = "Adds one service Windows starts before this one; the others stay.")
        List<String> addDependencies = new ArrayList<>();

        @Option(names = "--remove-depends-on", paramLabel = "<service>",
                description = "Removes one service from those Windows starts before this one; the others stay.")
        List<String> removeDependencies = new ArrayList<>();

        @Option(names = "--unset", paramLabel = "<option>",
                description = {"Puts the setting of an install option (its name without dashes, such as"
                        + " jvm-option or log-dir) back to its default; repeat for more."})
        List<String> unset = new ArrayList<>();

        @Option(names = "--wait", paramLabel = "<duration>", defaultValue = "30s", converter = Converters.DurationValue.class,
                description = "With --restart alone: how long to wait at most for the stop and for the start,"
                        + " such as 2m (a bare number is seconds; default: ${DEFAULT-VALUE}).")
        Duration wait;

        @Mixin
        HostOption host = new HostOption();

        Update(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException, IOException {
            ServiceUpdate.Builder changes = ServiceUpdate.builder();
            RestartPolicy policy = restartPolicy();
            boolean restartNow = "".equals(restart);
            settings.checkCombinations();
            requireAbsolutePaths(host, settings, classpath);
            String here = context.operations.currentFolder();
            setService(changes, here);
            setLauncher(changes, policy, here);
            for (String option : unset) {
                List<String> settings = UNSETTABLE.get(option);
                if (settings == null) {
                    throw usage("--unset " + Converters.choiceFault(option, UNSETTABLE.keySet().toArray(new String[0]))
                            + ": the name of an install option without its dashes");
                }
                if (given(option)) {
                    throw usage("--" + option + " is both given and unset");
                }
                settings.forEach(changes::unset);
            }
            Operations operations = host.operations(context);
            changeItems(changes, operations);
            ServiceUpdate update = changes.build();
            if (update.getChanges().isEmpty() && !update.hasPassword()) {
                throw usage("nothing to change: give install options, or --unset OPTION");
            }
            String service = name + host.where();
            context.warn(update.getWarnings());
            List<SettingChange> made = operations.update(name, update);
            for (SettingChange change : made) {
                context.out.println("  " + change);
            }
            if (made.isEmpty()) {
                context.out.println("Service " + service + " has these settings already; nothing changed.");
            } else if (restartNow) {
                context.out.println("Updated service " + service + "; restarting it so that the changes apply.");
            } else {
                context.out.println("Updated service " + service + "; the changes apply at its next start.");
            }
            if (restartNow) {
                context.out.println("Service " + service + " is "
                        + ServiceCommands.describe(operations.restart(name, wait)) + ".");
            }
        }

        // The lists changed an item at a time: the installed list with the items removed, then
        // those added at its end.
        private void changeItems(ServiceUpdate.Builder changes, Operations operations) throws ServiceException {
            boolean jvm = !addJvmOptions.isEmpty() || !removeJvmOptions.isEmpty();
            boolean args = !addArguments.isEmpty() || !removeArguments.isEmpty();
            boolean env = !addEnvironment.isEmpty() || !removeEnvironment.isEmpty();
            boolean deps = !addDependencies.isEmpty() || !removeDependencies.isEmpty();
            if (!jvm && !args && !env && !deps) {
                return;
            }
            oneForm(jvm, "jvm-option");
            oneForm(args, "arg");
            oneForm(env, "env");
            oneForm(deps, "depends-on");
            ServiceDefinition installed = operations.definition(name).orElseThrow(() -> new ServiceException(
                    "Service " + name + host.where() + " is not installed", ServiceCommands.SERVICE_DOES_NOT_EXIST));
            if (jvm) {
                changes.set("jvmOptions", changedList(installed, "jvmOptions", "jvm-option", addJvmOptions,
                        removeJvmOptions));
            }
            if (args) {
                changes.set("arguments", changedList(installed, "arguments", "arg", addArguments, removeArguments));
            }
            if (deps) {
                changes.dependencies(changedList(installed, "dependencies", "depends-on", addDependencies,
                        removeDependencies).toArray(new String[0]));
            }
            if (env) {
                Map<String, String> variables = new LinkedHashMap<>();
                installed.get("environment").ifPresent(now -> ((Map<?, ?>) now).forEach((k, v) ->
                        variables.put((String) k, (String) v)));
                for (String variable : removeEnvironment) {
                    if (!variables.keySet().removeIf(k -> k.equalsIgnoreCase(variable))) {
                        throw usage("--remove-env: " + variable + " is not among the variables of service " + name);
                    }
                }
                addEnvironment.forEach((k, v) -> {
                    variables.keySet().removeIf(installedName -> installedName.equalsIgnoreCase(k));
                    variables.put(k, v);
                });
                changes.set("environment", variables);
            }
        }

        // A list option sets the whole list, and its --add- and --remove- forms change it: not both.
        private void oneForm(boolean itemwise, String option) {
            if (itemwise && given(option)) {
                throw usage("--" + option + " replaces the whole list and --add-" + option + " or --remove-" + option
                        + " changes it: give one or the other");
            }
        }

        private List<String> changedList(ServiceDefinition installed, String field, String option, List<String> add,
                List<String> remove) {
            List<String> items = new ArrayList<>();
            installed.get(field).ifPresent(now -> ((List<?>) now).forEach(item -> items.add((String) item)));
            for (String item : remove) {
                if (!items.remove(item)) {
                    throw usage("--remove-" + option + ": \"" + item + "\" is not among the items of service "
                            + name + " (" + field + "); write it as it is installed");
                }
            }
            items.addAll(add);
            return items;
        }

        private RestartPolicy restartPolicy() {
            if (restart == null || restart.isEmpty()) {
                return null;
            }
            try {
                return new Converters.RestartValue().convert(restart);
            } catch (Exception e) {
                throw usage("--restart " + Converters.choiceFault(restart, "never", "on-failure", "always")
                        + " (or nothing, to restart the service)");
            }
        }

        // Whether the install option is given on this command line.
        private boolean given(String option) {
            OptionSpec given = spec.findOption("--" + option);
            if (given == null) {
                return false;
            }
            if (spec.commandLine().getParseResult().hasMatchedOption(given)) {
                return true;
            }
            // The options taken verbatim consume their values themselves and are not recorded as
            // matched: a list of them is given when it is not empty.
            Object value = given.getValue();
            return value instanceof Collection && !((Collection<?>) value).isEmpty();
        }

        private void setService(ServiceUpdate.Builder changes, String here) throws IOException {
            if (className != null) {
                changes.serviceClass(className);
            }
            if (classpath != null) {
                changes.classPath(WindowsPath.absoluteList(classpath, here));
            }
            if (settings.displayName != null) {
                changes.displayName(settings.displayName);
            }
            if (settings.description != null) {
                changes.description(settings.description);
            }
            if (settings.workingDirectory != null) {
                changes.workingDirectory(WindowsPath.absolute(settings.workingDirectory, here));
            }
            if (startMode.auto || startMode.delayed) {
                changes.startType(StartType.AUTO).delayedAutoStart(startMode.delayed);
            } else if (startMode.manual) {
                changes.startType(StartType.DEMAND).delayedAutoStart(false);
            } else if (startMode.disabled) {
                changes.startType(StartType.DISABLED).delayedAutoStart(false);
            }
            if (settings.account != null) {
                ServiceAccount kind = settings.account(name);
                char[] password = kind.getKind() == ServiceAccount.Kind.USER ? settings.password(context) : null;
                try {
                    changes.account(kind, password, name);
                } finally {
                    if (password != null) {
                        Arrays.fill(password, '\0');
                    }
                }
            } else if (settings.passwordFromStdin) {
                throw usage("--password-stdin goes with --account, the user account whose password it is");
            }
            if (!settings.dependencies.isEmpty()) {
                changes.dependencies(settings.dependencies.toArray(new String[0]));
            }
            FailureActions failureActions = settings.failureActions();
            if (failureActions != null) {
                changes.failureActions(failureActions);
            }
            if (settings.preshutdownTimeout != null) {
                changes.preshutdownTimeout(settings.preshutdownTimeout);
            }
        }

        private void setLauncher(ServiceUpdate.Builder changes, RestartPolicy policy, String here) {
            changes.launcherSettings(b -> {
                settings.launcherValues(b, here);
                if (policy != null) {
                    settings.restartPolicy(b, policy);
                }
            });
            Duration restartDelay = settings.restartDelay;
            if (policy == null && restartDelay != null) {
                if (restartDelay.isNegative() || restartDelay.compareTo(Duration.ofMinutes(5)) > 0) {
                    throw usage("--restart-delay must be from 0 to 5 minutes");
                }
                changes.set("restartDelay", restartDelay.getSeconds() + (restartDelay.getNano() > 0 ? 1 : 0));
            }
            if ((settings.logMaxBytes == null) != (settings.logKeep == null)) {
                // One alone: the other stays as installed.
                if (settings.logMaxBytes != null && settings.logMaxBytes < 1) {
                    throw usage("--log-max-size must be at least 1 byte");
                }
                if (settings.logKeep != null && (settings.logKeep < 0 || settings.logKeep > 1000)) {
                    throw usage("--log-keep must be from 0 to 1000");
                }
                if (settings.logMaxBytes != null) {
                    changes.set("logMaxBytes", settings.logMaxBytes);
                } else {
                    changes.set("logKeep", (long) settings.logKeep);
                }
            }
            if (policy == null && settings.restartMaxPerHour != null) {
                if (settings.restartMaxPerHour < 0) {
                    throw usage("--restart-max-per-hour must be at least 0");
                }
                changes.set("restartMaxPerHour", (long) settings.restartMaxPerHour);
            }
        }
    }

    @Command(name = "export", description = {"Writes the definition of services as a file (JSON).",
        "Secrets are hidden as *** unless --show-secrets; the password is never written.",
        "'zav apply' takes the file on this or another machine."})
    static final class Export extends Commands.Base {
        @Parameters(index = "0", arity = "1..*", paramLabel = "<name>", description = "The service names.")
        List<String> names;

        @Option(names = "--show-secrets", description = "Writes passwords, tokens and keys among the settings"
                + " instead of ***.")
        boolean showSecrets;

        @Option(names = {"-o", "--output"}, paramLabel = "<file>",
                description = "The file to write; standard output when not given.")
        String output;

        @Mixin
        HostOption host = new HostOption();

        Export(Context context) {
            super(context);
        }

        @Override
        void execute() throws ServiceException, IOException {
            List<ServiceDefinition> services = new ArrayList<>();
            Operations operations = host.operations(context);
            for (String name : names) {
                Optional<ServiceDefinition> definition = operations.definition(name);
                if (!definition.isPresent()) {
                    throw new ServiceException("Service " + name + " is not installed" + host.where(),
                            ServiceCommands.SERVICE_DOES_NOT_EXIST);
                }
                services.add(showSecrets ? definition.get() : definition.get().withSecretsMasked());
            }
            ByteArrayOutputStream file = new ByteArrayOutputStream();
            ServiceDefinition.write(services, file);
            if (output == null) {
                context.out.print(new String(file.toByteArray(), StandardCharsets.US_ASCII));
                context.out.flush();
                return;
            }
            if (showSecrets) {
                // Never with the folder's list: only this user (and on Windows Administrators and
                // SYSTEM) may read the secrets.
                ServiceDefinition.writePrivate(services, Paths.get(output));
            } else {
                Files.write(Paths.get(output), file.toByteArray());
            }
            context.out.println("Wrote the definition of " + services.size() + " service"
                    + (services.size() == 1 ? "" : "s") + " to " + output + ".");
        }
    }

    @Command(name = "apply", description = {"Makes a machine's services match a definition file.",
        "It installs what is missing, updates what differs, leaves what matches untouched, and prints each change"
            + " as 'setting: old -> new'. A hidden secret (***) stands for the value installed.",
        "Exit codes: 0 whether or not something changed, 1 a failure Windows reported, 2 a file that does"
            + " not follow the format (or another usage error)."})
    static final class Apply extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<file>", description = "The definition file; - for standard input.")
        String file;

        @Option(names = "--dry-run", description = "Prints what would change, and changes nothing.")
        boolean dryRun;

        @Option(names = "--json", description = "Writes the result, or the failure, as JSON.")
        boolean json;

        @Option(names = "--password-stdin", description = "Reads the password of the services' user account"
                + " from the first line of standard input.")
        boolean passwordFromStdin;

        @Mixin
        HostOption host = new HostOption();

        @Option(names = "--launcher", paramLabel = "<path>",
                description = "With --host: the launcher vokel.exe on that machine, which installs the services"
                        + " missing there, as for install --host.")
        String launcher;

        Apply(Context context) {
            super(context);
        }

        @Override
        boolean json() {
            return json;
        }

        @Override
        void execute() throws ServiceException, IOException, DefinitionException {
            if (passwordFromStdin && file.equals("-")) {
                throw usage("the file and the password cannot both come on standard input");
            }
            String launcherThere = host.launcherThere(launcher, context).orElse(null);
            Operations operations = host.operations(context);
            List<ServiceDefinition> services = read();
            char[] password = passwordFromStdin ? context.readSecretLine() : null;
            List<Object> results = new ArrayList<>();
            boolean changed = false;
            try {
                for (ServiceDefinition service : services) {
                    ServicePlan plan = dryRun ? operations.plan(service) : operations.apply(service, password, launcherThere);
                    changed |= plan.getAction() != ServicePlan.Action.NONE;
                    context.warn(plan.getWarnings());
                    results.add(result(plan));
                    if (!json) {
                        report(plan);
                    }
                }
            } finally {
                if (password != null) {
                    Arrays.fill(password, '\0');
                }
            }
            if (json) {
                Map<String, Object> answer = new LinkedHashMap<>();
                answer.put("changed", changed);
                if (dryRun) {
                    answer.put("dryRun", true);
                }
                answer.put("services", results);
                context.out.println(Json.write(answer));
            }
        }

        @Override
        String source() {
            return file.equals("-") ? "standard input" : file;
        }

        private List<ServiceDefinition> read() throws IOException, DefinitionException {
            try (InputStream in = file.equals("-") ? context.in : Files.newInputStream(Paths.get(file))) {
                return ServiceDefinition.read(in, host.host());
            } catch (NoSuchFileException e) {
                throw usage("there is no file " + file);
            }
        }

        private static Map<String, Object> result(ServicePlan plan) {
            Map<String, Object> result = new LinkedHashMap<>();
            result.put("name", plan.getName());
            result.put("action", plan.getAction().done());
            List<String> changes = new ArrayList<>();
            plan.getChanges().forEach(change -> changes.add(change.toString()));
            result.put("changes", changes);
            return result;
        }

        private void report(ServicePlan plan) {
            String verb = plan.getAction() == ServicePlan.Action.NONE ? "unchanged"
                    : dryRun ? (plan.getAction() == ServicePlan.Action.INSTALL ? "would be installed" : "would be updated")
                    : plan.getAction().done();
            context.out.println("Service " + plan.getName() + host.where() + ": " + verb);
            for (SettingChange change : plan.getChanges()) {
                context.out.println("  " + change);
            }
        }
    }
}
