package com.tobrinel.zav.win32;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.EnumSet;
import java.util.Set;

/**
 * A file that holds secrets: only the user who writes it may read it (on Windows also
 * Administrators and SYSTEM), whatever the folder's list or mode would give it. A file that is
 * there is given that list before it is written, or refused when it cannot be, when it is a
 * link or another name of a file (the secrets would land where it leads), or when another user owns
 * it (who could change its list or mode again).
 */
final class PrivateFile {
    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rw-------");

    private PrivateFile() {
    }

    /** Writes {@code text}, ASCII, to {@code file}. */
    static void write(Path file, String text) throws IOException, ServiceException {
        if (!FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
            // Windows: a protected list of the library's, set through the handle it writes with.
            ServiceManager.writePrivateFile(file.toAbsolutePath().toString(), text);
            return;
        }
        ByteBuffer bytes = ByteBuffer.wrap(text.getBytes(StandardCharsets.US_ASCII));
        try (SeekableByteChannel channel = Files.newByteChannel(file,
                EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE),
                PosixFilePermissions.asFileAttribute(OWNER_ONLY))) {
            channel.write(bytes);
            return;
        } catch (FileAlreadyExistsException e) {
            // Secured below, as it is.
        }
        // Its owner may change its mode again once the secrets are in.
        UserPrincipal self = file.getFileSystem().getUserPrincipalLookupService()
                .lookupPrincipalByName(System.getProperty("user.name"));
        if (!self.equals(Files.getOwner(file, LinkOption.NOFOLLOW_LINKS))) {
            throw new IOException("The file " + file + " is there and owned by another user, who could let itself"
                    + " read it once the secrets are in: not written. Delete it or name another file");
        }
        BasicFileAttributes there = Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        Object links = Files.getAttribute(file, "unix:nlink", LinkOption.NOFOLLOW_LINKS);
        if (!there.isRegularFile() || (links instanceof Integer && (Integer) links > 1)) {
            throw new IOException("The file " + file + " is a link, another name of a file or not a file: not"
                    + " written, as the secrets would land where it leads. Name another file");
        }
        Files.setPosixFilePermissions(file, OWNER_ONLY);
        try (SeekableByteChannel channel = Files.newByteChannel(file, StandardOpenOption.WRITE,
                StandardOpenOption.TRUNCATE_EXISTING, LinkOption.NOFOLLOW_LINKS)) {
            channel.write(bytes);
        }
    }
}
