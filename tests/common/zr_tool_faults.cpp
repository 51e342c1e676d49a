// Faults for the tools' tests, preloaded into a tool (LD_PRELOAD), counted
// from the moment the tool's main starts until it returns:
//
// - ZR_REFUSE_ALLOC=N: the Nth allocation (from 1) fails as memory that has
//   run out does: malloc, calloc, realloc, the aligned allocations and
//   operator new in all its forms (the C library's own allocations, those
//   of stdio among them, come here too).
// - ZR_SPARE_UNDER=F,G...;H,...: an allocation made under the exported
//   function F (called, however deep, from G, and so on outwards), or
//   under H ..., is not the one refused: the next allocation made elsewhere
//   is (for a library that mishandles a refusal there, which is not the
//   tool's fault to be seen).
// - ZR_COUNT_FROM_OPEN=PATH: allocations are counted from the tool's first
//   fopen or open of PATH (its input, say) instead of from the start of
//   main.
// - ZR_COUNT_FROM_GETENV=NAME: allocations are counted from the tool's
//   first getenv(NAME) instead (a step of the tool that begins by reading
//   its setting).
// - ZR_COUNT_THREAD=K: only the allocations of the Kth thread the tool
//   starts (pthread_create from the start of main on; 1 for the first) are
//   counted, from that thread's start: the one thread of a program that
//   does the work looked at, whatever its other threads allocate meanwhile.
//   The opening or reading that starts the count (above) is then that
//   thread's.
// - ZR_STOP_AT_WRITE=K: the tool stops itself (SIGSTOP) at its Kth call of
//   write(), before the bytes go out, so that a test finds it in the middle
//   of writing and sends it what it wants.
// - ZR_NO_SPACE_AFTER=N: the file system fills up after N bytes: writes
//   into regular files (other than standard input, output and error) fail
//   with "No space left on device" once N bytes went into them, the write
//   that reaches N being cut short there, as a full file system does.
// The reads counted below are the tool's calls of pread(), and of fread()
// of a regular file it opened (the C library's own reads of a stream are
// not seen here).
// - ZR_CUT_AT_READ=K, ZR_CUT_TO=BYTES: at the tool's Kth call of pread(),
//   before it reads, the file it reads is cut to BYTES (as another program
//   would cut it while the tool reads it).
// - ZR_FAIL_AT_READ=K: the tool's Kth read and every later one fail with
//   "Input/output error", as reads of a failing disk or of a network file
//   system that lost its server do (fread() sets the stream's error).
// - ZR_REWRITE_AT_READ=K, ZR_REWRITE_WITH=PATH: at the tool's Kth call of
//   pread(), before it reads, the file it reads is written over with the
//   bytes of PATH, as `cp PATH FILE` does: emptied, then written. With
//   ZR_REWRITE_MIDWAY=1 the Kth read comes between the two, and meets the
//   file empty.
// - ZR_ALTER_AT_READ=K, ZR_ALTER=WHAT: at the tool's Kth call of pread(),
//   before it reads, another program does WHAT to the file it reads:
//   "rename" gives it another name (FILE.moved), "link" another hard link
//   (FILE.link); "own-mode" sets its mode to the one it has, "mode" to
//   another (group write turned over); "xattr" sets an extended attribute
//   (user.zr_fault); "atime" sets its access time to now (touch -a);
//   "byte" writes over one byte in the middle with another, the file's
//   length kept.
// - ZR_TOOL_FAULTS_REPORT=FILE: when main returns, FILE receives
//   "refused" when the allocation was refused, "not reached" when the tool
//   made fewer allocations, followed by the number of allocations counted,
//   on a second line "reads" and the number of reads, and a third line
//   "altered" when ZR_ALTER was done.
//
// Everything else goes on to the next definition (the C library's, or the
// address checker's, which then needs verify_asan_link_order=0, and
// alloc_dealloc_mismatch=0 for the blocks of operator new, which come from
// malloc here).
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
using Free = void (*)(void*);
using Memalign = void* (*)(size_t, size_t);
using PosixMemalign = int (*)(void**, size_t, size_t);
using Write = ssize_t (*)(int, const void*, size_t);
using Pread = ssize_t (*)(int, void*, size_t, off_t);
using Fread = size_t (*)(void*, size_t, size_t, FILE*);
using Fopen = FILE* (*)(const char*, const char*);
using OpenFile = int (*)(const char*, int, ...);
using Main = int (*)(int, char**, char**);
using ThreadStart = void* (*)(void*);
using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, ThreadStart, void*);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

struct Next {
  Malloc malloc;
  Calloc calloc;
  Realloc realloc;
  Free free;
  Memalign memalign;
  Memalign aligned_alloc;
  PosixMemalign posix_memalign;
  Write write;
  Pread pread;
  Fread fread;
  OpenFile open;
};
Next g_next;
std::atomic<bool> g_resolved{false};
__attribute__((tls_model("initial-exec"))) thread_local bool t_resolving = false;

// Blocks handed out while the next definitions are looked up (dlsym may
// allocate); never freed.
alignas(64) char g_boot[1 << 16];
std::atomic<size_t> g_boot_used{0};

bool IsBoot(const void* p) {
  return p >= static_cast<const void*>(g_boot) &&
         p < static_cast<const void*>(g_boot + sizeof(g_boot));
}

void* BootAlloc(size_t size, size_t align = 16) {
  size_t at = g_boot_used.load();
  for (;;) {
    const size_t start = (at + align - 1) / align * align;
    if (start + size > sizeof(g_boot)) return nullptr;
    if (g_boot_used.compare_exchange_weak(at, start + size)) return g_boot + start;
  }
}

const Next& Resolve() {
  if (!g_resolved.load(std::memory_order_acquire)) {
    t_resolving = true;
    Next n;
    n.malloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
    n.calloc = reinterpret_cast<Calloc>(dlsym(RTLD_NEXT, "calloc"));
    n.realloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
    n.free = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "free"));
    n.memalign = reinterpret_cast<Memalign>(dlsym(RTLD_NEXT, "memalign"));
    n.aligned_alloc = reinterpret_cast<Memalign>(dlsym(RTLD_NEXT, "aligned_alloc"));
    n.posix_memalign = reinterpret_cast<PosixMemalign>(dlsym(RTLD_NEXT, "posix_memalign"));
    n.write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    n.pread = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    n.fread = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
    n.open = reinterpret_cast<OpenFile>(dlsym(RTLD_NEXT, "open"));
    g_next = n;
    t_resolving = false;
    g_resolved.store(true, std::memory_order_release);
  }
  return g_next;
}

std::atomic<bool> g_armed{false};
std::atomic<bool> g_counting{false};
const char* g_count_from = nullptr;
const char* g_count_from_getenv = nullptr;
std::atomic<long> g_seen{0};
long g_refuse_at = -1;
std::atomic<bool> g_refused{false};
std::atomic<long> g_writes{0};
long g_stop_at = -1;
long g_space = -1;  // bytes the files may still take, -1 for no end
std::atomic<long> g_preads{0};
long g_cut_at = -1;
long g_cut_to = -1;
long g_fail_at = -1;
long g_rewrite_at = -1;
const char* g_rewrite_with = nullptr;
bool g_rewrite_midway = false;
long g_alter_at = -1;
const char* g_alter = nullptr;
bool g_altered = false;
Main g_main = nullptr;
long g_count_thread = -1;
std::atomic<long> g_threads{0};
// Whether this thread's allocations are the ones ZR_COUNT_THREAD counts.
__attribute__((tls_model("initial-exec"))) thread_local bool t_counted_thread = false;

// The number a variable gives, `least` or more; -1 when none is given.
long Setting(const char* name, long least = 1) {
  const char* text = getenv(name);
  if (text == nullptr || *text == 0) return -1;
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  return *end == 0 && n >= least ? n : -1;
}

// ZR_SPARE_UNDER, null when not given.
const char* g_spare_under = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_unwinding = false;

// Whether the stack of the allocation being made holds the functions of
// one of the chains of ZR_SPARE_UNDER, each further out than the one
// before.
bool Spared() {
  if (g_spare_under == nullptr) return false;
  t_unwinding = true;
  void* frames[128];
  const int count = backtrace(frames, 128);
  const char* names[128];
  for (int i = 0; i < count; i++) {
    Dl_info info;
    names[i] = dladdr(frames[i], &info) != 0 ? info.dli_sname : nullptr;
  }
  t_unwinding = false;
  for (const char* chain = g_spare_under; *chain != 0;) {
    const char* name = chain;
    const char* end = chain + strcspn(chain, ";");
    for (int i = 0; i < count && name < end; i++) {
      const size_t length = strcspn(name, ",;");
      if (names[i] == nullptr || strlen(names[i]) != length ||
          strncmp(names[i], name, length) != 0)
        continue;
      name += length;
      if (*name == ',') name++;
    }
    if (name >= end) return true;
    chain = *end == ';' ? end + 1 : end;
  }
  return false;
}

// Whether this allocation is the one refused: the ZR_REFUSE_ALLOCth, or
// the first after it that ZR_SPARE_UNDER does not spare.
bool Refuse() {
  if (!g_counting.load(std::memory_order_relaxed) || t_unwinding) return false;
  if (g_count_thread > 0 && !t_counted_thread) return false;
  const long n = g_seen.fetch_add(1) + 1;
  if (g_refuse_at <= 0 || n < g_refuse_at || g_refused.load() || Spared()) return false;
  if (g_refused.exchange(true)) return false;
  errno = ENOMEM;
  return true;
}

void Report() {
  const char* path = getenv("ZR_TOOL_FAULTS_REPORT");
  if (path == nullptr || *path == 0) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[96];
  const char* what = g_refused ? "refused " : "not reached ";
  size_t n = strlen(what);
  memcpy(text, what, n);
  char digits[24];
  int k = 0;
  for (unsigned long v = static_cast<unsigned long>(g_seen.load()); k == 0 || v != 0; v /= 10)
    digits[k++] = char('0' + v % 10);
  while (k > 0) text[n++] = digits[--k];
  text[n++] = '\n';
  memcpy(text + n, "reads ", 6);
  n += 6;
  for (unsigned long v = static_cast<unsigned long>(g_preads.load()); k == 0 || v != 0; v /= 10)
    digits[k++] = char('0' + v % 10);
  while (k > 0) text[n++] = digits[--k];
  text[n++] = '\n';
  if (g_altered) {
    memcpy(text + n, "altered\n", 8);
    n += 8;
  }
  Resolve().write(fd, text, n);
  close(fd);
}

int CountedMain(int argc, char** argv, char** env) {
  g_refuse_at = Setting("ZR_REFUSE_ALLOC");
  g_stop_at = Setting("ZR_STOP_AT_WRITE");
  g_space = Setting("ZR_NO_SPACE_AFTER");
  g_cut_at = Setting("ZR_CUT_AT_READ");
  g_cut_to = Setting("ZR_CUT_TO", 0);
  g_fail_at = Setting("ZR_FAIL_AT_READ");
  g_rewrite_at = Setting("ZR_REWRITE_AT_READ");
  g_rewrite_with = getenv("ZR_REWRITE_WITH");
  g_rewrite_midway = Setting("ZR_REWRITE_MIDWAY") == 1;
  g_alter_at = Setting("ZR_ALTER_AT_READ");
  g_alter = getenv("ZR_ALTER");
  g_spare_under = getenv("ZR_SPARE_UNDER");
  if (g_spare_under != nullptr && *g_spare_under == 0) g_spare_under = nullptr;
  if (g_spare_under != nullptr) {
    void* frame[1];
    backtrace(frame, 1);  // loads the unwinder now, not while it counts
  }
  g_count_thread = Setting("ZR_COUNT_THREAD");
  g_count_from = getenv("ZR_COUNT_FROM_OPEN");
  if (g_count_from != nullptr && *g_count_from == 0) g_count_from = nullptr;
  g_count_from_getenv = getenv("ZR_COUNT_FROM_GETENV");
  if (g_count_from_getenv != nullptr && *g_count_from_getenv == 0) g_count_from_getenv = nullptr;
  g_armed = true;
  g_counting = g_count_from == nullptr && g_count_from_getenv == nullptr;
  const int status = g_main(argc, argv, env);
  g_counting = false;
  g_armed = false;
  Report();
  return status;
}

void* Allocate(size_t size) {
  if (t_resolving) return BootAlloc(size);
  if (Refuse()) return nullptr;
  return Resolve().malloc(size);
}

void* AllocateAligned(size_t align, size_t size) {
  if (t_resolving) return BootAlloc(size, align < 16 ? 16 : align);
  if (Refuse()) return nullptr;
  return Resolve().memalign(align, size);
}

// A descriptor of its own for writing the file behind `fd`, -1 when there
// is none.
int Writer(int fd, int flags) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  return open(path, O_WRONLY | O_CLOEXEC | flags);
}

// The bytes of ZR_REWRITE_WITH written into `writer`.
void WriteWith(int writer) {
  const int from = open(g_rewrite_with, O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  char block[65536];
  ssize_t n;
  while ((n = read(from, block, sizeof(block))) > 0)
    if (Resolve().write(writer, block, size_t(n)) != n) break;
  close(from);
}

// ZR_ALTER done to the file behind `fd`; whether it was.
bool Alter(int fd) {
  char proc[64], path[4096];
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(proc, path, sizeof(path) - 16);
  struct stat st;
  if (length <= 0 || fstat(fd, &st) != 0) return false;
  path[length] = 0;
  const mode_t mode = st.st_mode & 07777;
  char other[sizeof(path) + 8];
  if (strcmp(g_alter, "rename") == 0 || strcmp(g_alter, "link") == 0) {
    snprintf(other, sizeof(other), "%s.%s", path, g_alter[0] == 'r' ? "moved" : "link");
    return (g_alter[0] == 'r' ? rename(path, other) : link(path, other)) == 0;
  }
  if (strcmp(g_alter, "own-mode") == 0) return fchmod(fd, mode) == 0;
  if (strcmp(g_alter, "mode") == 0) return fchmod(fd, mode ^ S_IWGRP) == 0;
  if (strcmp(g_alter, "xattr") == 0) return fsetxattr(fd, "user.zr_fault", "1", 1, 0) == 0;
  if (strcmp(g_alter, "atime") == 0) {
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    return futimens(fd, times) == 0;
  }
  if (strcmp(g_alter, "byte") != 0 || st.st_size == 0) return false;
  const int writer = Writer(fd, 0);
  if (writer < 0) return false;
  unsigned char b = 0;
  bool done = Resolve().pread(fd, &b, 1, st.st_size / 2) == 1;
  b = static_cast<unsigned char>(~b);
  done = done && pwrite(writer, &b, 1, st.st_size / 2) == 1;
  close(writer);
  return done;
}

// pread over the faults: the file behind `fd` cut to ZR_CUT_TO bytes before
// the read that ZR_CUT_AT_READ counts, or written over before or around the
// read that ZR_REWRITE_AT_READ counts; the reads from ZR_FAIL_AT_READ on
// failing.
ssize_t FaultyRead(int fd, void* data, size_t size, off_t offset) {
  if (!g_armed.load(std::memory_order_relaxed)) return Resolve().pread(fd, data, size, offset);
  const long k = g_preads.fetch_add(1) + 1;
  if (g_fail_at > 0 && k >= g_fail_at) {
    errno = EIO;
    return -1;
  }
  if (k == g_cut_at && g_cut_to >= 0) {
    const int writer = Writer(fd, 0);
    if (writer >= 0) {
      if (ftruncate(writer, off_t(g_cut_to)) != 0) {
      }
      close(writer);
    }
  }
  if (k == g_alter_at && g_alter != nullptr && Alter(fd)) g_altered = true;
  if (k != g_rewrite_at || g_rewrite_with == nullptr)
    return Resolve().pread(fd, data, size, offset);
  const int writer = Writer(fd, O_TRUNC);
  ssize_t n = 0;
  if (g_rewrite_midway) n = Resolve().pread(fd, data, size, offset);
  if (writer >= 0) {
    WriteWith(writer);
    close(writer);
  }
  return g_rewrite_midway ? n : Resolve().pread(fd, data, size, offset);
}

// Whether this thread's call can start the counting.
bool MayStartCounting() { return g_armed && (g_count_thread <= 0 || t_counted_thread); }

// Starts the counting when PATH is opened.
void Opening(const char* path) {
  if (MayStartCounting() && g_count_from != nullptr && path != nullptr &&
      strcmp(path, g_count_from) == 0)
    g_counting = true;
}

// fopen or fopen64 (`name`).
FILE* Open(const char* name, const char* path, const char* mode) {
  Opening(path);
  return reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, name))(path, mode);
}

// open (or open64); the mode is there when the flags create a file.
int OpenDescriptor(const char* path, int flags, mode_t mode) {
  Opening(path);
  return Resolve().open(path, flags, mode);
}

// The start of the thread ZR_COUNT_THREAD counts: its routine, marked.
struct CountedStart {
  ThreadStart start;
  void* argument;
};

void* StartCounted(void* p) {
  const CountedStart counted = *static_cast<CountedStart*>(p);
  Resolve().free(p);
  t_counted_thread = true;
  return counted.start(counted.argument);
}

}  // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, ThreadStart start,
                   void* argument) {
  static const PthreadCreate next =
      reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!g_armed.load() || g_count_thread <= 0 || g_threads.fetch_add(1) + 1 != g_count_thread)
    return next(thread, attributes, start, argument);
  auto* counted = static_cast<CountedStart*>(Resolve().malloc(sizeof(CountedStart)));
  if (counted == nullptr) return EAGAIN;
  *counted = {start, argument};
  const int made = next(thread, attributes, StartCounted, counted);
  if (made != 0) Resolve().free(counted);
  return made;
}

int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  const StartMain next = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_main = main;
  return next(CountedMain, argc, argv, init, fini, rtld_fini, stack_end);
}

void* malloc(size_t size) { return Allocate(size); }

void* calloc(size_t count, size_t size) {
  if (t_resolving) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return BootAlloc(count * size);  // static storage: zero
  }
  if (Refuse()) return nullptr;
  return Resolve().calloc(count, size);
}

void* realloc(void* p, size_t size) {
  if (IsBoot(p)) {
    void* q = Allocate(size);
    // The old block's size is not kept: copy what fits in the rest of the
    // boot area, which the old block lies in.
    if (q != nullptr) {
      const size_t room = size_t(g_boot + sizeof(g_boot) - static_cast<char*>(p));
      memcpy(q, p, size < room ? size : room);
    }
    return q;
  }
  if (t_resolving) return nullptr;
  if (Refuse()) return nullptr;
  return Resolve().realloc(p, size);
}

void free(void* p) {
  if (p == nullptr || IsBoot(p)) return;
  Resolve().free(p);
}

void* memalign(size_t align, size_t size) { return AllocateAligned(align, size); }

void* aligned_alloc(size_t align, size_t size) { return AllocateAligned(align, size); }

void* valloc(size_t size) { return AllocateAligned(size_t(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return AllocateAligned(page, (size + page - 1) / page * page);
}

int posix_memalign(void** out, size_t align, size_t size) {
  if (t_resolving) {
    *out = BootAlloc(size, align < 16 ? 16 : align);
    return *out != nullptr ? 0 : ENOMEM;
  }
  if (Refuse()) return ENOMEM;
  return Resolve().posix_memalign(out, align, size);
}

// getenv over the environment itself (the next definition would be looked
// up first, and that may allocate); starts the counting when NAME is read.
char* getenv(const char* name) {
  const size_t length = strlen(name);
  if (MayStartCounting() && g_count_from_getenv != nullptr && strcmp(name, g_count_from_getenv) == 0)
    g_counting = true;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  return nullptr;
}

FILE* fopen(const char* path, const char* mode) { return Open("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return Open("fopen64", path, mode); }

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenDescriptor(path, flags, mode);
}

// The same function here, as in the C library.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t write(int fd, const void* data, size_t size) {
  if (g_armed.load(std::memory_order_relaxed) && g_stop_at > 0 && g_writes.fetch_add(1) + 1 == g_stop_at)
    raise(SIGSTOP);
  struct stat st;
  if (g_armed.load(std::memory_order_relaxed) && g_space >= 0 && fd > 2 && size > 0 &&
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (g_space == 0) {
      errno = ENOSPC;
      return -1;
    }
    if (size > size_t(g_space)) size = size_t(g_space);
    const ssize_t n = Resolve().write(fd, data, size);
    if (n > 0) g_space -= n;
    return n;
  }
  return Resolve().write(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  return FaultyRead(fd, data, size, offset);
}

size_t fread(void* data, size_t size, size_t count, FILE* stream) {
  struct stat st;
  if (g_armed.load(std::memory_order_relaxed) && size > 0 && count > 0 && fileno(stream) > 2 &&
      fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) &&
      g_preads.fetch_add(1) + 1 >= g_fail_at && g_fail_at > 0) {
    stream->_flags |= _IO_ERR_SEEN;  // what ferror() asks
    errno = EIO;
    return 0;
  }
  return Resolve().fread(data, size, count, stream);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  return FaultyRead(fd, data, size, offset);
}

}  // extern "C"

// operator new in every form, over the allocations above, so that the
// address checker's own operator new (which would not come here) is not
// used either.
void* operator new(size_t size) {
  void* p = Allocate(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t align) {
  void* p = AllocateAligned(size_t(align), size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size_t(align), size ? size : 1);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size_t(align), size ? size : 1);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
