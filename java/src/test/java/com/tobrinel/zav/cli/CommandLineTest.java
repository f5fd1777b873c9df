package com.tobrinel.zav.cli;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The command line over a fake of the Java API: which calls each command line makes, its exit
 * code, and what it writes.
 */
class CommandLineTest {
    private static final String CP = "C:\\app\\app.jar";
    private static final String INSTALL_BASE = "install svc class=app.Main cp=" + CP + " display=svc start=manual account=LOCAL_SYSTEM";

    /** One run: its arguments, what the fake fails, what it reads, what it should do. */
    record Case(String title, String[] args, Map<String, Integer> failing, String stdin, char[] typed,
            String answer, int exit, List<String> calls, List<String> out, List<String> err) {
        @Override
        public String toString() {
            return title;
        }
    }

    private static final class CaseBuilder {
        final String title;
        String[] args;
        Map<String, Integer> failing = Map.of();
        String stdin = "";
        char[] typed;
        String answer;  // at the console; null: no console
        int exit;
        List<String> calls = List.of();
        List<String> out = List.of();
        List<String> err = List.of();

        CaseBuilder(String title, String... args) {
            this.title = title;
            this.args = args;
        }

        CaseBuilder failing(String call, int code) {
            failing = Map.of(call, code);
            return this;
        }

        CaseBuilder stdin(String text) {
            stdin = text;
            return this;
        }

        CaseBuilder typed(String password) {
            typed = password.toCharArray();
            return this;
        }

        CaseBuilder answer(String text) {
            answer = text;
            return this;
        }

        CaseBuilder calls(String... expected) {
            calls = List.of(expected);
            return this;
        }

        CaseBuilder out(String... fragments) {
            out = List.of(fragments);
            return this;
        }

        CaseBuilder err(String... fragments) {
            err = List.of(fragments);
            return this;
        }

        Case exit(int code) {
            exit = code;
            return new Case(title, args, failing, stdin, typed, answer, exit, calls, out, err);
        }
    }

    private static CaseBuilder run(String title, String... args) {
        return new CaseBuilder(title, args);
    }

    static Stream<Case> cases() {
        return Stream.of(
            // --- install
            run("install with the required options only", "install", "svc", "--class", "app.Main", "--classpath", CP)
                .calls(INSTALL_BASE).out("Installed service svc.").exit(0),
            run("install with every runtime and service option", "install", "svc", "--class=app.Main", "--classpath=" + CP,
                    "--display-name", "Svc", "--description", "Does things", "--working-dir", "C:\\app", "--auto",
                    "--account", "LocalService", "--jvm-option", "-Xmx64m", "--jvm-option=-Dname=a b",
                    "--arg", "--port", "--arg", "80", "--env", "MODE=a=b", "--env", "DROP=", "--java-home", "C:\\jdk",
                    "--log-dir", "logs", "--log-max-size", "10m", "--log-keep", "3", "--stop-timeout", "20s",
                    "--restart", "always", "--restart-delay", "5s", "--restart-max-per-hour", "4",
                    "--failure-restart", "1m", "--failure-restart", "5m", "--preshutdown-timeout", "2m",
                    "--depends-on", "Tcpip", "--depends-on", "Dnscache")
                .calls("install svc class=app.Main cp=" + CP + " display=Svc start=auto account=LOCAL_SERVICE NT AUTHORITY\\LocalService"
                        + " description=Does things dir=C:\\app javaHome=C:\\jdk jvm=[-Xmx64m, -Dname=a b]"
                        + " args=[--port, 80] env={MODE=a=b, DROP=} logs=logs rotate=10485760/3 stopTimeout=PT20S"
                        + " restart=always/PT5S/4 failure=2 preshutdown=PT2M dependsOn=[Tcpip, Dnscache]")
                .exit(0),
            run("install --delayed starts automatically, delayed", "install", "svc", "--class", "app.Main", "--classpath", CP, "--delayed")
                .calls(INSTALL_BASE.replace("start=manual", "start=delayed")).exit(0),
            run("install with two start modes", "install", "svc", "--class", "app.Main", "--classpath", CP, "--auto", "--manual")
                .err("mutually exclusive", "Usage: zav install [OPTIONS] <name>").exit(2),
            run("install without --class", "install", "svc", "--classpath", CP)
                .err("--class", "Usage: zav install").exit(2),
            run("install with a password as an argument", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--account", ".\\svc", "--password", "secret")
                .err("Unknown option", "--password").exit(2),
            run("install of a user account reads the password from standard input", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc", "--password-stdin")
                .stdin("s3cret p\r\nnext line\n")
                .calls(INSTALL_BASE.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=s3cret p").exit(0),
            run("install of a user account asks at the console", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--account", ".\\svc")
                .typed("typed").calls(INSTALL_BASE.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=typed").exit(0),
            run("install of a user account without a console nor --password-stdin", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc")
                .err("password of .\\svc is needed", "--password-stdin").exit(2),
            run("install --password-stdin for an account without a password", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", "NetworkService", "--password-stdin")
                .err("--password-stdin is for a user account").exit(2),
            run("install of a managed service account", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--account", "CORP\\web$")
                .calls(INSTALL_BASE.replace("LOCAL_SYSTEM", "MANAGED CORP\\web$")).exit(0),
            run("install with an unknown restart policy", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--restart", "sometimes")
                .err("'sometimes' is no restart policy").exit(2),
            run("install with a log size but no count", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--log-max-size", "1m")
                .err("--log-max-size and --log-keep go together").exit(2),
            run("install that the descriptor refuses", "install", "svc", "--class", "-Xmx1g", "--classpath", CP)
                .err("Usage: zav install").exit(2),
            run("install refused by Windows for want of rights", "install", "svc", "--class", "app.Main", "--classpath", CP)
                .failing("install", 5).calls(INSTALL_BASE)
                .err("zav: Windows refused install (5)", "administrator rights are needed").exit(1),
            run("install of a user account with an empty first line", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc", "--password-stdin")
                .stdin("\r\nsecond line\n").err("password of .\\svc is empty").exit(2),
            run("install of a user account with nothing on standard input", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc", "--password-stdin")
                .err("password of .\\svc is empty").exit(2),
            run("install of a user account with an empty password typed", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc")
                .typed("").err("password of .\\svc is empty").exit(2),
            run("install of a user account with a byte-order mark typed", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc")
                .typed("\uFEFFtyped").calls(INSTALL_BASE.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=typed")
                .exit(0),
            run("install of a name with a backslash", "install", "a\\b", "--class", "app.Main", "--classpath", CP,
                    "--account", ".\\svc", "--password-stdin")
                .stdin("pw\n").err("service name \"a\\b\" holds '/' or '\\'").exit(2),
            run("install of a name with a slash", "install", "a/b", "--class", "app.Main", "--classpath", CP)
                .err("holds '/' or '\\'", "Usage: zav install").exit(2),
            run("install of an empty name", "install", "", "--class", "app.Main", "--classpath", CP)
                .err("is empty").exit(2),
            run("install of a name with a control character", "install", "a\tb", "--class", "app.Main", "--classpath", CP)
                .err("\\u0009", "control character").exit(2),
            run("install of a name of 257 characters", "install", "n".repeat(257), "--class", "app.Main", "--classpath", CP)
                .err("longer than 256 characters").exit(2),
            run("install refused for an account that is a group", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", "Everyone", "--password-stdin")
                .stdin("pw\n").failing("install", -1)
                .calls(INSTALL_BASE.replace("LOCAL_SYSTEM", "USER Everyone") + " password=pw")
                .err("is a well-known group, not a user account").exit(2),
            // --- remove, start, stop, restart
            run("remove returns at once", "remove", "svc").calls("remove svc wait=none").out("Removed service svc.").exit(0),
            run("remove --wait waits 30 seconds", "remove", "svc", "--wait").calls("remove svc wait=PT30S").exit(0),
            run("remove --wait with a duration", "remove", "svc", "--wait", "5s").calls("remove svc wait=PT5S").exit(0),
            run("remove of a missing service", "remove", "nope").failing("remove", 1060)
                .calls("remove nope wait=none").err("Windows refused remove (1060)").exit(1),
            run("start waits 30 seconds", "start", "svc").calls("start svc PT30S").out("Service svc is RUNNING (process 42).").exit(0),
            run("start with a wait in milliseconds", "start", "svc", "--wait", "500ms").calls("start svc PT0.5S").exit(0),
            run("start with an ISO wait", "start", "svc", "--wait", "PT1M").calls("start svc PT1M").exit(0),
            run("start with a bare number of seconds", "start", "svc", "--wait", "7").calls("start svc PT7S").exit(0),
            run("start with a wait that is no duration", "start", "svc", "--wait", "soon").err("'soon' is no duration").exit(2),
            run("start that times out", "start", "svc").failing("start", 1053).calls("start svc PT30S")
                .err("Windows refused start (1053)").exit(1),
            run("stop", "stop", "svc", "--wait", "2m").calls("stop svc PT2M").out("Service svc is STOPPED (exit code 0).").exit(0),
            run("restart", "restart", "svc").calls("restart svc PT30S").out("is RUNNING (process 43)").exit(0),
            run("start without a name", "start").err("Missing required parameter", "Usage: zav start").exit(2),
            // --- status, list, config
            run("status of a service", "status", "svc").calls("status svc").out("svc: RUNNING (process 42)").exit(0),
            run("status as JSON", "status", "svc", "--json").calls("status svc")
                .out("{\"name\":\"svc\",\"state\":\"RUNNING\",\"processId\":42,\"win32ExitCode\":0,\"serviceExitCode\":0}").exit(0),
            run("status of a missing service as JSON", "status", "nope", "--json").calls("status nope")
                .out("{\"error\":{\"code\":1060,\"message\":\"Service nope is not installed\"}}")
                .err("zav: Service nope is not installed").exit(1),
            run("status without a name lists all", "status").calls("list ").out("svc", "RUNNING", "42", "idle", "STOPPED").exit(0),
            run("list as JSON, texts escaped", "list", "--json").calls("list ")
                .out("[{\"name\":\"svc\",\"displayName\":\"Svc \\\"main\\\" C:\\\\x\",\"state\":\"RUNNING\",\"processId\":42},"
                        + "{\"name\":\"idle\",\"displayName\":\"Idle\",\"state\":\"STOPPED\",\"processId\":0}]").exit(0),
            run("list refused, as JSON", "list", "--json").failing("list", 5).calls("list ")
                .out("{\"error\":{\"code\":5,").err("administrator rights are needed").exit(1),
            run("config", "config", "svc").calls("config svc")
                .out("serviceClass: app.Main", "classPath: " + CP, "startType: DEMAND", "  JvmOptions: [-Xmx64m, -Dk=v]").exit(0),
            run("config as JSON", "config", "svc", "--json").calls("config svc")
                .out("\"serviceClass\":\"app.Main\"", "\"JvmOptions\":[\"-Xmx64m\",\"-Dk=v\"]", "\"delayedAutoStart\":null").exit(0),
            run("config hides secrets", "config", "svc").calls("config svc")
                .out("  Arguments: [--password, ***, --port, 80]", "  Environment: [DB_PASSWORD=***, MODE=live]").exit(0),
            run("config as JSON hides secrets", "config", "svc", "--json").calls("config svc")
                .out("\"Arguments\":[\"--password\",\"***\",\"--port\",\"80\"]",
                        "\"Environment\":[\"DB_PASSWORD=***\",\"MODE=live\"]").exit(0),
            run("config --show-secrets", "config", "svc", "--show-secrets").calls("config svc")
                .out("  Arguments: [--password, hunter2, --port, 80]", "  Environment: [DB_PASSWORD=correct horse, MODE=live]")
                .exit(0),
            run("config as JSON --show-secrets", "config", "svc", "--json", "--show-secrets").calls("config svc")
                .out("\"Arguments\":[\"--password\",\"hunter2\",\"--port\",\"80\"]",
                        "\"Environment\":[\"DB_PASSWORD=correct horse\",\"MODE=live\"]").exit(0),
            // --- reg
            run("reg get of a DWORD", "reg", "get", "HKLM\\Software\\App", "Port")
                .calls("get HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Port]").out("8080").exit(0),
            run("reg get of the unnamed value in the 32-bit view, root in full", "reg", "get", "hkey_local_machine\\Software\\App\\", "--view", "32")
                .calls("get HKEY_LOCAL_MACHINE\\Software\\App REGISTRY_32 []").err("There is no the unnamed value").exit(1),
            run("reg get of a missing key", "reg", "get", "HKCU\\Software\\Nope", "Port").failing("get", 2)
                .calls("get HKEY_CURRENT_USER\\Software\\Nope DEFAULT [Port]").err("Windows refused get (2)").exit(1),
            run("reg get below an unknown root", "reg", "get", "HKXY\\Software").err("does not begin with a registry root").exit(2),
            run("reg get in view 16", "reg", "get", "HKLM\\Software", "--view", "16").err("no registry view").exit(2),
            run("reg set of a text", "reg", "set", "HKCU\\Software\\App", "Home", "C:\\a b")
                .calls("set HKEY_CURRENT_USER\\Software\\App DEFAULT [Home] SZ \"C:\\a b\"").out("Wrote the value Home").exit(0),
            run("reg set of a hexadecimal DWORD in the 64-bit view", "reg", "set", "HKLM\\Software\\App", "Port", "0x1F90",
                    "--type", "REG_DWORD", "--view", "64")
                .calls("set HKEY_LOCAL_MACHINE\\Software\\App REGISTRY_64 [Port] DWORD 8080").exit(0),
            run("reg set of the largest QWORD", "reg", "set", "HKLM\\Software\\App", "Big", "18446744073709551615", "--type", "qword")
                .calls("set HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Big] QWORD 18446744073709551615").exit(0),
            run("reg set of a multi-string", "reg", "set", "HKLM\\Software\\App", "Hosts", "a", "b c", "--type", "MULTI_SZ")
                .calls("set HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Hosts] MULTI_SZ [a, b c]").exit(0),
            run("reg set of bytes", "reg", "set", "HKLM\\Software\\App", "Blob", "01 ff:7A", "--type", "BINARY")
                .calls("set HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Blob] BINARY 3 bytes").exit(0),
            run("reg set of a DWORD too large", "reg", "set", "HKLM\\Software\\App", "Port", "4294967296", "--type", "DWORD")
                .err("does not fit in a DWORD").exit(2),
            run("reg set of a DWORD that is no number", "reg", "set", "HKLM\\Software\\App", "Port", "-1", "--type", "DWORD")
                .err("'-1' is no number").exit(2),
            run("reg set of odd hexadecimal", "reg", "set", "HKLM\\Software\\App", "Blob", "abc", "--type", "BINARY")
                .err("is no list of bytes").exit(2),
            run("reg set of two texts to an SZ", "reg", "set", "HKLM\\Software\\App", "Home", "a", "b")
                .err("takes one data item, not 2").exit(2),
            run("reg set of an unknown type", "reg", "set", "HKLM\\Software\\App", "X", "1", "--type", "LINK")
                .err("'LINK' is no type").exit(2),
            run("reg set refused", "reg", "set", "HKLM\\Software\\App", "Home", "x").failing("set", 5)
                .calls("set HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Home] SZ \"x\"")
                .err("administrator rights are needed").exit(1),
            run("reg delete of a value", "reg", "delete", "HKLM\\Software\\App", "Port")
                .calls("deleteValue HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Port]").exit(0),
            run("reg delete of a missing value", "reg", "delete", "HKLM\\Software\\App", "Nope")
                .calls("deleteValue HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Nope]").err("There is no the value Nope").exit(1),
            run("reg delete of a key with its subkeys, confirmed at the console", "reg", "delete", "HKCU\\Software\\App\\Old", "--tree")
                .answer(" Yes\n").calls("deleteKey HKEY_CURRENT_USER\\Software\\App Old DEFAULT tree")
                .out("Deleted the key HKCU\\Software\\App\\Old with its subkeys.").exit(0),
            run("reg delete of a key with its subkeys, declined at the console", "reg", "delete", "HKCU\\Software\\App\\Old", "--tree")
                .answer("no").out("was not deleted").exit(0),
            run("reg delete of a key with its subkeys without a console", "reg", "delete", "HKCU\\Software\\App\\Old", "--tree")
                .err("give --force").exit(2),
            run("reg delete of a key with its subkeys, forced", "reg", "delete", "HKCU\\Software\\App\\Old", "--tree", "--force")
                .calls("deleteKey HKEY_CURRENT_USER\\Software\\App Old DEFAULT tree").exit(0),
            run("reg delete of a key as JSON", "reg", "delete", "HKCU\\Software\\App\\Old", "--tree", "--force", "--json")
                .calls("deleteKey HKEY_CURRENT_USER\\Software\\App Old DEFAULT tree")
                .out("{\"deleted\":{\"key\":\"HKCU\\\\Software\\\\App\\\\Old\",\"view\":\"DEFAULT\",\"tree\":true}}").exit(0),
            run("reg delete of a value as JSON", "reg", "delete", "HKLM\\Software\\App", "Port", "--json", "--view", "64")
                .calls("deleteValue HKEY_LOCAL_MACHINE\\Software\\App REGISTRY_64 [Port]")
                .out("{\"deleted\":{\"key\":\"HKLM\\\\Software\\\\App\",\"view\":\"REGISTRY_64\",\"value\":\"Port\"}}").exit(0),
            run("reg delete of a key of the registry's own structure", "reg", "delete", "HKLM\\Software", "--tree", "--force", "--json")
                .failing("deleteKey", 4320).calls("deleteKey HKEY_LOCAL_MACHINE\\ Software DEFAULT tree")
                .out("{\"error\":{\"code\":4320,").err("HKLM\\Software belongs to the registry's own structure").exit(1),
            run("reg delete of a key right below a root", "reg", "delete", "HKCU\\Scratch").failing("deleteKey", 4320)
                .calls("deleteKey HKEY_CURRENT_USER\\ Scratch DEFAULT").err("the command line does not delete it").exit(1),
            run("reg delete of a root", "reg", "delete", "HKLM").err("a root key cannot be deleted").exit(2),
            run("reg list", "reg", "list", "HKLM\\Software\\App")
                .calls("subkeys HKEY_LOCAL_MACHINE\\Software\\App DEFAULT", "values HKEY_LOCAL_MACHINE\\Software\\App DEFAULT")
                .out("Plugins\\", "(unnamed)  SZ  default text", "Port  DWORD  8080", "Hosts  MULTI_SZ  a | b").exit(0),
            // --- --host: the machine reaches every call, and the messages name it
            run("status on another machine", "status", "svc", "--host", "srv1").calls("@srv1 status svc")
                .out("svc on host srv1: RUNNING (process 42)").exit(0),
            run("status on a machine named as \\\\NAME", "status", "svc", "--host", "\\\\srv1").calls("@srv1 status svc")
                .out("svc on host srv1: RUNNING").exit(0),
            run("status on '.' is this machine", "status", "svc", "--host", ".").calls("status svc").out("svc: RUNNING").exit(0),
            run("status on localhost is this machine", "status", "svc", "--host", "LocalHost").calls("status svc").exit(0),
            run("status on an empty host name is this machine", "status", "svc", "--host=").calls("status svc").exit(0),
            run("status of a service missing on another machine", "status", "nope", "--host", "srv1")
                .calls("@srv1 status nope").err("Service nope is not installed on host srv1").exit(1),
            run("status on a machine that cannot be reached", "status", "svc", "--host", "srv1").failing("status", 53)
                .calls("@srv1 status svc").err("Windows refused status (53)").exit(1),
            run("status of all on another machine", "status", "--host", "srv1").calls("@srv1 list ").exit(0),
            run("list on another machine", "list", "--host", "srv1", "--json").calls("@srv1 list ").out("\"name\":\"svc\"").exit(0),
            run("config on another machine", "config", "svc", "--host", "srv1").calls("@srv1 config svc")
                .out("serviceClass: app.Main").exit(0),
            run("start on another machine", "start", "svc", "--host", "srv1", "--wait", "5s").calls("@srv1 start svc PT5S")
                .out("Service svc on host srv1 is RUNNING (process 42).").exit(0),
            run("stop on another machine", "stop", "svc", "--host", "srv1").calls("@srv1 stop svc PT30S")
                .out("Service svc on host srv1 is STOPPED").exit(0),
            run("restart on another machine", "restart", "--host", "srv1", "svc").calls("@srv1 restart svc PT30S")
                .out("Service svc on host srv1 is RUNNING (process 43).").exit(0),
            run("remove on another machine", "remove", "svc", "--host", "srv1").calls("@srv1 remove svc wait=none")
                .out("Removed service svc on host srv1.").exit(0),
            run("install on another machine, the launcher given as a path there", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "srv1", "--launcher", "C:\\zav\\vokel.exe")
                .calls("exists \\\\srv1\\C$\\zav\\vokel.exe", "@srv1 " + INSTALL_BASE)
                .out("Installed service svc on host srv1.").exit(0),
            run("install on another machine, the launcher on a share of it", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "SRV1", "--launcher", "\\\\srv1\\tools\\vokel.exe")
                .calls("exists \\\\srv1\\tools\\vokel.exe", "@SRV1 " + INSTALL_BASE).exit(0),
            run("install on another machine whose launcher is missing", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "srv1", "--launcher", "D:\\none\\vokel.exe")
                .calls("exists \\\\srv1\\D$\\none\\vokel.exe")
                .err("The launcher D:\\none\\vokel.exe does not exist on host srv1").exit(1),
            run("install on another machine, the launcher on a third one", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "srv1", "--launcher", "\\\\files\\zav\\vokel.exe")
                .err("the launcher \\\\files\\zav\\vokel.exe is no path on host srv1").exit(2),
            run("install on another machine, the launcher a relative path", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "srv1", "--launcher", "vokel.exe")
                .err("is no path on host srv1").exit(2),
            run("install on another machine without --launcher", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "srv1")
                .err("installing on host srv1 needs --launcher").exit(2),
            run("install with --launcher on this machine", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--launcher", "C:\\zav\\vokel.exe")
                .err("--launcher is for --host").exit(2),
            run("reg get on another machine", "reg", "get", "HKLM\\Software\\App", "Port", "--host", "srv1")
                .calls("@srv1 get HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Port]").out("8080").exit(0),
            run("reg set on another machine", "reg", "set", "--host", "srv1", "HKU\\.DEFAULT\\App", "Home", "x")
                .calls("@srv1 set HKEY_USERS\\.DEFAULT\\App DEFAULT [Home] SZ \"x\"")
                .out("Wrote the value Home of \\\\srv1\\HKU\\.DEFAULT\\App.").exit(0),
            run("reg delete on another machine names it", "reg", "delete", "HKLM\\Software\\App", "Nope", "--host", "srv1")
                .calls("@srv1 deleteValue HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Nope]")
                .err("There is no the value Nope of \\\\srv1\\HKLM\\Software\\App").exit(1),
            run("reg list on another machine", "reg", "list", "HKLM\\Software\\App", "--host", "srv1")
                .calls("@srv1 subkeys HKEY_LOCAL_MACHINE\\Software\\App DEFAULT",
                        "@srv1 values HKEY_LOCAL_MACHINE\\Software\\App DEFAULT").exit(0),
            run("reg of HKCU on another machine", "reg", "get", "HKCU\\Software\\App", "Port", "--host", "srv1")
                .err("Windows reaches HKLM and HKU of another machine, not HKCU of host srv1").exit(2),
            run("reg of HKCR on another machine", "reg", "list", "HKCR\\.txt", "--host", "srv1")
                .err("not HKCR of host srv1").exit(2),
            run("status on a host name with a backslash inside", "status", "svc", "--host", "srv1\\x")
                .err("The host name", "is refused: it holds a path separator '\\'").exit(2),
            run("status on a host name with a slash", "status", "svc", "--host", "srv1/x")
                .err("The host name", "is refused: it holds a path separator '/'").exit(2),
            run("status on a host name that is a share", "status", "svc", "--host", "\\\\srv1\\share")
                .err("The host name", "is refused: it holds a path separator").exit(2),
            run("status on a host name of one leading backslash", "status", "svc", "--host", "\\srv1")
                .err("The host name", "is refused: it holds a path separator").exit(2),
            run("status on two backslashes and no name", "status", "svc", "--host", "\\\\")
                .err("The host name", "is refused: it has no name after").exit(2),
            run("status on a host name with a blank", "status", "svc", "--host", "srv 1")
                .err("The host name", "is refused: it holds the character U+0020").exit(2),
            run("status on a host name with a colon", "status", "svc", "--host", "srv1:445")
                .err("The host name", "is refused: it holds ':'").exit(2),
            run("status on a host name starting with a dot", "status", "svc", "--host", "..")
                .err("The host name", "is refused: it starts with '.'").exit(2),
            run("status on a host name of 254 characters", "status", "svc", "--host", "h".repeat(254))
                .err("The host name", "is refused: it is longer than 253").exit(2),
            // --- the command itself
            run("no command").err("a command is needed", "Usage: zav").exit(2),
            run("an unknown command", "instal", "svc").err("Unmatched argument", "Usage: zav").exit(2),
            run("reg without a command", "reg").err("a registry command is needed").exit(2)
        );
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void commandLine(Case c) {
        FakeOperations api = new FakeOperations();
        api.failing.putAll(c.failing());
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        List<String> asked = new ArrayList<>();
        int exit = Main.run(api, prompt -> c.typed() == null ? null : c.typed().clone(), question -> {
                    asked.add(question);
                    return c.answer();
                },
                new ByteArrayInputStream(c.stdin().getBytes(Charset.defaultCharset())),
                new PrintStream(out, true), new PrintStream(err, true), c.args());
        String stdout = out.toString(Charset.defaultCharset());
        String stderr = err.toString(Charset.defaultCharset());
        String shown = "\n--- stdout:\n" + stdout + "--- stderr:\n" + stderr;
        assertEquals(c.exit(), exit, "exit code of zav " + String.join(" ", c.args()) + shown);
        assertEquals(c.calls(), api.calls, "calls made on the Java API" + shown);
        for (String fragment : c.out()) {
            assertTrue(stdout.contains(fragment), "standard output lacks: " + fragment + shown);
        }
        for (String fragment : c.err()) {
            assertTrue(stderr.contains(fragment), "standard error lacks: " + fragment + shown);
        }
        if (exit == 0) {
            assertEquals("", stderr, "a success writes nothing on standard error");
        }
        if (exit == Commands.USAGE) {
            assertTrue(stderr.contains("Usage: zav"), "a usage error shows the usage line" + shown);
        }
        if (c.answer() != null) {
            assertEquals(List.of("Permanently delete the registry key " + c.args()[2] + " (Yes/No)? "), asked,
                    "the question asked at the console");
        }
        if (api.installed != null) {
            assertFalse(api.installed.hasPassword(), "the password is wiped once the service is installed");
        }
    }

    @Test
    void byteOrderMarkOfStandardInputIsNoPartOfThePassword() {
        byte[] bom = {(byte) 0xEF, (byte) 0xBB, (byte) 0xBF};
        byte[] text = "s3cret\r\n".getBytes(StandardCharsets.US_ASCII);
        byte[] stdin = new byte[bom.length + text.length];
        System.arraycopy(bom, 0, stdin, 0, bom.length);
        System.arraycopy(text, 0, stdin, bom.length, text.length);
        FakeOperations api = new FakeOperations();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int exit = Main.run(api, prompt -> null, new ByteArrayInputStream(stdin),
                new PrintStream(new ByteArrayOutputStream(), true), new PrintStream(err, true),
                "install", "svc", "--class", "app.Main", "--classpath", CP, "--account", ".\\svc", "--password-stdin");
        assertEquals(0, exit, "exit code; standard error: " + err);
        assertEquals(List.of(INSTALL_BASE.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=s3cret"), api.calls,
                "the UTF-8 byte-order mark must be dropped from the password");
    }

    @ParameterizedTest(name = "zav {0} --help")
    @ValueSource(strings = {"", "install", "remove", "start", "stop", "restart", "status", "list", "config",
        "reg", "reg get", "reg set", "reg delete", "reg list"})
    void everyCommandHasHelp(String command) {
        List<String> args = new ArrayList<>(command.isEmpty() ? List.of() : List.of(command.split(" ")));
        args.add("--help");
        FakeOperations api = new FakeOperations();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int exit = Main.run(api, prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(out, true), new PrintStream(new ByteArrayOutputStream(), true), args.toArray(new String[0]));
        String help = out.toString(Charset.defaultCharset());
        assertEquals(0, exit, "exit code of zav " + args);
        assertTrue(help.startsWith(("Usage: zav " + command).trim()), "help of zav " + command + " begins with its usage:\n" + help);
        assertTrue(help.contains("--help"), "help of zav " + command + " names --help:\n" + help);
        assertEquals(List.of(), api.calls, "help calls nothing");
    }

    @Test
    void versionIsTheJarsVersion() throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int exit = Main.run(new FakeOperations(), prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(out, true), new PrintStream(new ByteArrayOutputStream(), true), "--version");
        assertEquals(0, exit, "exit code of zav --version");
        String version = Commands.Version.version();
        assertTrue(version.matches("\\d+\\.\\d+\\.\\d+.*"), "the jar's version looks like 1.2.3: " + version);
        assertEquals("zav " + version, out.toString(Charset.defaultCharset()).trim(), "zav --version");
    }

    /** A text the command line writes back: how JSON escapes it, and a charset that can show it. */
    record Text(String what, String text, String json, String charset) {
        @Override
        public String toString() {
            return what;
        }
    }

    static Stream<Text> texts() {
        return Stream.of(
            new Text("ASCII", "svc \"a\" \\b", "svc \\\"a\\\" \\\\b", "US-ASCII"),
            new Text("Latin-1", "Caf\u00e9", "Caf\\u00e9", "IBM850"),
            new Text("CJK", "\u6570\u636e", "\\u6570\\u636e", "GBK"),
            new Text("emoji", "smile \ud83d\ude00", "smile \\ud83d\\ude00", "UTF-8"),
            new Text("lone high surrogate", "x\ud800y", "x\\ud800y", "UTF-8"),
            new Text("lone low surrogate", "x\udc00y", "x\\udc00y", "UTF-8"),
            new Text("control characters", "a\tb\u0001c\u007f\n", "a\\tb\\u0001c\\u007f\\n", "UTF-8"));
    }

    private static final class Run {
        final ByteArrayOutputStream out = new ByteArrayOutputStream();
        final ByteArrayOutputStream err = new ByteArrayOutputStream();
        final int exit;

        Run(Properties encodings, String... args) {
            exit = Main.run(new FakeOperations(), prompt -> null, new ByteArrayInputStream(new byte[0]),
                    Streams.of(out, err, encodings, () -> null), args);
        }
    }

    private static Properties encodings(String stdout, String stderr) {
        Properties properties = new Properties();
        properties.setProperty("stdout.encoding", stdout);
        properties.setProperty("stderr.encoding", stderr);
        return properties;
    }

    private static boolean contains(byte[] haystack, byte[] needle) {
        for (int i = 0; i + needle.length <= haystack.length; i++) {
            if (Arrays.equals(Arrays.copyOfRange(haystack, i, i + needle.length), needle)) {
                return true;
            }
        }
        return false;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("texts")
    void jsonIsAsciiWhateverTheEncoding(Text t) {
        for (String charset : List.of("UTF-8", "IBM850", "GBK")) {
            Run run = new Run(encodings(charset, charset), "config", t.text(), "--json");
            assertEquals(0, run.exit, "exit code of zav config --json");
            byte[] bytes = run.out.toByteArray();
            for (byte b : bytes) {
                assertTrue(b >= 0, "JSON in " + charset + " holds a byte beyond ASCII: "
                        + new String(bytes, Charset.forName(charset)));
            }
            String json = new String(bytes, StandardCharsets.US_ASCII);
            assertTrue(json.startsWith("{\"name\":\"" + t.json() + "\","),
                    "JSON in " + charset + " should begin with the name " + t.json() + ": " + json);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("texts")
    void plainTextIsInTheEncodingOfItsStream(Text t) {
        Charset charset = Charset.forName(t.charset());
        Run run = new Run(encodings(t.charset(), t.charset()), "config", t.text());
        assertEquals(0, run.exit, "exit code of zav config");
        byte[] expected = ("name: " + t.text()).getBytes(charset);
        assertTrue(contains(run.out.toByteArray(), expected), "standard output in " + charset + " lacks the line \"name: "
                + t.text() + "\":\n" + new String(run.out.toByteArray(), charset));

        Run failed = new Run(encodings("UTF-8", t.charset()), "start", "svc", "--wait", t.text());
        assertEquals(Commands.USAGE, failed.exit, "exit code of zav start --wait <no duration>");
        assertTrue(contains(failed.err.toByteArray(), ("'" + t.text() + "' is no duration").getBytes(charset)),
                "standard error in " + charset + " lacks the text:\n" + new String(failed.err.toByteArray(), charset));
    }

    /** Which encoding a stream is written in: the property Java sets for it, else the console's. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("encodingSources")
    void encodingOfAStream(String what, Map<String, String> properties, String console, String stdout, String stderr) {
        Properties system = new Properties();
        system.putAll(properties);
        Charset consoleCharset = console == null ? null : Charset.forName(console);
        Charset fallback = Charset.defaultCharset();
        assertEquals(stdout == null ? fallback : Charset.forName(stdout),
                Streams.encoding("stdout", system, () -> consoleCharset), what + ": standard output");
        assertEquals(stderr == null ? fallback : Charset.forName(stderr),
                Streams.encoding("stderr", system, () -> consoleCharset), what + ": standard error");
    }

    static Stream<Arguments> encodingSources() {
        return Stream.of(
            Arguments.of("Java 19 and later", Map.of("stdout.encoding", "IBM850",
                    "stderr.encoding", "IBM437", "sun.stdout.encoding", "UTF-8"), "UTF-8", "IBM850", "IBM437"),
            Arguments.of("Java 17 on a console", Map.of("sun.stdout.encoding", "MS932",
                    "sun.stderr.encoding", "IBM850"), null, "MS932", "IBM850"),
            Arguments.of("a redirected stream on Java 17", Map.of("sun.stderr.encoding", "IBM850"),
                    "IBM437", "IBM437", "IBM850"),
            Arguments.of("an unknown name", Map.of("stdout.encoding", "no-such-charset"),
                    null, null, null),
            Arguments.of("nothing known", Map.of(), null, null, null));
    }
}
