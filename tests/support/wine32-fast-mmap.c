/*
 * LD_PRELOAD for 32-bit Wine running under qemu-user (i386 guest on a host
 * whose kernel cannot run i386 code itself).
 *
 * Why it exists: at start-up Wine reserves the address space it wants to keep
 * for Windows with mmap(MAP_FIXED_NOREPLACE).  qemu-user 7.x treats that flag
 * as a mere hint: instead of failing with EEXIST on an occupied range it maps
 * somewhere else, Wine unmaps the stray mapping and retries with a smaller
 * piece.  Above 0x80000000 (where qemu puts the guest's own libraries) that
 * splitting goes on for some 65,000 attempts, which costs about 85 seconds
 * for every process.  Nothing above 0x80000000 belongs to a 32-bit Windows
 * program anyway, so answering EEXIST there at once is what a real kernel
 * would mostly have said, and cuts a process start to under a second.
 * Wine's ntdll.so and win32u.so call mmap64; mmap is covered as well in case
 * another build of Wine calls that one.
 *
 * Only the emulated side gets this library (through QEMU_SET_ENV), together
 * with QEMU_RESERVED_VA so that the guest sees a 32-bit sized address space.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

#define HIGH_HALF 0x80000000u

typedef void *(*mmap64_fn)(void *, size_t, int, int, int, off64_t);
typedef void *(*mmap_fn)(void *, size_t, int, int, int, off_t);

static mmap64_fn real_mmap64;
static mmap_fn real_mmap;

static int refuse(void *addr, int flags)
{
    return (flags & MAP_FIXED_NOREPLACE) && (uintptr_t)addr >= HIGH_HALF;
}

/* Resolved early so that the first mmap call does not have to enter dlsym,
   which may itself allocate memory. */
__attribute__((constructor)) static void resolve(void)
{
    real_mmap64 = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
    real_mmap = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    /* A 64-bit child (the wineserver, a shell) would print a "wrong ELF
       class" notice for these 32-bit libraries into the output of the Windows
       program that started it.  32-bit children lose nothing: qemu sets
       LD_PRELOAD for each of them again from QEMU_SET_ENV. */
    unsetenv("LD_PRELOAD");
}

/* Used only if a constructor of another preloaded object maps memory before
   ours ran; the raw system call avoids re-entering the dynamic linker. */
static void *fallback_mmap(void *addr, size_t len, int prot, int flags, int fd, off64_t off)
{
    if (off & 4095) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return (void *)syscall(SYS_mmap2, addr, len, prot, flags, fd, (unsigned long)(off >> 12));
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off)
{
    if (refuse(addr, flags)) {
        errno = EEXIST;
        return MAP_FAILED;
    }
    if (real_mmap64)
        return real_mmap64(addr, len, prot, flags, fd, off);
    return fallback_mmap(addr, len, prot, flags, fd, off);
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    if (refuse(addr, flags)) {
        errno = EEXIST;
        return MAP_FAILED;
    }
    if (real_mmap)
        return real_mmap(addr, len, prot, flags, fd, off);
    return fallback_mmap(addr, len, prot, flags, fd, (off64_t)(unsigned long)off);
}
