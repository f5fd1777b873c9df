package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.Host;
import com.tobrinel.zav.win32.RegistryException;
import com.tobrinel.zav.win32.RegistryRoot;
import com.tobrinel.zav.win32.RegistryType;
import com.tobrinel.zav.win32.RegistryValue;
import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Parameters;

/** reg get, set, delete and list over {@code RegistryKey}. */
final class RegistryCommands {
    /** Windows' ERROR_FILE_NOT_FOUND, as the registry reports a missing key or value. */
    static final int FILE_NOT_FOUND = 2;

    private RegistryCommands() {
    }

    static CommandLine commandLine(Context context) {
        CommandLine reg = new CommandLine(new Reg());
        reg.addSubcommand(new Get(context));
        reg.addSubcommand(new Set(context));
        reg.addSubcommand(new Delete(context));
        reg.addSubcommand(new ListKey(context));
        return reg;
    }

    @Command(name = "reg", synopsisSubcommandLabel = "get|set|delete|list",
            description = {"Reads and writes the registry.", "A key is written ROOT\\path, such as"
                    + " HKLM\\Software\\Example; ROOT is HKLM, HKCU, HKCR, HKU or HKCC (or the"
                    + " full HKEY_ name)."})
    static final class Reg implements Callable<Integer>, Commands.Specified {
        CommandSpec spec;

        @Override
        public void specify(CommandSpec model) {
            spec = model;
        }

        @Option(names = {"-h", "--help"}, usageHelp = true, description = "Shows this help.")
        boolean help;

        @Override
        public Integer call() {
            throw new ParameterException(spec.commandLine(), "a registry command is needed");
        }
    }

    /** A key, a view, and the parsing of ROOT\path. */
    abstract static class KeyCommand extends Commands.Base {
        @Parameters(index = "0", paramLabel = "<ROOT\\path>", description = "The key.")
        String key;

        @Option(names = "--view", paramLabel = "32|64", converter = Converters.ViewValue.class,
                description = "The 32- or 64-bit view of the registry; that of this Java when not given.")
        RegistryView view = RegistryView.DEFAULT;

        @Mixin
        HostOption host = new HostOption();

        RegistryRoot root;
        String path;
        /** The calls, on the machine given. */
        Operations operations;

        KeyCommand(Context context) {
            super(context);
        }

        abstract void run() throws ServiceException;

        @Override
        final void execute() throws ServiceException {
            int slash = key.indexOf('\\');
            String rootName = (slash < 0 ? key : key.substring(0, slash)).toUpperCase(Locale.ROOT);
            path = slash < 0 ? "" : key.substring(slash + 1);
            while (path.endsWith("\\")) {
                path = path.substring(0, path.length() - 1);
            }
            root = root(rootName);
            Host machine = host.host();
            if (!machine.isLocal()) {
                if (root != RegistryRoot.HKEY_LOCAL_MACHINE && root != RegistryRoot.HKEY_USERS) {
                    throw usage("Windows reaches HKLM and HKU of another machine, not " + rootName
                            + " of host " + machine);
                }
                // As reg.exe names a key of another machine.
                key = "\\\\" + machine + "\\" + key;
            }
            operations = host.operations(context);
            run();
        }

        private RegistryRoot root(String name) {
            switch (name) {
                case "HKLM":
                    return RegistryRoot.HKEY_LOCAL_MACHINE;
                case "HKCU":
                    return RegistryRoot.HKEY_CURRENT_USER;
                case "HKCR":
                    return RegistryRoot.HKEY_CLASSES_ROOT;
                case "HKU":
                    return RegistryRoot.HKEY_USERS;
                case "HKCC":
                    return RegistryRoot.HKEY_CURRENT_CONFIG;
                default:
                    for (RegistryRoot root : RegistryRoot.values()) {
                        if (root.name().equals(name)) {
                            return root;
                        }
                    }
                    throw usage("'" + key + "' does not begin with a registry root: HKLM, HKCU,"
                            + " HKCR, HKU or HKCC");
            }
        }

        String where(String valueName) {
            return (valueName.isEmpty() ? "the unnamed value" : "the value " + valueName) + " of " + key;
        }
    }

    @Command(name = "get", description = "Prints a value's data: text, one line per text of a"
            + " multi-string, a number in decimal, other data in hexadecimal.")
    static final class Get extends KeyCommand {
        @Parameters(index = "1", arity = "0..1", paramLabel = "<name>",
                description = "The value's name; the unnamed value when not given.")
        String name = "";

        Get(Context context) {
            super(context);
        }

        @Override
        void run() throws ServiceException {
            Optional<RegistryValue> value = operations.getValue(root, path, view, name);
            if (!value.isPresent()) {
                throw new ServiceException("There is no " + where(name), FILE_NOT_FOUND);
            }
            // Written by whoever may write the key: printed escaped, one line per text.
            for (String line : lines(value.get())) {
                context.out.println(TerminalText.escapeLine(line));
            }
        }
    }

    @Command(name = "set", description = "Writes a value, creating the key when it is missing.")
    static final class Set extends KeyCommand {
        @Parameters(index = "1", paramLabel = "<name>", description = "The value's name; \"\" for the unnamed value.")
        String name;

        @Parameters(index = "2..*", arity = "0..*", paramLabel = "<data>",
                description = "The data: a text; for MULTI_SZ any number of texts; for DWORD and"
                        + " QWORD a number (decimal or 0x hexadecimal); for BINARY hexadecimal bytes.")
        List<String> data = new ArrayList<>();

        @Option(names = "--type", paramLabel = "<type>", defaultValue = "SZ",
                description = "SZ (the default), EXPAND_SZ, MULTI_SZ, DWORD, QWORD or BINARY.")
        String type;

        Set(Context context) {
            super(context);
        }

        @Override
        void run() {
            operations.putValue(root, path, view, name, value());
            context.out.println("Wrote " + where(name) + ".");
        }

        private RegistryValue value() {
            String t = type.toUpperCase(Locale.ROOT).replaceFirst("^REG_", "");
            if (t.equals("MULTI_SZ")) {
                return RegistryValue.ofMultiString(data);
            }
            if (data.size() != 1) {
                throw usage("a value of type " + t + " takes one data item, not " + data.size());
            }
            String item = data.get(0);
            switch (t) {
                case "SZ":
                    return RegistryValue.ofString(item);
                case "EXPAND_SZ":
                    return RegistryValue.ofExpandString(item);
                case "DWORD":
                    return RegistryValue.ofDword((int) number(item, 0xFFFF_FFFFL));
                case "QWORD":
                    return RegistryValue.ofQword(number(item, -1));
                case "BINARY":
                    return RegistryValue.ofBinary(bytes(item));
                default:
                    throw usage("'" + type + "' is no type the command line writes: give SZ,"
                            + " EXPAND_SZ, MULTI_SZ, DWORD, QWORD or BINARY");
            }
        }

        // An unsigned number up to max (-1: any 64-bit one), decimal or 0x hexadecimal.
        private long number(String text, long max) {
            try {
                long n = text.toLowerCase(Locale.ROOT).startsWith("0x")
                        ? Long.parseUnsignedLong(text.substring(2), 16) : Long.parseUnsignedLong(text);
                if (max != -1 && Long.compareUnsigned(n, max) > 0) {
                    throw usage("'" + text + "' does not fit in a DWORD (at most 4294967295)");
                }
                return n;
            } catch (NumberFormatException e) {
                throw usage("'" + text + "' is no number: give it in decimal or as 0x hexadecimal");
            }
        }

        private byte[] bytes(String text) {
            String hex = text.replaceAll("[\\s,:]", "");
            if (hex.length() % 2 != 0 || !hex.matches("[0-9a-fA-F]*")) {
                throw usage("'" + text + "' is no list of bytes: give two hexadecimal digits a byte, such as 01ff");
            }
            byte[] bytes = new byte[hex.length() / 2];
            for (int i = 0; i < bytes.length; i++) {
                bytes[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
            }
            return bytes;
        }
    }

    @Command(name = "delete", description = "Deletes a value, or with no name the key itself. A key"
            + " of the registry's own structure (a root, a key right below one, or a well-known key"
            + " such as Microsoft or Classes below Software) is never deleted.")
    static final class Delete extends KeyCommand {
        @Parameters(index = "1", arity = "0..1", paramLabel = "<name>",
                description = "The value's name; the key itself when not given.")
        String name;

        @Option(names = "--tree", description = "Deletes the key with all its subkeys, after asking at"
                + " the console; without it, a key that has subkeys is not deleted.")
        boolean tree;

        @Option(names = "--force", description = "Deletes a tree without asking; needed when standard"
                + " input is no console.")
        boolean force;

        @Option(names = "--json", description = "Writes what was deleted, or the failure, as JSON.")
        boolean json;

        Delete(Context context) {
            super(context);
        }

        @Override
        boolean json() {
            return json;
        }

        @Override
        void run() throws ServiceException {
            Map<String, Object> deleted = new LinkedHashMap<>();
            deleted.put("key", key);
            deleted.put("view", view.name());
            if (name != null) {
                if (!operations.deleteValue(root, path, view, name)) {
                    throw new ServiceException("There is no " + where(name), FILE_NOT_FOUND);
                }
                deleted.put("value", name);
                report("Deleted " + where(name) + ".", deleted);
                return;
            }
            if (path.isEmpty()) {
                throw usage("a root key cannot be deleted; name a key below it");
            }
            if (tree && !force && !confirmed()) {
                context.out.println(json ? Json.write(Collections.singletonMap("deleted", null))
                        : "The key " + key + " was not deleted.");
                return;
            }
            int slash = path.lastIndexOf('\\');
            String parent = slash < 0 ? "" : path.substring(0, slash);
            try {
                if (!operations.deleteKey(root, parent, path.substring(slash + 1), view, tree)) {
                    throw new ServiceException("There is no key " + key, FILE_NOT_FOUND);
                }
            } catch (RegistryException e) {
                if (e.getErrorCode() != RegistryException.ERROR_REQUEST_REFUSED) {
                    throw e;
                }
                throw new ServiceException(key + " belongs to the registry's own structure (a root, a key"
                        + " right below one, or a well-known key such as Microsoft or Classes below"
                        + " Software): the command line does not delete it", e.getErrorCode());
            }
            deleted.put("tree", tree);
            report("Deleted the key " + key + (tree ? " with its subkeys." : "."), deleted);
        }

        // Asks as Windows' reg.exe does; without a console, --force is the only answer.
        private boolean confirmed() {
            String answer = context.question.ask("Permanently delete the registry key " + key + " (Yes/No)? ");
            if (answer == null) {
                throw usage("deleting the key " + key + " with its subkeys asks at the console: with"
                        + " standard input not a console, give --force");
            }
            String word = answer.trim().toLowerCase(Locale.ROOT);
            return word.equals("yes") || word.equals("y");
        }

        private void report(String text, Map<String, Object> deleted) {
            context.out.println(json ? Json.write(Collections.singletonMap("deleted", deleted)) : text);
        }
    }

    @Command(name = "list", description = "Lists a key's subkeys (ending with \\), then its"
            + " values with their type and data.")
    static final class ListKey extends KeyCommand {
        ListKey(Context context) {
            super(context);
        }

        @Override
        void run() {
            // Names and data written by whoever may write the key: each entry printed escaped, on
            // one line of its own.
            for (String subkey : operations.subkeys(root, path, view)) {
                context.out.println(TerminalText.escapeLine(subkey) + "\\");
            }
            for (Map.Entry<String, RegistryValue> value : operations.values(root, path, view).entrySet()) {
                String name = value.getKey().isEmpty() ? "(unnamed)" : value.getKey();
                List<String> data = new ArrayList<>();
                for (String line : lines(value.getValue())) {
                    data.add(TerminalText.escapeLine(line));
                }
                context.out.println(TerminalText.escapeLine(name) + "  " + typeName(value.getValue()) + "  "
                        + String.join(" | ", data));
            }
        }
    }

    static String typeName(RegistryValue value) {
        return value.type() == RegistryType.OTHER ? "type " + Integer.toUnsignedString(value.typeCode())
                : value.type().name();
    }

    /** A value's data as lines of text. */
    static List<String> lines(RegistryValue value) {
        List<String> lines = new ArrayList<>();
        if (value.asMultiString().isPresent()) {
            lines.addAll(value.asMultiString().get());
        } else if (value.asString().isPresent()) {
            lines.add(value.asString().get());
        } else if (value.asDword().isPresent()) {
            lines.add(Integer.toUnsignedString(value.asDword().getAsInt()));
        } else if (value.asQword().isPresent()) {
            lines.add(Long.toUnsignedString(value.asQword().getAsLong()));
        } else {
            StringBuilder hex = new StringBuilder();
            for (byte b : value.data()) {
                hex.append(String.format("%02x", b & 0xff));
            }
            lines.add(hex.toString());
        }
        return lines;
    }
}
