package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Building service descriptors: required settings, optional ones, and the password. */
class ServiceDescriptorTest {
    private static final String SECRET = "s3cr3t-Pa55";

    static Stream<Arguments> missingRequiredSettings() {
        return Stream.of(
                Arguments.of("service name", (Consumer<ServiceDescriptor.Builder>) b -> b.name(null)),
                Arguments.of("service class name",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.serviceClass(null)),
                Arguments.of("class path",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.classPath(null)));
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
        ServiceDescriptor.Builder builder = Descriptors.complete().serviceClass(className);
        if (!refused) {
            assertEquals(className, builder.build().getServiceClassName());
            return;
        }
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, builder::build,
                "the launcher would hand " + className + " to Java as an option or argument file");
        assertTrue(e.getMessage().contains(className), "the refusal should name the class: " + e.getMessage());
    }

    /** The display name: given by either setter, else the service name; the description apart. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("displayNames")
    void displayNameDefaultsToTheNameAndEitherSetterGivesIt(String what, Consumer<ServiceDescriptor.Builder> set,
            String expected) {
        ServiceDescriptor.Builder builder = Descriptors.complete().name("feed");
        set.accept(builder);
        ServiceDescriptor service = builder.build();
        assertEquals(expected, service.getDisplayName(), what + ": display name");
        assertEquals(expected, service.getDescription(), what + ": getDescription, the display name of old");
        assertFalse(service.getServiceDescription().isPresent(), what + ": no text beside the display name");
    }

    @SuppressWarnings("deprecation") // the old setter's meaning is kept for its callers
    static Stream<Arguments> displayNames() {
        return Stream.of(
                Arguments.of("none given", (Consumer<ServiceDescriptor.Builder>) b -> b.displayName(null), "feed"),
                Arguments.of("displayName", (Consumer<ServiceDescriptor.Builder>) b -> b.displayName(null)
                        .displayName("Order feed"), "Order feed"),
                Arguments.of("description, as old callers give it",
                        (Consumer<ServiceDescriptor.Builder>) b -> b.description("Order feed"), "Order feed"));
    }

    @Test
    void optionalSettingsDefaultToNullAndManualStart() {
        ServiceDescriptor service = Descriptors.complete().build();
        assertNull(service.getUsername(), "username should default to null");
        assertFalse(service.getPasswordChars().isPresent(), "password should default to none");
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
    void passwordSurvivesTheCallerWipingItsArrayAndEveryCopyIsGoneAfterClear() {
        char[] typed = SECRET.toCharArray();
        ServiceDescriptor service = Descriptors.complete().password(typed).build();
        Arrays.fill(typed, '*');
        assertEquals(SECRET, new String(service.getPasswordChars().orElseThrow()),
                "the descriptor must keep its own copy of the password array");
        byte[] forLibrary = service.nativePassword();
        assertEquals(SECRET, new String(forLibrary, StandardCharsets.UTF_16LE),
                "the library's copy holds the password's UTF-16 units, little-endian");
        service.clearPassword();
        assertFalse(service.getPasswordChars().isPresent(), "clearPassword() left the password readable");
        assertFalse(service.hasPassword(), "clearPassword() left the password");
        assertNull(service.nativePassword(), "the library still gets a password after clearPassword()");
        assertArrayEquals(new byte[forLibrary.length], forLibrary,
                "clearPassword() left the copy handed to the library readable");
    }

    @Test
    void failedBuildKeepsThePasswordForTheRetry() {
        ServiceDescriptor.Builder builder = Descriptors.complete().name(null).password(SECRET.toCharArray());
        assertThrows(IllegalArgumentException.class, builder::build);
        ServiceDescriptor service = builder.name("OrderFeed").build();
        assertEquals(SECRET, new String(service.getPasswordChars().orElseThrow()),
                "a build that failed for another setting should not lose the password");
    }

    @ParameterizedTest(name = "service name \"{0}\"")
    @ValueSource(strings = {"", "a\\b", "a/b", "\\", "tab\there", "line\nbreak", "nul\u0000", "del\u007f",
        "c1\u0085"})
    void builderRefusesNamesThatAreNoServiceNames(String name) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> Descriptors.complete().name(name), "the service name \"" + name + "\" was taken");
        assertTrue(e.getMessage().contains("1 to 256 characters"), "the refusal tells the rule: " + e.getMessage());
    }

    @Test
    void nameOf256CharactersIsTakenAndOf257Refused() {
        String longest = "n".repeat(256);
        assertEquals(longest, Descriptors.complete().name(longest).build().getName());
        assertThrows(IllegalArgumentException.class, () -> Descriptors.complete().name(longest + "n"),
                "a name of 257 characters was taken");
        assertEquals("Café 数据 svc", Descriptors.complete().name("Café 数据 svc").build().getName(),
                "letters of every script and blanks are allowed");
    }
}
