package com.tobrinel.zav.win32;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * The type and data of a registry value, immutable.
 *
 * <p>The data are the bytes the registry holds; the {@code as...} methods read them as the type
 * says. Text is UTF-16 as the wide Windows functions store it. Data written by other programs
 * need not be well formed, and is read the way Windows' own tools read it: a text ends at its
 * first zero or at the end of the data, whichever comes first (an odd last byte is ignored),
 * and a number of the wrong size is no number.
 */
public final class RegistryValue {
    private final int typeCode;
    private final byte[] data;

    private RegistryValue(int typeCode, byte[] data) {
        this.typeCode = typeCode;
        this.data = data;
    }

    /**
     * Returns a value of any type number and data.
     *
     * @param typeCode the type number, as Windows numbers types
     * @param data the data, copied
     * @return the value
     * @throws NullPointerException if {@code data} is null
     */
    public static RegistryValue of(int typeCode, byte[] data) {
        return new RegistryValue(typeCode, Objects.requireNonNull(data, "data").clone());
    }

    /**
     * Returns a {@code REG_SZ} value: the text and a terminating zero.
     *
     * @param text the text; a zero character in it ends the text for any reader
     * @return the value
     * @throws NullPointerException if {@code text} is null
     */
    public static RegistryValue ofString(String text) {
        return new RegistryValue(RegistryType.SZ.code(), utf16(Objects.requireNonNull(text, "text") + '\0'));
    }

    /**
     * Returns a {@code REG_EXPAND_SZ} value: text whose {@code %NAME%} references readers replace
     * with environment variables.
     *
     * @param text the text, stored as given
     * @return the value
     * @throws NullPointerException if {@code text} is null
     */
    public static RegistryValue ofExpandString(String text) {
        return new RegistryValue(RegistryType.EXPAND_SZ.code(), utf16(Objects.requireNonNull(text, "text") + '\0'));
    }

    /**
     * Returns a {@code REG_MULTI_SZ} value: each text with a terminating zero, then one zero more.
     *
     * <p>Windows' own tools drop empty texts from such a list; this class keeps empty texts
     * between others, but a list that is one empty text reads back as an empty list.
     *
     * @param texts the texts, none containing a zero character
     * @return the value
     * @throws NullPointerException if {@code texts} or one of them is null
     * @throws IllegalArgumentException if a text contains a zero character
     */
    public static RegistryValue ofMultiString(List<String> texts) {
        StringBuilder all = new StringBuilder();
        for (String text : Objects.requireNonNull(texts, "texts")) {
            Objects.requireNonNull(text, "a text of the list");
            if (text.indexOf('\0') >= 0) {
                throw new IllegalArgumentException("a text of a REG_MULTI_SZ list cannot hold a zero character");
            }
            all.append(text).append('\0');
        }
        all.append('\0');
        // The empty list is a lone zero, as Windows writes it.
        return new RegistryValue(RegistryType.MULTI_SZ.code(), utf16(texts.isEmpty() ? "\0" : all.toString()));
    }

    /**
     * Returns a {@code REG_DWORD} value.
     *
     * @param number the number; the registry does not say whether it is signed
     * @return the value
     */
    public static RegistryValue ofDword(int number) {
        return new RegistryValue(RegistryType.DWORD.code(), littleEndian(4).putInt(number).array());
    }

    /**
     * Returns a {@code REG_QWORD} value.
     *
     * @param number the number; the registry does not say whether it is signed
     * @return the value
     */
    public static RegistryValue ofQword(long number) {
        return new RegistryValue(RegistryType.QWORD.code(), littleEndian(8).putLong(number).array());
    }

    /**
     * Returns a {@code REG_BINARY} value.
     *
     * @param bytes the bytes, copied
     * @return the value
     * @throws NullPointerException if {@code bytes} is null
     */
    public static RegistryValue ofBinary(byte[] bytes) {
        return of(RegistryType.BINARY.code(), bytes);
    }

    /**
     * Returns a {@code REG_NONE} value without data, as a marker whose presence is what counts.
     *
     * @return the value
     */
    public static RegistryValue ofNone() {
        return new RegistryValue(RegistryType.NONE.code(), new byte[0]);
    }

    /**
     * Returns the value's type.
     *
     * @return the type, {@link RegistryType#OTHER} for a number Windows does not define
     */
    public RegistryType type() {
        return RegistryType.of(typeCode);
    }

    /**
     * Returns the value's type number as the registry holds it.
     *
     * @return the type number
     */
    public int typeCode() {
        return typeCode;
    }

    /**
     * Returns the data as the registry holds it.
     *
     * @return a copy of the data
     */
    public byte[] data() {
        return data.clone();
    }

    /**
     * Returns the text of a {@code REG_SZ} or {@code REG_EXPAND_SZ} value, the latter as stored,
     * its references not replaced.
     *
     * @return the text, or empty for a value of any other type
     */
    public Optional<String> asString() {
        if (typeCode != RegistryType.SZ.code() && typeCode != RegistryType.EXPAND_SZ.code()) {
            return Optional.empty();
        }
        String text = text();
        int end = text.indexOf('\0');
        return Optional.of(end < 0 ? text : text.substring(0, end));
    }

    /**
     * Returns the texts of a {@code REG_MULTI_SZ} value, empty texts between others included.
     *
     * @return an unmodifiable list of the texts, or empty for a value of any other type
     */
    public Optional<List<String>> asMultiString() {
        if (typeCode != RegistryType.MULTI_SZ.code()) {
            return Optional.empty();
        }
        // Each text ends with a zero and the list with one zero more; a list written by another
        // program without its last zeros loses nothing. The whole data is the list, so empty
        // texts between others stay.
        String text = text();
        if (text.endsWith("\0\0")) {
            text = text.substring(0, text.length() - 1);
        } else if (!text.endsWith("\0")) {
            text = text + '\0';
        }
        List<String> texts = new ArrayList<>();
        if (!text.equals("\0")) {
            texts.addAll(Arrays.asList(text.substring(0, text.length() - 1).split("\0", -1)));
        }
        return Optional.of(Collections.unmodifiableList(texts));
    }

    /**
     * Returns the number of a {@code REG_DWORD} or {@code REG_DWORD_BIG_ENDIAN} value of four bytes.
     *
     * @return the number, or empty for a value of any other type or size
     */
    public OptionalInt asDword() {
        boolean big = typeCode == RegistryType.DWORD_BIG_ENDIAN.code();
        if ((typeCode != RegistryType.DWORD.code() && !big) || data.length != 4) {
            return OptionalInt.empty();
        }
        return OptionalInt.of(ByteBuffer.wrap(data).order(big ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN).getInt());
    }

    /**
     * Returns the number of a {@code REG_QWORD} value of eight bytes.
     *
     * @return the number, or empty for a value of any other type or size
     */
    public OptionalLong asQword() {
        if (typeCode != RegistryType.QWORD.code() || data.length != 8) {
            return OptionalLong.empty();
        }
        return OptionalLong.of(ByteBuffer.wrap(data).order(ByteOrder.LITTLE_ENDIAN).getLong());
    }

    /**
     * Compares type number and data.
     *
     * @param other any object
     * @return true for a value of the same type number and data
     */
    @Override
    public boolean equals(Object other) {
        return other instanceof RegistryValue
                && ((RegistryValue) other).typeCode == typeCode
                && Arrays.equals(((RegistryValue) other).data, data);
    }

    /**
     * Hashes type number and data.
     *
     * @return the hash
     */
    @Override
    public int hashCode() {
        return 31 * typeCode + Arrays.hashCode(data);
    }

    /**
     * Describes the value for a log: its type and its data as the type reads.
     *
     * @return for example {@code "DWORD 42"} or {@code SZ "C:\x"}
     */
    @Override
    public String toString() {
        RegistryType type = type();
        String name = type == RegistryType.OTHER ? "type " + Integer.toUnsignedString(typeCode) : type.name();
        if (asString().isPresent()) {
            return name + " \"" + asString().get() + "\"";
        }
        if (asMultiString().isPresent()) {
            return name + " " + asMultiString().get();
        }
        if (asDword().isPresent()) {
            return name + " " + Integer.toUnsignedString(asDword().getAsInt());
        }
        if (asQword().isPresent()) {
            return name + " " + Long.toUnsignedString(asQword().getAsLong());
        }
        return name + " " + data.length + " bytes";
    }

    private String text() {
        return new String(data, 0, data.length & ~1, StandardCharsets.UTF_16LE);
    }

    private static byte[] utf16(String text) {
        return text.getBytes(StandardCharsets.UTF_16LE);
    }

    private static ByteBuffer littleEndian(int size) {
        return ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
    }
}
