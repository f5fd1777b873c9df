package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** Building service descriptors: required settings, optional ones, and the password. */
class ServiceDescriptorTest {
    private static final String SECRET = "s3cr3t-Pa55";

    static Stream<Arguments> missingRequiredSettings() {
        return Stream.of(
                Arguments.of("service name", (Consumer<ServiceDescriptor.Builder>) b -> b.name(null)),
                Arguments.of("service class name",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.serviceClassName(null)),
                Arguments.of("description",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.description(null)),
                Arguments.of("class path",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.classpath(null)));
    }

    @ParameterizedTest(name = "without a {0}")
    @MethodSource("missingRequiredSettings")
    void buildRefusesAMissingRequiredSetting(String setting, Consumer<ServiceDescriptor.Builder> unset) {
        ServiceDescriptor.Builder builder = Descriptors.complete();
        unset.accept(builder);
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, builder::build,
                "a descriptor without a " + setting + " was built");
        assertTrue(e.getMessage().contains(setting),
                "the refusal should name the missing " + setting + ", but said: " + e.getMessage());
    }

    @ParameterizedTest(name = "class name {0}: refused {1}")
    @CsvSource({
        "-version,           true",
        "-jar,               true",
        "@C:\\args.txt,     true",
        "com.example.Main,   false",
        "Main-Class,         false",
    })
    void buildRefusesClassNamesThatJavaTakesForOptions(String className, boolean refused) {
        ServiceDescriptor.Builder builder = Descriptors.complete().serviceClassName(className);
        if (!refused) {
            assertEquals(className, builder.build().getServiceClassName());
            return;
        }
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, builder::build,
                "the launcher would hand " + className + " to Java as an option or argument file");
        assertTrue(e.getMessage().contains(className), "the refusal should name the class: " + e.getMessage());
    }

    @Test
    void optionalSettingsDefaultToNullAndManualStart() {
        ServiceDescriptor service = Descriptors.complete().build();
        assertNull(service.getUsername(), "username should default to null");
        assertNull(service.getPassword(), "password should default to null");
        assertNull(service.getWorkingDirectory(), "working directory should default to null");
        assertFalse(service.getAutoStart(), "auto-start should default to off");
    }

    @Test
    void toStringNeverShowsThePassword() {
        ServiceDescriptor service = Descriptors.complete().username(".\\feed").password(SECRET.toCharArray())
                .build();
        String text = service.toString();
        assertFalse(text.contains(SECRET), "toString leaked the password: " + text);
        assertTrue(text.contains("OrderFeed") && text.contains(".\\feed"),
                "toString should still describe the other settings: " + text);
    }

    @Test
    void passwordSurvivesTheCallerWipingItsArrayAndIsGoneAfterClear() {
        char[] typed = SECRET.toCharArray();
        ServiceDescriptor service = Descriptors.complete().password(typed).build();
        Arrays.fill(typed, '*');
        assertEquals(SECRET, service.getPassword(),
                "the descriptor must keep its own copy of the password array");
        service.clearPassword();
        assertNull(service.getPassword(), "clearPassword() left the password readable");
    }

    @Test
    void failedBuildKeepsThePasswordForTheRetry() {
        ServiceDescriptor.Builder builder = Descriptors.complete().name(null).password(SECRET.toCharArray());
        assertThrows(IllegalArgumentException.class, builder::build);
        ServiceDescriptor service = builder.name("OrderFeed").build();
        assertEquals(SECRET, service.getPassword(),
                "a build that failed for another setting should not lose the password");
    }
}
