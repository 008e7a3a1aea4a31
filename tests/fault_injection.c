/* Preloaded into the real tool by the end-to-end tests (LD_PRELOAD) to make a
 * memory access fault where a corrupted heap makes one: inside the allocator,
 * while it holds its own lock. It replaces the allocator with a simple one of
 * its own and wraps write() and pwrite(). Everything is counted from the moment
 * the process has a handler for SIGSEGV, so that only faults the tool can
 * report count.
 *
 * Environment:
 *   TALVIREX_INJECT_COUNT=path   at exit, write there one line for each
 *                                allocator call ("a") and each write to a file
 *                                that is no standard stream ("w"), in order,
 *                                each with the count of bytes written to
 *                                standard output before it
 *   TALVIREX_INJECT_ALLOC_AT=n   fault at the n-th allocator call, lock held
 *   TALVIREX_INJECT_WRITE_AT=n   fault at the n-th write to a file that is no
 *                                standard stream
 *   TALVIREX_INJECT_AGAIN_AT=n   once faulted, fault again at the n-th write
 *   TALVIREX_INJECT_WORKER_WRITE=1  fault at the first write to a file from a
 *                                thread other than the main one
 *   TALVIREX_INJECT_WITH=abort   strike with abort() instead of a fault;
 *                      =kill    with SIGKILL, which nothing can catch
 *   TALVIREX_INJECT_TAKE_NAME=x  just before the tool gives its file a name
 *                                (linkat), something takes that name: with
 *                                x "file" a new file holding "taken", else a
 *                                hard link to the file x
 *   TALVIREX_INJECT_REFUSE_EMPTY_PATH=1  linkat refuses AT_EMPTY_PATH with
 *                                ENOENT, as Linux before 6.10 does for a user
 *                                without CAP_DAC_READ_SEARCH
 *   TALVIREX_INJECT_LINK_ERROR=n  a linkat that would make a link fails with
 *                                errno n instead (the folder out of room for
 *                                the entry: 28, ENOSPC)
 *   TALVIREX_INJECT_REFUSE_PUNCH=1  fallocate can't give a file's room back
 *                                (EOPNOTSUPP), as on file systems without holes
 *   TALVIREX_INJECT_REFUSE_TMPFILE=1  O_TMPFILE is refused (EOPNOTSUPP) in
 *                                every folder but /tmp, as by FAT and FUSE
 *                                file systems; =2 in /tmp too
 *   TALVIREX_INJECT_FIFO_AT=path  at the first linkat, whatever stands at path
 *                                is replaced by a FIFO
 *   TALVIREX_INJECT_MOVE_AT_COPY=path  at the first copy_file_range, path is
 *                                renamed to path.moved (a backup's rotation)
 *   TALVIREX_INJECT_MAP_LIMIT=n  the tool's anonymous mmap of n bytes or more
 *                                fails (ENOMEM): no memory for a raster that
 *                                large (this allocator's own arena still maps)
 *   TALVIREX_INJECT_MAP_SPARED=k  the first k of those mmaps still succeed
 *   TALVIREX_INJECT_REPLACE_LINKED=1  the first open of a name linkat has just
 *                                made finds another file renamed over it,
 *                                holding "other"
 *   TALVIREX_INJECT_TRUNCATE_DELAY_MS=n  ftruncate waits n ms first, so that
 *                                a watcher can look at the file before
 *   TALVIREX_INJECT_DECODES=path  at exit, write there how many decodes
 *                                libjpeg started (jpeg_start_decompress)
 * Every fault reads address 16.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ARENA_SIZE ((size_t)1 << 30)
#define HEADER 16

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char* arena;
static size_t used;

static int armed;                /* a SIGSEGV handler is in place */
static long calls;               /* allocator calls since armed */
static long writes;              /* writes to files since armed */
static long writes_since_fault;
static long output_bytes;        /* written to standard output since armed */
static volatile int faulted;

#define MAX_EVENTS 100000
static struct {
  char kind;
  long output_bytes;
} events[MAX_EVENTS];
static long event_count;

static void Note(char kind) {
  if (event_count < MAX_EVENTS) {
    events[event_count].kind = kind;
    events[event_count].output_bytes = output_bytes;
  }
  ++event_count;
}

static long Setting(const char* name) {
  const char* value = getenv(name);
  return value ? atol(value) : 0;
}

static void Fault(void) {
  faulted = 1;
  const char* with = getenv("TALVIREX_INJECT_WITH");
  if (with && strcmp(with, "abort") == 0) abort();
  if (with && strcmp(with, "kill") == 0) syscall(SYS_kill, getpid(), SIGKILL);
  volatile uintptr_t address = 16;
  (void)*(volatile int*)address;
}

static int Armed(void) {
  if (!armed) {
    struct sigaction current;
    armed = sigaction(SIGSEGV, NULL, &current) == 0 && current.sa_handler != SIG_DFL;
  }
  return armed;
}

/* Called with the lock held, like the allocator's own consistency checks. */
static void CountCall(void) {
  if (!Armed()) return;
  ++calls;
  Note('a');
  const long at = Setting("TALVIREX_INJECT_ALLOC_AT");
  if (at > 0 && calls == at) Fault();
}

static void* Take(size_t size, size_t alignment) {
  pthread_mutex_lock(&lock);
  CountCall();
  if (!arena) {
    arena = mmap(NULL, ARENA_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
    if (arena == MAP_FAILED) arena = NULL;
  }
  void* block = NULL;
  if (alignment < HEADER) alignment = HEADER;
  size_t start = (used + HEADER + alignment - 1) & ~(alignment - 1);
  if (arena && size <= ARENA_SIZE && start + size <= ARENA_SIZE) {
    memcpy(arena + start - sizeof size, &size, sizeof size);
    block = arena + start;
    used = start + size;
  }
  pthread_mutex_unlock(&lock);
  return block;
}

static size_t SizeOf(const void* block) {
  size_t size;
  memcpy(&size, (const char*)block - sizeof size, sizeof size);
  return size;
}

void* malloc(size_t size) { return Take(size, HEADER); }

void* calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return NULL;
  void* block = Take(count * size, HEADER);
  if (block) memset(block, 0, count * size);
  return block;
}

void* realloc(void* old, size_t size) {
  void* block = Take(size, HEADER);
  if (block && old) {
    const size_t old_size = SizeOf(old);
    memcpy(block, old, old_size < size ? old_size : size);
  }
  return block;
}

/* Blocks are never reused: the arena is big enough for a test's conversion. */
void free(void* block) {
  (void)block;
  pthread_mutex_lock(&lock);
  CountCall();
  pthread_mutex_unlock(&lock);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  void* block = Take(size, alignment);
  if (!block) return 12; /* ENOMEM */
  *result = block;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) { return Take(size, alignment); }
void* memalign(size_t alignment, size_t size) { return Take(size, alignment); }
void* valloc(size_t size) { return Take(size, 4096); }
void* pvalloc(size_t size) { return Take((size + 4095) & ~(size_t)4095, 4096); }
size_t malloc_usable_size(void* block) { return block ? SizeOf(block) : 0; }

ssize_t write(int fd, const void* data, size_t size) {
  if (faulted) {
    const long again = Setting("TALVIREX_INJECT_AGAIN_AT");
    if (again > 0 && ++writes_since_fault == again) Fault();
  } else if (Armed() && fd > 2) {
    ++writes;
    Note('w');
    if (writes == Setting("TALVIREX_INJECT_WRITE_AT")) Fault();
  }
  const ssize_t written = syscall(SYS_write, fd, data, size);
  if (fd == 1 && written > 0 && armed) output_bytes += written;
  return written;
}

/* Positioned writes come from worker threads too: counted under the lock. */
static void CountPositionedWrite(int fd) {
  if (faulted || !Armed() || fd <= 2) return;
  pthread_mutex_lock(&lock);
  ++writes;
  Note('w');
  const int strike = writes == Setting("TALVIREX_INJECT_WRITE_AT") ||
                     (Setting("TALVIREX_INJECT_WORKER_WRITE") && syscall(SYS_gettid) != getpid());
  pthread_mutex_unlock(&lock);
  if (strike) Fault();
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  CountPositionedWrite(fd);
  return syscall(SYS_pwrite64, fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

static char just_linked[4096];

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static int fifo_made = 0;
  const char* fifo = getenv("TALVIREX_INJECT_FIFO_AT");
  if (fifo && !fifo_made) {
    fifo_made = 1;
    unlink(fifo);
    mkfifo(fifo, 0644);
  }
  const char* take = getenv("TALVIREX_INJECT_TAKE_NAME");
  if (take && strcmp(take, "file") == 0) {
    const int fd = openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      syscall(SYS_write, fd, "taken", (size_t)5);
      close(fd);
    }
  } else if (take) {
    syscall(SYS_linkat, AT_FDCWD, take, to_dir, to, 0);
  }
  if ((flags & AT_EMPTY_PATH) && Setting("TALVIREX_INJECT_REFUSE_EMPTY_PATH")) {
    errno = ENOENT;
    return -1;
  }
  const int linked = (int)syscall(SYS_linkat, from_dir, from, to_dir, to, flags);
  if (linked == 0 && to_dir == AT_FDCWD && Setting("TALVIREX_INJECT_REPLACE_LINKED") &&
      strlen(to) < sizeof just_linked)
    strcpy(just_linked, to);
  const long error = Setting("TALVIREX_INJECT_LINK_ERROR");
  if (linked == 0 && error > 0) {
    unlinkat(to_dir, to, 0);
    errno = (int)error;
    return -1;
  }
  return linked;
}

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (just_linked[0] && strcmp(path, just_linked) == 0) {
    char other[4200];
    snprintf(other, sizeof other, "%s.other", path);
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      syscall(SYS_write, fd, "other", (size_t)5);
      close(fd);
      rename(other, path);
    }
    just_linked[0] = 0;
  }
  const long refuse_tmpfile = Setting("TALVIREX_INJECT_REFUSE_TMPFILE");
  if ((flags & O_TMPFILE) == O_TMPFILE && refuse_tmpfile > 0 &&
      (strcmp(path, "/tmp") != 0 || refuse_tmpfile > 1)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int fallocate(int fd, int mode, off_t offset, off_t size) {
  if ((mode & FALLOC_FL_PUNCH_HOLE) && Setting("TALVIREX_INJECT_REFUSE_PUNCH")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_fallocate, fd, mode, offset, size);
}

int fallocate64(int fd, int mode, off_t offset, off_t size) {
  return fallocate(fd, mode, offset, size);
}

ssize_t copy_file_range(int from, loff_t* from_offset, int to, loff_t* to_offset, size_t size,
                        unsigned flags) {
  static int moved = 0;
  const char* path = getenv("TALVIREX_INJECT_MOVE_AT_COPY");
  if (path && !moved) {
    moved = 1;
    char aside[4096];
    snprintf(aside, sizeof aside, "%s.moved", path);
    rename(path, aside);
  }
  return syscall(SYS_copy_file_range, from, from_offset, to, to_offset, size, flags);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  static long large_maps = 0;
  const long limit = Setting("TALVIREX_INJECT_MAP_LIMIT");
  if ((flags & MAP_ANONYMOUS) && !(flags & MAP_NORESERVE) && limit > 0 && size >= (size_t)limit &&
      ++large_maps > Setting("TALVIREX_INJECT_MAP_SPARED")) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return (void*)syscall(SYS_mmap, address, size, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

int ftruncate(int fd, off_t size) {
  const long delay = Setting("TALVIREX_INJECT_TRUNCATE_DELAY_MS");
  if (delay > 0) usleep((useconds_t)(delay * 1000));
  return (int)syscall(SYS_ftruncate, fd, size);
}

int ftruncate64(int fd, off_t size) __attribute__((alias("ftruncate")));

static long decodes;

int jpeg_start_decompress(void* decompressor) {
  static int (*start)(void*);
  if (!start) start = (int (*)(void*))dlsym(RTLD_NEXT, "jpeg_start_decompress");
  __atomic_add_fetch(&decodes, 1, __ATOMIC_RELAXED);
  return start(decompressor);
}

__attribute__((destructor)) static void WriteDecodes(void) {
  const char* path = getenv("TALVIREX_INJECT_DECODES");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char line[32];
  const int length = snprintf(line, sizeof line, "%ld\n", decodes);
  if (length > 0) syscall(SYS_write, fd, line, (size_t)length);
  close(fd);
}

__attribute__((destructor)) static void WriteCount(void) {
  const char* path = getenv("TALVIREX_INJECT_COUNT");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  for (long i = 0; i < event_count && i < MAX_EVENTS; ++i) {
    char line[64];
    const int length = snprintf(line, sizeof line, "%c %ld\n", events[i].kind, events[i].output_bytes);
    if (length > 0) syscall(SYS_write, fd, line, (size_t)length);
  }
  if (event_count > MAX_EVENTS) syscall(SYS_write, fd, "overflow\n", 9);
  close(fd);
}
