package com.tobrinel.zav.cli;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The command line over a fake of the Java API: which calls each command line makes, its exit
 * code, and what it writes.
 */
class CommandLineTest {
    private static final String CP = "C:\\app\\app.jar";
    private static final String HERE = FakeOperations.CURRENT_FOLDER;
    private static final String INSTALL_BASE = "install svc class=app.Main cp=" + CP + " display=svc start=manual account=LOCAL_SYSTEM dir=C:\\zav";
    // Another account than LocalSystem cannot write the launcher's folder: no working folder is
    // stated, and the installation gives the service one of its own.
    private static final String INSTALL_OTHER_ACCOUNT = INSTALL_BASE.replace(" dir=C:\\zav", "");

    /** One run: its arguments, what the fake fails, what it reads, what it should do. */
    record Case(String title, String[] args, Map<String, Integer> failing, String stdin, char[] typed,
            String answer, int exit, List<String> calls, List<String> out, List<String> err,
            Map<String, String> settings, boolean usage) {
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
        Map<String, String> settings = Map.of();
        boolean usage = true;

        CaseBuilder(String title, String... args) {
            this.title = title;
            this.args = args;
        }

        CaseBuilder failing(String call, int code) {
            failing = Map.of(call, code);
            return this;
        }

        /** A value of the service's settings key, as configuration reads it. */
        CaseBuilder setting(String name, String value) {
            Map<String, String> more = new java.util.LinkedHashMap<>(settings);
            more.put(name, value);
            settings = more;
            return this;
        }

        /** A fault of a file's content, which the usage text would not help with. */
        CaseBuilder withoutUsage() {
            usage = false;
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
            return new Case(title, args, failing, stdin, typed, answer, exit, calls, out, err, settings, usage);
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
                        + " args=[--port, 80] env={MODE=a=b, DROP=} logs=" + HERE + "\\logs rotate=10485760/3 stopTimeout=PT20S"
                        + " restart=always/PT5S/4 failure=2/PT24H/nonCrash preshutdown=PT2M dependsOn=[Tcpip, Dnscache]")
                .exit(0),
            run("install --delayed starts automatically, delayed", "install", "svc", "--class", "app.Main", "--classpath", CP, "--delayed")
                .calls(INSTALL_BASE.replace("start=manual", "start=delayed")).exit(0),
            run("install --disabled installs a service that does not start", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--disabled")
                .calls(INSTALL_BASE.replace("start=manual", "start=disabled")).exit(0),
            run("install with -Xrs, which keeps a stop's Ctrl+C from Java", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--jvm-option", "-Xrs")
                .err("-Xrs (or -XX:+ReduceSignalUsage) makes Java ignore Ctrl+C").exit(2),
            run("install with an argument file of JVM options, which no check sees", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--jvm-option", "@C:\\app\\jvm.args")
                .calls(INSTALL_BASE + " jvm=[@C:\\app\\jvm.args]")
                .err("zav: warning: The JVM options @C:\\app\\jvm.args make Java read more options from a file")
                .exit(0),
            run("update with an argument file of JVM options, which no check sees", "update", "svc", "--jvm-option",
                    "-XX:VMOptionsFile=C:\\app\\vm.options")
                .calls("update svc {jvmOptions=[-XX:VMOptionsFile=C:\\app\\vm.options]}")
                .err("zav: warning: The JVM options -XX:VMOptionsFile=C:\\app\\vm.options make Java read").exit(0),
            run("install with a startup timeout but no ready signal to wait for", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--startup-timeout", "2m")
                .err("startup timeout applies only to a service that waits for Java's ready signal").exit(2),
            run("install with two start modes", "install", "svc", "--class", "app.Main", "--classpath", CP, "--auto", "--manual")
                .err("zav: --auto, --manual are mutually exclusive",
                        "Usage: zav install <name> --class <class> --classpath <path> [OPTIONS]").exit(2),
            run("a mistyped command", "instal", "svc").err("Did you mean: install").exit(2),
            run("help of a command there is not", "help", "instll").err("there is no command instll").exit(2),
            run("install without --class", "install", "svc", "--classpath", CP)
                .err("--class", "Usage: zav install").exit(2),
            run("install with a password as an argument", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--account", ".\\svc", "--password", "secret")
                .err("Unknown option", "--password").exit(2),
            run("install of a user account reads the password from standard input", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc", "--password-stdin")
                .stdin("s3cret p\r\nnext line\n")
                .calls(INSTALL_OTHER_ACCOUNT.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=s3cret p").exit(0),
            run("install of a user account asks at the console", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--account", ".\\svc")
                .typed("typed").calls(INSTALL_OTHER_ACCOUNT.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=typed").exit(0),
            run("install of a user account without a console nor --password-stdin", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", ".\\svc")
                .err("password of .\\svc is needed", "--password-stdin").exit(2),
            run("install --password-stdin for an account without a password", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--account", "NetworkService", "--password-stdin")
                .err("--password-stdin is for a user account").exit(2),
            run("install of a managed service account", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--account", "CORP\\web$")
                .calls(INSTALL_OTHER_ACCOUNT.replace("LOCAL_SYSTEM", "MANAGED CORP\\web$")).exit(0),
            run("install with an unknown restart policy", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--restart", "sometimes")
                .err("zav: --restart must be one of never, on-failure, always, not \"sometimes\"").exit(2),
            run("install with a log size alone keeps the launcher's count", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--log-max-size", "50MB")
                .calls(INSTALL_BASE + " rotate=52428800/8").exit(0),
            run("install with a log count alone keeps the launcher's size", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--log-keep", "3")
                .calls(INSTALL_BASE + " rotate=10485760/3").exit(0),
            run("install that the descriptor refuses", "install", "svc", "--class", "-Xmx1g", "--classpath", CP)
                .err("Usage: zav install").exit(2),
            run("install refused by Windows for want of rights", "install", "svc", "--class", "app.Main", "--classpath", CP)
                .failing("install", 5).calls(INSTALL_BASE)
                .err("zav: Windows refused install (5)", "administrator rights are needed").exit(1),
            run("install with the start confirmation, ready signal, stop cap and pings", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--startup-time", "5", "--ready", "signal", "--startup-timeout", "2m",
                    "--stop-timeout-max", "15m", "--ping", "10s", "--ping-timeout", "20s")
                .calls(INSTALL_BASE + " startup=PT5S ready=signal startupTimeout=PT2M stopTimeoutMax=PT15M ping=PT10S/PT20S")
                .exit(0),
            run("install with pings and the default answer time", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--ping", "1m", "--ready", "STARTED")
                .calls(INSTALL_BASE + " ready=started ping=PT1M/PT30S").exit(0),
            run("install with a ready mode that is none", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--ready", "soon").err("zav: --ready must be one of started, signal, not \"soon\"").exit(2),
            run("install with a startup time over 10 minutes", "install", "svc", "--class", "app.Main", "--classpath",
                    CP, "--startup-seconds", "601").err("startup time must be from 0 to 600 seconds").exit(2),
            run("install with a ping answer time but no pings", "install", "svc", "--class", "app.Main", "--classpath",
                    CP, "--ping-timeout", "5s").err("--ping-timeout needs --ping").exit(2),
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
                .typed("\uFEFFtyped").calls(INSTALL_OTHER_ACCOUNT.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=typed")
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
                .calls(INSTALL_OTHER_ACCOUNT.replace("LOCAL_SYSTEM", "USER Everyone") + " password=pw")
                .err("is a well-known group, not a user account").exit(2),
            // --- remove, start, stop, restart
            // --- traps of the command line
            run("install with failure actions: Windows applies them to a failed Java's 1066, reset after a day",
                    "install", "svc", "--class", "app.Main", "--classpath", CP, "--failure-restart", "1m")
                .calls(INSTALL_BASE + " failure=1/PT24H/nonCrash").exit(0),
            run("install with failure actions and a reset period", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--failure-restart", "1m", "--failure-reset", "1h")
                .calls(INSTALL_BASE + " failure=1/PT1H/nonCrash").exit(0),
            run("install with arguments and options for Java that look like zav's own", "install", "svc",
                    "--class", "app.Main", "--classpath", CP, "--arg=--env=prod", "--arg", "--help", "--arg=--help",
                    "--arg", "-h", "--arg", "--class", "--jvm-option=-Dx=1", "--jvm-option", "-Dy=--arg",
                    "--jvm-option", "--add-opens=java.base/java.lang=ALL-UNNAMED")
                .calls(INSTALL_BASE + " jvm=[-Dx=1, -Dy=--arg, --add-opens=java.base/java.lang=ALL-UNNAMED]"
                        + " args=[--env=prod, --help, --help, -h, --class]").exit(0),
            run("install with --arg last and no value", "install", "svc", "--class", "app.Main", "--classpath", CP, "--arg")
                .err("Missing required parameter for option '--arg'").exit(2),
            run("install with relative paths, stored absolute", "install", "svc", "--class", "app.Main",
                    "--classpath", "my.jar;lib\\*;;C:\\abs\\x.jar;\\\\srv\\share\\y.jar;..\\shared\\z.jar",
                    "--working-dir", ".", "--java-home", "..\\jdk", "--log-dir", "logs\\.\\svc")
                .calls("install svc class=app.Main cp=" + HERE + "\\my.jar;" + HERE + "\\lib\\*;C:\\abs\\x.jar;"
                        + "\\\\srv\\share\\y.jar;C:\\Users\\ops\\shared\\z.jar display=svc start=manual"
                        + " account=LOCAL_SYSTEM dir=" + HERE + " javaHome=C:\\Users\\ops\\jdk logs=" + HERE + "\\logs\\svc")
                .exit(0),
            run("install with a folder on the current drive's root", "install", "svc", "--class", "app.Main",
                    "--classpath", "\\apps\\a.jar", "--working-dir", "D:\\svc")
                .calls("install svc class=app.Main cp=C:\\apps\\a.jar display=svc start=manual account=LOCAL_SYSTEM"
                        + " dir=D:\\svc").exit(0),
            run("install of an existing name, as JSON", "install", "svc", "--class", "app.Main", "--classpath", CP, "--json")
                .failing("install", 1073).calls(INSTALL_BASE).out("{\"error\":{\"code\":1073,").exit(1),
            run("install with a display name", "install", "svc", "--class", "app.Main", "--classpath", CP,
                    "--display-name", "My service")
                .calls(INSTALL_BASE.replace("display=svc", "display=My service")).exit(0),
            run("install --password-stdin for LocalSystem names it as the help does", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--account", "LocalSystem", "--password-stdin")
                .err("zav: --password-stdin is for a user account; LocalSystem has no password").exit(2),
            run("install with a restart delay alone changes the default policy", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--restart-delay", "5s")
                .calls(INSTALL_BASE + " restart=on-failure/PT5S/10").exit(0),
            run("install with a restart count alone changes the default policy", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--restart-max-per-hour", "3")
                .calls(INSTALL_BASE + " restart=on-failure/PT2S/3").exit(0),
            run("remove --wait before the name reads the name as the service", "remove", "--wait", "svc")
                .calls("remove svc wait=PT30S").exit(0),
            run("remove of a missing service, as JSON", "remove", "nope", "--json").failing("remove", 1060)
                .calls("remove nope wait=none").out("{\"error\":{\"code\":1060,").exit(1),
            run("stop waits for the launcher's default stop timeout plus the margin", "stop", "svc")
                .calls("config svc", "stop svc PT30S").exit(0),
            run("stop waits for the service's own stop timeout plus the margin", "stop", "svc")
                .setting("StopTimeoutSeconds", "120").calls("config svc", "stop svc PT2M15S").exit(0),
            run("status without zav.dll, as JSON, carries a code", "status", "svc", "--json")
                .failing("status", FakeOperations.NOT_LOADED).calls("status svc")
                .out("{\"error\":{\"code\":50,").exit(1),
            run("run starts the service's launcher with its name and gives Java's exit code", "run", "svc")
                .calls("config svc", "runInConsole [C:\\zav\\vokel.exe, svc]").exit(3),
            run("run whose launcher cannot be started says so once", "run", "svc").failing("runInConsole", 2)
                .calls("config svc", "runInConsole [C:\\zav\\vokel.exe, svc]")
                .err("zav: Cannot run program \"C:\\zav\\vokel.exe\"").exit(1),
            run("run of a missing service", "run", "nope").failing("config", 1060).calls("config nope")
                .err("Windows refused config (1060)").exit(1),
            run("remove returns at once", "remove", "svc").calls("remove svc wait=none").out("Removed service svc.").exit(0),
            run("remove --wait waits 30 seconds", "remove", "svc", "--wait").calls("remove svc wait=PT30S").exit(0),
            run("remove --wait with a duration", "remove", "svc", "--wait", "5s").calls("remove svc wait=PT5S").exit(0),
            run("remove of a missing service", "remove", "nope").failing("remove", 1060)
                .calls("remove nope wait=none").err("Windows refused remove (1060)").exit(1),
            run("start waits 30 seconds", "start", "svc").calls("start svc PT30S").out("Service svc is RUNNING (process 42).").exit(0),
            run("start with a wait in milliseconds", "start", "svc", "--wait", "500ms").calls("start svc PT0.5S").exit(0),
            run("start with an ISO wait", "start", "svc", "--wait", "PT1M").calls("start svc PT1M").exit(0),
            run("start with a bare number of seconds", "start", "svc", "--wait", "7").calls("start svc PT7S").exit(0),
            run("start with a wait that is no duration", "start", "svc", "--wait", "soon")
                .err("zav: --wait must be a duration such as 500ms", "not \"soon\"").exit(2),
            run("start that times out", "start", "svc").failing("start", 1053).calls("start svc PT30S")
                .err("Windows refused start (1053)").exit(1),
            run("stop", "stop", "svc", "--wait", "2m").calls("stop svc PT2M").out("Service svc is STOPPED (exit code 0).").exit(0),
            run("restart", "restart", "svc").calls("config svc", "restart svc PT30S").out("is RUNNING (process 43)").exit(0),
            run("start without a name", "start").err("Missing required parameter", "Usage: zav start").exit(2),
            // --- status, list, config
            run("status of a service", "status", "svc").calls("status svc").out("svc: RUNNING (process 42)").exit(0),
            run("status as JSON", "status", "svc", "--json").calls("status svc")
                .out("{\"name\":\"svc\",\"state\":\"RUNNING\",\"processId\":42,\"win32ExitCode\":0,\"serviceExitCode\":0}").exit(0),
            run("status of a missing service as JSON", "status", "nope", "--json").calls("status nope")
                .out("{\"error\":{\"code\":1060,\"message\":\"Service nope is not installed\"}}")
                .err("zav: Service nope is not installed").exit(1),
            run("status of a service that failed to start tells how and the last lines", "status", "failed")
                .calls("status failed")
                .out("failed: STOPPED (exit code 1066, service exit code 1); last run: Java ended with exit code 1 at ",
                        " after 0.4 s (failed start)", "Last lines of C:\\svc\\logs\\failed.err.log:",
                        "  Error: Could not find or load main class app.Mian",
                        "  Caused by: java.lang.ClassNotFoundException: app.Mian").exit(0),
            run("status as JSON with the run record", "status", "failed", "--json").calls("status failed")
                .out("\"win32ExitCode\":1066,\"serviceExitCode\":1,\"summary\":\"STOPPED (exit code 1066",
                        "\"run\":{\"phase\":\"stopped\",\"javaPid\":4312,\"javaStarted\":\"2026-12-16T14:02:10.700Z\","
                        + "\"ready\":false,\"restartsLastHour\":0,\"lastExitCode\":1,\"lastExitTime\":\"2026-12-16T14:02:11.123Z\","
                        + "\"lastRanMs\":423,\"lastEnd\":\"failed-start\",\"lastLinesFrom\":\"C:\\\\svc\\\\logs\\\\failed.err.log\","
                        + "\"lastLines\":[\"Error: Could not find or load main class app.Mian\",").exit(0),
            run("threaddump prints the dump", "threaddump", "svc").calls("threaddump svc")
                .out("Full thread dump OpenJDK", "\"main\" #1").exit(0),
            run("threaddump of a service that does not run", "threaddump", "svc").failing("threaddump", 1062)
                .calls("threaddump svc").err("Windows refused threaddump (1062)").exit(1),
            run("status without a name lists all", "status").calls("list ").out("svc", "RUNNING", "42", "idle", "STOPPED").exit(0),
            run("list as JSON, texts escaped", "list", "--json").calls("list ")
                .out("[{\"name\":\"svc\",\"displayName\":\"Svc \\\"main\\\" C:\\\\x\",\"state\":\"RUNNING\",\"processId\":42},"
                        + "{\"name\":\"idle\",\"displayName\":\"Idle\",\"state\":\"STOPPED\",\"processId\":0},"
                        + "{\"name\":\"hostile\",\"displayName\":\"\\u001b]0;owned\\u0007\\u001b[2J\\u009b31m"
                        + "\\rtab\\tend\",\"state\":\"STOPPED\",\"processId\":0}]").exit(0),
            run("list refused, as JSON", "list", "--json").failing("list", 5).calls("list ")
                .out("{\"error\":{\"code\":5,").err("administrator rights are needed").exit(1),
            run("config", "config", "svc").calls("config svc")
                .out("serviceClass: app.Main", "classPath: " + CP, "startType: DEMAND", "  JvmOptions: [-Xmx64m, -Dk=v]").exit(0),
            run("config as JSON", "config", "svc", "--json").calls("config svc")
                .out("\"serviceClass\":\"app.Main\"", "\"JvmOptions\":[\"-Xmx64m\",\"-Dk=v\"]", "\"delayedAutoStart\":null").exit(0),
            // The folders in effect and where each comes from, by the launcher's rules.
            run("config states the folders in effect", "config", "svc").calls("config svc")
                .out("workingFolder: C:\\zav (the launcher's folder)",
                        "logFolder: C:\\zav\\logs (logs in the working folder)").exit(0),
            run("config states a working and a log folder given", "config", "svc")
                .setting("WorkingDir", "D:\\feed").setting("LogDir", "out").calls("config svc")
                .out("workingFolder: D:\\feed (--working-dir)", "logFolder: D:\\feed\\out (--log-dir)").exit(0),
            run("config as JSON states the folders in effect", "config", "svc", "--json").calls("config svc")
                .out("\"workingFolder\":{\"path\":\"C:\\\\zav\",\"from\":\"the launcher's folder\"}").exit(0),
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
            // --- update, export, apply
            run("update of the JVM options", "update", "svc", "--jvm-option", "-Xmx1g").calls("update svc {jvmOptions=[-Xmx1g]}")
                .out("  jvmOptions: [-Xmx64m, -Dk=v] -> [-Xmx1g]", "the changes apply at its next start").exit(0),
            run("update --unset jvm-option removes every JVM option", "update", "svc", "--unset", "jvm-option")
                .calls("update svc {jvmOptions=null}").out("jvmOptions: [-Xmx64m, -Dk=v] -> (default)").exit(0),
            run("update --unset log-dir goes back to the default folder", "update", "svc", "--unset", "log-dir")
                .calls("update svc {logDirectory=null}").out("has these settings already").exit(0),
            run("update of the start, the display name and the restart policy", "update", "svc", "--disabled",
                    "--display-name", "Shop", "--restart", "always", "--restart-delay", "5s")
                .calls("update svc {displayName=Shop, startType=disabled, delayedAutoStart=false, restart=always,"
                        + " restartDelay=5, restartMaxPerHour=10}")
                .out("displayName: Svc -> Shop", "startType: (default) -> disabled").exit(0),
            run("update --restart alone restarts the service", "update", "svc", "--description", "Sells", "--restart")
                .calls("update svc {description=Sells}", "restart svc PT30S")
                .out("description: (default) -> Sells", "restarting it", "is RUNNING (process 43)").exit(0),
            run("update of the account reads its password", "update", "svc", "--account", ".\\feed", "--password-stdin")
                .stdin("pw\n").calls("update svc {account=.\\feed} with a password").exit(0),
            run("update of a service that is not installed", "update", "nope", "--jvm-option", "-Xmx1g")
                .failing("update", 1060).calls("update nope {jvmOptions=[-Xmx1g]}").err("Windows refused update (1060)").exit(1),
            run("update without a change", "update", "svc").err("nothing to change").exit(2),
            run("update --unset of an option without a default", "update", "svc", "--unset", "class")
                .err("--unset must be one of", "jvm-option", "not \"class\"").exit(2),
            run("update that sets and unsets one option", "update", "svc", "--jvm-option", "-X", "--unset", "jvm-option")
                .err("--jvm-option is both given and unset").exit(2),
            run("update with a restart policy that is none", "update", "svc", "--restart", "sometimes")
                .err("--restart must be one of never, on-failure, always, not \"sometimes\"").exit(2),
            run("update with a log size alone keeps the count", "update", "svc", "--log-max-size", "512k")
                .calls("update svc {logMaxBytes=524288}").exit(0),
            run("update with a log count alone keeps the size", "update", "svc", "--log-keep", "20")
                .calls("update svc {logKeep=20}").exit(0),
            run("update changes one JVM option and keeps the others", "update", "svc", "--remove-jvm-option",
                    "-Xmx64m", "--add-jvm-option", "-Xmx2g")
                .calls("definition svc", "update svc {jvmOptions=[-Dk=v, -Xmx2g]}").exit(0),
            run("update adds an argument and keeps the secret among the others", "update", "svc", "--add-arg",
                    "--verbose")
                .calls("definition svc", "update svc {arguments=[--password, hunter2, --port, 80, --verbose]}").exit(0),
            run("update sets and removes variables one at a time", "update", "svc", "--add-env", "MODE=test",
                    "--add-depends-on", "Tcpip")
                .calls("definition svc", "update svc {dependencies=[Tcpip], environment={DB_PASSWORD=correct horse,"
                        + " MODE=test}}").exit(0),
            run("update removes a variable and keeps the others", "update", "svc", "--remove-env", "mode")
                .calls("definition svc", "update svc {environment={DB_PASSWORD=correct horse}}").exit(0),
            run("update removes an item that is not installed", "update", "svc", "--remove-jvm-option", "-Xmx9g")
                .calls("definition svc").err("--remove-jvm-option: \"-Xmx9g\" is not among the items").exit(2),
            run("update both replaces and changes a list", "update", "svc", "--jvm-option", "-Xmx1g",
                    "--add-jvm-option", "-Xmx2g")
                .err("--jvm-option replaces the whole list and --add-jvm-option or --remove-jvm-option changes it")
                .exit(2),
            run("update takes install's health options", "update", "svc", "--startup-seconds", "5s", "--ready",
                    "signal", "--startup-timeout", "1m", "--stop-timeout-max", "2m", "--ping", "10s")
                .calls("update svc {startupTime=5, ready=signal, startupTimeout=60,"
                        + " stopTimeoutMax=120, ping=10, pingTimeout=30}").exit(0),
            run("update takes a JVM option that looks like an option", "update", "svc", "--jvm-option", "-Xmx1g",
                    "--jvm-option", "--add-opens=java.base/java.lang=ALL-UNNAMED")
                .calls("update svc {jvmOptions=[-Xmx1g, --add-opens=java.base/java.lang=ALL-UNNAMED]}").exit(0),
            run("update makes folders absolute as install does", "update", "svc", "--working-dir", "app",
                    "--log-dir", "..\\logs")
                .calls("update svc {workingDirectory=C:\\Users\\ops\\app\\app, logDirectory=C:\\Users\\ops\\logs}").exit(0),
            run("update's failure restarts count non-crash failures as install's do", "update", "svc",
                    "--failure-restart", "10s", "--failure-reset", "2h")
                .calls("update svc {failureActions=FailureActions[actions=[RESTART after PT10S], resetPeriod=PT2H,"
                        + " nonCrashFailures=false], failureActionsOnNonCrashFailures=true}").exit(0),
            run("--failure-reset alone", "install", "svc", "--class", "a.B", "--classpath", "x.jar",
                    "--failure-reset", "2h").err("--failure-reset needs --failure-restart").exit(2),
            run("update --unset of a health option", "update", "svc", "--unset", "ping")
                .calls("update svc {ping=null, pingTimeout=null}").exit(0),
            run("export hides secrets", "export", "svc").calls("definition svc")
                .out("\"version\" : 3", "\"name\" : \"svc\"", "\"serviceClass\" : \"app.Main\"",
                        "\"arguments\" : [ \"--password\", \"***\", \"--port\", \"80\" ]").exit(0),
            run("export --show-secrets", "export", "svc", "--show-secrets").calls("definition svc").out("\"hunter2\"").exit(0),
            run("export of a service that is not installed", "export", "svc", "nope").calls("definition svc", "definition nope")
                .err("Service nope is not installed").exit(1),
            run("export on another machine", "export", "svc", "nope", "--host", "srv1")
                .calls("@srv1 definition svc", "@srv1 definition nope").err("Service nope is not installed on host srv1")
                .exit(1),
            run("apply of a file naming a missing service installs it", "apply", "-", "--json")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"new\", \"serviceClass\": \"a.Main\","
                        + " \"classPath\": \"a.jar\"}]}")
                .calls("apply new").out("{\"changed\":true,\"services\":[{\"name\":\"new\",\"action\":\"installed\","
                        + "\"changes\":[\"serviceClass: (default) -> a.Main\",\"classPath: (default) -> a.jar\"]}]}").exit(0),
            run("apply --dry-run plans and writes nothing", "apply", "-", "--dry-run")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\", \"displayName\": \"Shop\"}]}")
                .calls("plan svc").out("Service svc: would be updated", "  displayName: Svc -> Shop").exit(0),
            run("apply of a file that does not follow the format", "apply", "-", "--json")
                .stdin("{\"version\": 1,\n \"services\": [{\"name\": \"svc\",\n \"logKeep\": \"3\"}]}")
                .out("{\"error\":{\"code\":2,\"message\":\"standard input: Line 3: field services[0].logKeep must be a"
                        + " whole number (a JSON number, without quotes)\",\"line\":3,\"field\":\"services[0].logKeep\"}}")
                .err("zav: standard input: Line 3: field services[0].logKeep must be a whole number").withoutUsage().exit(2),
            run("apply of a file with a hidden secret whose place is not sure", "apply", "-", "--json", "--dry-run")
                .stdin("{\"version\": 2, \"services\": [{\"name\": \"svc\", \"arguments\": [\"--password\", \"***\","
                        + " \"--token\", \"***\"]}]}")
                .calls("plan svc")
                .out("{\"error\":{\"code\":2,\"message\":\"standard input: Service svc: arguments[3]"
                        + " (--token ***) holds a hidden secret", "\"field\":\"arguments[3]\"}}")
                .err("zav: standard input: Service svc: arguments[3] (--token ***)").withoutUsage().exit(2),
            run("apply of a file with several faults tells each", "apply", "-")
                .stdin("{\"version\": 1,\n \"services\": [{\"name\": \"svc\",\n \"logKeep\": \"3\",\n"
                        + " \"ready\": \"signl\",\n \"name\": \"other\"}]}")
                .err("zav: standard input: Line 3: field services[0].logKeep",
                        "zav: standard input: Line 4: field services[0].ready must be one of started, signal, not \"signl\"",
                        "zav: standard input: Line 5: field services[0].name is given twice").withoutUsage().exit(2),
            run("apply refused by Windows", "apply", "-", "--json").failing("apply", 5)
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\"}]}")
                .calls("apply svc").out("{\"error\":{\"code\":5,").err("Windows refused apply (5)").exit(1),
            run("apply of a file that is not there", "apply", "C:\\nowhere\\none.json").err("there is no file").exit(2),
            run("apply with the file and the password both on standard input", "apply", "-", "--password-stdin")
                .err("cannot both come on standard input").exit(2),
            // --- reg
            run("reg get of a DWORD", "reg", "get", "HKLM\\Software\\App", "Port")
                .calls("get HKEY_LOCAL_MACHINE\\Software\\App DEFAULT [Port]").out("8080").exit(0),
            run("reg get of the unnamed value in the 32-bit view, root in full", "reg", "get", "hkey_local_machine\\Software\\App\\", "--view", "32")
                .calls("get HKEY_LOCAL_MACHINE\\Software\\App REGISTRY_32 []").err("There is no the unnamed value").exit(1),
            run("reg get of a missing key", "reg", "get", "HKCU\\Software\\Nope", "Port").failing("get", 2)
                .calls("get HKEY_CURRENT_USER\\Software\\Nope DEFAULT [Port]").err("Windows refused get (2)").exit(1),
            run("reg get below an unknown root", "reg", "get", "HKXY\\Software").err("does not begin with a registry root").exit(2),
            run("reg get in view 16", "reg", "get", "HKLM\\Software", "--view", "16").err("--view must be one of 32, 64, not \"16\"").exit(2),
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
            run("stop on another machine waits for its stop timeout there", "stop", "svc", "--host", "srv1")
                .setting("StopTimeoutSeconds", "120").calls("@srv1 config svc", "@srv1 stop svc PT2M15S")
                .out("Service svc on host srv1 is STOPPED").exit(0),
            run("restart on another machine", "restart", "--host", "srv1", "svc")
                .calls("@srv1 config svc", "@srv1 restart svc PT30S")
                .out("Service svc on host srv1 is RUNNING (process 43).").exit(0),
            run("remove on another machine", "remove", "svc", "--host", "srv1").calls("@srv1 remove svc wait=none")
                .out("Removed service svc on host srv1.").exit(0),
            run("update on another machine", "update", "svc", "--host", "srv1", "--jvm-option", "-Xmx1g")
                .calls("@srv1 update svc {jvmOptions=[-Xmx1g]}")
                .out("Updated service svc on host srv1; the changes apply at its next start.").exit(0),
            run("update on another machine, then its restart there", "update", "svc", "--description", "Sells",
                    "--restart", "--host", "\\\\srv1")
                .calls("@srv1 update svc {description=Sells}", "@srv1 restart svc PT30S")
                .out("Service svc on host srv1 is RUNNING").exit(0),
            run("update on a machine that cannot be reached", "update", "svc", "--host", "srv1", "--jvm-option", "-X")
                .failing("update", 1722).calls("@srv1 update svc {jvmOptions=[-X]}")
                .err("Windows refused update (1722)").exit(1),
            run("apply on another machine", "apply", "-", "--host", "srv1")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\", \"displayName\": \"Shop\"}]}")
                .calls("@srv1 apply svc").out("Service svc on host srv1: updated", "  displayName: Svc -> Shop").exit(0),
            run("apply on another machine with the launcher that installs what is missing there", "apply", "-",
                    "--host", "srv1", "--launcher", "C:\\zav\\vokel.exe")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\", \"displayName\": \"Shop\"}]}")
                .calls("exists \\\\srv1\\C$\\zav\\vokel.exe", "@srv1 apply svc launcher=C:\\zav\\vokel.exe").exit(0),
            // As on the command line, a path in the file names a place on that machine.
            run("apply on another machine of a file with a relative class path entry", "apply", "-", "--host", "srv1")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\",\n"
                        + " \"classPath\": \"C:\\\\lib\\\\a.jar;app.jar\"}]}")
                .err("zav: standard input: Line 2: field services[0].classPath holds the relative path app.jar: a path"
                        + " for another machine must be absolute").withoutUsage().exit(2),
            run("apply on another machine of a file with relative folders tells each", "apply", "-", "--host", "srv1",
                    "--json")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\",\n \"workingDirectory\": \"\\\\work\",\n"
                        + " \"javaHome\": \"D:jdk\",\n \"logDirectory\": \"logs\",\n \"classPath\": \"\\\\\\\\files\\\\a.jar\"}]}")
                .out("\"line\":2,\"field\":\"services[0].workingDirectory\"")
                .err("Line 2: field services[0].workingDirectory holds the relative path \\work",
                        "Line 3: field services[0].javaHome holds the relative path D:jdk",
                        "Line 4: field services[0].logDirectory holds the relative path logs").withoutUsage().exit(2),
            run("apply on this machine of a file with a relative class path", "apply", "-", "--dry-run")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\", \"classPath\": \"app.jar\"}]}")
                .calls("plan svc").exit(0),
            run("apply --launcher on this machine", "apply", "-", "--launcher", "C:\\zav\\vokel.exe")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\"}]}")
                .err("--launcher is for --host").exit(2),
            run("apply --dry-run on another machine", "apply", "-", "--dry-run", "--host", "srv1")
                .stdin("{\"version\": 1, \"services\": [{\"name\": \"svc\", \"displayName\": \"Shop\"}]}")
                .calls("@srv1 plan svc").out("Service svc on host srv1: would be updated").exit(0),
            run("threaddump on another machine", "threaddump", "svc", "--host", "srv1").calls("@srv1 threaddump svc")
                .out("Full thread dump OpenJDK").exit(0),
            run("threaddump on a machine whose share cannot be read", "threaddump", "svc", "--host", "srv1")
                .failing("threaddump", 53).calls("@srv1 threaddump svc").err("Windows refused threaddump (53)").exit(1),
            run("install on another machine, the launcher given as a path there", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "srv1", "--launcher", "C:\\zav\\vokel.exe")
                .calls("exists \\\\srv1\\C$\\zav\\vokel.exe", "@srv1 " + INSTALL_BASE + " launcher=C:\\zav\\vokel.exe")
                .out("Installed service svc on host srv1.").exit(0),
            run("install on another machine, the launcher on a share of it", "install", "svc", "--class", "app.Main",
                    "--classpath", CP, "--host", "SRV1", "--launcher", "\\\\srv1\\tools\\vokel.exe")
                .calls("exists \\\\srv1\\tools\\vokel.exe", "@SRV1 " + INSTALL_BASE.replace("dir=C:\\zav",
                        "dir=\\\\srv1\\tools") + " launcher=\\\\srv1\\tools\\vokel.exe").exit(0),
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
            // A path for another machine names a place there: none is taken from this machine's current folder.
            run("install on another machine with a relative class path", "install", "svc", "--class", "app.Main",
                    "--classpath", "C:\\lib\\a.jar;app.jar", "--host", "srv1", "--launcher", "C:\\zav\\vokel.exe")
                .calls().err("a path for another machine must be absolute", "--classpath app.jar").exit(2),
            run("install on another machine with a folder on the current drive", "install", "svc", "--class",
                    "app.Main", "--classpath", CP, "--working-dir", "\\work", "--host", "srv1", "--launcher",
                    "C:\\zav\\vokel.exe")
                .calls().err("--working-dir \\work").exit(2),
            run("update on another machine with a relative log folder", "update", "svc", "--host", "srv1",
                    "--log-dir", "logs")
                .calls().err("a path for another machine must be absolute", "--log-dir logs").exit(2),
            run("update on another machine with a folder relative to a drive's current one", "update", "svc",
                    "--host", "srv1", "--java-home", "D:jdk")
                .calls().err("--java-home D:jdk").exit(2),
            run("update on another machine with absolute paths", "update", "svc", "--host", "srv1",
                    "--log-dir", "D:\\logs", "--classpath", "\\\\files\\lib\\a.jar")
                .calls("@srv1 update svc {classPath=\\\\files\\lib\\a.jar, logDirectory=D:\\logs}").exit(0),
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
        api.settings.putAll(c.settings());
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
            // Nothing but the warnings a case expects.
            String unexpected = c.err().isEmpty() ? stderr : stderr.replaceAll("(?m)^zav: warning: .*\\R", "");
            assertEquals("", unexpected, "a success writes nothing on standard error but its warnings");
        }
        if (exit == Commands.USAGE) {
            assertEquals(c.usage(), stderr.contains("Usage: zav"), "a usage error shows the usage line, a fault of a"
                    + " file's content does not" + shown);
            assertFalse(stderr.contains("zav: Error:"), "zav: once, without Error:" + shown);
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
    void anExportAppliedAgainChangesNothing() {
        for (String secrets : List.of("--show-secrets", "--json")) {
            FakeOperations api = new FakeOperations();
            ByteArrayOutputStream exported = new ByteArrayOutputStream();
            List<String> export = new ArrayList<>(List.of("export", "svc"));
            if (secrets.equals("--show-secrets")) {
                export.add(secrets);
            }
            assertEquals(0, Main.run(api, prompt -> null, new ByteArrayInputStream(new byte[0]),
                    new PrintStream(exported, true), new PrintStream(new ByteArrayOutputStream(), true),
                    export.toArray(new String[0])), "exit code of zav export");
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            assertEquals(0, Main.run(api, prompt -> null, new ByteArrayInputStream(exported.toByteArray()),
                    new PrintStream(out, true), new PrintStream(new ByteArrayOutputStream(), true),
                    "apply", "-", "--json"), "exit code of zav apply");
            assertEquals("{\"changed\":false,\"services\":[{\"name\":\"svc\",\"action\":\"unchanged\",\"changes\":[]}]}",
                    out.toString(Charset.defaultCharset()).trim(), "apply of an export " + export);
        }
    }

    // Shown with POSIX modes on this Linux host, where Windows' lists are absent: the library's
    // native sets the protected list on Windows (admin_files_test).
    @Test
    void anExportWithSecretsIsReadableByItsWriterAlone(@TempDir Path folder)
            throws Exception {
        Path fresh = folder.resolve("fresh.json");
        Path there = Files.writeString(folder.resolve("there.json"),
                "an older and longer file that others could read");
        Files.setPosixFilePermissions(there,
                PosixFilePermissions.fromString("rw-r--r--"));
        Path link = Files.createSymbolicLink(folder.resolve("link.json"), there);
        for (Path file : List.of(fresh, there)) {
            assertEquals(0, export(file, "--show-secrets"), "exit code of zav export to " + file);
            assertEquals("rw-------", PosixFilePermissions.toString(
                    Files.getPosixFilePermissions(file)), file + " may be read by others");
            assertTrue(Files.readString(file).contains("\"hunter2\""), file + " holds the secrets");
            assertTrue(Files.readString(file).endsWith("}\n"), file + " keeps nothing of before");
        }
        Files.setPosixFilePermissions(there,
                PosixFilePermissions.fromString("rw-r--r--"));
        String before = Files.readString(there);
        assertEquals(1, export(link, "--show-secrets"), "a link is not written through");
        assertEquals(before, Files.readString(there), "the file the link leads to");
        assertEquals("rw-r--r--", PosixFilePermissions.toString(
                Files.getPosixFilePermissions(there)), "the file the link leads to");

        // A file another user made beforehand: its owner could give itself read afterwards.
        Path others = Files.writeString(folder.resolve("others.json"), "made by another user");
        try {
            Files.setOwner(others, folder.getFileSystem().getUserPrincipalLookupService()
                    .lookupPrincipalByName("nobody"));
        } catch (IOException e) {
            Assumptions.abort("only root gives a file to another user here: " + e);
        }
        assertEquals(1, export(others, "--show-secrets"), "a file another user owns is not written");
        assertEquals("made by another user", Files.readString(others), "the file another user owns");
    }

    private static int export(Path file, String... options) {
        List<String> args = new ArrayList<>(List.of("export", "svc", "-o", file.toString()));
        args.addAll(List.of(options));
        return Main.run(new FakeOperations(), prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(new ByteArrayOutputStream(), true), new PrintStream(new ByteArrayOutputStream(), true),
                args.toArray(new String[0]));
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
        assertEquals(List.of(INSTALL_OTHER_ACCOUNT.replace("LOCAL_SYSTEM", "USER .\\svc") + " password=s3cret"), api.calls,
                "the UTF-8 byte-order mark must be dropped from the password");
    }

    @ParameterizedTest(name = "zav {0} --help")
    @ValueSource(strings = {"", "install", "remove", "start", "stop", "restart", "status", "list", "config",
        "threaddump", "run", "update", "export", "apply", "reg", "reg get", "reg set", "reg delete", "reg list", "help"})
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

    /** What a command's help must hold, whole on one line where it is a name or a default. */
    @ParameterizedTest(name = "zav {0} --help holds {1}")
    @CsvSource(delimiter = '|', value = {
        "install|Usage: zav install <name> --class <class> --classpath <path> [OPTIONS]",
        "install|Default: on-failure.",
        "install|Default: 15s.",
        "install|(10m)",
        "install|Default: 8.",
        "install|default: 1d)",
        "install|Default: the folder",
        "update|update replaces the whole list",
        "update|--add-jvm-option",
        "update|--remove-env",
        "help|<command>",
        "install|stored absolute",
        "install|non-crash",
        "remove|<name>.vokel.log",
        "remove|--purge",
        "stop|plus 15s",
        "reg get|Prints a value's data",
    })
    void helpTells(String command, String text) {
        List<String> args = new ArrayList<>(List.of(command.split(" ")));
        args.add("--help");
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        Main.run(new FakeOperations(), prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(out, true), new PrintStream(new ByteArrayOutputStream(), true), args.toArray(new String[0]));
        String help = out.toString(Charset.defaultCharset());
        assertTrue(help.contains(text), "help of zav " + command + " lacks, on one line: " + text + "\n" + help);
    }

    private static String output(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int exit = Main.run(new FakeOperations(), prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(out, true), new PrintStream(new ByteArrayOutputStream(), true), args);
        assertEquals(0, exit, "exit code of zav " + List.of(args));
        return out.toString(Charset.defaultCharset());
    }

    @ParameterizedTest(name = "zav help {0}")
    @ValueSource(strings = {"", "install", "update", "reg"})
    void helpCommandShowsWhatHelpOptionShows(String command) {
        String[] asked = command.isEmpty() ? new String[] {"help"} : new String[] {"help", command};
        String[] option = command.isEmpty() ? new String[] {"--help"} : new String[] {command, "--help"};
        assertEquals(output(option), output(asked), "zav help " + command);
    }

    @Test
    void commandsAreListedInTheOrderAnAdministratorMeetsThem() {
        List<String> listed = new ArrayList<>();
        for (String line : output("--help").split("\\R")) {
            if (line.matches("  [a-z]+ .*")) {
                listed.add(line.trim().split(" ")[0]);
            }
        }
        assertEquals(List.of("install", "start", "status", "stop", "update", "remove"), listed.subList(0, 6),
                "the first commands of zav --help");
        assertEquals(Commands.NAMES, listed, "every command, once");
    }

    /** The install and update options of each setting, and their help, are the table's. */
    @Test
    void everySettingHasItsOptionWithTheTablesHelp() {
        String install = output("install", "--help").replaceAll("\\s+", " ");
        String update = output("update", "--help").replaceAll("\\s+", " ");
        List<String> unsettable = new ArrayList<>();
        DefinitionCommands.UNSETTABLE.values().forEach(unsettable::addAll);
        // An option that sets part of a setting, or several, has a help of its own.
        List<String> shared = new ArrayList<>();
        com.tobrinel.zav.win32.ServiceSetting.all().stream().filter(s -> s.getOption().contains(", "))
                .forEach(s -> shared.addAll(List.of(s.getOption().split(", "))));
        for (com.tobrinel.zav.win32.ServiceSetting setting : com.tobrinel.zav.win32.ServiceSetting.all()) {
            for (String option : setting.getOption().split(", ")) {
                assertTrue(update.contains(" " + option + "=") || update.contains(" " + option + " "),
                        "update has " + option + " for " + setting.getField());
            }
            if (!setting.getOption().contains(", ") && !shared.contains(setting.getOption())) {
                assertTrue(install.contains(" " + setting.getOption()), "install has " + setting.getOption());
                for (String help : List.of(install, update)) {
                    assertTrue(help.contains(setting.getHelp()), setting.getOption() + "'s help is the table's: "
                            + setting.getHelp() + "\n" + help);
                }
            }
            if (!setting.getUnit().isEmpty()) {
                String forms = setting.getUnit().equals("bytes") ? "a bare number is bytes" : "a bare number is seconds";
                assertTrue(update.contains(setting.getHelp() + " Takes a") && update.contains(forms),
                        setting.getOption() + " tells the unit of a bare number");
            }
            boolean required = setting.getDefault().startsWith("required");
            assertEquals(!required, unsettable.contains(setting.getField()), "--unset puts " + setting.getField()
                    + " back to its default");
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"50MB, 52428800", "50M, 52428800", "50m, 52428800", "512k, 524288", "512 KiB, 524288", "1g, 1073741824",
        "1048576, 1048576", "100b, 100"})
    void sizesTakeTheirUnitsInEitherCase(String text, long bytes) {
        assertEquals(bytes, new Converters.SizeValue().convert(text), text);
    }

    @Test
    void helpLinesBreakAtBlanksOnly() {
        String text = "files (<name>.out.log, C:\\apps\\my-app\\my.jar, --log-dir=C:\\x, %ProgramData%\\zav) end.";
        assertEquals(text, HelpLayout.givenBack(HelpLayout.held(text)), "held and given back");
        assertFalse(HelpLayout.held(text).matches(".*[.:%\\-][^ ].*"), "no joining character left within a word: "
                + HelpLayout.held(text));
    }

    /** remove --purge: the log folder it finds, and what it deletes there. */
    record Purge(String title, String workingDir, String logDir, List<String> files, boolean linked,
            List<String> deleted, String err, String host) {
        @Override
        public String toString() {
            return title;
        }
    }

    static Stream<Purge> purges() {
        List<String> files = List.of("svc.out.log", "svc.err.3.log", "svc.vokel.log", "SVC.ERR.log", "other.out.log",
                "svc.out.log.bak", "svc.outx.log", "svc.out.x.log", "svc.log");
        List<String> own = List.of("svc.out.log", "svc.err.3.log", "svc.vokel.log", "SVC.ERR.log");
        return Stream.of(
            new Purge("the default: logs beside the launcher", null, null, files, false, own, "", null),
            new Purge("logs in the working folder", "C:\\apps\\svc", null, files, false, own, "", null),
            new Purge("a log folder relative to the working folder", "C:\\apps\\svc", "..\\logs\\x", files, false,
                    own, "", null),
            new Purge("an absolute log folder", "C:\\apps\\svc", "D:\\logs", files, false, own, "", null),
            new Purge("a log folder reached through a link", null, null, files, true, List.of(), "through a link", null),
            // No handle held from here keeps that machine's folder from being swapped: not deleted.
            new Purge("another machine: its key, not its files", null, null, files, false, List.of(),
                    "zav: the log files in C:\\zav\\logs on host srv1 were not deleted from here: on that machine,"
                    + " as an administrator, delete svc.*.log", "srv1"),
            new Purge("another machine's absolute log folder", "C:\\apps\\svc", "D:\\logs", files, false, List.of(),
                    "zav: the log files in D:\\logs on host srv1 were not deleted", "srv1"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("purges")
    void removePurgeDeletesTheSettingsKeyAndTheServicesOwnLogFiles(Purge p) {
        FakeOperations api = new FakeOperations();
        api.workingDirectory = p.workingDir();
        if (p.logDir() != null) {
            api.settings.put("LogDir", p.logDir());
        }
        String base = p.workingDir() == null ? "C:\\zav" : p.workingDir();
        String there = p.logDir() == null ? base + "\\logs"
                : p.logDir().startsWith("D:") ? p.logDir() : "C:\\apps\\logs\\x";
        // Another machine's folder as reached from here, through its administrative share.
        String folder = p.host() == null ? there : "\\\\" + p.host() + "\\" + there.charAt(0) + "$" + there.substring(2);
        api.folders.put(folder, p.files());
        if (p.linked()) {
            api.linkedFolders.add(folder);
        }
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        List<String> args = new ArrayList<>(List.of("remove", "svc", "--purge"));
        if (p.host() != null) {
            args.addAll(List.of("--host", p.host()));
        }
        int exit = Main.run(api, prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(new ByteArrayOutputStream(), true), new PrintStream(err, true), args.toArray(new String[0]));
        assertEquals(0, exit, p.title() + ": exit code; standard error: " + err);
        String on = p.host() == null ? "" : "@" + p.host() + " ";
        List<String> expected = new ArrayList<>(List.of(on + "config svc", on + "remove svc wait=none",
                on + "deleteKey HKEY_LOCAL_MACHINE\\Software\\Tobrinel\\Ostrelvane svc REGISTRY_32 tree",
                on + "deleteKey HKEY_LOCAL_MACHINE\\Software\\Tobrinel\\Ostrelvane svc REGISTRY_64 tree"));
        for (String file : p.deleted()) {
            expected.add("deleteFile " + folder + "\\" + file);
        }
        if (!p.linked() && p.host() == null) {
            expected.add("deleteFolderIfEmpty " + folder);
        }
        assertEquals(expected, api.calls, p.title() + ": what was deleted");
        assertTrue(err.toString(Charset.defaultCharset()).contains(p.err()), p.title() + ": standard error: " + err);
    }

    /** The launcher writes a name's characters that a file name cannot hold as %XX: so does the purge. */
    @Test
    void purgeTakesTheLogFilesOfANameAsTheLauncherWritesIt() {
        assertEquals("feed%3Alive", ServiceCommands.Purge.logFileBase("feed:live"));
        assertEquals("a%3Cb%3Ec%22d%7Ce%3Ff%2Ag%09", ServiceCommands.Purge.logFileBase("a<b>c\"d|e?f*g\t"));
        assertEquals("%4EUL", ServiceCommands.Purge.logFileBase("NUL"));
        assertEquals("%63om1.feed", ServiceCommands.Purge.logFileBase("com1.feed"));
        assertEquals("%43ON ", ServiceCommands.Purge.logFileBase("CON "));
        assertEquals("COM10", ServiceCommands.Purge.logFileBase("COM10"));
        assertTrue(ServiceCommands.Purge.isLogFile("feed:live", "feed%3Alive.err.2.log"));
        assertTrue(ServiceCommands.Purge.isLogFile("NUL", "%4EUL.vokel.log"));
        assertFalse(ServiceCommands.Purge.isLogFile("feed:live", "feed.out.log"));
    }

    @Test
    void removeWithoutPurgeLeavesSettingsAndLogs() {
        FakeOperations api = new FakeOperations();
        api.folders.put("C:\\zav\\logs", List.of("svc.out.log"));
        int exit = Main.run(api, prompt -> null, new ByteArrayInputStream(new byte[0]),
                new PrintStream(new ByteArrayOutputStream(), true), new PrintStream(new ByteArrayOutputStream(), true),
                "remove", "svc");
        assertEquals(0, exit);
        assertEquals(List.of("remove svc wait=none"), api.calls, "remove alone deletes the service only");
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

    @Test
    void plainOutputEscapesTheControlsAServiceWrote() {
        String escaped = "\\u001b]0;owned\\u0007\\u001b[2J\\u009b31m\\u000dtab\tend";
        for (String[] args : List.of(new String[] {"status", "hostile"}, new String[] {"list"},
                new String[] {"status"}, new String[] {"threaddump", "hostile"}, new String[] {"start", "hostile"},
                new String[] {"reg", "get", "HKLM\\Software\\Hostile", "Hostile"},
                new String[] {"reg", "list", "HKLM\\Software\\Hostile"})) {
            Run run = new Run(encodings("UTF-8", "UTF-8"), args);
            String printed = run.out.toString(StandardCharsets.UTF_8) + run.err.toString(StandardCharsets.UTF_8);
            String what = String.join(" ", args);
            assertTrue(printed.contains(escaped), what + " shows the text escaped: " + printed);
            assertFalse(printed.chars().anyMatch(c -> (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    || (c >= 0x7F && c <= 0x9F)), what + " printed a control character: " + printed);
            assertFalse(printed.replace("\r\n", "\n").indexOf('\r') >= 0, what + " printed a carriage return alone");
            assertFalse(printed.lines().anyMatch(line -> line.startsWith("Line  SZ")),
                    what + " printed a line feed of the registry's data, which forged an entry: " + printed);
        }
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
        assertTrue(contains(failed.err.toByteArray(), ("not \"" + t.text() + "\"").getBytes(charset)),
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
