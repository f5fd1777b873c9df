package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.stream.Stream;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Argument checks and failure messages of the service operations. */
class SCMTest {

    static Stream<Arguments> recordedReasons() {
        return Stream.of(
                Arguments.of("Can't open service. The specified service does not exist as an"
                        + " installed service.\r\n",
                        "Can't open service. The specified service does not exist as an installed"
                        + " service."),
                Arguments.of("Can't find file vokel.exe.", "Can't find file vokel.exe."),
                Arguments.of("", "Removing service Feed failed; the native library gave no reason"),
                Arguments.of(null, "Removing service Feed failed; the native library gave no reason"));
    }

    @ParameterizedTest(name = "recorded \"{0}\"")
    @MethodSource("recordedReasons")
    void failureMessageIsTheRecordedReasonWithoutItsLineBreak(String recorded, String expected) {
        assertEquals(expected, SCM.failureMessage(recorded, "Removing service Feed"));
    }

    @SuppressWarnings("deprecation")
    static Stream<Arguments> nullArguments() {
        SCM scm = new SCM();
        return Stream.of(
                Arguments.of("installService(null)", "service descriptor",
                        (Executable) () -> scm.installService(null)),
                Arguments.of("removeService(null)", "service name",
                        (Executable) () -> scm.removeService(null)),
                Arguments.of("installService95(null)", "service descriptor",
                        (Executable) () -> scm.installService95(null)),
                Arguments.of("removeService95(null)", "service name",
                        (Executable) () -> scm.removeService95(null)),
                Arguments.of("lookupForFile(null, 3)", "file name",
                        (Executable) () -> SCM.lookupForFile(null, 3)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("nullArguments")
    void nullArgumentIsRefusedBeforeTheLibraryIsNeeded(String call, String what, Executable action) {
        NullPointerException e = assertThrows(NullPointerException.class, action,
                call + " should refuse its null argument");
        assertTrue(e.getMessage().contains(what),
                call + " should name the " + what + ", but said: " + e.getMessage());
    }
}
