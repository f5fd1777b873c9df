package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A key of the Windows registry: a {@link RootKey} and a path below it.
 *
 * <p>The object only names the key; each operation opens it, works and closes it again, so the
 * key need not exist when the object is made. Values are read and written as strings
 * ({@code REG_SZ}). The operations that change the registry report no failure: read back with
 * {@link #getString(String)} or {@link #exists()} where the outcome matters.
 *
 * <p>Instances may be used by several threads at once. The native library {@code zav.dll} is
 * loaded on the first operation that needs it.
 *
 * <p>The public methods {@link #getFullKeyPath()}, {@link #getTopLevelKeyType()} and
 * {@link #addValueToEnumBuff(String)} are called by the native library by name and signature.
 */
public class Win32RegKey {
    private final RootKey root;
    private final String path;
    // One list per listing in progress: each thread that lists this key fills its own.
    private final ThreadLocal<List<String>> listing = new ThreadLocal<>();

    /**
     * Names a registry key.
     *
     * @param root the top-level key
     * @param path the path below {@code root}, parts separated by backslashes, for example
     *     {@code Software\Tobrinel}; the empty string names {@code root} itself
     * @throws NullPointerException if {@code root} or {@code path} is null
     */
    public Win32RegKey(RootKey root, String path) {
        this.root = requireNonNull(root, "root key");
        this.path = requireNonNull(path, "key path");
    }

    /**
     * Names the subkey {@code name} of this key.
     *
     * @param name the subkey's name, or a backslash-separated path below this key
     * @return the subkey, which need not exist
     * @throws NullPointerException if {@code name} is null
     */
    public Win32RegKey child(String name) {
        requireNonNull(name, "subkey name");
        return new Win32RegKey(root, path.isEmpty() ? name : path + "\\" + name);
    }

    /**
     * Returns the top-level key this key lies below.
     *
     * @return the root key
     */
    public RootKey getRootKey() {
        return root;
    }

    /**
     * Returns the path of this key below its root key.
     *
     * @return the backslash-separated path, empty for the root key itself, never {@code null}
     */
    public String getFullKeyPath() {
        return path;
    }

    /**
     * Returns the code of this key's root key, as {@link RootKey#code()} gives it.
     *
     * @return 1 to 4
     */
    public int getTopLevelKeyType() {
        return root.code();
    }

    /**
     * Sets a string value of this key, creating the key (and the keys above it) when missing.
     * Needs full access to the key; without it nothing is written and nothing is reported.
     *
     * @param name the value's name; the empty string names the key's default value
     * @param value the text to store
     * @throws NullPointerException if {@code name} or {@code value} is null
     */
    public void putString(String name, String value) {
        requireNonNull(name, "value name");
        requireNonNull(value, "value");
        NativeLibrary.load();
        _putString(name, value);
    }

    /**
     * Reads a value of this key as text. A string value ({@code REG_SZ}, {@code REG_EXPAND_SZ}
     * unexpanded) gives its text whole, less the zero characters that end it, so that a text
     * written with {@link #putString(String, String)} reads back as written; a multi-string
     * value ({@code REG_MULTI_SZ}) gives its first string; a value of any other type gives its
     * bytes up to the first zero byte, read as text.
     *
     * @param name the value's name; the empty string names the key's default value
     * @return the text, or {@code null} when the key or the value does not exist or cannot be
     *     read
     * @throws NullPointerException if {@code name} is null
     */
    public String getString(String name) {
        requireNonNull(name, "value name");
        NativeLibrary.load();
        return _getString(name);
    }

    /**
     * Deletes a value of this key; a value that does not exist is no error.
     *
     * @param name the value's name
     * @throws NullPointerException if {@code name} is null
     */
    public void removeValue(String name) {
        requireNonNull(name, "value name");
        NativeLibrary.load();
        _remove(name);
    }

    /**
     * Tells whether this key exists and can be opened for reading.
     *
     * @return {@code true} if the key can be read
     */
    public boolean exists() {
        NativeLibrary.load();
        return _exists();
    }

    /**
     * Deletes the subkey {@code name} of this key. Windows deletes only a key without subkeys
     * of its own; nothing is reported when it does not. A key of the registry's own structure
     * (see {@link RegistryKey.Deletion}) is never deleted.
     *
     * @param name the subkey's name
     * @throws NullPointerException if {@code name} is null
     */
    public void removeSubkey(String name) {
        requireNonNull(name, "subkey name");
        NativeLibrary.load();
        _removeKey(getFullKeyPath(), name);
    }

    /**
     * Lists the names of this key's subkeys, in the registry's order, each whole however long
     * (the registry allows 255 characters).
     *
     * @return the names; empty when the key has none or cannot be read
     */
    public List<String> subkeyNames() {
        NativeLibrary.load();
        return collectNames(this::_keys);
    }

    /**
     * Lists the names of this key's string ({@code REG_SZ}) values, in the registry's order,
     * each whole however long; the default value, when it is a string, is listed as the empty
     * name. Values of other types are left out.
     *
     * @return the names; empty when the key has none or cannot be read
     */
    public List<String> stringValueNames() {
        NativeLibrary.load();
        return collectNames(this::_properties);
    }

    /**
     * Adds a name to the listing in progress on the calling thread. The native library calls
     * this once per name while {@link #subkeyNames()} or {@link #stringValueNames()} runs;
     * it is not meant to be called otherwise.
     *
     * @param name one name found in the registry
     * @throws IllegalStateException if no listing is in progress on this thread
     */
    public void addValueToEnumBuff(String name) {
        List<String> names = listing.get();
        if (names == null) {
            throw new IllegalStateException("addValueToEnumBuff(\"" + name + "\") was called"
                    + " outside a listing of " + this);
        }
        names.add(name);
    }

    /**
     * Runs a native listing with a fresh buffer for the calling thread and returns what it
     * delivered through {@link #addValueToEnumBuff(String)}.
     */
    List<String> collectNames(Runnable nativeListing) {
        List<String> outer = listing.get();
        List<String> names = new ArrayList<>();
        listing.set(names);
        try {
            nativeListing.run();
        } finally {
            if (outer == null) {
                listing.remove();
            } else {
                listing.set(outer);
            }
        }
        return Collections.unmodifiableList(names);
    }

    /** Returns the key as Windows writes it, for example {@code HKEY_CURRENT_USER\Software}. */
    @Override
    public String toString() {
        return path.isEmpty() ? root.name() : root.name() + "\\" + path;
    }

    private static <T> T requireNonNull(T value, String what) {
        if (value == null) {
            throw new NullPointerException(what + " must not be null");
        }
        return value;
    }

    private native void _putString(String name, String value);

    private native void _remove(String name);

    private native String _getString(String name);

    private native boolean _exists();

    private native void _removeKey(String parentPath, String subkeyName);

    private native void _keys();

    private native void _properties();

    // The library exports these two for this class as well; SCM offers what they tell.
    private native String _getLastErrorDescription();

    private native String _getPathVariable();
}
