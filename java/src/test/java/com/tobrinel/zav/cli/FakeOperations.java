package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.ApiValues;
import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.InstalledService;
import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceConfiguration;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceException;
import com.tobrinel.zav.win32.ServiceState;
import com.tobrinel.zav.win32.ServiceStatus;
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
        if (code != null) {
            throw new ServiceException("Windows refused " + name + " (" + code + ")", code);
        }
    }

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
                .append(" start=").append(d.isDelayedAutoStart() ? "delayed" : d.getAutoStart() ? "auto" : "manual")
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
        d.getLogMaxBytes().ifPresent(v -> text.append(" rotate=").append(v).append('/').append(d.getLogKeep().get()));
        d.getStopTimeout().ifPresent(v -> text.append(" stopTimeout=").append(v));
        d.getRestartPolicy().ifPresent(v -> text.append(" restart=").append(v.storedText())
                .append('/').append(d.getRestartDelay().get()).append('/').append(d.getRestartMaxPerHour().get()));
        d.getFailureActions().ifPresent(v -> text.append(" failure=").append(v.getActions().size()));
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
        return name.equals("svc") ? Optional.of(ApiValues.status(ServiceState.RUNNING, 42, 0)) : Optional.empty();
    }

    @Override
    public List<InstalledService> list() throws ServiceException {
        call("list", "");
        return List.of(ApiValues.installed("svc", "Svc \"main\" C:\\x", ServiceState.RUNNING, 42),
                ApiValues.installed("idle", "Idle", ServiceState.STOPPED, 0));
    }

    @Override
    public ServiceConfiguration configuration(String name) throws ServiceException {
        call("config", name);
        return ApiValues.configuration("Svc", "app.Main", "C:\\app\\app.jar");
    }

    @Override
    public Optional<RegistryValue> getValue(RegistryRoot root, String path, RegistryView view, String name) {
        registryCall("get", root + "\\" + path + " " + view + " [" + name + "]");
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
        return List.of("Plugins");
    }

    @Override
    public Map<String, RegistryValue> values(RegistryRoot root, String path, RegistryView view) {
        registryCall("values", root + "\\" + path + " " + view);
        Map<String, RegistryValue> values = new LinkedHashMap<>();
        values.put("", RegistryValue.ofString("default text"));
        values.put("Port", RegistryValue.ofDword(8080));
        values.put("Hosts", RegistryValue.ofMultiString(List.of("a", "b")));
        return values;
    }
}
