package com.tobrinel.zav.win32;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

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
