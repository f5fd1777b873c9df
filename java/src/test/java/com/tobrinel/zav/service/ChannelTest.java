package com.tobrinel.zav.service;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;

/**
 * The lifecycle channel's protocol over in-memory connections: what each call sends, how each
 * line from the launcher is answered, lines to ignore, a broken channel, and the pipe names
 * that are opened at all.
 */
class ChannelTest {
    private static final String PIPE = "\\\\.\\pipe\\zav-4312-0123456789abcdef0123456789ABCDEF";
    private static final long PATIENCE_SECONDS = 10;

    /** The launcher's end: the lines Java sends, and a feed of lines to Java. */
    private static final class Launcher {
        final BlockingQueue<String> received = new LinkedBlockingQueue<>();
        final BlockingQueue<Integer> feed = new LinkedBlockingQueue<>();
        final ByteArrayOutputStream eventsGreeting = new ByteArrayOutputStream();
        final Channel channel;

        Launcher() throws IOException {
            OutputStream control = new OutputStream() {
                private final ByteArrayOutputStream line = new ByteArrayOutputStream();

                @Override
                public void write(int b) {
                    if (b == '\n') {
                        received.add(new String(line.toByteArray(), StandardCharsets.UTF_8));
                        line.reset();
                    } else {
                        line.write(b);
                    }
                }
            };
            InputStream events = new InputStream() {
                @Override
                public int read() throws IOException {
                    try {
                        return feed.take();
                    } catch (InterruptedException e) {
                        throw new IOException(e);
                    }
                }

                // As a pipe does: what has arrived, at least one byte.
                @Override
                public int read(byte[] bytes, int offset, int length) throws IOException {
                    int first = read();
                    if (first < 0 || length == 1) {
                        return first < 0 ? -1 : put(bytes, offset, first);
                    }
                    bytes[offset] = (byte) first;
                    int count = 1;
                    for (Integer next = feed.peek(); next != null && next >= 0 && count < length; next = feed.peek()) {
                        bytes[offset + count++] = (byte) (int) feed.poll();
                    }
                    return count;
                }

                private int put(byte[] bytes, int offset, int b) {
                    bytes[offset] = (byte) b;
                    return 1;
                }
            };
            channel = Channel.over(control, events, eventsGreeting);
            assertEquals("zav 1 control", next(), "the control connection's first line");
            assertEquals("zav 1 events\n", eventsGreeting.toString(StandardCharsets.UTF_8),
                    "the events connection's greeting");
        }

        void tell(String text) {
            for (byte b : text.getBytes(StandardCharsets.UTF_8)) {
                feed.add(b & 0xff);
            }
        }

        String next() {
            try {
                return received.poll(PATIENCE_SECONDS, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }
    }

    private record Call(String what, Consumer<Channel> call, List<String> sent) {
    }

    @Test
    void eachCallSendsItsLine() throws IOException {
        String pair = "\ud83d\ude00";
        List<Call> calls = List.of(
                new Call("ready", Channel::ready, List.of("ready")),
                new Call("status", c -> c.status("Feeding 3 queues, caf\u00e9"), List.of("status Feeding 3 queues, caf\u00e9")),
                new Call("status with line breaks and a tab", c -> c.status("two\r\nlines\tend"),
                        List.of("status two  lines end")),
                new Call("status too long", c -> c.status("x".repeat(300)), List.of("status " + "x".repeat(256))),
                new Call("status cut before a pair", c -> c.status("x".repeat(255) + pair),
                        List.of("status " + "x".repeat(255))),
                new Call("empty status", c -> c.status(""), List.of("status ")),
                new Call("more time", c -> c.requestMoreTime(Duration.ofMillis(2500)), List.of("more-time 2500")),
                new Call("more time below a millisecond", c -> c.requestMoreTime(Duration.ofNanos(1)),
                        List.of("more-time 1")),
                new Call("more time beyond a day", c -> c.requestMoreTime(Duration.ofDays(400)),
                        List.of("more-time 86400000")),
                new Call("no more time", c -> {
                    c.requestMoreTime(Duration.ZERO);
                    c.requestMoreTime(Duration.ofSeconds(-5));
                }, List.of()),
                new Call("two stop listeners", c -> {
                    c.onStop(reason -> { });
                    c.onStop(reason -> { });
                }, List.of("stop-listener")),
                new Call("a health check alone", c -> c.healthCheck(Health::ok), List.of()));
        for (Call call : calls) {
            Launcher launcher = new Launcher();
            call.call().accept(launcher.channel);
            launcher.channel.status("end of case"); // everything the call sent came before it
            List<String> sent = new ArrayList<>();
            for (String line = launcher.next(); !"status end of case".equals(line); line = launcher.next()) {
                assertTrue(line != null, call.what() + ": the channel sent nothing more");
                sent.add(line);
            }
            assertEquals(call.sent(), sent, call.what());
        }
    }

    private record StopCase(String line, StopReason reason) {
    }

    @Test
    void stopReachesEachListenerOnceWithItsReason() throws Exception {
        List<StopCase> cases = List.of(new StopCase("stop operator\n", StopReason.OPERATOR),
                new StopCase("stop preshutdown\r\n", StopReason.PRESHUTDOWN),
                new StopCase("stop shutdown\n", StopReason.SHUTDOWN),
                new StopCase("stop later-reason\n", StopReason.OPERATOR));
        for (StopCase stop : cases) {
            Launcher launcher = new Launcher();
            BlockingQueue<String> heard = new LinkedBlockingQueue<>();
            launcher.channel.onStop(reason -> heard.add("first " + reason));
            launcher.channel.onStop(reason -> heard.add("second " + reason));
            launcher.tell(stop.line() + stop.line()); // a second stop is no news
            List<String> calls = new ArrayList<>();
            calls.add(heard.poll(PATIENCE_SECONDS, TimeUnit.SECONDS));
            calls.add(heard.poll(PATIENCE_SECONDS, TimeUnit.SECONDS));
            calls.sort(null);
            assertEquals(List.of("first " + stop.reason(), "second " + stop.reason()), calls, stop.line());

            launcher.channel.onStop(reason -> heard.add("late " + reason));
            assertEquals("late " + stop.reason(), heard.poll(PATIENCE_SECONDS, TimeUnit.SECONDS),
                    "a listener registered after the stop is called at once");
            launcher.tell("ping 1\n");
            assertEquals("stop-listener", launcher.next());
            assertEquals("pong 1 ok", launcher.next(), "pings are answered after a stop");
            assertTrue(heard.isEmpty(), "each listener is called once: " + heard);
        }
    }

    private record PingCase(String what, HealthCheck check, String answer) {
    }

    @Test
    void pingIsAnsweredAfterTheHealthCheck() throws IOException {
        List<PingCase> cases = List.of(
                new PingCase("no check", null, "pong 7 ok"),
                new PingCase("healthy", Health::ok, "pong 7 ok"),
                new PingCase("unhealthy", () -> Health.unhealthy("disk full"), "pong 7 unhealthy disk full"),
                new PingCase("unhealthy over two lines", () -> Health.unhealthy("disk\nfull"),
                        "pong 7 unhealthy disk full"),
                new PingCase("unhealthy without a reason", () -> Health.unhealthy(""),
                        "pong 7 unhealthy no reason given"),
                new PingCase("unhealthy at length", () -> Health.unhealthy("y".repeat(2000)),
                        "pong 7 unhealthy " + "y".repeat(256)),
                new PingCase("check throws", () -> {
                    throw new IOException("broker gone");
                }, "pong 7 unhealthy broker gone"),
                new PingCase("check throws without a message", () -> {
                    throw new IllegalStateException();
                }, "pong 7 unhealthy java.lang.IllegalStateException"),
                new PingCase("check fails with an error", () -> {
                    throw new StackOverflowError("deep");
                }, "pong 7 unhealthy deep"),
                new PingCase("check gives nothing", () -> null, "pong 7 unhealthy the health check gave no answer"));
        for (PingCase ping : cases) {
            Launcher launcher = new Launcher();
            launcher.channel.healthCheck(ping.check());
            launcher.tell("ping 7\n");
            assertEquals(ping.answer(), launcher.next(), ping.what());
        }
    }

    @Test
    void stopReachesTheListenerWhileAHealthCheckHangs() throws Exception {
        Launcher launcher = new Launcher();
        CountDownLatch release = new CountDownLatch(1);
        BlockingQueue<StopReason> heard = new LinkedBlockingQueue<>();
        launcher.channel.onStop(heard::add);
        assertEquals("stop-listener", launcher.next());
        launcher.channel.healthCheck(() -> {
            release.await();
            return Health.ok();
        });
        launcher.tell("ping 3\nstop operator\n");
        assertEquals(StopReason.OPERATOR, heard.poll(PATIENCE_SECONDS, TimeUnit.SECONDS),
                "a health check that hangs held up the stop");
        release.countDown();
        assertEquals("pong 3 ok", launcher.next(), "the check's answer, once it returned");
    }

    @Test
    void linesThatAreNoneOfTheLaunchersAreIgnored() throws IOException {
        Launcher launcher = new Launcher();
        BlockingQueue<StopReason> heard = new LinkedBlockingQueue<>();
        launcher.channel.onStop(heard::add);
        assertEquals("stop-listener", launcher.next());
        launcher.tell("hello\n\n \nping\nping abc\nping -1\nping 1 2\nstopping now\nSTOP operator\n"
                + "ping 1" + "0".repeat(1100) + "\nmore-time 5\nzav 2 events\n\u00e9\u0000\n");
        launcher.tell("ping 8\r\n");
        assertEquals("pong 8 ok", launcher.next(), "the first answer is to the first good line");
        assertTrue(heard.isEmpty(), "no stop was heard: " + heard);
        assertNull(Channel.readLine(new ByteArrayInputStream("ping 9".getBytes(StandardCharsets.UTF_8))),
                "an unfinished line where the launcher's end comes is no ping");
    }

    @Test
    void aBrokenChannelNeverThrowsAndSaysSoOnce() throws IOException {
        OutputStream failing = new OutputStream() {
            private int lines;

            @Override
            public void write(int b) throws IOException {
                if (b == '\n' && ++lines > 1) {
                    throw new IOException("The pipe has been ended");
                }
            }
        };
        PrintStream err = System.err;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        Channel channel;
        try {
            System.setErr(new PrintStream(said, true, StandardCharsets.UTF_8));
            channel = Channel.over(failing, InputStream.nullInputStream(), OutputStream.nullOutputStream());
            channel.ready();
            channel.status("still here");
            channel.onStop(reason -> { });
            channel.requestMoreTime(Duration.ofSeconds(1));
        } finally {
            System.setErr(err);
        }
        assertTrue(channel.isConnected(), "it was a service's channel all the same");
        String text = said.toString(StandardCharsets.UTF_8);
        assertEquals(1, text.lines().count(), "one line on standard error: " + text);
        assertTrue(text.contains("The pipe has been ended"), text);
    }

    @Test
    void onlyTheLaunchersPipeNamesAreOpened() {
        List<String> refused = List.of("", "C:\\Windows\\win.ini", "\\\\.\\pipe\\other",
                "\\\\server\\pipe\\zav-1-0123456789abcdef0123456789abcdef",
                "\\\\.\\pipe\\zav-1-0123456789abcdef0123456789abcde",
                "\\\\.\\pipe\\zav-1-0123456789abcdef0123456789abcdefa",
                "\\\\.\\pipe\\zav-x-0123456789abcdef0123456789abcdef",
                "\\\\.\\pipe\\zav-1-0123456789abcdef0123456789abcdeg",
                PIPE + "\n", PIPE + "\\..\\..\\C:\\x", "/tmp/zav-fifo");
        PrintStream err = System.err;
        try {
            System.setErr(new PrintStream(OutputStream.nullOutputStream()));
            for (String name : refused) {
                List<String> opened = new ArrayList<>();
                Channel channel = Channel.connect(name, pipe -> {
                    opened.add(pipe);
                    throw new IOException("opened");
                });
                assertFalse(channel.isConnected(), name);
                assertEquals(List.of(), opened, "a name that is not the launcher's is never opened: " + name);
                channel.ready(); // and each call does nothing
                channel.onStop(reason -> { });
            }
            assertFalse(Channel.connect(null, pipe -> {
                throw new AssertionError("opened without a name");
            }).isConnected(), "outside a service");
            assertFalse(Channel.connect(PIPE, pipe -> {
                throw new IOException("All pipe instances are busy");
            }).isConnected(), "a pipe that cannot be opened");
        } finally {
            System.setErr(err);
        }

        List<String> opened = new ArrayList<>();
        Channel channel = Channel.connect(PIPE, pipe -> {
            opened.add(pipe);
            return new Channel.Connection(InputStream.nullInputStream(), OutputStream.nullOutputStream());
        });
        assertTrue(channel.isConnected());
        assertEquals(List.of(PIPE, PIPE), opened, "one connection each way");
    }

    @Test
    void outsideAServiceEveryCallDoesNothing() {
        assertFalse(ServiceLifecycle.isService(), "this test runs without " + ServiceLifecycle.PIPE_VARIABLE);
        ServiceLifecycle.ready();
        ServiceLifecycle.status("idle");
        ServiceLifecycle.onStop(reason -> { });
        ServiceLifecycle.requestMoreTime(Duration.ofSeconds(5));
        ServiceLifecycle.healthCheck(Health::ok);
        assertFalse(ServiceLifecycle.isService());
    }

    @Test
    void theLifecycleClassesReachNoNativeLibrary() throws IOException, URISyntaxException {
        Path where = Paths.get(ServiceLifecycle.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        List<String> offenders = new ArrayList<>();
        List<String> seen = new ArrayList<>();
        String prefix = "com/tobrinel/zav/service/";
        if (Files.isDirectory(where)) {
            try (Stream<Path> files = Files.list(where.resolve(prefix))) {
                for (Path file : (Iterable<Path>) files::iterator) {
                    check(file.getFileName().toString(), Files.readAllBytes(file), offenders, seen);
                }
            }
        } else {
            try (JarFile jar = new JarFile(where.toFile())) {
                for (Enumeration<JarEntry> entries = jar.entries(); entries.hasMoreElements();) {
                    JarEntry entry = entries.nextElement();
                    if (entry.getName().startsWith(prefix) && entry.getName().endsWith(".class")) {
                        try (InputStream in = jar.getInputStream(entry)) {
                            check(entry.getName(), in.readAllBytes(), offenders, seen);
                        }
                    }
                }
            }
        }
        assertTrue(seen.stream().anyMatch(name -> name.endsWith("Channel.class")), "the classes were found: " + seen);
        assertEquals(List.of(), offenders, "classes of the lifecycle API that name the library's others");
    }

    private static void check(String name, byte[] classFile, List<String> offenders, List<String> seen) {
        seen.add(name);
        String text = new String(classFile, StandardCharsets.ISO_8859_1);
        if (text.contains("com/tobrinel/zav/win32") || text.contains("loadLibrary")) {
            offenders.add(name);
        }
    }
}
