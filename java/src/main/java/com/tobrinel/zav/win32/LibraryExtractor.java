package com.tobrinel.zav.win32;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.HashSet;
import java.util.Set;

/**
 * Puts a bundled native library into a folder on disk, where it can be loaded, and makes sure
 * that only bytes matching the checksum recorded at build time are ever handed out.
 *
 * <p>Several threads or processes may extract the same library into the same folder at once:
 * each writes its own temporary file and moves it into place atomically, so the target name
 * never shows a partly written file.
 */
final class LibraryExtractor {
    private LibraryExtractor() {
    }

    /**
     * Returns a file in {@code folder} that holds exactly {@code content}. An existing file
     * called {@code fileName} is reused only when its SHA-256 is {@code expectedSha256};
     * otherwise it is replaced.
     *
     * @throws IOException if {@code content} itself does not match {@code expectedSha256}
     *     (a damaged jar), or the folder cannot be written
     */
    static File install(byte[] content, String expectedSha256, File folder, String fileName)
            throws IOException {
        String bundled = sha256(content);
        if (!bundled.equalsIgnoreCase(expectedSha256)) {
            throw new IOException("the bundled " + fileName + " does not match the SHA-256"
                    + " recorded at build time (recorded " + expectedSha256 + ", found "
                    + bundled + "): the jar is damaged");
        }
        File target = new File(folder, fileName);
        if (holds(target, expectedSha256)) {
            return target;
        }
        Files.createDirectories(folder.toPath());
        Path temp = Files.createTempFile(folder.toPath(), fileName + ".", ".tmp");
        try {
            Files.write(temp, content);
            try {
                moveIntoPlace(temp, target.toPath());
                temp = null;
                return target;
            } catch (FileSystemException e) {
                // Windows refuses to replace a library that another process has loaded: when
                // that file is the right one (a concurrent extraction won), use it; otherwise
                // load our own complete copy under its temporary name.
                if (holds(target, expectedSha256)) {
                    return target;
                }
                if (!holds(temp.toFile(), expectedSha256)) {
                    throw e;
                }
                File ownCopy = temp.toFile();
                temp = null;
                return ownCopy;
            }
        } finally {
            if (temp != null) {
                Files.deleteIfExists(temp);
            }
        }
    }

    private static void moveIntoPlace(Path source, Path target) throws IOException {
        try {
            Files.move(source, target, StandardCopyOption.ATOMIC_MOVE,
                    StandardCopyOption.REPLACE_EXISTING);
        } catch (AtomicMoveNotSupportedException e) {
            Files.move(source, target, StandardCopyOption.REPLACE_EXISTING);
        }
    }

    /**
     * Opens {@code file} so that its bytes cannot change until the returned channel is closed,
     * and checks them against {@code expectedSha256}. The library is loaded while the channel
     * is open: the check and the load then see the same bytes.
     *
     * <p>On Windows the file is opened without write or delete sharing where the VM supports
     * it, so that no one can open it for writing, rename or delete it meanwhile, and a shared
     * lock over the whole file is taken, which Windows enforces against every writer (its
     * byte-range locks are mandatory). The loader only reads and maps the file, which both
     * allow.
     *
     * @throws IOException if the file cannot be opened or locked, or does not hold the
     *     expected bytes
     */
    static FileChannel pin(File file, String expectedSha256) throws IOException {
        FileChannel channel = open(file.toPath());
        try {
            channel.lock(0, Long.MAX_VALUE, true);
            MessageDigest digest = newDigest();
            ByteBuffer buffer = ByteBuffer.allocate(8192);
            for (long position = 0; ; ) {
                int n = channel.read(buffer, position);
                if (n < 0) {
                    break;
                }
                position += n;
                buffer.flip();
                digest.update(buffer);
                buffer.clear();
            }
            String found = hex(digest.digest());
            if (!found.equalsIgnoreCase(expectedSha256)) {
                throw new IOException(file + " changed after it was extracted: its SHA-256 is " + found
                        + ", not the recorded " + expectedSha256);
            }
            return channel;
        } catch (IOException | RuntimeException e) {
            channel.close();
            throw e;
        }
    }

    private static FileChannel open(Path path) throws IOException {
        Set<OpenOption> options = new HashSet<>();
        options.add(StandardOpenOption.READ);
        options.addAll(EXCLUSIVE_SHARING);
        try {
            return FileChannel.open(path, options);
        } catch (UnsupportedOperationException e) {
            // Sharing modes exist on Windows only; the lock still guards the bytes.
            return FileChannel.open(path, StandardOpenOption.READ);
        }
    }

    // The JDK's own open options that withhold write and delete sharing on Windows, where
    // this VM has them (jdk.unsupported); looked up by name so that none is required.
    private static final Set<OpenOption> EXCLUSIVE_SHARING = exclusiveSharing();

    private static Set<OpenOption> exclusiveSharing() {
        Set<OpenOption> options = new HashSet<>();
        try {
            Class<?> type = Class.forName("com.sun.nio.file.ExtendedOpenOption");
            for (Object constant : type.getEnumConstants()) {
                String name = ((Enum<?>) constant).name();
                if (name.equals("NOSHARE_WRITE") || name.equals("NOSHARE_DELETE")) {
                    options.add((OpenOption) constant);
                }
            }
        } catch (ClassNotFoundException | LinkageError e) {
            // Not on this VM: the lock alone guards the bytes.
        }
        return options;
    }

    /** Tells whether {@code file} is a regular file whose SHA-256 is {@code expectedSha256}. */
    static boolean holds(File file, String expectedSha256) throws IOException {
        if (!file.isFile()) {
            return false;
        }
        MessageDigest digest = newDigest();
        try (InputStream in = Files.newInputStream(file.toPath())) {
            byte[] buffer = new byte[8192];
            for (int n = in.read(buffer); n >= 0; n = in.read(buffer)) {
                digest.update(buffer, 0, n);
            }
        }
        return hex(digest.digest()).equalsIgnoreCase(expectedSha256);
    }

    /** The SHA-256 of {@code content} in lower-case hexadecimal. */
    static String sha256(byte[] content) {
        return hex(newDigest().digest(content));
    }

    private static MessageDigest newDigest() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides SHA-256", e);
        }
    }

    private static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder(bytes.length * 2);
        for (byte b : bytes) {
            text.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
        }
        return text.toString();
    }
}
