package com.tobrinel.zav.win32;

/** The types of registry values, as Windows numbers them. */
public enum RegistryType {
    /** {@code REG_NONE} (0): data of no stated type. */
    NONE(0),
    /** {@code REG_SZ} (1): a text. */
    SZ(1),
    /** {@code REG_EXPAND_SZ} (2): a text with references to environment variables, {@code %NAME%}. */
    EXPAND_SZ(2),
    /** {@code REG_BINARY} (3): bytes. */
    BINARY(3),
    /** {@code REG_DWORD} (4): a 32-bit number, least significant byte first. */
    DWORD(4),
    /** {@code REG_DWORD_BIG_ENDIAN} (5): a 32-bit number, most significant byte first. */
    DWORD_BIG_ENDIAN(5),
    /** {@code REG_LINK} (6): a symbolic link, for the system's use. */
    LINK(6),
    /** {@code REG_MULTI_SZ} (7): a list of texts. */
    MULTI_SZ(7),
    /** {@code REG_RESOURCE_LIST} (8): a device driver's resource list. */
    RESOURCE_LIST(8),
    /** {@code REG_FULL_RESOURCE_DESCRIPTOR} (9): a hardware resource description. */
    FULL_RESOURCE_DESCRIPTOR(9),
    /** {@code REG_RESOURCE_REQUIREMENTS_LIST} (10): a device driver's resource requirements. */
    RESOURCE_REQUIREMENTS_LIST(10),
    /** {@code REG_QWORD} (11): a 64-bit number, least significant byte first. */
    QWORD(11),
    /** A type number Windows does not define; {@link RegistryValue#typeCode()} tells which. */
    OTHER(-1);

    private static final RegistryType[] BY_CODE = {
        NONE, SZ, EXPAND_SZ, BINARY, DWORD, DWORD_BIG_ENDIAN, LINK, MULTI_SZ, RESOURCE_LIST,
        FULL_RESOURCE_DESCRIPTOR, RESOURCE_REQUIREMENTS_LIST, QWORD
    };

    private final int code;

    RegistryType(int code) {
        this.code = code;
    }

    /**
     * Returns the number Windows gives this type.
     *
     * @return the type number, or -1 for {@link #OTHER}
     */
    public int code() {
        return code;
    }

    /**
     * Returns the type of a Windows type number.
     *
     * @param code a type number as the registry stores it
     * @return its type, or {@link #OTHER} for a number Windows does not define
     */
    public static RegistryType of(int code) {
        return code >= 0 && code < BY_CODE.length ? BY_CODE[code] : OTHER;
    }
}
