package com.tobrinel.zav.win32.realvm;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tobrinel.zav.win32.RootKey;
import com.tobrinel.zav.win32.Win32RegKey;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Win32RegKey on a real VM, against Wine's registry. */
class RegistryTest {
    static final String ROOT_PATH = "Software\\ZavRealVmTest";
    /** Enough names that a listing which kept one local reference per name would overflow. */
    static final int MANY_SUBKEYS = 3000;

    private Win32RegKey key;

    @BeforeEach
    void freshKey() {
        key = new Win32RegKey(RootKey.HKEY_CURRENT_USER, ROOT_PATH + "\\" + RealVm.unique("key"));
    }

    @AfterAll
    static void removeTestKeys() {
        RealVm.wine("reg", "delete", "HKCU\\" + ROOT_PATH, "/f");
    }

    @ParameterizedTest(name = "value \"{1}\" named \"{0}\"")
    @CsvSource(value = {
        "plain,          some text",
        "'',             the default value",
        "empty,          ''",
        "with blanks,    ' text with blanks '",
        "Grüße,          Grüße aus Köln",
        "名前,           日本語のテキスト",
    })
    void putStringThenGetStringGivesTheText(String name, String value) {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString");
        key.putString(name, value);
        assertEquals(value, key.getString(name),
                "getString should read back what putString wrote to " + key + " as \"" + name + "\"");
    }

    @Test
    void getStringOfWhatIsNotThereIsNull() {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString");
        assertNull(key.getString("anything"), "a value of a missing key should read as null");
        key.putString("present", "x");
        assertNull(key.getString("absent"), "a missing value of an existing key should read as null");
    }

    @Test
    void removeValueDeletesOnlyThatValue() {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._getString", "Win32RegKey._remove");
        key.putString("gone", "1");
        key.putString("kept", "2");
        key.removeValue("gone");
        key.removeValue("never there");
        assertNull(key.getString("gone"), "removeValue should have deleted \"gone\"");
        assertEquals("2", key.getString("kept"), "removeValue must leave the other values alone");
    }

    @Test
    void existsFollowsTheKey() {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._exists", "Win32RegKey._removeKey");
        assertFalse(key.exists(), key + " should not exist before anything was written");
        Win32RegKey child = key.child("leaf");
        child.putString("v", "x");
        assertTrue(key.exists(), "putString below " + key + " should have created it");
        assertTrue(child.exists(), "putString should have created " + child);
        key.removeSubkey("leaf");
        assertFalse(child.exists(), "removeSubkey(\"leaf\") should have deleted " + child);
        assertTrue(key.exists(), "removeSubkey must not delete the parent " + key);
    }

    @Test
    void listingsNameSubkeysAndStringValues() {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._keys", "Win32RegKey._properties");
        assertEquals(List.of(), key.subkeyNames(), "a missing key lists no subkeys");
        assertEquals(List.of(), key.stringValueNames(), "a missing key lists no values");
        key.putString("", "default");
        key.putString("first", "1");
        key.putString("second", "2");
        key.child("alpha").putString("v", "x");
        key.child("beta").putString("v", "x");

        assertEquals(Set.of("alpha", "beta"), new HashSet<>(key.subkeyNames()),
                "subkeyNames of " + key);
        assertEquals(Set.of("", "first", "second"), new HashSet<>(key.stringValueNames()),
                "stringValueNames of " + key + " (the default value is the empty name)");
    }

    @Test
    void listingOfThousandsOfSubkeysDeliversEveryName() {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._keys");
        Set<String> expected = new HashSet<>();
        for (int i = 0; i < MANY_SUBKEYS; i++) {
            String name = "sub" + i;
            key.child(name).putString("", "");
            expected.add(name);
        }
        List<String> listed = key.subkeyNames();
        assertEquals(MANY_SUBKEYS, listed.size(), "subkeyNames should give one name per subkey");
        assertEquals(expected, new HashSet<>(listed), "subkeyNames should give every subkey once");
    }

    /** A key whose callback for the names throws on the first name it is given. */
    static final class RefusingKey extends Win32RegKey {
        static final RuntimeException REFUSAL = new IllegalStateException("no more names, please");
        final List<String> offered = new ArrayList<>();

        RefusingKey(String path) {
            super(RootKey.HKEY_CURRENT_USER, path);
        }

        @Override
        public void addValueToEnumBuff(String name) {
            offered.add(name);
            throw REFUSAL;
        }
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"subkeyNames", "stringValueNames"})
    void listingEndsAtTheFirstExceptionOfTheCallback(String listing) {
        RealVm.requireNatives("Win32RegKey._putString", "Win32RegKey._keys", "Win32RegKey._properties");
        for (String name : List.of("a", "b", "c")) {
            key.putString(name, "x");
            key.child(name).putString("", "");
        }
        RefusingKey refusing = new RefusingKey(key.getFullKeyPath());
        RuntimeException thrown = assertThrows(RuntimeException.class,
                () -> {
                    if (listing.equals("subkeyNames")) {
                        refusing.subkeyNames();
                    } else {
                        refusing.stringValueNames();
                    }
                }, listing + " should pass on the exception of addValueToEnumBuff");
        assertSame(RefusingKey.REFUSAL, thrown,
                listing + " should pass on the very exception addValueToEnumBuff threw");
        assertEquals(1, refusing.offered.size(), listing + " went on after addValueToEnumBuff threw;"
                + " names offered: " + refusing.offered);
    }
}
