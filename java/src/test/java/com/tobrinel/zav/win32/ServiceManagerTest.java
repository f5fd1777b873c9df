package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.time.Duration;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Deque;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * ServiceManager's waits over a scripted service control manager: what a start, stop and
 * restart wait for, and how they end when the service does not do as asked.
 */
class ServiceManagerTest {
    private static final int STOPPED = 1;
    private static final int START_PENDING = 2;
    private static final int STOP_PENDING = 3;
    private static final int RUNNING = 4;
    private static final Duration WAIT = Duration.ofSeconds(5);
    private static final int ERROR_SERVICE_ALREADY_RUNNING = 1056;

    /** Answers each call from a script; the last status repeats. */
    private static final class Script implements ServiceManager.Control {
        final List<String> calls = new ArrayList<>();
        final Deque<Integer> statuses = new ArrayDeque<>();
        int startCode;
        int stopCode;
        int win32ExitCode;
        int serviceExitCode;

        Script states(int... states) {
            for (int state : states) {
                statuses.add(state);
            }
            return this;
        }

        @Override
        public int start(String name) {
            calls.add("start");
            return startCode;
        }

        @Override
        public int stop(String name) {
            calls.add("stop");
            return stopCode;
        }

        @Override
        public int status(String name, ServiceManager.StatusSink sink) {
            if (statuses.isEmpty()) {
                return ServiceManager.ERROR_SERVICE_DOES_NOT_EXIST;
            }
            int state = statuses.size() > 1 ? statuses.poll() : statuses.peek();
            int exit = state == STOPPED ? win32ExitCode : 0;
            sink.status(state, state == STOPPED ? 0 : 42, exit, serviceExitCode, 1, 0, 0);
            return 0;
        }

        @Override
        public String errorText(int code) {
            return "text of " + code;
        }
    }

    @Test
    void startWaitsWhileStartingAndGivesTheRunningStatus() throws ServiceException {
        Script script = new Script().states(START_PENDING, START_PENDING, RUNNING);
        ServiceStatus status = new ServiceManager(script).start("feed", WAIT);
        assertEquals(ServiceState.RUNNING, status.getState());
        assertEquals(42, status.getProcessId());
        assertEquals(List.of("start"), script.calls);
    }

    @Test
    void startOfAServiceThatStopsCarriesItsExitCode() {
        Script script = new Script().states(START_PENDING, STOPPED);
        script.win32ExitCode = ServiceStatus.SERVICE_SPECIFIC_ERROR;
        script.serviceExitCode = 3;
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(script).start("feed", WAIT));
        assertEquals(ServiceStatus.SERVICE_SPECIFIC_ERROR, e.getErrorCode());
        assertTrue(e.getMessage().contains("stopped while starting")
                && e.getMessage().contains("its own exit code 3"),
                "the message should say the service stopped, with its own code: " + e.getMessage());
    }

    @Test
    void stopSendsOneRequestAndWaitsForStopped() throws ServiceException {
        Script script = new Script().states(STOP_PENDING, STOP_PENDING, STOPPED);
        ServiceStatus status = new ServiceManager(script).stop("feed", WAIT);
        assertEquals(ServiceState.STOPPED, status.getState());
        assertEquals(List.of("stop"), script.calls, "exactly one stop request");
    }

    @Test
    void aServiceAlreadyStoppingIsWaitedForAndAStoppedOneLeftAsItIs() throws ServiceException {
        Script stopping = new Script().states(STOP_PENDING, STOP_PENDING, STOPPED);
        stopping.stopCode = ServiceManager.ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        assertEquals(ServiceState.STOPPED, new ServiceManager(stopping).stop("feed", WAIT).getState());

        Script stopped = new Script().states(STOPPED);
        stopped.stopCode = ServiceManager.ERROR_SERVICE_NOT_ACTIVE;
        assertEquals(ServiceState.STOPPED, new ServiceManager(stopped).stop("feed", WAIT).getState());
    }

    @Test
    void aServiceThatIgnoresTheStopEndsTheWaitWithATimeout() {
        Script script = new Script().states(STOP_PENDING);
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(script).stop("feed", Duration.ofMillis(300)));
        assertEquals(ServiceManager.ERROR_SERVICE_REQUEST_TIMEOUT, e.getErrorCode());
        assertTrue(e.getMessage().contains("did not stop within PT0.3S")
                && e.getMessage().contains("STOP_PENDING"),
                "the timeout should say how long was waited and the state: " + e.getMessage());
        assertEquals(List.of("stop"), script.calls, "the wait must not repeat the request");
    }

    @Test
    void stopOfAServiceThatIsStartingIsWindowsRefusal() {
        Script script = new Script().states(START_PENDING);
        script.stopCode = ServiceManager.ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(script).stop("feed", WAIT));
        assertEquals(ServiceManager.ERROR_SERVICE_CANNOT_ACCEPT_CTRL, e.getErrorCode());
    }

    @Test
    void restartStopsThenStarts() throws ServiceException {
        Script script = new Script().states(STOP_PENDING, STOPPED, START_PENDING, RUNNING);
        assertEquals(ServiceState.RUNNING,
                new ServiceManager(script).restart("feed", WAIT).getState());
        assertEquals(List.of("stop", "start"), script.calls);
    }

    @Test
    void refusedRequestsCarryWindowsCode() {
        Script script = new Script().states(RUNNING);
        script.startCode = ERROR_SERVICE_ALREADY_RUNNING;
        ServiceException e = assertThrows(ServiceException.class,
                () -> new ServiceManager(script).start("feed"));
        assertEquals(ERROR_SERVICE_ALREADY_RUNNING, e.getErrorCode());
        assertEquals("Starting service feed failed: text of 1056", e.getMessage());
    }

    @Test
    void aMissingServiceHasNoStatusAndIsGone() throws ServiceException {
        ServiceManager manager = new ServiceManager(new Script());
        assertFalse(manager.status("feed").isPresent(), "a missing service is no exception");
        manager.waitUntilGone("feed", Duration.ZERO);
    }

    @Test
    void removalThatDoesNotFinishEndsTheWaitWithATimeout() {
        ServiceManager manager = new ServiceManager(new Script().states(STOP_PENDING));
        ServiceException e = assertThrows(ServiceException.class,
                () -> manager.waitUntilGone("feed", Duration.ofMillis(200)));
        assertEquals(ServiceManager.ERROR_SERVICE_REQUEST_TIMEOUT, e.getErrorCode());
        assertTrue(e.getMessage().contains("marked for deletion"), e.getMessage());
    }

    @Test
    void failuresOnAnotherMachineNameIt() {
        Script script = new Script().states(RUNNING);
        script.startCode = 53;  // ERROR_BAD_NETPATH
        script.stopCode = 1722;  // RPC_S_SERVER_UNAVAILABLE
        ServiceManager manager = new ServiceManager(Host.of("\\\\srv1"), script);
        ServiceException start = assertThrows(ServiceException.class, () -> manager.start("feed"));
        assertEquals(53, start.getErrorCode());
        assertEquals("Starting service feed on host srv1 failed: text of 53", start.getMessage());
        ServiceException stop = assertThrows(ServiceException.class, () -> manager.stop("feed", WAIT));
        assertEquals("Stopping service feed on host srv1 failed: text of 1722", stop.getMessage());
        ServiceException missing = assertThrows(ServiceException.class,
                () -> new ServiceManager(Host.of("srv1"), new Script()).stop("feed", WAIT));
        assertTrue(missing.getMessage().contains("feed on host srv1"), missing.getMessage());
    }

    // Catching ServiceException, as every method declares, must catch a system without zav.dll.
    @Test
    void awayFromWindowsEveryCallFailsWithServiceException50() {
        assumeFalse(System.getProperty("os.name").startsWith("Windows"), "this system runs zav.dll");
        ServiceManager manager = new ServiceManager();
        ServiceDescriptor feed = ServiceDescriptor.builder().name("feed").serviceClass("a.Feed")
                .classPath("C:\\feed\\feed.jar").build();
        List<Executable> calls = Arrays.asList(manager::list, () -> manager.status("feed"),
                () -> manager.start("feed", WAIT), () -> manager.stop("feed", WAIT), () -> manager.remove("feed"),
                () -> manager.install(feed), () -> manager.update("feed", ServiceUpdate.builder().build()),
                () -> ServiceManager.on("srv1").list());
        for (Executable call : calls) {
            ServiceException e = assertThrows(ServiceException.class, call);
            assertEquals(50, e.getErrorCode(), e.getMessage());
            assertTrue(e.getMessage().contains("only on Windows"), e.getMessage());
        }
    }
}
