package com.tobrinel.zav.win32;

import java.time.Instant;

/** What the registry tells about a key: its counts, longest names and last write time. */
public final class RegistryKeyInfo {
    // 100 ns units from 1601-01-01 to 1970-01-01, where Windows' and Java's times start.
    private static final long FILETIME_OF_EPOCH = 116444736000000000L;

    private final long subkeyCount;
    private final long valueCount;
    private final long longestSubkeyName;
    private final long longestValueName;
    private final long longestValueData;
    private final Instant lastWriteTime;

    RegistryKeyInfo(long[] fields) {
        subkeyCount = fields[0];
        valueCount = fields[1];
        longestSubkeyName = fields[2];
        longestValueName = fields[3];
        longestValueData = fields[4];
        long sinceEpoch = fields[5] - FILETIME_OF_EPOCH;
        lastWriteTime = Instant.ofEpochSecond(Math.floorDiv(sinceEpoch, 10_000_000L),
                Math.floorMod(sinceEpoch, 10_000_000L) * 100);
    }

    /**
     * Returns the number of the key's subkeys.
     *
     * @return the count
     */
    public long subkeyCount() {
        return subkeyCount;
    }

    /**
     * Returns the number of the key's values.
     *
     * @return the count
     */
    public long valueCount() {
        return valueCount;
    }

    /**
     * Returns the length of the longest subkey name, in UTF-16 units.
     *
     * @return the length, 0 without subkeys
     */
    public long longestSubkeyName() {
        return longestSubkeyName;
    }

    /**
     * Returns the length of the longest value name, in UTF-16 units.
     *
     * @return the length, 0 without values
     */
    public long longestValueName() {
        return longestValueName;
    }

    /**
     * Returns the size of the largest value's data, in bytes.
     *
     * @return the size, 0 without values
     */
    public long longestValueData() {
        return longestValueData;
    }

    /**
     * Returns when the key or one of its values was last written.
     *
     * @return the time
     */
    public Instant lastWriteTime() {
        return lastWriteTime;
    }

    /**
     * Describes the key information for a log.
     *
     * @return the counts and the time
     */
    @Override
    public String toString() {
        return "RegistryKeyInfo[subkeys=" + subkeyCount + ", values=" + valueCount + ", lastWriteTime="
                + lastWriteTime + "]";
    }
}
