package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Which parts of a service's items and command line are hidden as secrets. */
class SecretMaskTest {
    static Stream<Arguments> items() {
        return Stream.of(
            // hidden
            Arguments.of(List.of("-Ddb.url=jdbc:x://h/db?user=app&password=hunter2"),
                    List.of("-Ddb.url=jdbc:x://h/db?user=app&password=***")),
            Arguments.of(List.of("-Ddb.url=jdbc:sqlserver://h;user=a;PWD=hunter2;encrypt=true"),
                    List.of("-Ddb.url=jdbc:sqlserver://h;user=a;PWD=***;encrypt=true")),
            // the name before the first '=' speaks of a password: all of what follows is hidden
            Arguments.of(List.of("jdbc:x://h/db?password=hunter2&user=app"), List.of("jdbc:x://h/db?password=***")),
            Arguments.of(List.of("-Dpwd=hunter2"), List.of("-Dpwd=***")),
            Arguments.of(List.of("--password", "hunter2", "--port", "80"), List.of("--password", "***", "--port", "80")),
            Arguments.of(List.of("/Password", "hunter2"), List.of("/Password", "***")),
            Arguments.of(List.of("-Dapi.key=abc"), List.of("-Dapi.key=***")),
            Arguments.of(List.of("-Ddb.pass=x"), List.of("-Ddb.pass=***")),
            Arguments.of(List.of("--db-password:x"), List.of("--db-password:***")),
            Arguments.of(List.of("--token:abc=def"), List.of("--token:***")),
            Arguments.of(List.of("--password=hunter2"), List.of("--password=***")),
            Arguments.of(List.of("DB_PASSWORD=correct horse"), List.of("DB_PASSWORD=***")),
            Arguments.of(List.of("-Djavax.net.ssl.keyStorePassword=x", "-DAuth.TOKEN=t", "GitHub_Token=t"),
                    List.of("-Djavax.net.ssl.keyStorePassword=***", "-DAuth.TOKEN=***", "GitHub_Token=***")),
            Arguments.of(List.of("-Dpasswd=x", "-Dapp.secret=x", "-Daws.credentials=x", "APIKEY=x", "API_KEY=x",
                    "-Dkey-pass=x", "-Dtls.private.key=x"),
                    List.of("-Dpasswd=***", "-Dapp.secret=***", "-Daws.credentials=***", "APIKEY=***", "API_KEY=***",
                            "-Dkey-pass=***", "-Dtls.private.key=***")),
            // errs on the side of hiding: "pass" is in "passive"
            Arguments.of(List.of("-Dpassive.mode=true"), List.of("-Dpassive.mode=***")),
            // shown
            Arguments.of(List.of("-Xmx512m", "-Dfeed.mode=live", "MODE=a=b", "-Dlog.dir=C:\\logs", "C:\\app\\app.jar"),
                    List.of("-Xmx512m", "-Dfeed.mode=live", "MODE=a=b", "-Dlog.dir=C:\\logs", "C:\\app\\app.jar")),
            Arguments.of(List.of("forgot-password-page", "--port", "80"), List.of("forgot-password-page", "--port", "80")),
            Arguments.of(List.of("--password"), List.of("--password")),
            Arguments.of(List.of(), List.of()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("items")
    void itemsShowAsteriskedSecrets(List<String> items, List<String> shown) {
        assertEquals(shown, SecretMask.mask(items), "items " + items);
    }

    static Stream<Arguments> commandLines() {
        return Stream.of(
            Arguments.of("\"C:\\zav\\vokel.exe\"", "\"C:\\zav\\vokel.exe\""),
            Arguments.of("\"C:\\Program Files\\svc.exe\" --password hunter2 -v",
                    "\"C:\\Program Files\\svc.exe\" --password *** -v"),
            Arguments.of("-Xmx1g \"-Dpwd=a b\"  -Dk=v ", "-Xmx1g \"-Dpwd=***\"  -Dk=v "),
            Arguments.of("--password \"correct horse\" next", "--password *** next"),
            Arguments.of("-Dpwd=\"a \\\" b\" next", "-Dpwd=*** next"),
            Arguments.of("", ""));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("commandLines")
    void commandLinesShowAsteriskedSecretsAndKeepTheirBlanks(String line, String shown) {
        assertEquals(shown, SecretMask.maskCommandLine(line), "command line " + line);
    }

    @Test
    void nullCommandLineStaysNull() {
        assertNull(SecretMask.maskCommandLine(null));
    }

    @Test
    void configurationHidesSecretsUnlessAskedToShowThem() {
        ServiceConfiguration configuration = new ServiceConfiguration();
        configuration.configuration("\"C:\\svc.exe\" --password hunter2", 3, "LocalSystem", "Svc");
        configuration.setting("JvmOptions", 7, "-Xmx64m\u0000-Ddb.password=hunter2");
        configuration.setting("Arguments", 1, "--token \"hunter2\" --port 80");
        configuration.setting("Environment", 7, "DB_PASSWORD=hunter2\u0000MODE=live");
        configuration.setting("LogKeep", 4, "8");

        assertFalse(configuration.areSecretsShown());
        assertEquals("\"C:\\svc.exe\" --password ***", configuration.getBinaryPath());
        assertEquals(List.of("-Xmx64m", "-Ddb.password=***"), configuration.getSettings().get("JvmOptions").getTexts());
        assertEquals("--token *** --port 80", configuration.getSettings().get("arguments").getText());
        assertEquals(List.of("DB_PASSWORD=***", "MODE=live"), configuration.getSettings().get("Environment").getTexts());
        assertEquals("8", configuration.getSettings().get("LogKeep").getText());
        assertFalse(configuration.toString().contains("hunter2"), "toString shows a secret: " + configuration);

        ServiceConfiguration shown = configuration.withSecretsShown();
        assertTrue(shown.areSecretsShown());
        assertEquals("\"C:\\svc.exe\" --password hunter2", shown.getBinaryPath());
        assertEquals(List.of("-Xmx64m", "-Ddb.password=hunter2"), shown.getSettings().get("JvmOptions").getTexts());
        assertEquals("--token \"hunter2\" --port 80", shown.getSettings().get("Arguments").getText());
        assertEquals(List.of("DB_PASSWORD=hunter2", "MODE=live"), shown.getSettings().get("Environment").getTexts());
        assertEquals(configuration.getDisplayName(), shown.getDisplayName());
        assertEquals(configuration.getStartType(), shown.getStartType());
        assertFalse(configuration.toString().contains("hunter2"), "showing secrets in a copy changed the original");
    }
}
