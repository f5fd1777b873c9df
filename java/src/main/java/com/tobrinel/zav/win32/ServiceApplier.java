package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Optional;

/**
 * The one path by which a service's settings change: the difference between a definition and
 * what is installed, carried out one setting at a time, and put back on any failure.
 * Installation creates the service with the settings creation takes and then applies the rest
 * of the difference; an update applies a partial definition; apply a whole one.
 */
final class ServiceApplier {
    /** Where services are kept: the natives, but for tests. */
    interface Store {
        /** The installed service's definition, secrets shown; empty when it is not installed. */
        Optional<ServiceDefinition> read(String name) throws ServiceException;

        /** Changes the service control manager's settings that {@code change} names. */
        void change(String name, ConfigChange change) throws ServiceException;

        /** Writes a launcher value to the settings key, or removes it ({@code text} null). */
        void writeValue(String name, String valueName, String text) throws ServiceException;

        void install(ServiceDescriptor service) throws ServiceException;

        void remove(String name) throws ServiceException;

        void requireUserAccount(String account) throws ServiceException;

        /** True when this call gave the right. */
        boolean grantLogonRight(String account) throws ServiceException;

        void revokeLogonRight(String account) throws ServiceException;

        /** The service's settings key as it is, its values by name; empty when there is none. */
        Optional<KeptSettings> keptSettings(String name) throws ServiceException;

        /** Puts the settings key back as {@link #keptSettings} read it. */
        void restoreSettings(String name, Optional<KeptSettings> kept) throws ServiceException;

        /**
         * Gives the service an unrestricted SID type and keeps its user-defined controls for
         * SYSTEM and Administrators.
         */
        void secureService(String name) throws ServiceException;

        /**
         * Makes {@code folder}, as the service's machine names it, the folder of {@code account}:
         * made when missing, owner Administrators, Modify for the account; refused (with the
         * reason) when it is a link or another principal owns it.
         */
        void prepareFolder(String name, String folder, String account) throws ServiceException;

        /**
         * Makes {@code folder}, one of the folders below {@code %ProgramData%} that hold the
         * services' own folders, the administrators' alone (made when missing); refused (with
         * the reason) when it is a link or another principal owns it: every user may create
         * folders in {@code %ProgramData%}, and one planted there could be changed under a
         * service later.
         */
        void secureSharedFolder(String folder) throws ServiceException;

        /** {@code %ProgramData%} as the service's machine names it; empty when it is not known here. */
        Optional<String> programData();
    }

    /** Below {@code %ProgramData%}: the default folder of a service whose account is not LocalSystem. */
    static final String SERVICES_FOLDER = "Tobrinel\\zav\\services";
    private static final String LOG_DIRECTORY = "logDirectory";

    private final Store store;
    // What follows a service's name in messages: " on host NAME" for another machine's.
    private final String where;
    private final Optional<String> launcher;

    /** An applier whose installation names the launcher, as the service's machine sees it. */
    ServiceApplier(Store store, String where, Optional<String> launcher) {
        this.store = store;
        this.where = where;
        this.launcher = launcher;
    }

    /** What making the machine match {@code target} does, without doing it. */
    ServicePlan plan(ServiceDefinition target) throws ServiceException, DefinitionException {
        Optional<ServiceDefinition> installed = store.read(target.getName());
        if (!installed.isPresent()) {
            ServiceDefinition wanted = withFolderForAccount(target.unmasked(null).withPreshutdownCoveringStop());
            refuseSelfDefeating(wanted);
            for (String required : Arrays.asList(ServiceSetting.SERVICE_CLASS, ServiceSetting.CLASS_PATH)) {
                if (!wanted.get(required).isPresent()) {
                    throw new DefinitionException("Service " + target.getName() + " is not installed" + where
                            + ", and its definition lacks " + required + ", which installation needs", 0, required);
                }
            }
            List<SettingChange> changes = wanted.differencesFrom(new ServiceDefinition(target.getName(),
                    Collections.<String, Object>emptyMap()));
            return new ServicePlan(target.getName(), ServicePlan.Action.INSTALL, changes, wanted);
        }
        ServiceDefinition wanted = withFolderForAccount(target.unmasked(installed.get()).withPreshutdownCoveringStop());
        refuseSelfDefeating(wanted);
        List<SettingChange> changes = wanted.differencesFrom(installed.get());
        return new ServicePlan(target.getName(), changes.isEmpty() ? ServicePlan.Action.NONE
                : ServicePlan.Action.UPDATE, changes, wanted);
    }

    /** A setting that defeats the launcher's own behaviour, and why. */
    private static final class Problem {
        final String setting;
        final String message;

        Problem(String setting, String message) {
            this.setting = setting;
            this.message = message;
        }
    }

    private static void refuseSelfDefeating(ServiceDefinition wanted) throws DefinitionException {
        Optional<Problem> problem = selfDefeating(wanted);
        if (problem.isPresent()) {
            throw new DefinitionException("Service " + wanted.getName() + ": " + problem.get().message, 0,
                    problem.get().setting);
        }
    }

    // -Xrs among the JVM options, or a startup timeout without the ready signal it waits for:
    // found by the launcher's value names, which the settings' own names follow.
    static Optional<Problem> selfDefeating(ServiceDefinition wanted) {
        ServiceSetting options = byValueName("JvmOptions");
        boolean reducedSignals = ServiceDescriptor.reducesSignals(
                wanted.get(options.key).map(ServiceSetting::asList).orElse(Collections.<String>emptyList()),
                wanted.get(byValueName("Environment").key).map(ServiceSetting::asMap)
                        .orElse(Collections.<String, String>emptyMap()));
        if (reducedSignals) {
            return Optional.of(new Problem(options.key, ServiceDescriptor.REDUCED_SIGNALS_REFUSED));
        }
        ServiceSetting timeout = byValueName("StartupTimeoutSeconds");
        boolean signal = wanted.get(byValueName("Ready").key)
                .map(ServiceDescriptor.ReadyMode.SIGNAL.storedText()::equals).orElse(false);
        if (wanted.get(timeout.key).isPresent() && !signal) {
            return Optional.of(new Problem(timeout.key, ServiceDescriptor.STARTUP_TIMEOUT_WITHOUT_SIGNAL));
        }
        return Optional.empty();
    }

    private static ServiceSetting byValueName(String valueName) {
        return ServiceSetting.all().stream().filter(s -> valueName.equals(s.valueName)).findFirst()
                .orElseThrow(() -> new IllegalStateException("No setting is kept as " + valueName));
    }

    /** Carries out the plan; the password is a user account's, for installation or a new account. */
    void carryOut(ServicePlan plan, Optional<char[]> password) throws ServiceException {
        switch (plan.getAction()) {
            case INSTALL:
                install(plan.target, password);
                break;
            case UPDATE:
                change(plan.getName(), plan.getChanges(), password, true);
                break;
            default:
                break;
        }
    }

    /** Changes an installed service as {@code update} says; the changes made. */
    List<SettingChange> update(String name, ServiceUpdate update) throws ServiceException {
        Optional<ServiceDefinition> installed = store.read(name);
        if (!installed.isPresent()) {
            throw new ServiceException("Service " + name + " is not installed" + where,
                    ServiceManager.ERROR_SERVICE_DOES_NOT_EXIST);
        }
        ServiceDefinition wanted = withFolderForAccount(
                installed.get().with(update.getChanges()).withPreshutdownCoveringStop());
        selfDefeating(wanted).ifPresent(problem -> {
            throw new IllegalArgumentException("Service " + name + where + ": " + problem.message);
        });
        List<SettingChange> changes = new ArrayList<>(wanted.differencesFrom(installed.get()));
        Optional<char[]> password = update.password();
        try {
            if (password.isPresent() && changes.stream().noneMatch(c -> c.getSetting().equals(ServiceSetting.ACCOUNT))) {
                // The same account with a new password: its step runs all the same.
                Object account = installed.get().get(ServiceSetting.ACCOUNT).orElse(ServiceSetting.LOCAL_SYSTEM);
                changes.add(new SettingChange(ServiceSetting.ACCOUNT, account, account));
            }
            change(name, changes, password, !changes.isEmpty());
        } finally {
            password.ifPresent(chars -> Arrays.fill(chars, '\0'));
        }
        return Collections.unmodifiableList(changes);
    }

    // Creates the service with what creation takes, then applies the rest of the difference;
    // a failure removes it again.
    private void install(ServiceDefinition target, Optional<char[]> password) throws ServiceException {
        String account = (String) target.valueOrDefault(ServiceSetting.ACCOUNT);
        ServiceAccount kind = account == null ? ServiceAccount.localSystem()
                : ServiceAccount.named(account, target.getName());
        ServiceDescriptor.Builder builder = ServiceDescriptor.builder().name(target.getName())
                .serviceClass((String) target.valueOrDefault(ServiceSetting.SERVICE_CLASS))
                .classPath((String) target.valueOrDefault(ServiceSetting.CLASS_PATH))
                .displayName((String) target.valueOrDefault(ServiceSetting.DISPLAY_NAME))
                .workingDirectory((String) target.valueOrDefault(ServiceSetting.WORKING_DIRECTORY))
                .startType("auto".equals(target.valueOrDefault(ServiceSetting.START_TYPE))
                        ? ServiceConfiguration.StartType.AUTO : ServiceConfiguration.StartType.DEMAND)
                .account(kind);
        launcher.ifPresent(builder::launcher);
        if (kind.getKind() == ServiceAccount.Kind.USER) {
            builder.password(password.orElseThrow(() -> new IllegalArgumentException("Service " + target.getName()
                    + " runs as the user account " + account + ", whose password is needed")));
        }
        ServiceDescriptor descriptor = builder.build();
        // A key kept by an earlier removal is found as it was if this installation fails.
        Optional<KeptSettings> kept = store.keptSettings(target.getName());
        try {
            store.install(descriptor);
        } finally {
            descriptor.clearPassword();
        }
        try {
            ServiceDefinition created = store.read(target.getName()).orElseThrow(() -> new ServiceException(
                    "Service " + target.getName() + where + " is gone right after its installation",
                    ServiceManager.ERROR_SERVICE_DOES_NOT_EXIST));
            List<SettingChange> rest = new ArrayList<>(target.differencesFrom(created));
            rest.removeIf(c -> c.getSetting().equals(ServiceSetting.ACCOUNT));
            change(target.getName(), rest, Optional.empty(), true);
        } catch (ServiceException | RuntimeException failure) {
            try {
                store.remove(target.getName());
                // Only once the service is gone: one left behind runs with the key as written.
                store.restoreSettings(target.getName(), kept);
            } catch (ServiceException undoing) {
                failure.addSuppressed(undoing);
            }
            if (failure instanceof ServiceException) {
                throw new ServiceException("Installing service " + target.getName() + where
                        + " failed, and it was removed: "
                        + failure.getMessage(), ((ServiceException) failure).getErrorCode());
            }
            throw failure;
        }
    }

    // Makes each change in turn, then, with `prepare`, what the service's account needs; on a
    // failure, puts back in reverse order every change made.
    private void change(String name, List<SettingChange> changes, Optional<char[]> password, boolean prepare)
            throws ServiceException {
        List<Runnable> undo = new ArrayList<>();
        List<ServiceException> undoFailures = new ArrayList<>();
        for (SettingChange change : changes) {
            ServiceSetting setting = ServiceSetting.required(change.getSetting());
            Object old = change.getOldValue().orElse(null);
            Object wanted = change.getNewValue().orElse(null);
            boolean granted;
            try {
                granted = write(name, setting, wanted, password, true);
            } catch (ServiceException | RuntimeException failure) {
                // A call that did not end in time may have landed: the setting is read again.
                String outcome = "";
                if (failure instanceof ServiceException
                        && ((ServiceException) failure).getErrorCode() == Host.RPC_S_SERVER_UNAVAILABLE) {
                    outcome = readAgain(name, setting, old, wanted, undo, undoFailures);
                }
                Collections.reverse(undo);
                undo.forEach(Runnable::run);
                String message = "Changing " + setting.key + " of service " + name + where + " failed: "
                        + failure.getMessage() + outcome + (undoFailures.isEmpty()
                        ? "; the settings changed before were put back"
                        : "; putting back the settings changed before failed too");
                ServiceException reported = failure instanceof ServiceException
                        ? new ServiceException(message, ((ServiceException) failure).getErrorCode())
                        : new ServiceException(message);
                undoFailures.forEach(reported::addSuppressed);
                throw reported;
            }
            // A write that failed changed nothing: only those that succeeded are put back.
            undo.add(() -> {
                try {
                    write(name, setting, old, Optional.empty(), false);
                    if (granted) {
                        store.revokeLogonRight((String) wanted);
                    }
                } catch (ServiceException e) {
                    undoFailures.add(e);
                }
            });
        }
        if (!prepare) {
            return;
        }
        try {
            prepare(name);
        } catch (ServiceException | RuntimeException failure) {
            Collections.reverse(undo);
            undo.forEach(Runnable::run);
            String message = "Preparing service " + name + where + " for its account failed: " + failure.getMessage()
                    + (undo.isEmpty() ? "" : undoFailures.isEmpty() ? "; the settings changed before were put back"
                    : "; putting back the settings changed before failed too");
            ServiceException reported = failure instanceof ServiceException
                    ? new ServiceException(message, ((ServiceException) failure).getErrorCode())
                    : new ServiceException(message);
            undoFailures.forEach(reported::addSuppressed);
            throw reported;
        }
    }

    // What the service's account needs, which only an administrator may give: the service's own
    // SID and access list, and for another account than LocalSystem its folders, which that
    // account could neither make below a folder it cannot write nor take over from an earlier
    // LocalSystem run. LocalSystem's launcher makes and secures its folders itself.
    private void prepare(String name) throws ServiceException {
        store.secureService(name);
        ServiceDefinition installed = store.read(name).orElseThrow(() -> new ServiceException("Service " + name
                + where + " is gone", ServiceManager.ERROR_SERVICE_DOES_NOT_EXIST));
        String account = (String) installed.get(ServiceSetting.ACCOUNT).orElse(ServiceSetting.LOCAL_SYSTEM);
        if (ServiceAccount.named(account, name).getKind() == ServiceAccount.Kind.LOCAL_SYSTEM) {
            return;
        }
        Optional<String> working = installed.get(ServiceSetting.WORKING_DIRECTORY).map(Object::toString)
                .filter(w -> !w.isEmpty());
        Optional<String> own = store.programData().map(data -> ownFolder(data, name));
        if (working.isPresent() && own.isPresent() && working.get().equalsIgnoreCase(own.get())) {
            String level = store.programData().get();
            for (String part : SERVICES_FOLDER.split("\\\\")) {
                level = (level.endsWith("\\") ? level : level + "\\") + part;
                store.secureSharedFolder(level);
            }
            store.prepareFolder(name, working.get(), account);
        }
        Optional<String> logs = logFolder(installed.get(LOG_DIRECTORY).map(Object::toString).orElse(""), working);
        // A share's security is its server's, set by its administrator.
        if (logs.isPresent() && !logs.get().startsWith("\\")) {
            store.prepareFolder(name, logs.get(), account);
        }
    }

    /** The default working folder of a service whose account is not LocalSystem. */
    static String ownFolder(String programData, String name) {
        String base = programData.endsWith("\\") ? programData : programData + "\\";
        return base + SERVICES_FOLDER + "\\" + name;
    }

    /**
     * The log folder in effect: {@code logDirectory}, against the working folder when relative,
     * else {@code logs} in the working folder; empty when it depends on the launcher's folder.
     */
    static Optional<String> logFolder(String logDirectory, Optional<String> working) {
        boolean absolute = logDirectory.startsWith("\\") || (logDirectory.length() >= 3
                && logDirectory.charAt(1) == ':' && logDirectory.charAt(2) == '\\');
        if (absolute) {
            return Optional.of(logDirectory);
        }
        String relative = logDirectory.isEmpty() ? "logs" : logDirectory;
        return working.map(w -> (w.endsWith("\\") ? w : w + "\\") + relative);
    }

    // Another account than LocalSystem cannot write the launcher's folder, Java's working folder
    // when none is named: such a service gets a folder of its own below %ProgramData%.
    private ServiceDefinition withFolderForAccount(ServiceDefinition wanted) {
        String account = (String) wanted.get(ServiceSetting.ACCOUNT).orElse(ServiceSetting.LOCAL_SYSTEM);
        boolean named = wanted.get(ServiceSetting.WORKING_DIRECTORY).map(w -> !w.toString().isEmpty()).orElse(false);
        if (named || ServiceAccount.named(account, wanted.getName()).getKind() == ServiceAccount.Kind.LOCAL_SYSTEM) {
            return wanted;
        }
        String programData = store.programData().orElseThrow(() -> new IllegalArgumentException("Service "
                + wanted.getName() + where + " runs as " + account + ", which cannot write the launcher's folder,"
                + " and ProgramData is not known" + where + " to give it a folder of its own: name its working"
                + " directory (--working-dir)"));
        return wanted.with(Collections.singletonMap(ServiceSetting.WORKING_DIRECTORY,
                ownFolder(programData, wanted.getName())));
    }

    // After a write whose call did not end in time, whose outcome is unknown: reads the setting
    // again; a write that landed is put back with the others. What was found, for the message.
    private String readAgain(String name, ServiceSetting setting, Object old, Object wanted, List<Runnable> undo,
            List<ServiceException> undoFailures) {
        Optional<Object> now;
        try {
            Optional<ServiceDefinition> installed = store.read(name);
            if (!installed.isPresent()) {
                return "; the call did not end in time, and the service was not found when read again";
            }
            now = installed.get().get(setting.key);
        } catch (ServiceException | RuntimeException e) {
            return "; the call did not end in time, and reading " + setting.key + " again failed too ("
                    + e.getMessage() + "): whether it changed is unknown";
        }
        if (now.equals(Optional.ofNullable(wanted)) && !now.equals(Optional.ofNullable(old))) {
            undo.add(() -> {
                try {
                    write(name, setting, old, Optional.empty(), false);
                } catch (ServiceException e) {
                    undoFailures.add(e);
                }
            });
            return "; the call did not end in time, and " + setting.key + " read again held the new value:"
                    + " it is put back with the others";
        }
        if (now.equals(Optional.ofNullable(old))) {
            return "; the call did not end in time, and " + setting.key + " read again still held its old value"
                    + " (the call may yet land: read it again later)";
        }
        return "; the call did not end in time, and " + setting.key + " read again held neither value:"
                + " whether it changed is unknown";
    }

    // Writes one setting; true when a log-on right was given for it.
    private boolean write(String name, ServiceSetting setting, Object value, Optional<char[]> password,
            boolean forward) throws ServiceException {
        if (setting.isLauncherValue()) {
            store.writeValue(name, setting.valueName, value == null ? null : setting.toStored(value));
            return false;
        }
        ConfigChange change = new ConfigChange();
        boolean granted = false;
        try {
            switch (setting.key) {
                case ServiceSetting.DISPLAY_NAME:
                    change.displayName = value == null ? name : (String) value;
                    break;
                case ServiceSetting.DESCRIPTION:
                    change.description = value == null ? "" : (String) value;
                    break;
                case ServiceSetting.START_TYPE:
                    change.startType = startType(value == null ? "manual" : (String) value);
                    break;
                case ServiceSetting.DELAYED_AUTO_START:
                    change.delayedAutoStart = Boolean.TRUE.equals(value) ? 1 : 0;
                    break;
                case ServiceSetting.DEPENDENCIES:
                    change.dependencies = value == null ? "" : String.join("/", ServiceSetting.asList(value));
                    break;
                case ServiceSetting.FAILURE_ACTIONS:
                    FailureActions actions = (FailureActions) value;
                    change.failureResetSeconds = actions == null ? -1 : (int) actions.getResetPeriod().getSeconds();
                    change.actions = actions == null ? Collections.<FailureActions.Action>emptyList() : actions.getActions();
                    break;
                case ServiceSetting.NON_CRASH_FAILURES:
                    change.onNonCrashFailures = Boolean.TRUE.equals(value) ? 1 : 0;
                    break;
                case ServiceSetting.PRESHUTDOWN_TIMEOUT:
                    // Windows' DWORD of milliseconds, passed as the jint of the same bits.
                    change.preshutdownMillis = (int) ((value == null ? ServiceDefinition.DEFAULT_PRESHUTDOWN_SECONDS
                            : (Long) value) * 1000);
                    break;
                case ServiceSetting.ACCOUNT:
                    String account = value == null ? ServiceSetting.LOCAL_SYSTEM : (String) value;
                    change.account = account;
                    change.secureSettingsKey = true;
                    ServiceAccount.Kind kind = ServiceAccount.named(account, name).getKind();
                    boolean user = kind == ServiceAccount.Kind.USER;
                    if (!user && kind != ServiceAccount.Kind.VIRTUAL && kind != ServiceAccount.Kind.MANAGED) {
                        // A built-in account takes an empty password; a virtual or managed one
                        // none at all, as Windows documents; a user account put back keeps the
                        // one Windows holds.
                        change.password(new char[0]);
                    }
                    if (forward && user) {
                        change.password(password.orElseThrow(() -> new IllegalArgumentException(
                                "The user account " + account + " needs its password")));
                        store.requireUserAccount(account);
                        granted = store.grantLogonRight(account);
                    }
                    break;
                default:
                    throw new IllegalStateException("No way to write " + setting.key);
            }
            try {
                store.change(name, change);
            } catch (ServiceException | RuntimeException e) {
                if (granted) {
                    store.revokeLogonRight(change.account);
                }
                throw e;
            }
            return granted;
        } finally {
            change.wipe();
        }
    }

    private static int startType(String text) {
        switch (text) {
            case "auto":
                return ConfigChange.AUTO_START;
            case "disabled":
                return ConfigChange.DISABLED;
            default:
                return ConfigChange.DEMAND_START;
        }
    }
}
