package com.tobrinel.zav.win32;

import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;

/**
 * Where the launcher writes a service's output log, told from the service's settings alone:
 * {@code <LogDir>\<name>.out.log}, a relative {@code LogDir} below the working folder, and
 * without one the working folder's {@code logs}; the working folder is {@code WorkingDir}, or
 * the launcher's own folder. The run record names the log too, but the service's account
 * writes that record, so an administrator's tool never opens what it names.
 */
final class ServiceLogs {
    /** Windows' 161, {@code ERROR_BAD_PATHNAME}: a log folder this reader does not open. */
    static final int ERROR_BAD_PATHNAME = 161;

    // Names Windows takes for a device in any folder, with or without an extension.
    private static final List<String> DEVICE_NAMES = java.util.Arrays.asList("CON", "PRN", "AUX", "NUL",
            "CONIN$", "CONOUT$", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
            "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9");

    private ServiceLogs() {
    }

    /**
     * The output log's full path, a path on one of the machine's drives.
     *
     * @throws ServiceException with 161 when the settings name no such path: a share
     *     ({@code \\server\share}), a device or pipe ({@code \\.\}, {@code \\?\}), a device name,
     *     an environment variable that only the service's environment resolves, or no folder
     */
    static String outputLog(String name, ServiceConfiguration configuration) throws ServiceException {
        Map<String, ServiceConfiguration.Setting> settings = configuration.getSettings();
        Optional<String> workingDirectory = configuration.getWorkingDirectory().filter(f -> !f.isEmpty());
        String working = workingDirectory.isPresent() ? workingDirectory.get()
                : launcherFolder(configuration.getBinaryPath());
        ServiceConfiguration.Setting logDirectory = settings.get("LogDir");
        String logs = logDirectory == null || logDirectory.getText().isEmpty() ? "logs" : logDirectory.getText();
        String folder = isAbsolute(logs) ? logs : working + "\\" + logs;
        String log = folder + "\\" + name + ".out.log";
        Optional<String> problem = problem(log, name);
        if (problem.isPresent()) {
            throw new ServiceException("The output log of service " + name + ", " + log + " (from its settings"
                    + " LogDir and WorkingDir), " + problem.get() + ": not read. Set LogDir to a folder on one of"
                    + " the machine's drives, such as D:\\" + name + "\\logs", ERROR_BAD_PATHNAME);
        }
        return log;
    }

    // As the launcher tells: a drive (D:) or a share (\\...) begins an absolute path.
    private static boolean isAbsolute(String path) {
        return (path.length() >= 2 && path.charAt(1) == ':') || path.startsWith("\\\\");
    }

    private static String launcherFolder(String binaryPath) {
        List<String> items = CommandLineText.split(binaryPath);
        String launcher = items.isEmpty() ? "" : items.get(0);
        int separator = launcher.lastIndexOf('\\');
        return separator < 0 ? "" : launcher.substring(0, separator);
    }

    // Why `path` is not a file on one of the machine's drives; empty when it is.
    private static Optional<String> problem(String path, String name) {
        if (path.indexOf('%') >= 0) {
            return Optional.of("names an environment variable, which only the service's environment resolves");
        }
        if (path.length() < 3 || !isDriveLetter(path.charAt(0)) || path.charAt(1) != ':'
                || (path.charAt(2) != '\\' && path.charAt(2) != '/')) {
            return Optional.of("is not a path on one of the machine's drives (a share, a device or a pipe is"
                    + " never opened)");
        }
        for (int i = 2; i < path.length(); i++) {
            char c = path.charAt(i);
            if (c < 0x20 || "\":<>|?*".indexOf(c) >= 0) {
                return Optional.of("holds a character Windows does not allow in a file's path");
            }
        }
        String base = name.contains(".") ? name.substring(0, name.indexOf('.')) : name;
        if (DEVICE_NAMES.contains(base.trim().toUpperCase(Locale.ROOT))) {
            return Optional.of("names a device");
        }
        return Optional.empty();
    }

    private static boolean isDriveLetter(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
}
