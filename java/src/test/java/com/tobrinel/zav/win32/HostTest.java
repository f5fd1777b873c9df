package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.Optional;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The machine names accepted, how a path on a machine is reached, and a bounded connection. */
class HostTest {
    @ParameterizedTest(name = "\"{0}\" is {1}")
    @CsvSource(delimiter = '|', nullValues = "null", value = {
        "null|this machine|null",
        "''|this machine|null",
        ".|this machine|null",
        "LOCALHOST|this machine|null",
        "srv1|srv1|\\\\srv1",
        "\\\\srv1|srv1|\\\\srv1",
        "build-01.corp.example.com|build-01.corp.example.com|\\\\build-01.corp.example.com",
        "10.0.0.7|10.0.0.7|\\\\10.0.0.7",
        "Überserver_2|Überserver_2|\\\\Überserver_2",
    })
    void acceptedNames(String name, String shown, String machine) {
        Host host = Host.of(name);
        assertEquals(shown, host.toString(), "the host as messages name it");
        assertEquals(machine, host.machine(), "the machine name Windows' remote calls take");
        assertEquals(machine == null, host.isLocal());
    }

    @Test
    void theLongestNameIsAccepted() {
        assertEquals(Host.MAX_NAME_LENGTH, Host.of("h".repeat(Host.MAX_NAME_LENGTH)).name().get().length());
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "\\srv1|holds a path separator",
        "\\\\\\srv1|holds a path separator",
        "\\\\|no name after",
        "srv1\\c$|holds a path separator",
        "srv1/x|holds a path separator",
        "srv 1|U+0020",
        "srv1:445|holds",
        "-srv|starts with",
    })
    void refusedNames(String name, String why) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> Host.of(name));
        assertTrue(e.getMessage().startsWith("The host name \"" + name + "\" is refused: "), e.getMessage());
        assertTrue(e.getMessage().contains(why), "the message says why: " + e.getMessage());
    }

    @Test
    void aNameOfAControlCharacterIsShownEscaped() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> Host.of("a\tb"));
        assertTrue(e.getMessage().contains("\"a\\u0009b\""), e.getMessage());
    }

    @ParameterizedTest(name = "{0} on {1}")
    @CsvSource(delimiter = '|', nullValues = "null", value = {
        "C:\\zav\\vokel.exe|srv1|\\\\srv1\\C$\\zav\\vokel.exe",
        "d:\\x y\\vokel.exe|srv1|\\\\srv1\\d$\\x y\\vokel.exe",
        "\\\\SRV1\\tools\\vokel.exe|srv1|\\\\SRV1\\tools\\vokel.exe",
        "\\\\files\\tools\\vokel.exe|srv1|null",
        "\\\\srv10\\tools\\vokel.exe|srv1|null",
        "vokel.exe|srv1|null",
        "C:vokel.exe|srv1|null",
        "vokel.exe|.|vokel.exe",
    })
    void pathsOnAMachine(String path, String host, String reached) {
        assertEquals(Optional.ofNullable(reached), Host.of(host).reach(path));
    }

    @Test
    void aConnectionThatDoesNotEndInTimeIsGivenUpAndItsResultHandedOn() throws InterruptedException {
        CountDownLatch release = new CountDownLatch(1);
        AtomicReference<String> orphan = new AtomicReference<>();
        CountDownLatch orphaned = new CountDownLatch(1);
        Host.Outcome<String> outcome = Host.of("srv1").bounded(Duration.ofMillis(1), () -> {
            try {
                release.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            return "handle";
        }, result -> {
            orphan.set(result);
            orphaned.countDown();
        });
        assertTrue(outcome.timedOut, "the wait ran out");
        assertNull(outcome.result);
        release.countDown();
        assertTrue(orphaned.await(1, TimeUnit.MINUTES), "what the given-up call returned is handed on");
        assertEquals("handle", orphan.get());
    }

    @Test
    void aConnectionThatEndsInTimeGivesItsResult() {
        Host.Outcome<Integer> outcome = Host.of("srv1").bounded(Duration.ofMinutes(1), () -> 53, code -> {
            throw new AssertionError("a call that ended in time has no orphan");
        });
        assertFalse(outcome.timedOut);
        assertEquals(53, outcome.result);
    }
}
