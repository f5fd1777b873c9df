package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.Win32RegKey;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * An exception thrown by a getter that zav.dll calls back reaches the Java caller as the very same
 * exception, and the VM sees no further JNI call while it is pending (-Xcheck:jni would report
 * one).
 */
class CallbackTest {
    static final RuntimeException PATH_FAILURE = new IllegalStateException("no path today");
    static final RuntimeException CODE_FAILURE = new UnsupportedOperationException("no code today");

    /** A key whose path or root code cannot be had. */
    static final class FailingKey extends Win32RegKey {
        private final boolean failPath;

        FailingKey(boolean failPath) {
            super(RootKey.HKEY_CURRENT_USER, RegistryTest.ROOT_PATH + "\\callbacks");
            this.failPath = failPath;
        }

        @Override
        public String getFullKeyPath() {
            if (failPath) {
                throw PATH_FAILURE;
            }
            return super.getFullKeyPath();
        }

        @Override
        public int getTopLevelKeyType() {
            throw CODE_FAILURE;
        }
    }

    static Stream<Arguments> operations() {
        Stream.Builder<Arguments> cases = Stream.builder();
        String[][] natives = {
            {"putString", "Win32RegKey._putString"},
            {"getString", "Win32RegKey._getString"},
            {"removeValue", "Win32RegKey._remove"},
            {"exists", "Win32RegKey._exists"},
            {"subkeyNames", "Win32RegKey._keys"},
            {"stringValueNames", "Win32RegKey._properties"},
        };
        for (boolean failPath : new boolean[] {true, false}) {
            for (String[] entry : natives) {
                Consumer<Win32RegKey> call = operation(entry[0]);
                cases.add(Arguments.of(entry[0], failPath ? "getFullKeyPath" : "getTopLevelKeyType",
                        entry[1], failPath, call));
            }
        }
        return cases.build();
    }

    static Consumer<Win32RegKey> operation(String name) {
        switch (name) {
            case "putString": return key -> key.putString("v", "x");
            case "getString": return key -> key.getString("v");
            case "removeValue": return key -> key.removeValue("v");
            case "exists": return Win32RegKey::exists;
            case "subkeyNames": return Win32RegKey::subkeyNames;
            default: return Win32RegKey::stringValueNames;
        }
    }

    @ParameterizedTest(name = "{0} with a throwing {1}")
    @MethodSource("operations")
    void exceptionOfAKeyGetterReachesTheCaller(String operation, String getter, String nativeMethod,
            boolean failPath, Consumer<Win32RegKey> call) {
        RealVm.requireNatives(nativeMethod);
        FailingKey key = new FailingKey(failPath);
        RuntimeException thrown = assertThrows(RuntimeException.class, () -> call.accept(key),
                operation + " should pass on the exception of " + getter);
        assertSame(failPath ? PATH_FAILURE : CODE_FAILURE, thrown,
                operation + " should throw the very exception " + getter + " threw, not " + thrown);
    }
}
