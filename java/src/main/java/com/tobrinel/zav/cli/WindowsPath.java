package com.tobrinel.zav.cli;

import java.util.ArrayList;
import java.util.List;

/**
 * Paths as Windows reads them, made absolute against a folder: the service runs in another
 * folder than the one the command was typed in, so a relative path is stored resolved. Worked
 * on as text, by Windows' rules, whatever the system the command line runs on.
 */
final class WindowsPath {
    private WindowsPath() {
    }

    /**
     * {@code path} made absolute against {@code folder} and without {@code .} and {@code ..}:
     * {@code C:\a} and {@code \\server\share} stay as they are, {@code \a} takes the folder's
     * drive, anything else is below the folder.
     */
    static String absolute(String path, String folder) {
        String p = path.replace('/', '\\');
        if (p.startsWith("\\\\")) {
            return p;
        }
        if (hasDrive(p) && p.length() > 2 && p.charAt(2) == '\\') {
            return normal(p);
        }
        String base = folder.replace('/', '\\');
        if (p.startsWith("\\")) {
            return normal((hasDrive(base) ? base.substring(0, 2) : "") + p);
        }
        if (hasDrive(p)) {
            // C:x is relative to the current folder of drive C:, known only for this drive.
            if (!hasDrive(base) || Character.toUpperCase(base.charAt(0)) != Character.toUpperCase(p.charAt(0))) {
                return p;
            }
            p = p.substring(2);
        }
        return normal(base.endsWith("\\") ? base + p : base + "\\" + p);
    }

    /**
     * Whether {@code path} names the same place from any folder: a drive with a backslash
     * ({@code C:\a}) or {@code \\server\share}. Another machine has none of this machine's
     * current folders, so a path stored for it must be so.
     */
    static boolean isAbsolute(String path) {
        String p = path.replace('/', '\\');
        return p.startsWith("\\\\") || hasDrive(p) && p.length() > 2 && p.charAt(2) == '\\';
    }

    /** Each entry of a class path separated by {@code ;} made absolute; empty entries left out. */
    static String absoluteList(String paths, String folder) {
        StringBuilder joined = new StringBuilder();
        for (String entry : paths.split(";")) {
            if (entry.isEmpty()) {
                continue;
            }
            if (joined.length() > 0) {
                joined.append(';');
            }
            joined.append(absolute(entry, folder));
        }
        return joined.toString();
    }

    private static boolean hasDrive(String p) {
        return p.length() >= 2 && p.charAt(1) == ':' && Character.isLetter(p.charAt(0));
    }

    // Drops "." and resolves ".." below the root (a drive or \\server\share) or the start.
    private static String normal(String p) {
        String root = "";
        String rest = p;
        if (hasDrive(p)) {
            root = p.substring(0, 2);
            rest = p.substring(2);
        }
        boolean rooted = rest.startsWith("\\");
        List<String> parts = new ArrayList<>();
        for (String part : rest.split("\\\\")) {
            if (part.isEmpty() || part.equals(".")) {
                continue;
            }
            if (part.equals("..")) {
                if (!parts.isEmpty()) {
                    parts.remove(parts.size() - 1);
                }
                continue;
            }
            parts.add(part);
        }
        String joined = String.join("\\", parts);
        return root + (rooted ? "\\" : "") + joined;
    }
}
