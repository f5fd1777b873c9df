package com.tobrinel.zav.win32;

import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * An open key of the Windows registry, with typed access to its values, listings of its subkeys
 * and values, deletion of subkeys and whole trees, and waiting for changes.
 *
 * <p>Unlike {@link Win32RegKey}, which names a key and opens it anew for each operation, a
 * {@code RegistryKey} is an open Windows key handle: open it with {@link #openForReading},
 * {@link #openForWriting} or {@link #create}, use it, and close it, best with
 * try-with-resources:
 *
 * <pre>{@code
 * try (RegistryKey key = RegistryKey.openForReading(RegistryRoot.HKEY_LOCAL_MACHINE,
 *         "Software\\Example", RegistryView.REGISTRY_64)) {
 *     int port = key.getDword("Port").orElse(8080);
 *     List<String> hosts = key.getMultiString("Hosts").orElse(Collections.emptyList());
 * }
 * }</pre>
 *
 * <p>The view is chosen once, when the key is opened, and holds for every subkey opened or
 * deleted through it. A key opened for reading asks Windows for read access only, so it opens
 * wherever the user may read. Reading a missing value, or a value of another type, is an empty
 * result, never an exception; every other failure is a {@link RegistryException} carrying the
 * Windows error code. Names and text are Unicode throughout, of any length the registry allows.
 *
 * <p>Instances may be used by several threads at once. {@link #close()} ends a
 * {@link #waitForChange} in progress on another thread at once (it throws
 * {@link IllegalStateException}), waits for the other calls in progress, and makes later calls
 * throw {@link IllegalStateException}; a key that is never closed is closed once it becomes
 * unreachable, but a program should not count on when.
 */
public final class RegistryKey implements AutoCloseable {
    private static final int ERROR_SUCCESS = 0;
    private static final int ERROR_FILE_NOT_FOUND = 2;
    private static final int ERROR_INVALID_HANDLE = 6;
    private static final int WAIT_TIMEOUT = 258;
    private static final int ERROR_OPERATION_ABORTED = 995;
    private static final int INFO_FIELDS = 6;
    // Beside the view flags: the deletion may remove a key of the registry's own structure.
    private static final int ALLOW_SYSTEM_KEY = 0x1;

    private final Handle handle;
    private final String name;
    private final RegistryView view;
    private final boolean writable;

    private RegistryKey(long value, String name, RegistryView view, boolean writable) {
        this.handle = new Handle(value, this);
        this.name = name;
        this.view = view;
        this.writable = writable;
    }

    // --- opening ---------------------------------------------------------------------------

    /**
     * Opens an existing key for reading in the view of the running VM.
     *
     * @param root the predefined key the path starts from
     * @param path the path below {@code root}, parts separated by backslashes; empty for
     *     {@code root} itself
     * @return the open key
     * @throws RegistryException if the key cannot be opened, with code 2
     *     ({@code ERROR_FILE_NOT_FOUND}) when it does not exist
     * @throws NullPointerException if an argument is null
     */
    public static RegistryKey openForReading(RegistryRoot root, String path) {
        return openForReading(root, path, RegistryView.DEFAULT);
    }

    /**
     * Opens an existing key for reading.
     *
     * @param root the predefined key the path starts from
     * @param path the path below {@code root}; empty for {@code root} itself
     * @param view the registry view to work in
     * @return the open key
     * @throws RegistryException if the key cannot be opened, with code 2 when it does not exist
     * @throws NullPointerException if an argument is null
     */
    public static RegistryKey openForReading(RegistryRoot root, String path, RegistryView view) {
        return open(root, path, view, false, false);
    }

    /**
     * Opens an existing key for reading and writing.
     *
     * @param root the predefined key the path starts from
     * @param path the path below {@code root}; empty for {@code root} itself
     * @param view the registry view to work in
     * @return the open key
     * @throws RegistryException if the key cannot be opened, with code 2 when it does not exist
     *     and 5 ({@code ERROR_ACCESS_DENIED}) when the user may not write it
     * @throws NullPointerException if an argument is null
     */
    public static RegistryKey openForWriting(RegistryRoot root, String path, RegistryView view) {
        return open(root, path, view, true, false);
    }

    /**
     * Opens a key for reading and writing, creating it and any missing key above it first.
     *
     * @param root the predefined key the path starts from
     * @param path the path below {@code root}
     * @param view the registry view to work in
     * @return the open key
     * @throws RegistryException if the key can be neither opened nor created
     * @throws NullPointerException if an argument is null
     */
    public static RegistryKey create(RegistryRoot root, String path, RegistryView view) {
        return open(root, path, view, true, true);
    }

    /**
     * Tells whether a key exists (and may be read).
     *
     * @param root the predefined key the path starts from
     * @param path the path below {@code root}
     * @param view the registry view to look in
     * @return false when the key does not exist
     * @throws RegistryException if Windows fails for another reason, such as access denied
     * @throws NullPointerException if an argument is null
     */
    public static boolean exists(RegistryRoot root, String path, RegistryView view) {
        Objects.requireNonNull(root, "root");
        RegistryKey key = tryOpen(root.handle(), root.name(), path, view, false, false);
        if (key == null) {
            return false;
        }
        key.close();
        return true;
    }

    // --- another machine -------------------------------------------------------------------

    /**
     * Connects to a root of a machine's registry through Windows' remote registry
     * ({@code RegConnectRegistryW}), with the credentials of the account that runs the VM; on
     * this machine it opens the root itself. Windows connects to {@code HKEY_LOCAL_MACHINE} and
     * {@code HKEY_USERS} alone. The other machine's Remote Registry service must run and let the
     * caller in. Close the key when done; keys opened below it stay open after it is closed.
     *
     * <p>The connection waits at most {@link Host#DEFAULT_CONNECT_WAIT}: a machine that does
     * not answer by then fails with 1722 ({@code RPC_S_SERVER_UNAVAILABLE}) while Windows' own
     * attempt ends in the background. A name that does not resolve fails with 53
     * ({@code ERROR_BAD_NETPATH}), a machine that refuses the caller with 5.
     *
     * @param host the machine
     * @param root {@link RegistryRoot#HKEY_LOCAL_MACHINE} or {@link RegistryRoot#HKEY_USERS}
     * @param view the view of the keys opened below it
     * @return the connected root: {@link #openSubkey} opens below it for reading,
     *     {@link #createSubkey} for writing
     * @throws IllegalArgumentException for another root
     * @throws RegistryException with Windows' code if the connection fails, naming the machine
     */
    public static RegistryKey connect(Host host, RegistryRoot root, RegistryView view) {
        return connect(host, root, view, Host.DEFAULT_CONNECT_WAIT);
    }

    /**
     * Connects to a root of a machine's registry as {@link #connect(Host, RegistryRoot,
     * RegistryView)} does, waiting at most {@code connectWait} for the connection.
     *
     * @param host the machine
     * @param root {@link RegistryRoot#HKEY_LOCAL_MACHINE} or {@link RegistryRoot#HKEY_USERS}
     * @param view the view of the keys opened below it
     * @param connectWait how long the connection may take at most
     * @return the connected root
     * @throws IllegalArgumentException for another root, or a negative wait
     * @throws RegistryException with Windows' code if the connection fails, naming the machine;
     *     with 1722 if it took longer than {@code connectWait}
     */
    public static RegistryKey connect(Host host, RegistryRoot root, RegistryView view, Duration connectWait) {
        if (Objects.requireNonNull(connectWait, "connectWait").isNegative()) {
            throw new IllegalArgumentException("A wait cannot be negative: " + connectWait);
        }
        Objects.requireNonNull(host, "host");
        Objects.requireNonNull(view, "view");
        if (root != RegistryRoot.HKEY_LOCAL_MACHINE && root != RegistryRoot.HKEY_USERS) {
            throw new IllegalArgumentException("Windows connects to HKEY_LOCAL_MACHINE and HKEY_USERS of a machine,"
                    + " not to " + root + (host.isLocal() ? "" : " of host " + host));
        }
        NativeLibrary.load();
        String machine = host.machine();
        String rootName = host.isLocal() ? root.name() : machine + "\\" + root.name();
        long[] connected = new long[1];
        Host.Outcome<Integer> outcome = host.bounded(connectWait,
                () -> _connect(machine, root.handle(), connected), status -> {
                    if (status == ERROR_SUCCESS) {
                        _close(connected[0]);
                    }
                });
        if (outcome.timedOut) {
            throw new RegistryException("Cannot connect to " + rootName + ": "
                    + host.noAnswer(connectWait), Host.RPC_S_SERVER_UNAVAILABLE);
        }
        if (outcome.result != ERROR_SUCCESS) {
            throw error(outcome.result, "Cannot connect to " + rootName);
        }
        return new RegistryKey(connected[0], rootName, view, false);
    }

    /**
     * Opens an existing key of a machine's registry for reading, as
     * {@link #openForReading(RegistryRoot, String, RegistryView)} does on this machine. On
     * another machine the root is connected as {@link #connect} does and closed once the key is
     * open.
     *
     * @param host the machine
     * @param root the root; on another machine HKEY_LOCAL_MACHINE or HKEY_USERS
     * @param path the path below {@code root}; empty for {@code root} itself
     * @param view the view to open it in
     * @return the open key
     * @throws RegistryException if it cannot be opened, with code 2 when it does not exist
     */
    public static RegistryKey openForReading(Host host, RegistryRoot root, String path, RegistryView view) {
        return onHost(host, root, path, view, false, false, Host.DEFAULT_CONNECT_WAIT);
    }

    /** {@link #openForReading(Host, RegistryRoot, String, RegistryView)}, connecting within {@code connectWait}. */
    static RegistryKey openForReading(Host host, RegistryRoot root, String path, RegistryView view,
            Duration connectWait) {
        return onHost(host, root, path, view, false, false, connectWait);
    }

    /**
     * Opens an existing key of a machine's registry for reading and writing, as
     * {@link #openForWriting(RegistryRoot, String, RegistryView)} does on this machine.
     *
     * @param host the machine
     * @param root the root; on another machine HKEY_LOCAL_MACHINE or HKEY_USERS
     * @param path the path below {@code root}; empty for {@code root} itself
     * @param view the view to open it in
     * @return the open key
     * @throws RegistryException if it cannot be opened, with code 2 when it does not exist
     */
    public static RegistryKey openForWriting(Host host, RegistryRoot root, String path, RegistryView view) {
        return onHost(host, root, path, view, true, false, Host.DEFAULT_CONNECT_WAIT);
    }

    /** {@link #openForWriting(Host, RegistryRoot, String, RegistryView)}, connecting within {@code connectWait}. */
    static RegistryKey openForWriting(Host host, RegistryRoot root, String path, RegistryView view,
            Duration connectWait) {
        return onHost(host, root, path, view, true, false, connectWait);
    }

    /**
     * Opens a key of a machine's registry for reading and writing, creating it and any
     * missing key above it first, as {@link #create(RegistryRoot, String, RegistryView)} does
     * on this machine.
     *
     * @param host the machine
     * @param root the root; on another machine HKEY_LOCAL_MACHINE or HKEY_USERS
     * @param path the path below {@code root}
     * @param view the view to open it in
     * @return the open key
     * @throws RegistryException if it can be neither opened nor created
     */
    public static RegistryKey create(Host host, RegistryRoot root, String path, RegistryView view) {
        return onHost(host, root, path, view, true, true, Host.DEFAULT_CONNECT_WAIT);
    }

    /** {@link #create(Host, RegistryRoot, String, RegistryView)}, connecting within {@code connectWait}. */
    static RegistryKey create(Host host, RegistryRoot root, String path, RegistryView view, Duration connectWait) {
        return onHost(host, root, path, view, true, true, connectWait);
    }

    private static RegistryKey onHost(Host host, RegistryRoot root, String path, RegistryView view, boolean write,
            boolean create, Duration connectWait) {
        if (Objects.requireNonNull(host, "host").isLocal()) {
            return open(root, path, view, write, create);
        }
        try (RegistryKey connected = connect(host, root, view, connectWait)) {
            return connected.withHandle(h -> open(h, connected.name, path, view, write, create));
        }
    }

    /**
     * Opens a key below this one, in this key's view and with its access.
     *
     * @param path the path below this key
     * @return the open subkey
     * @throws RegistryException if it cannot be opened, with code 2 when it does not exist
     * @throws IllegalStateException if this key is closed
     */
    public RegistryKey openSubkey(String path) {
        return withHandle(h -> open(h, name, path, view, writable, false));
    }

    /**
     * Opens a key below this one for reading and writing, creating it and any missing key
     * between first, in this key's view.
     *
     * @param path the path below this key
     * @return the open subkey
     * @throws RegistryException if it can be neither opened nor created
     * @throws IllegalStateException if this key is closed
     */
    public RegistryKey createSubkey(String path) {
        return withHandle(h -> open(h, name, path, view, true, true));
    }

    /**
     * Tells whether a key below this one exists.
     *
     * @param path the path below this key
     * @return false when it does not exist
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public boolean subkeyExists(String path) {
        RegistryKey key = withHandle(h -> tryOpen(h, name, path, view, false, false));
        if (key == null) {
            return false;
        }
        key.close();
        return true;
    }

    // --- values ----------------------------------------------------------------------------

    /**
     * Reads a value of any type.
     *
     * @param valueName the value's name; empty for the key's unnamed (default) value
     * @return the value's type and data, or empty when the value does not exist
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public Optional<RegistryValue> getValue(String valueName) {
        Objects.requireNonNull(valueName, "value name");
        return withHandle(h -> {
            int[] status = new int[2];
            byte[] data = _queryValue(h, valueName, status);
            if (status[0] == ERROR_FILE_NOT_FOUND) {
                return Optional.<RegistryValue>empty();
            }
            check(status[0], "Cannot read the value \"" + valueName + "\" of");
            return Optional.of(RegistryValue.of(status[1], data));
        });
    }

    /**
     * Returns the type of a value.
     *
     * @param valueName the value's name
     * @return its type, or empty when the value does not exist
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public Optional<RegistryType> valueType(String valueName) {
        return getValue(valueName).map(RegistryValue::type);
    }

    /**
     * Tells whether a value exists.
     *
     * @param valueName the value's name
     * @return false when it does not
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public boolean valueExists(String valueName) {
        return getValue(valueName).isPresent();
    }

    /**
     * Reads the text of a {@code REG_SZ} or {@code REG_EXPAND_SZ} value, the latter as stored.
     *
     * @param valueName the value's name
     * @return the text, or empty when the value is missing or of another type
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public Optional<String> getString(String valueName) {
        return getValue(valueName).flatMap(RegistryValue::asString);
    }

    /**
     * Reads the text of a {@code REG_EXPAND_SZ} value with its {@code %NAME%} references replaced
     * by the environment variables of this process, or of a {@code REG_SZ} value as it is.
     *
     * @param valueName the value's name
     * @return the text, or empty when the value is missing or of another type
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public Optional<String> getExpandedString(String valueName) {
        Optional<RegistryValue> value = getValue(valueName);
        if (!value.isPresent() || value.get().type() != RegistryType.EXPAND_SZ) {
            return value.flatMap(RegistryValue::asString);
        }
        return Optional.of(expand(value.get().asString().orElse("")));
    }

    /**
     * Reads the texts of a {@code REG_MULTI_SZ} value.
     *
     * @param valueName the value's name
     * @return the texts, or empty when the value is missing or of another type
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public Optional<List<String>> getMultiString(String valueName) {
        return getValue(valueName).flatMap(RegistryValue::asMultiString);
    }

    /**
     * Reads the number of a {@code REG_DWORD} value.
     *
     * @param valueName the value's name
     * @return the number, or empty when the value is missing or of another type or size
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public OptionalInt getDword(String valueName) {
        Optional<RegistryValue> value = getValue(valueName);
        return value.isPresent() ? value.get().asDword() : OptionalInt.empty();
    }

    /**
     * Reads the number of a {@code REG_QWORD} value.
     *
     * @param valueName the value's name
     * @return the number, or empty when the value is missing or of another type or size
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public OptionalLong getQword(String valueName) {
        Optional<RegistryValue> value = getValue(valueName);
        return value.isPresent() ? value.get().asQword() : OptionalLong.empty();
    }

    /**
     * Reads the bytes of a {@code REG_BINARY} value.
     *
     * @param valueName the value's name
     * @return the bytes, or empty when the value is missing or of another type
     * @throws RegistryException if Windows fails for another reason
     * @throws IllegalStateException if this key is closed
     */
    public Optional<byte[]> getBinary(String valueName) {
        return getValue(valueName).filter(v -> v.type() == RegistryType.BINARY).map(RegistryValue::data);
    }

    /**
     * Writes a value of any type, replacing a value of that name.
     *
     * @param valueName the value's name; empty for the key's unnamed (default) value
     * @param value the type and data
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putValue(String valueName, RegistryValue value) {
        Objects.requireNonNull(valueName, "value name");
        Objects.requireNonNull(value, "value");
        withHandle(h -> {
            check(_setValue(h, valueName, value.typeCode(), value.data()),
                    "Cannot write the value \"" + valueName + "\" of");
            return null;
        });
    }

    /**
     * Writes a {@code REG_SZ} value.
     *
     * @param valueName the value's name
     * @param text the text
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putString(String valueName, String text) {
        putValue(valueName, RegistryValue.ofString(text));
    }

    /**
     * Writes a {@code REG_EXPAND_SZ} value.
     *
     * @param valueName the value's name
     * @param text the text, with {@code %NAME%} references to environment variables
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putExpandString(String valueName, String text) {
        putValue(valueName, RegistryValue.ofExpandString(text));
    }

    /**
     * Writes a {@code REG_MULTI_SZ} value.
     *
     * @param valueName the value's name
     * @param texts the texts, none containing a zero character
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putMultiString(String valueName, List<String> texts) {
        putValue(valueName, RegistryValue.ofMultiString(texts));
    }

    /**
     * Writes a {@code REG_DWORD} value.
     *
     * @param valueName the value's name
     * @param number the number
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putDword(String valueName, int number) {
        putValue(valueName, RegistryValue.ofDword(number));
    }

    /**
     * Writes a {@code REG_QWORD} value.
     *
     * @param valueName the value's name
     * @param number the number
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putQword(String valueName, long number) {
        putValue(valueName, RegistryValue.ofQword(number));
    }

    /**
     * Writes a {@code REG_BINARY} value.
     *
     * @param valueName the value's name
     * @param bytes the bytes
     * @throws RegistryException if the value cannot be written
     * @throws IllegalStateException if this key is closed
     */
    public void putBinary(String valueName, byte[] bytes) {
        putValue(valueName, RegistryValue.ofBinary(bytes));
    }

    /**
     * Deletes a value.
     *
     * @param valueName the value's name
     * @return true when it was deleted, false when there was no such value
     * @throws RegistryException if it cannot be deleted
     * @throws IllegalStateException if this key is closed
     */
    public boolean deleteValue(String valueName) {
        Objects.requireNonNull(valueName, "value name");
        return withHandle(h -> found(_deleteValue(h, valueName), "Cannot delete the value \"" + valueName + "\" of"));
    }

    // --- keys ------------------------------------------------------------------------------

    /**
     * Whether a deletion may remove a key that belongs to the registry's own structure: a root,
     * a key right below a root ({@code HKLM\SOFTWARE}, {@code HKLM\SYSTEM}, {@code HKU\<sid>},
     * {@code HKU\.DEFAULT}, {@code HKCU\Software}, any {@code HKCR\<name>}), or a well-known key
     * right below {@code HKLM\SOFTWARE} or {@code HKCU\Software} ({@code Microsoft},
     * {@code Classes}, {@code Policies}, {@code WOW6432Node}, {@code RegisteredApplications},
     * {@code Clients}), in either view. The key is recognised however its path is spelled: in any
     * case, with doubled or trailing backslashes, or through a link such as
     * {@code HKCU\Software\Classes}.
     */
    public enum Deletion {
        /** Refuses such a key with {@link RegistryException#ERROR_REQUEST_REFUSED}; the default. */
        SPARE_SYSTEM_KEYS,
        /**
         * Deletes such a key all the same. Deleting one takes with it what Windows and every
         * program keep there; only a program made for that should ask for it.
         */
        INCLUDING_SYSTEM_KEYS
    }

    /**
     * Deletes a key below this one that has no subkeys, with its values, in this key's view. A
     * key of the registry's own structure is refused (see {@link Deletion}). A key that is a
     * registry link is deleted as a link, never the key it names; on another machine's registry
     * (see {@link #connect}) such a key is refused with 50 ({@code ERROR_NOT_SUPPORTED}).
     *
     * @param path the path below this key
     * @return true when it was deleted, false when there was no such key
     * @throws RegistryException if it cannot be deleted, for example because it has subkeys, or
     *     with {@link RegistryException#ERROR_REQUEST_REFUSED} because it is a key of the
     *     registry's own structure
     * @throws IllegalStateException if this key is closed
     */
    public boolean deleteSubkey(String path) {
        return deleteSubkey(path, Deletion.SPARE_SYSTEM_KEYS);
    }

    /**
     * Deletes a key below this one that has no subkeys, with its values, in this key's view.
     *
     * @param path the path below this key
     * @param deletion whether a key of the registry's own structure may go
     * @return true when it was deleted, false when there was no such key
     * @throws RegistryException if it cannot be deleted, for example because it has subkeys, or
     *     with {@link RegistryException#ERROR_REQUEST_REFUSED} because it is a key of the
     *     registry's own structure and {@code deletion} spares those
     * @throws IllegalStateException if this key is closed
     */
    public boolean deleteSubkey(String path, Deletion deletion) {
        requireSubkeyPath(path);
        int flags = view.flag() | deletionFlag(deletion);
        return withHandle(h -> deleted(_deleteKey(h, path, flags), "key", path));
    }

    /**
     * Deletes a key below this one with all its subkeys and values. A key of the registry's own
     * structure is refused (see {@link Deletion}). A registry link in the tree is deleted as a
     * link, never the key it names; on another machine's registry (see {@link #connect}) a tree
     * that is or holds a link is refused with 50 ({@code ERROR_NOT_SUPPORTED}).
     *
     * @param path the path below this key
     * @return true when it was deleted, false when there was no such key
     * @throws RegistryException if it cannot be deleted wholly (what could be deleted is gone),
     *     or with {@link RegistryException#ERROR_REQUEST_REFUSED}, before anything is deleted,
     *     because it is a key of the registry's own structure
     * @throws IllegalStateException if this key is closed
     */
    public boolean deleteTree(String path) {
        return deleteTree(path, Deletion.SPARE_SYSTEM_KEYS);
    }

    /**
     * Deletes a key below this one with all its subkeys and values.
     *
     * @param path the path below this key
     * @param deletion whether a key of the registry's own structure may go
     * @return true when it was deleted, false when there was no such key
     * @throws RegistryException if it cannot be deleted wholly (what could be deleted is gone),
     *     or with {@link RegistryException#ERROR_REQUEST_REFUSED}, before anything is deleted,
     *     because it is a key of the registry's own structure and {@code deletion} spares those
     * @throws IllegalStateException if this key is closed
     */
    public boolean deleteTree(String path, Deletion deletion) {
        requireSubkeyPath(path);
        int flags = view.flag() | deletionFlag(deletion);
        return withHandle(h -> deleted(_deleteTree(h, path, flags), "tree", path));
    }

    /**
     * Lists the names of the key's subkeys, in the registry's order.
     *
     * @return an unmodifiable list of the names
     * @throws RegistryException if the key cannot be listed
     * @throws IllegalStateException if this key is closed
     */
    public List<String> subkeyNames() {
        return withHandle(h -> {
            int[] status = new int[1];
            String packed = _subkeys(h, status);
            check(status[0], "Cannot list the subkeys of");
            List<String> names = new ArrayList<>();
            for (int at = 0; at < packed.length();) {
                int length = packed.charAt(at++);
                names.add(packed.substring(at, at + length));
                at += length;
            }
            return Collections.unmodifiableList(names);
        });
    }

    /**
     * Lists the key's values with their types, in the registry's order.
     *
     * @return an unmodifiable map from value name (empty for the unnamed value) to type
     * @throws RegistryException if the key cannot be listed
     * @throws IllegalStateException if this key is closed
     */
    public Map<String, RegistryType> valueTypes() {
        return withHandle(h -> {
            int[] status = new int[1];
            String packed = _values(h, status);
            check(status[0], "Cannot list the values of");
            Map<String, RegistryType> types = new LinkedHashMap<>();
            for (int at = 0; at < packed.length();) {
                int type = packed.charAt(at) | packed.charAt(at + 1) << 16;
                int length = packed.charAt(at + 2);
                at += 3;
                types.put(packed.substring(at, at + length), RegistryType.of(type));
                at += length;
            }
            return Collections.unmodifiableMap(types);
        });
    }

    /**
     * Returns the key's counts, longest names and last write time.
     *
     * @return the information
     * @throws RegistryException if Windows cannot tell
     * @throws IllegalStateException if this key is closed
     */
    public RegistryKeyInfo info() {
        return withHandle(h -> {
            long[] fields = new long[INFO_FIELDS];
            check(_queryInfo(h, fields), "Cannot describe");
            return new RegistryKeyInfo(fields);
        });
    }

    /**
     * Waits until the key changes: a value is set or deleted, or a subkey is created or deleted
     * (with {@code subtree}, anywhere below the key as well). Only changes made after the call
     * begins count.
     *
     * @param timeout how long to wait at most; {@code null} to wait without end
     * @param subtree whether changes anywhere below the key count
     * @return true when the key changed, false when the timeout passed without a change
     * @throws RegistryException if Windows cannot watch the key, at once with 6
     *     ({@code ERROR_INVALID_HANDLE}) for a key of another machine (see {@link #connect})
     * @throws IllegalArgumentException if {@code timeout} is negative
     * @throws IllegalStateException if this key is closed, also when another thread closes it
     *     during the wait, which then ends at once
     */
    public boolean waitForChange(Duration timeout, boolean subtree) {
        if (timeout != null && timeout.isNegative()) {
            throw new IllegalArgumentException("a negative timeout: " + timeout);
        }
        if (name.startsWith("\\\\")) {
            throw new RegistryException("Cannot wait for a change of " + this + ": Windows watches keys of this"
                    + " machine's registry alone, not those of a connected one; read the key again from time to"
                    + " time instead", ERROR_INVALID_HANDLE);
        }
        // A longer wait than Windows' longest finite one is a wait without end in practice.
        int millis = timeout == null ? -1 : (int) Math.min(timeout.toMillis(), Integer.MAX_VALUE);
        return withHandle(h -> {
            int status = _waitForChange(h, subtree, millis);
            if (status == WAIT_TIMEOUT) {
                return false;
            }
            if (status == ERROR_OPERATION_ABORTED && handle.isClosing()) {
                throw new IllegalStateException("the registry key " + this + " was closed during the wait");
            }
            check(status, "Cannot wait for a change of");
            return true;
        });
    }

    /**
     * Returns the view this key works in.
     *
     * @return the view chosen when the key was opened
     */
    public RegistryView view() {
        return view;
    }

    /**
     * Tells whether this key was opened for writing.
     *
     * @return true for a key from {@link #openForWriting} or {@link #create}
     */
    public boolean isWritable() {
        return writable;
    }

    /**
     * Closes the key. A {@link #waitForChange} in progress on another thread ends at once, other
     * calls in progress end first; closing again does nothing.
     *
     * @throws RegistryException if Windows reports a failure to close (the key is closed anyway)
     */
    @Override
    public void close() {
        int status = handle.close();
        check(status, "Cannot close");
    }

    /**
     * Names the key for a log.
     *
     * @return the root, the path and the view, for example {@code "HKEY_CURRENT_USER\Software\x"}
     */
    @Override
    public String toString() {
        return view == RegistryView.DEFAULT ? name : name + " (" + view + ")";
    }

    // --- inside ----------------------------------------------------------------------------

    private static RegistryKey open(RegistryRoot root, String path, RegistryView view, boolean write, boolean create) {
        Objects.requireNonNull(root, "root");
        return open(root.handle(), root.name(), path, view, write, create);
    }

    private static RegistryKey open(long parent, String parentName, String path, RegistryView view, boolean write,
            boolean create) {
        RegistryKey key = tryOpen(parent, parentName, path, view, write, create);
        if (key == null) {
            throw error(ERROR_FILE_NOT_FOUND, "Cannot open " + join(parentName, path));
        }
        return key;
    }

    // Null when the key does not exist.
    private static RegistryKey tryOpen(long parent, String parentName, String path, RegistryView view,
            boolean write, boolean create) {
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(view, "view");
        NativeLibrary.load();
        long[] opened = new long[1];
        int status = _open(parent, path, view.flag(), write, create, opened);
        String name = join(parentName, path);
        if (status == ERROR_FILE_NOT_FOUND && !create) {
            return null;
        }
        if (status != ERROR_SUCCESS) {
            throw error(status, "Cannot " + (create ? "create " : "open ") + name
                    + (write ? " for writing" : " for reading"));
        }
        return new RegistryKey(opened[0], name, view, write);
    }

    private static String join(String parentName, String path) {
        return path.isEmpty() ? parentName : parentName + "\\" + path;
    }

    private static void requireSubkeyPath(String path) {
        if (Objects.requireNonNull(path, "path").isEmpty()) {
            throw new IllegalArgumentException("a subkey path is needed; a key cannot delete itself");
        }
    }

    private static int deletionFlag(Deletion deletion) {
        return Objects.requireNonNull(deletion, "deletion") == Deletion.INCLUDING_SYSTEM_KEYS ? ALLOW_SYSTEM_KEY : 0;
    }

    // The outcome of a deletion: true for success, false for a missing key.
    private boolean deleted(int status, String what, String path) {
        if (status == RegistryException.ERROR_REQUEST_REFUSED) {
            throw new RegistryException("Cannot delete the " + what + " \"" + path + "\" below " + this
                    + ": it belongs to the registry's own structure (a root, a key right below a root, or a"
                    + " well-known key such as Microsoft or Classes below Software), which is not deleted"
                    + " unless RegistryKey.Deletion.INCLUDING_SYSTEM_KEYS is given", status);
        }
        return found(status, "Cannot delete the " + what + " \"" + path + "\" below");
    }

    private static String expand(String text) {
        int[] status = new int[1];
        String expanded = _expand(text, status);
        if (status[0] != ERROR_SUCCESS) {
            throw error(status[0], "Cannot expand \"" + text + "\"");
        }
        return expanded;
    }

    private void check(int status, String what) {
        if (status != ERROR_SUCCESS) {
            throw error(status, what + " " + this);
        }
    }

    // True for success, false for a missing key or value.
    private boolean found(int status, String what) {
        if (status == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        check(status, what);
        return true;
    }

    private static RegistryException error(int code, String what) {
        return new RegistryException(what + ": " + WindowsError.text(code), code);
    }

    private interface KeyCall<T> {
        T call(long handle);
    }

    private <T> T withHandle(KeyCall<T> call) {
        long value = handle.acquire();
        try {
            return call.call(value);
        } finally {
            handle.release();
        }
    }

    // The Windows handle: calls share it, close takes it alone, and the cleaner closes it when
    // its key became unreachable without being closed. A close first ends the waits for a change
    // in progress, which would otherwise hold it up for as long as they wait.
    private static final class Handle extends PhantomReference<RegistryKey> {
        private static final ReferenceQueue<RegistryKey> UNREACHABLE = new ReferenceQueue<>();
        // Keeps each handle reachable until it is closed, as a queued reference must be.
        private static final Set<Handle> OPEN = ConcurrentHashMap.newKeySet();
        private static Thread cleaner;

        private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
        private final long value;
        private boolean open = true;
        // Set once a close has begun: no call starts after it.
        private volatile boolean closing;

        Handle(long value, RegistryKey key) {
            super(key, UNREACHABLE);
            this.value = value;
            OPEN.add(this);
            startCleaner();
        }

        long acquire() {
            lock.readLock().lock();
            if (!open || closing) {
                lock.readLock().unlock();
                throw new IllegalStateException("the registry key is closed");
            }
            return value;
        }

        void release() {
            lock.readLock().unlock();
        }

        boolean isClosing() {
            return closing;
        }

        int close() {
            synchronized (this) {
                if (!closing) {
                    closing = true;
                    // A wait that starts from now on ends at once as well. Should the library
                    // lack the memory to note that, the waits in progress still end.
                    _endWaits(value);
                }
            }
            lock.writeLock().lock();
            try {
                if (!open) {
                    return ERROR_SUCCESS;
                }
                open = false;
                OPEN.remove(this);
                clear();
                return _close(value);
            } finally {
                lock.writeLock().unlock();
            }
        }

        private static synchronized void startCleaner() {
            if (cleaner != null) {
                return;
            }
            cleaner = new Thread(Handle::cleanUnreachable, "zav registry key cleaner");
            cleaner.setDaemon(true);
            cleaner.start();
        }

        private static void cleanUnreachable() {
            while (true) {
                try {
                    ((Handle) UNREACHABLE.remove()).close();
                } catch (InterruptedException e) {
                    return;
                }
            }
        }
    }

    // The key's owner, group and access list as Windows keeps them (a self-relative descriptor),
    // for KeptSettings to put back after a failed installation.
    byte[] security() {
        return withHandle(h -> {
            int[] status = new int[1];
            byte[] descriptor = _getSecurity(h, status);
            check(status[0], "Cannot read the access list of");
            return descriptor;
        });
    }

    // Puts back the access list of a descriptor that security() gave, and its owner and group
    // where they changed.
    void restoreSecurity(byte[] descriptor) {
        withHandle(h -> {
            check(_setSecurity(h, descriptor.clone()), "Cannot put back the access list of");
            return null;
        });
    }

    private static native byte[] _getSecurity(long handle, int[] status);

    private static native int _setSecurity(long handle, byte[] descriptor);

    private static native int _open(long parent, String path, int view, boolean writable, boolean create,
            long[] handle);

    private static native int _close(long handle);

    private static native int _connect(String machine, long root, long[] handle);

    private static native int _endWaits(long handle);

    private static native int _deleteKey(long handle, String subkey, int flags);

    private static native int _deleteTree(long handle, String subkey, int flags);

    private static native int _queryInfo(long handle, long[] info);

    private static native int _waitForChange(long handle, boolean subtree, int timeoutMillis);

    private static native byte[] _queryValue(long handle, String name, int[] status);

    private static native int _setValue(long handle, String name, int type, byte[] data);

    private static native int _deleteValue(long handle, String name);

    private static native String _expand(String text, int[] status);

    private static native String _subkeys(long handle, int[] status);

    private static native String _values(long handle, int[] status);
}
