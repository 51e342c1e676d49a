// Faults for the tools' tests, preloaded into a tool (LD_PRELOAD), counted
// from the moment the tool's main starts until it returns:
//
// - ZR_REFUSE_ALLOC=N: the Nth allocation (from 1) fails as memory that has
//   run out does: malloc, calloc, realloc, the aligned allocations and
//   operator new in all its forms (the C library's own allocations, those
//   of stdio among them, come here too).
// - ZR_COUNT_FROM_OPEN=PATH: allocations are counted from the tool's first
//   fopen of PATH (its input, say) instead of from the start of main.
// - ZR_STOP_AT_WRITE=K: the tool stops itself (SIGSTOP) at its Kth call of
//   write(), before the bytes go out, so that a test finds it in the middle
//   of writing and sends it what it wants.
// - ZR_NO_SPACE_AFTER=N: the file system fills up after N bytes: writes
//   into regular files (other than standard input, output and error) fail
//   with "No space left on device" once N bytes went into them, the write
//   that reaches N being cut short there, as a full file system does.
// - ZR_CUT_AT_READ=K, ZR_CUT_TO=BYTES: at the tool's Kth call of pread(),
//   before it reads, the file it reads is cut to BYTES (as another program
//   would cut it while the tool reads it).
// - ZR_TOOL_FAULTS_REPORT=FILE: when main returns, FILE receives
//   "refused" when the allocation was refused, "not reached" when the tool
//   made fewer allocations, followed by the number of allocations counted.
//
// Everything else goes on to the next definition (the C library's, or the
// address checker's, which then needs verify_asan_link_order=0, and
// alloc_dealloc_mismatch=0 for the blocks of operator new, which come from
// malloc here).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
using Fopen = FILE* (*)(const char*, const char*);
using Main = int (*)(int, char**, char**);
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
    g_next = n;
    t_resolving = false;
    g_resolved.store(true, std::memory_order_release);
  }
  return g_next;
}

std::atomic<bool> g_armed{false};
std::atomic<bool> g_counting{false};
const char* g_count_from = nullptr;
std::atomic<long> g_seen{0};
long g_refuse_at = -1;
std::atomic<bool> g_refused{false};
std::atomic<long> g_writes{0};
long g_stop_at = -1;
long g_space = -1;  // bytes the files may still take, -1 for no end
std::atomic<long> g_preads{0};
long g_cut_at = -1;
long g_cut_to = -1;
Main g_main = nullptr;

long Setting(const char* name) {
  const char* text = getenv(name);
  if (text == nullptr || *text == 0) return -1;
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  return *end == 0 && n > 0 ? n : -1;
}

// Whether this allocation is the one refused.
bool Refuse() {
  if (!g_counting.load(std::memory_order_relaxed)) return false;
  const long n = g_seen.fetch_add(1) + 1;
  if (n != g_refuse_at) return false;
  g_refused = true;
  errno = ENOMEM;
  return true;
}

void Report() {
  const char* path = getenv("ZR_TOOL_FAULTS_REPORT");
  if (path == nullptr || *path == 0) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[64];
  const char* what = g_refused ? "refused " : "not reached ";
  size_t n = strlen(what);
  memcpy(text, what, n);
  char digits[24];
  int k = 0;
  for (unsigned long v = static_cast<unsigned long>(g_seen.load()); k == 0 || v != 0; v /= 10)
    digits[k++] = char('0' + v % 10);
  while (k > 0) text[n++] = digits[--k];
  text[n++] = '\n';
  Resolve().write(fd, text, n);
  close(fd);
}

int CountedMain(int argc, char** argv, char** env) {
  g_refuse_at = Setting("ZR_REFUSE_ALLOC");
  g_stop_at = Setting("ZR_STOP_AT_WRITE");
  g_space = Setting("ZR_NO_SPACE_AFTER");
  g_cut_at = Setting("ZR_CUT_AT_READ");
  g_cut_to = Setting("ZR_CUT_TO");
  g_count_from = getenv("ZR_COUNT_FROM_OPEN");
  if (g_count_from != nullptr && *g_count_from == 0) g_count_from = nullptr;
  g_armed = true;
  g_counting = g_count_from == nullptr;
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

// Before the pread that ZR_CUT_AT_READ counts: the file behind `fd` cut
// to ZR_CUT_TO bytes, through a descriptor of its own.
void CutBeforeRead(int fd) {
  if (!g_armed.load(std::memory_order_relaxed) || g_cut_at <= 0 || g_cut_to <= 0 ||
      g_preads.fetch_add(1) + 1 != g_cut_at)
    return;
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  const int writer = open(path, O_WRONLY | O_CLOEXEC);
  if (writer < 0) return;
  if (ftruncate(writer, off_t(g_cut_to)) != 0) {
  }
  close(writer);
}

// fopen or fopen64 (`name`), which starts the counting at PATH.
FILE* Open(const char* name, const char* path, const char* mode) {
  if (g_armed && g_count_from != nullptr && path != nullptr && strcmp(path, g_count_from) == 0)
    g_counting = true;
  return reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, name))(path, mode);
}

}  // namespace

extern "C" {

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

FILE* fopen(const char* path, const char* mode) { return Open("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return Open("fopen64", path, mode); }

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
  CutBeforeRead(fd);
  return Resolve().pread(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  CutBeforeRead(fd);
  return Resolve().pread(fd, data, size, offset);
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
