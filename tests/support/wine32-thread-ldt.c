/*
 * LD_PRELOAD for 32-bit Wine running under qemu-user (i386 guest on a host
 * whose kernel cannot run i386 code itself).
 *
 * Why it exists: a real kernel switches the TLS entries of the descriptor
 * table (GDT) with every thread, qemu-user keeps a single GDT for the whole
 * process.  A selector that points into that table therefore carries the base
 * of whichever thread wrote the entry last, and any thread that reloads it
 * (every return from a signal handler does) ends up with another thread's
 * TLS.  Both glibc (%gs, its TLS) and Wine (%fs, the TEB) put a per-thread
 * base there, so 32-bit Wine crashes or hangs as soon as a few threads run;
 * even the service control manager died in about a quarter of the runs.
 *
 * The local descriptor table is per process on both sides, so what is per
 * thread has to live there, one entry per thread:
 *  - Wine asks set_thread_area for a free GDT entry (entry_number -1) through
 *    syscall(); refusing that with ENOSYS makes Wine give each thread's %fs
 *    an LDT entry of its own, which it already knows how to do.
 *  - glibc's %gs is moved here: every thread, the main one included, gets an
 *    LDT entry with the same base as its GDT one.  glibc's pthread_create
 *    derives the new thread's TLS entry from the caller's %gs, so a creation
 *    runs on the shared GDT selector, one at a time, with signals blocked,
 *    until the new thread has moved off it.
 *
 * Our entries are taken from the top of the LDT down, because Wine allocates
 * its own from the bottom up.  An entry is reused once the kernel no longer
 * knows the thread that owned it, never earlier, as a dying thread still
 * runs on its selector after any destructor of ours would have run.
 *
 * Only the emulated side gets this library (through QEMU_SET_ENV).
 */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LDT_ENTRIES 8192
/* Wine hands out LDT entries from 32 (or 512) upward, one per thread plus a
   few for 16-bit code; staying above this leaves it thousands. */
#define LOWEST_ENTRY 4096
#define TID_RESERVED (-1)

typedef long (*syscall_fn)(long, ...);
typedef int (*pthread_create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static syscall_fn real_syscall;
static pthread_create_fn real_pthread_create;

/* 0 while the fix is off (we could not work out the GDT selector). */
static unsigned short gdt_selector;
static pid_t owner_tid[LDT_ENTRIES];
static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;

struct start_block {
    void *(*start)(void *);
    void *arg;
    int entry;
    sigset_t mask;
    sem_t moved;
};

static inline unsigned short get_gs(void)
{
    unsigned short sel;
    __asm__ volatile("movw %%gs, %0" : "=r"(sel));
    return sel;
}

static inline void set_gs(unsigned short sel)
{
    __asm__ volatile("movw %0, %%gs" : : "r"(sel) : "memory");
}

/* glibc keeps the thread pointer in the first word of the TCB, which is
   also the base of the %gs segment. */
static inline unsigned long tls_base(void)
{
    unsigned long base;
    __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
    return base;
}

static inline int is_ldt_selector(unsigned short sel)
{
    return (sel & 4) != 0;
}

static long raw_syscall(long nr, long a, long b, long c)
{
    return real_syscall(nr, a, b, c, 0L, 0L, 0L);
}

static void fill_tls_desc(struct user_desc *d, unsigned entry, unsigned long base)
{
    memset(d, 0, sizeof *d);
    d->entry_number = entry;
    d->base_addr = base;
    d->limit = 0xfffff;
    d->seg_32bit = 1;
    d->limit_in_pages = 1;
    d->useable = 1;
}

static int write_ldt(int entry, unsigned long base)
{
    struct user_desc d;
    fill_tls_desc(&d, (unsigned)entry, base);
    return (int)raw_syscall(SYS_modify_ldt, 0x11, (long)&d, sizeof d);
}

/* Points the shared GDT entry at the calling thread's TLS again, so that
   loading the GDT selector gives this thread its own base. */
static int write_gdt(unsigned long base)
{
    struct user_desc d;
    fill_tls_desc(&d, gdt_selector >> 3, base);
    return (int)raw_syscall(SYS_set_thread_area, (long)&d, 0, 0);
}

static int thread_alive(pid_t tid)
{
    return raw_syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}

/* Caller holds create_lock (or is alone, in the constructor). */
static int reserve_entry(void)
{
    for (int i = LDT_ENTRIES - 1; i >= LOWEST_ENTRY; i--) {
        pid_t t = owner_tid[i];
        if (t == 0 || (t > 0 && !thread_alive(t))) {
            owner_tid[i] = TID_RESERVED;
            return i;
        }
    }
    return -1;
}

static int move_to_ldt(int entry)
{
    if (write_ldt(entry, tls_base()) != 0)
        return -1;
    set_gs((unsigned short)((entry << 3) | 7));
    owner_tid[entry] = (pid_t)raw_syscall(SYS_gettid, 0, 0, 0);
    return 0;
}

long syscall(long nr, ...)
{
    va_list ap;
    long a[6];
    va_start(ap, nr);
    for (int i = 0; i < 6; i++)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (!real_syscall) /* a constructor elsewhere may call us before ours ran */
        real_syscall = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    if (nr == SYS_set_thread_area && gdt_selector && a[0] &&
        ((struct user_desc *)a[0])->entry_number == (unsigned)-1) {
        errno = ENOSYS;
        return -1;
    }
    return real_syscall(nr, a[0], a[1], a[2], a[3], a[4], a[5]);
}

static void *trampoline(void *p)
{
    struct start_block *b = p;
    void *(*start)(void *) = b->start;
    void *arg = b->arg;
    sigset_t mask = b->mask;

    if (move_to_ldt(b->entry) != 0)
        abort(); /* staying on the shared selector would corrupt another thread */
    sem_post(&b->moved);
    /* The creator blocked every signal around the creation; the new thread
       starts with the mask its creator had before that. */
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
    return start(arg);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    if (!gdt_selector)
        return real_pthread_create(thread, attr, start, arg);

    int saved_errno = errno; /* our bookkeeping must not show through */
    struct start_block *b = malloc(sizeof *b);
    if (!b)
        return EAGAIN;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &b->mask);
    pthread_mutex_lock(&create_lock);

    int rc = EAGAIN;
    unsigned short own = get_gs();
    b->start = start;
    b->arg = arg;
    b->entry = reserve_entry();
    sem_init(&b->moved, 0, 0);
    if (b->entry >= 0 && write_gdt(tls_base()) == 0) {
        set_gs(gdt_selector);
        rc = real_pthread_create(thread, attr, trampoline, b);
        if (rc == 0)
            while (sem_wait(&b->moved) != 0 && errno == EINTR)
                ;
        else
            owner_tid[b->entry] = 0;
        /* Our own LDT entry still holds our base; the GDT one now holds the
           new thread's and is left so until the next creation. */
        set_gs(own);
    } else if (b->entry >= 0) {
        owner_tid[b->entry] = 0;
    }

    pthread_mutex_unlock(&create_lock);
    sigset_t old = b->mask;
    sem_destroy(&b->moved);
    free(b);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    errno = saved_errno;
    return rc;
}

static void before_fork(void)
{
    pthread_mutex_lock(&create_lock);
}

static void after_fork_parent(void)
{
    pthread_mutex_unlock(&create_lock);
}

/* The forking thread lives on in the child under a new thread id; without
   this its entry would look abandoned and be handed to a new thread. */
static void after_fork_child(void)
{
    pthread_mutex_init(&create_lock, NULL);
    unsigned short sel = get_gs();
    if (gdt_selector && is_ldt_selector(sel))
        owner_tid[sel >> 3] = (pid_t)raw_syscall(SYS_gettid, 0, 0, 0);
}

__attribute__((constructor)) static void init(void)
{
    real_syscall = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    real_pthread_create = (pthread_create_fn)dlsym(RTLD_NEXT, "pthread_create");
    if (!real_syscall || !real_pthread_create)
        abort();

    unsigned short sel = get_gs();
    if (sel == 0 || is_ldt_selector(sel))
        return; /* not the glibc layout this fix is written for: stay out of the way */
    gdt_selector = sel;
    int entry = reserve_entry();
    if (entry < 0 || move_to_ldt(entry) != 0) {
        gdt_selector = 0;
        return;
    }
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
}
