package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The encoding and decoding of value data, as the registry holds it; the data of other
 * programs included, which need not be well formed.
 */
class RegistryValueTest {
    private static byte[] utf16(String text) {
        return text.getBytes(StandardCharsets.UTF_16LE);
    }

    static Stream<Arguments> writtenData() {
        return Stream.of(
                Arguments.of("empty REG_SZ", RegistryValue.ofString(""), 1, utf16("\0")),
                Arguments.of("REG_SZ beyond the BMP", RegistryValue.ofString("smile \uD83D\uDE00"), 1,
                        utf16("smile \uD83D\uDE00\0")),
                Arguments.of("REG_EXPAND_SZ as given", RegistryValue.ofExpandString("%TEMP%\\x"), 2,
                        utf16("%TEMP%\\x\0")),
                Arguments.of("REG_MULTI_SZ", RegistryValue.ofMultiString(Arrays.asList("a", "bc")), 7,
                        utf16("a\0bc\0\0")),
                Arguments.of("REG_MULTI_SZ with an empty item", RegistryValue.ofMultiString(Arrays.asList("a", "", "b")),
                        7, utf16("a\0\0b\0\0")),
                Arguments.of("empty REG_MULTI_SZ", RegistryValue.ofMultiString(Collections.emptyList()), 7, utf16("\0")),
                Arguments.of("REG_DWORD, least significant byte first", RegistryValue.ofDword(0x01020304), 4,
                        new byte[] {4, 3, 2, 1}),
                Arguments.of("REG_QWORD", RegistryValue.ofQword(-2L), 11,
                        new byte[] {-2, -1, -1, -1, -1, -1, -1, -1}),
                Arguments.of("REG_BINARY", RegistryValue.ofBinary(new byte[] {0, 1, 2}), 3, new byte[] {0, 1, 2}),
                Arguments.of("REG_NONE", RegistryValue.ofNone(), 0, new byte[0]));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("writtenData")
    void valuesAreStoredAsWindowsStoresThem(String what, RegistryValue value, int type, byte[] data) {
        assertEquals(type, value.typeCode(), what + ": type number");
        assertArrayEquals(data, value.data(), what + ": data bytes");
    }

    static Stream<Arguments> readData() {
        return Stream.of(
                Arguments.of("REG_SZ without its terminating zero", 1, utf16("no end"), Optional.of("no end")),
                Arguments.of("REG_SZ with text after a zero", 1, utf16("one\0two\0"), Optional.of("one")),
                Arguments.of("REG_SZ of an odd number of bytes", 1, Arrays.copyOf(utf16("ab"), 3), Optional.of("a")),
                Arguments.of("REG_SZ of no bytes", 1, new byte[0], Optional.of("")),
                Arguments.of("REG_EXPAND_SZ, unexpanded", 2, utf16("%X%\0"), Optional.of("%X%")),
                Arguments.of("REG_BINARY is no text", 3, utf16("x\0"), Optional.empty()),
                Arguments.of("REG_MULTI_SZ is no single text", 7, utf16("x\0\0"), Optional.empty()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("readData")
    void textReadsLikeWindowsReadsIt(String what, int type, byte[] data, Optional<String> expected) {
        assertEquals(expected, RegistryValue.of(type, data).asString(), what);
    }

    static Stream<Arguments> multiStringData() {
        return Stream.of(
                Arguments.of("well formed", utf16("a\0b\0\0"), Arrays.asList("a", "b")),
                Arguments.of("empty items between others", utf16("a\0\0b\0\0"), Arrays.asList("a", "", "b")),
                Arguments.of("an empty item last", utf16("a\0\0\0"), Arrays.asList("a", "")),
                Arguments.of("without the list's last zero", utf16("a\0b\0"), Arrays.asList("a", "b")),
                Arguments.of("without any terminating zero", utf16("a\0b"), Arrays.asList("a", "b")),
                Arguments.of("a lone zero", utf16("\0"), Collections.emptyList()),
                Arguments.of("two zeros", utf16("\0\0"), Collections.emptyList()),
                Arguments.of("no bytes", new byte[0], Collections.emptyList()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("multiStringData")
    void multiStringsKeepEveryItem(String what, byte[] data, List<String> expected) {
        assertEquals(Optional.of(expected), RegistryValue.of(7, data).asMultiString(), what);
    }

    @Test
    void multiStringListsRoundTripExceptALoneEmptyItem() {
        for (List<String> texts : Arrays.asList(Arrays.asList("x", "", "y", ""), Arrays.asList("", "z"),
                Collections.singletonList("\u6570\u636E"))) {
            assertEquals(Optional.of(texts), RegistryValue.ofMultiString(texts).asMultiString(), texts.toString());
        }
        assertEquals(Optional.of(Collections.emptyList()),
                RegistryValue.ofMultiString(Collections.singletonList("")).asMultiString(),
                "one empty item is stored as an empty list is");
        assertThrows(IllegalArgumentException.class,
                () -> RegistryValue.ofMultiString(Collections.singletonList("a\0b")), "a zero inside an item");
    }

    @Test
    void numbersNeedTheirTypeAndSize() {
        assertEquals(OptionalInt.of(0x01020304), RegistryValue.of(5, new byte[] {1, 2, 3, 4}).asDword(),
                "REG_DWORD_BIG_ENDIAN");
        assertEquals(OptionalInt.of(-1), RegistryValue.ofDword(-1).asDword(), "REG_DWORD");
        assertEquals(OptionalInt.empty(), RegistryValue.of(4, new byte[] {1, 2}).asDword(), "a short REG_DWORD");
        assertEquals(OptionalInt.empty(), RegistryValue.ofQword(1).asDword(), "a REG_QWORD is no REG_DWORD");
        assertEquals(OptionalLong.of(Long.MIN_VALUE), RegistryValue.ofQword(Long.MIN_VALUE).asQword(), "REG_QWORD");
        assertEquals(OptionalLong.empty(), RegistryValue.of(11, new byte[4]).asQword(), "a short REG_QWORD");
        assertEquals(OptionalLong.empty(), RegistryValue.ofDword(1).asQword(), "a REG_DWORD is no REG_QWORD");
        assertFalse(RegistryValue.ofDword(1).asMultiString().isPresent(), "a REG_DWORD is no list");
    }

    @Test
    void valuesAreImmutableAndCompareByContent() {
        byte[] bytes = {1, 2};
        RegistryValue value = RegistryValue.ofBinary(bytes);
        bytes[0] = 9;
        value.data()[1] = 9;
        assertArrayEquals(new byte[] {1, 2}, value.data(), "the value changed with an array it was given or gave");
        assertEquals(RegistryValue.of(3, new byte[] {1, 2}), value);
        assertEquals(RegistryValue.of(3, new byte[] {1, 2}).hashCode(), value.hashCode());
        assertEquals("DWORD 4294967295", RegistryValue.ofDword(-1).toString());
        assertEquals("type 4660 3 bytes", RegistryValue.of(0x1234, new byte[3]).toString());
    }

    @Test
    void typesAndRootsCarryWindowsNumbers() {
        assertEquals(RegistryType.QWORD, RegistryType.of(11));
        assertEquals(RegistryType.OTHER, RegistryType.of(12));
        assertEquals(RegistryType.OTHER, RegistryType.of(-5));
        // Predefined keys are sign-extended, as a 64-bit HKEY holds them and a 32-bit one truncates.
        assertEquals(0xFFFFFFFF80000002L, RegistryRoot.HKEY_LOCAL_MACHINE.handle());
        assertEquals(0x200, RegistryView.REGISTRY_32.flag());
    }

    @Test
    void lastWriteTimesConvertFromWindowsTime() {
        // 2001-09-09T01:46:40Z, a billion seconds after 1970, in 100 ns units since 1601, plus 1234567 units.
        long fileTime = 116444736000000000L + 1_000_000_000L * 10_000_000L + 1_234_567L;
        RegistryKeyInfo info = new RegistryKeyInfo(new long[] {1, 2, 3, 4, 5, fileTime});
        assertEquals(Instant.ofEpochSecond(1_000_000_000L, 123_456_700L), info.lastWriteTime());
        assertEquals(1, info.subkeyCount());
        assertEquals(5, info.longestValueData());
    }

    @Test
    void keyArgumentsAreCheckedBeforeWindowsIsAsked() {
        assertThrows(NullPointerException.class,
                () -> RegistryKey.openForReading(null, "Software"), "a null root");
        assertThrows(NullPointerException.class,
                () -> RegistryKey.openForReading(RegistryRoot.HKEY_CURRENT_USER, null), "a null path");
        assertThrows(NullPointerException.class,
                () -> RegistryKey.create(RegistryRoot.HKEY_CURRENT_USER, "Software", null), "a null view");
    }
}
