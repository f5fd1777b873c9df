package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.ApiValues;
import com.tobrinel.zav.win32.DefinitionException;
import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDefinition;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServicePlan;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
import com.tobrinel.zav.win32.ServiceUpdate;
import com.tobrinel.zav.win32.SettingChange;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;

/**
 * Stands in for the Java API: records each call as one line of text and answers from a small
 * fixed world (service "svc" runs as process 42; HKLM\Software\App holds Port = DWORD 8080 and
 * a subkey Plugins). A call named in {@link #failing} throws a failure with that error code.
 * Calls on another machine are recorded after {@code @NAME}; on host srv1 the launcher exists as
 * {@code \\srv1\C$\zav\vokel.exe} and {@code \\srv1\tools\vokel.exe}.
 */
final class FakeOperations implements Operations {
    final List<String> calls;
    final Map<String, Integer> failing;
    private final Host host;
    private final FakeOperations base;
    /** The descriptor last installed, to check what became of its password. */
    ServiceDescriptor installed;
    /** The changes last given to update. */
    ServiceUpdate updated;
    /**
     * Text with a terminal's escape sequences, bell and C1 controls, as a hostile service writes
     * it: service "hostile" shows it in its record, its dump, its start's failure and the list;
     * registry key "...\\Hostile" holds it in a subkey's name, a value's name and data, and its
     * value "Hostile" holds it with a line feed that would print a forged entry.
     */
    static final String HOSTILE = "\u001b]0;owned\u0007\u001b[2J\u009b31m\rtab\tend";

    FakeOperations() {
        calls = new ArrayList<>();
        failing = new LinkedHashMap<>();
        host = Host.local();
        base = this;
    }

    private FakeOperations(FakeOperations base, Host host) {
        this.calls = base.calls;
        this.failing = base.failing;
        this.host = host;
        this.base = base;
    }

    @Override
    public Operations on(Host other) {
        return new FakeOperations(base, other);
    }

    @Override
    public boolean fileExists(String path) {
        calls.add("exists " + path);
        return List.of("\\\\srv1\\C$\\zav\\vokel.exe", "\\\\srv1\\tools\\vokel.exe").contains(path);
    }

    private String record(String name, String text) {
        String call = name + " " + text;
        calls.add(host.isLocal() ? call : "@" + host + " " + call);
        return call;
    }

    private void call(String name, String text) throws ServiceException {
        record(name, text);
        Integer code = failing.get(name);
        if (code != null && code == GROUP_ACCOUNT) {
            // As SCM.installService refuses an account that is a group.
            throw new IllegalArgumentException("The account is a well-known group, not a user account");
        }
        if (code != null && code == NOT_LOADED) {
            throw new UnsatisfiedLinkError("no zav.dll for this system");
        }
        if (code != null) {
            throw new ServiceException("Windows refused " + name + " (" + code + ")", code);
        }
    }

    /** The code in {@link #failing} that makes a call find no zav.dll, as away from Windows. */
    static final int NOT_LOADED = -2;

    /** The code in {@link #failing} that makes install refuse its account as a group. */
    static final int GROUP_ACCOUNT = -1;

    private void registryCall(String name, String text) {
        record(name, text);
        Integer code = failing.get(name);
        if (code != null) {
            throw new RegistryException("Windows refused " + name + " (" + code + ")", code);
        }
    }

    @Override
    public void install(ServiceDescriptor d) throws ServiceException {
        base.installed = d;
        StringBuilder text = new StringBuilder(d.getName())
                .append(" class=").append(d.getServiceClassName())
                .append(" cp=").append(d.getClasspath())
                .append(" display=").append(d.getDescription())
                .append(" start=").append(d.isDelayedAutoStart() ? "delayed"
                        : d.getStartType() == ServiceConfiguration.StartType.DISABLED ? "disabled"
                        : d.getAutoStart() ? "auto" : "manual")
                .append(" account=").append(d.getAccount());
        d.getServiceDescription().ifPresent(v -> text.append(" description=").append(v));
        if (d.getWorkingDirectory() != null) {
            text.append(" dir=").append(d.getWorkingDirectory());
        }
        d.getPasswordChars().ifPresent(chars -> text.append(" password=").append(chars));
        d.getJavaHome().ifPresent(v -> text.append(" javaHome=").append(v));
        if (!d.getJvmOptions().isEmpty()) {
            text.append(" jvm=").append(d.getJvmOptions());
        }
        if (!d.getArguments().isEmpty()) {
            text.append(" args=").append(d.getArguments());
        }
        if (!d.getEnvironment().isEmpty()) {
            text.append(" env=").append(d.getEnvironment());
        }
        d.getLogDirectory().ifPresent(v -> text.append(" logs=").append(v));
        d.getLauncher().ifPresent(v -> text.append(" launcher=").append(v));
        d.getLogMaxBytes().ifPresent(v -> text.append(" rotate=").append(v).append('/').append(d.getLogKeep().get()));
        d.getStopTimeout().ifPresent(v -> text.append(" stopTimeout=").append(v));
        d.getRestartPolicy().ifPresent(v -> text.append(" restart=").append(v.storedText())
                .append('/').append(d.getRestartDelay().get()).append('/').append(d.getRestartMaxPerHour().get()));
        d.getStartupTime().ifPresent(v -> text.append(" startup=").append(v));
        d.getReadyMode().ifPresent(v -> text.append(" ready=").append(v.storedText()));
        d.getStartupTimeout().ifPresent(v -> text.append(" startupTimeout=").append(v));
        d.getStopTimeoutMax().ifPresent(v -> text.append(" stopTimeoutMax=").append(v));
        d.getPingInterval().ifPresent(v -> text.append(" ping=").append(v).append('/').append(d.getPingTimeout().get()));
        d.getFailureActions().ifPresent(v -> text.append(" failure=").append(v.getActions().size())
                .append('/').append(v.getResetPeriod()).append(v.isAppliedToNonCrashFailures() ? "/nonCrash" : ""));
        d.getPreshutdownTimeout().ifPresent(v -> text.append(" preshutdown=").append(v));
        if (!d.getDependencies().isEmpty()) {
            text.append(" dependsOn=").append(d.getDependencies());
        }
        call("install", text.toString());
    }

    @Override
    public void remove(String name, Optional<Duration> wait) throws ServiceException {
        call("remove", name + " wait=" + wait.map(Duration::toString).orElse("none"));
    }

    @Override
    public ServiceStatus start(String name, Duration wait) throws ServiceException {
        call("start", name + " " + wait);
        if (name.equals("hostile")) {
            throw new ServiceException("Service hostile stopped while starting: Java ended with exit code 1. Last lines"
                    + " of C:\\h\\logs\\hostile.err.log:" + System.lineSeparator() + HOSTILE, 1066);
        }
        return ApiValues.status(ServiceState.RUNNING, 42, 0);
    }

    @Override
    public ServiceStatus stop(String name, Duration wait) throws ServiceException {
        call("stop", name + " " + wait);
        return ApiValues.status(ServiceState.STOPPED, 0, 0);
    }

    @Override
    public ServiceStatus restart(String name, Duration wait) throws ServiceException {
        call("restart", name + " " + wait);
        return ApiValues.status(ServiceState.RUNNING, 43, 0);
    }

    @Override
    public Optional<ServiceStatus> status(String name) throws ServiceException {
        call("status", name);
        if (name.equals("hostile")) {
            return Optional.of(ApiValues.status(ServiceState.STOPPED, 0, 1066, 1, List.of("Version=1", "Phase=stopped",
                    "LastExitCode=1", "LastExitTime=+1000000000-12-31T23:59:59Z", "LastEnd=failed-start",
                    "Status=" + HOSTILE, "LastLinesFrom=C:\\h\\logs\\hostile.err.log", "LastLine=" + HOSTILE)));
        }
        if (name.equals("failed")) {
            return Optional.of(ApiValues.status(ServiceState.STOPPED, 0, 1066, 1, List.of("Version=1", "Phase=stopped",
                    "JavaPid=4312", "JavaStarted=2026-12-16T14:02:10.700Z", "LastExitCode=1",
                    "LastExitTime=2026-12-16T14:02:11.123Z", "LastRanMs=423", "LastEnd=failed-start",
                    "LastLinesFrom=C:\\svc\\logs\\failed.err.log",
                    "LastLine=Error: Could not find or load main class app.Mian",
                    "LastLine=Caused by: java.lang.ClassNotFoundException: app.Mian")));
        }
        return name.equals("svc") ? Optional.of(ApiValues.status(ServiceState.RUNNING, 42, 0)) : Optional.empty();
    }

    @Override
    public String threadDump(String name) throws ServiceException {
        call("threaddump", name);
        if (name.equals("hostile")) {
            return "Full thread dump OpenJDK 64-Bit Server VM:\n\n\"" + HOSTILE + "\" #1 prio=5\n";
        }
        return "2026-12-16 14:02:11\nFull thread dump OpenJDK 64-Bit Server VM:\n\n\"main\" #1 prio=5\n";
    }

    @Override
    public List<InstalledService> list() throws ServiceException {
        call("list", "");
        return List.of(ApiValues.installed("svc", "Svc \"main\" C:\\x", ServiceState.RUNNING, 42),
                ApiValues.installed("idle", "Idle", ServiceState.STOPPED, 0),
                ApiValues.installed("hostile", HOSTILE, ServiceState.STOPPED, 0));
    }

    @Override
    public ServiceConfiguration configuration(String name) throws ServiceException {
        call("config", name);
        ServiceConfiguration c = ApiValues.configuration("Svc", "app.Main", "C:\\app\\app.jar");
        for (Map.Entry<String, String> setting : base.settings.entrySet()) {
            ApiValues.setting(c, setting.getKey(), setting.getValue());
        }
        if (base.workingDirectory != null) {
            ApiValues.setting(c, "WorkingDir", base.workingDirectory);
        }
        return c;
    }

    /** The definition of the installed "svc", secrets shown. */
    static ServiceDefinition svcDefinition() {
        return ServiceDefinition.of("svc", ApiValues.configuration("Svc", "app.Main", "C:\\app\\app.jar")
                .withSecretsShown());
    }

    @Override
    public List<SettingChange> update(String name, ServiceUpdate changes) throws ServiceException {
        base.updated = changes;
        call("update", name + " " + changes.getChanges() + (changes.hasPassword() ? " with a password" : ""));
        if (!name.equals("svc")) {
            throw new ServiceException("Service " + name + " is not installed", 1060);
        }
        ServiceDefinition installed = svcDefinition();
        try {
            return ApiValues.plan(ApiValues.with(installed, changes.getChanges()), installed).getChanges();
        } catch (DefinitionException e) {
            throw new AssertionError(e);
        }
    }

    @Override
    public Optional<ServiceDefinition> definition(String name) throws ServiceException {
        call("definition", name);
        return name.equals("svc") ? Optional.of(svcDefinition()) : Optional.empty();
    }

    @Override
    public ServicePlan plan(ServiceDefinition definition) throws ServiceException, DefinitionException {
        call("plan", definition.getName());
        return ApiValues.plan(definition, definition.getName().equals("svc") ? svcDefinition() : null);
    }

    @Override
    public ServicePlan apply(ServiceDefinition definition, char[] password, String launcher)
            throws ServiceException, DefinitionException {
        call("apply", definition.getName() + (password == null ? "" : " password=" + new String(password))
                + (launcher == null ? "" : " launcher=" + launcher));
        return ApiValues.plan(definition, definition.getName().equals("svc") ? svcDefinition() : null);
    }

    @Override
    public Optional<RegistryValue> getValue(RegistryRoot root, String path, RegistryView view, String name) {
        registryCall("get", root + "\\" + path + " " + view + " [" + name + "]");
        if (name.equals("Hostile")) {
            return Optional.of(RegistryValue.ofMultiString(List.of(HOSTILE, "second\nLine  SZ  forged")));
        }
        return name.equals("Port") ? Optional.of(RegistryValue.ofDword(8080)) : Optional.empty();
    }

    @Override
    public void putValue(RegistryRoot root, String path, RegistryView view, String name, RegistryValue value) {
        registryCall("set", root + "\\" + path + " " + view + " [" + name + "] " + value);
    }

    @Override
    public boolean deleteValue(RegistryRoot root, String path, RegistryView view, String name) {
        registryCall("deleteValue", root + "\\" + path + " " + view + " [" + name + "]");
        return name.equals("Port");
    }

    @Override
    public boolean deleteKey(RegistryRoot root, String parent, String child, RegistryView view, boolean tree) {
        registryCall("deleteKey", root + "\\" + parent + " " + child + " " + view + (tree ? " tree" : ""));
        return true;
    }

    @Override
    public List<String> subkeys(RegistryRoot root, String path, RegistryView view) {
        registryCall("subkeys", root + "\\" + path + " " + view);
        return path.endsWith("Hostile") ? List.of(HOSTILE) : List.of("Plugins");
    }

    @Override
    public Map<String, RegistryValue> values(RegistryRoot root, String path, RegistryView view) {
        registryCall("values", root + "\\" + path + " " + view);
        Map<String, RegistryValue> values = new LinkedHashMap<>();
        values.put("", RegistryValue.ofString("default text"));
        values.put("Port", RegistryValue.ofDword(8080));
        values.put("Hosts", RegistryValue.ofMultiString(List.of("a", "b")));
        if (path.endsWith("Hostile")) {
            values.put(HOSTILE, RegistryValue.ofString(HOSTILE + "\nLine  SZ  forged"));
        }
        return values;
    }

    /** The folder every relative path is resolved against. */
    static final String CURRENT_FOLDER = "C:\\Users\\ops\\app";
    /** The launcher the Java API finds; null for none. */
    String launcher = "C:\\zav\\vokel.exe";
    /** The log folder's files, by folder; a folder not here is missing. */
    final Map<String, List<String>> folders = new LinkedHashMap<>();
    /** Folders reached through a link. */
    final List<String> linkedFolders = new ArrayList<>();
    /** The settings of the service that configuration returns, beyond the fixed ones. */
    final Map<String, String> settings = new LinkedHashMap<>();
    String workingDirectory;
    int exitCode = 3;

    @Override
    public String currentFolder() {
        return CURRENT_FOLDER;
    }

    @Override
    public Optional<String> launcherPath() {
        return Optional.ofNullable(base.launcher);
    }

    @Override
    public int runInConsole(List<String> command) throws IOException {
        record("runInConsole", command.toString());
        if (failing.containsKey("runInConsole")) {
            throw new IOException("Cannot run program \"" + command.get(0) + "\": CreateProcess error=2");
        }
        return base.exitCode;
    }

    @Override
    public List<String> fileNames(String folder) {
        return base.folders.getOrDefault(folder, List.of());
    }

    @Override
    public boolean isPlainFolder(String folder) {
        return base.folders.containsKey(folder) && !base.linkedFolders.contains(folder);
    }

    @Override
    public void deleteFile(String folder, String name) {
        record("deleteFile", folder + "\\" + name);
    }

    @Override
    public boolean deleteFolderIfEmpty(String folder) {
        record("deleteFolderIfEmpty", folder);
        return true;
    }
}
