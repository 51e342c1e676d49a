#include "platform/kernel/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

namespace zrfile {

void FailWritesOnBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

namespace detail {

// A file the program made (a new file beside its path, or a regular file it
// created or cut in place) and takes back on a failure or a signal.
struct Made {
  Made* prev = nullptr;
  Made* next = nullptr;
  const char* path = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;  // the program's descriptor of it while open, -1 once closed
  bool listed = false;
};

namespace {

// The files made, changed only with the ending signals held (Hold); the
// handler reads them once no thread holds them.
Made* g_made = nullptr;
std::atomic_flag g_made_lock = ATOMIC_FLAG_INIT;
std::atomic<int> g_holding{0};
std::atomic<bool> g_ending{false};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Takes back `m`'s file when it is still the file at its path: empties it
// through the program's descriptor, when still open, then removes it. A
// folder that refuses the removal keeps it empty. Only calls safe in a
// signal handler.
void RemoveMade(const Made& m) {
  struct stat st;
  if (::lstat(m.path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != m.dev ||
      st.st_ino != m.ino)
    return;
  if (m.fd >= 0) {
    while (::ftruncate(m.fd, 0) != 0 && errno == EINTR) {
    }
  }
  ::unlink(m.path);
}

// The handler: only calls safe in a signal handler.
void RemoveMadeAndEnd(int sig) {
  g_ending.store(true);
  while (g_holding.load() != 0) {
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  for (const Made* m = g_made; m != nullptr; m = m->next) RemoveMade(*m);
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(sig, &by_default, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void InstallHandlerOnce() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int sig : kEndingSignals) {
    struct sigaction now;
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction mine = {};
    mine.sa_handler = RemoveMadeAndEnd;
    sigemptyset(&mine.sa_mask);
    for (int other : kEndingSignals) sigaddset(&mine.sa_mask, other);
    ::sigaction(sig, &mine, nullptr);
  }
}

// SIGXFSZ, sent with the EFBIG of a write past the file-size limit: caught
// so that the write fails and the program goes on to its failure. A
// handler rather than SIG_IGN, so that programs the program starts get the
// default again.
void IgnoreFileSizeSignal(int) {}

void CatchFileSizeSignalOnce() {
  // Once, other threads waiting until it is done.
  static const bool caught = [] {
    struct sigaction now;
    if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return false;
    struct sigaction mine = {};
    mine.sa_handler = IgnoreFileSizeSignal;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_RESTART;
    return ::sigaction(SIGXFSZ, &mine, nullptr) == 0;
  }();
  (void)caught;
}

}  // namespace

// Holds the ending signals in this thread, and keeps the handler of another
// thread waiting, while the files made are changed; once the program is
// ending, a thread that comes here waits for its end.
class Hold {
 public:
  Hold() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    g_holding.fetch_add(1);
    if (g_ending.load()) {
      g_holding.fetch_sub(1);
      for (;;) ::pause();
    }
    while (g_made_lock.test_and_set(std::memory_order_acquire)) ::sched_yield();
    InstallHandlerOnce();
  }
  ~Hold() {
    const int error = errno;
    g_made_lock.clear(std::memory_order_release);
    g_holding.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = error;
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // With the hold: notes `m` (its path, device, inode and descriptor set)
  // or forgets it.
  void List(Made* m) {
    m->prev = nullptr;
    m->next = g_made;
    if (g_made != nullptr) g_made->prev = m;
    g_made = m;
    m->listed = true;
  }
  void Unlist(Made* m) {
    if (!m->listed) return;
    (m->prev != nullptr ? m->prev->next : g_made) = m->next;
    if (m->next != nullptr) m->next->prev = m->prev;
    m->listed = false;
  }

 private:
  sigset_t old_;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// What the program writes through: the stream's bytes go to `fd`.
struct Sink {
  enum Route { kBeside, kInPlace, kOwn };
  Route route = kInPlace;
  int fd = -1;
  bool regular = false;  // in place: a regular file
  bool cut_first = false;  // in place: a regular file of the user's, cut at the first bytes
  bool cut = false;        // it was
  bool wrote = false;      // bytes went out
  bool dropping = false;   // what the stream still holds is not written (Discard)
  std::string path;        // as given
  std::string target;      // beside: the file replaced (links followed)
  std::string temp;        // beside: the new file
  bool replacing = false;  // beside: a file stands at the target
  struct stat old = {};    // beside: that file
  Attributes attributes;   // beside: its extended attributes
  Made made;

  // In place: cuts the user's file, noted as made first.
  bool Cut() {
    Hold hold;
    made.path = path.c_str();
    made.fd = fd;
    hold.List(&made);
    if (::ftruncate(fd, 0) != 0) return false;
    cut_first = false;
    cut = true;
    return true;
  }

  // Takes back what the program made and closes the descriptor.
  void TakeBack() {
    {
      Hold hold;
      if (made.listed) RemoveMade(made);
      hold.Unlist(&made);
      made.fd = -1;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Closes the descriptor, which the handler no longer uses; false with
  // errno when the close fails.
  bool CloseDescriptor() {
    {
      Hold hold;
      made.fd = -1;
    }
    const bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
  }

  static ssize_t Write(void* cookie, const char* data, size_t size) {
    Sink* s = static_cast<Sink*>(cookie);
    if (s->dropping) {
      errno = ECANCELED;
      return 0;
    }
    if (s->cut_first && !s->Cut()) return 0;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(s->fd, data + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      done += size_t(n);
      s->wrote = true;
    }
    return ssize_t(done);
  }
};

namespace {

// The extended attributes of a file (by name, or of the open `fd` when it
// is not negative), sorted; false with errno when they cannot all be read.
// A file system without them gives none.
bool ReadAttributes(const std::string& file, int fd, Attributes* out) {
  out->clear();
  auto list = [&](char* names, size_t size) {
    return fd >= 0 ? ::flistxattr(fd, names, size) : ::listxattr(file.c_str(), names, size);
  };
  auto get = [&](const char* name, void* value, size_t size) {
    return fd >= 0 ? ::fgetxattr(fd, name, value, size)
                   : ::getxattr(file.c_str(), name, value, size);
  };
  std::vector<char> names;
  for (;;) {
    const ssize_t n = list(nullptr, 0);
    if (n < 0) return errno == ENOTSUP;
    names.resize(size_t(n));
    const ssize_t got = list(names.data(), names.size());
    if (got >= 0) {
      names.resize(size_t(got));
      break;
    }
    if (errno != ERANGE) return false;
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value;
    ssize_t got = -1;
    for (;;) {
      const ssize_t n = get(name.c_str(), nullptr, 0);
      if (n < 0) break;
      value.resize(size_t(n));
      got = get(name.c_str(), &value[0], value.size());
      if (got >= 0 || errno != ERANGE) break;
    }
    if (got < 0) {
      if (errno == ENODATA) continue;  // gone meanwhile
      return false;
    }
    value.resize(size_t(got));
    out->emplace_back(name, std::move(value));
  }
  std::sort(out->begin(), out->end());
  return true;
}

// `at`, a symbolic link, becomes what it points to.
bool FollowLink(std::string* at, const struct stat& st) {
  std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  const ssize_t n = ::readlink(at->c_str(), &link[0], link.size());
  if (n <= 0 || size_t(n) >= link.size()) return false;
  link.resize(size_t(n));
  const size_t slash = at->rfind('/');
  *at = link[0] == '/' || slash == std::string::npos ? link : at->substr(0, slash + 1) + link;
  return true;
}

// The file the path names once symbolic links are followed (at most 40),
// with its status when it exists; false when it cannot be told.
bool Resolve(const std::string& path, std::string* target, struct stat* st, bool* exists) {
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    if (::lstat(at.c_str(), st) != 0) {
      if (errno != ENOENT) return false;
      *exists = false;
      *target = at;
      return !at.empty() && at.back() != '/';
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      *target = at;
      return true;
    }
    if (!FollowLink(&at, *st)) return false;
  }
  return false;
}

// The program's descriptor that the path names, itself or through
// symbolic links (/dev/stdout is one to /proc/self/fd/1): a number in the
// folder of the program's descriptors; -1 when it names none.
int OwnDescriptor(const std::string& path) {
  struct stat mine[2];
  const bool have[2] = {::stat("/proc/self/fd", &mine[0]) == 0,
                        ::stat("/proc/thread-self/fd", &mine[1]) == 0};
  if (!have[0] && !have[1]) return -1;
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    const size_t slash = at.rfind('/');
    const std::string number = slash == std::string::npos ? at : at.substr(slash + 1);
    if (!number.empty() && number.size() <= 9 &&
        number.find_first_not_of("0123456789") == std::string::npos) {
      const std::string folder = slash == std::string::npos ? "."
                                 : slash == 0                ? "/"
                                                             : at.substr(0, slash);
      struct stat dir;
      if (::stat(folder.c_str(), &dir) == 0)
        for (int k = 0; k < 2; ++k)
          if (have[k] && dir.st_dev == mine[k].st_dev && dir.st_ino == mine[k].st_ino)
            return std::atoi(number.c_str());
    }
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !FollowLink(&at, st))
      return -1;
  }
  return -1;
}

// Whether a file in `folder` may be renamed over: in a folder with the
// sticky bit only its owner, the folder's owner or root may.
bool MayReplace(const std::string& folder, const struct stat& file) {
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
  const uid_t me = ::geteuid();
  return me == 0 || me == file.st_uid || me == dir.st_uid;
}

// Creates ".NAME.XXXXXX" in the folder (NAME cut short so that the name
// stays within a file name's length), noted as made; false with errno.
bool CreateBeside(Sink& s, const std::string& folder, const std::string& name, mode_t mode) {
  size_t keep = name.size() < 200 ? name.size() : 200;
  // Not inside a UTF-8 sequence.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  // The whole name is made here: nothing is allocated once the file is.
  s.temp = (folder == "/" ? "/" : folder + "/") + "." + name.substr(0, keep) + ".XXXXXX";
  const size_t letters = s.temp.size() - 6;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                            (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                            (static_cast<unsigned long long>(::getpid()) << 40);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    unsigned long long bits = seed >> 16;
    for (size_t i = 0; i < 6; ++i, bits /= 62) s.temp[letters + i] = kLetters[bits % 62];
    Hold hold;
    const int fd = ::open(s.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat made;
      if (::fstat(fd, &made) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(s.temp.c_str());
        errno = error;
        return false;
      }
      s.fd = fd;
      s.made.path = s.temp.c_str();
      s.made.dev = made.st_dev;
      s.made.ino = made.st_ino;
      s.made.fd = fd;
      hold.List(&s.made);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives the new file the old one's owner, group, extended attributes and
// mode bits, and reads them back; false with errno when any differs.
bool KeepRights(Sink& s) {
  const struct stat& old = s.old;
  struct stat st;
  if (::fstat(s.fd, &st) != 0) return false;
  // The owner first: a change of owner clears the set-id bits and the
  // capabilities.
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
      ::fchown(s.fd, old.st_uid, old.st_gid) != 0)
    return false;
  Attributes now;
  if (!ReadAttributes(std::string(), s.fd, &now)) return false;
  // What the folder gave the new file (an inherited ACL) and the old one
  // lacks goes; what differs is set.
  for (const auto& a : now) {
    const bool kept = std::any_of(s.attributes.begin(), s.attributes.end(),
                                  [&](const auto& b) { return b.first == a.first; });
    if (!kept && ::fremovexattr(s.fd, a.first.c_str()) != 0) return false;
  }
  for (const auto& a : s.attributes)
    if (std::find(now.begin(), now.end(), a) == now.end() &&
        ::fsetxattr(s.fd, a.first.c_str(), a.second.data(), a.second.size(), 0) != 0)
      return false;
  // The mode after the ACL, whose mask it keeps as the group's bits.
  if (::fchmod(s.fd, old.st_mode & 07777) != 0) return false;
  if (::fstat(s.fd, &st) != 0 || !ReadAttributes(std::string(), s.fd, &now)) return false;
  if (st.st_uid != old.st_uid || st.st_gid != old.st_gid ||
      (st.st_mode & 07777) != (old.st_mode & 07777) || now != s.attributes) {
    errno = EPERM;
    return false;
  }
  return true;
}

// The stream over the sink's descriptor.
bool Attach(Sink& s, FILE** file) {
  const cookie_io_functions_t io = {nullptr, &Sink::Write, nullptr, nullptr};
  *file = ::fopencookie(&s, "w", io);
  if (*file != nullptr) return true;
  errno = ENOMEM;
  return false;
}

// Opens the path itself as it stands (a FIFO waits for its reader), or
// creates a file there (mode 0666 less the umask), noted as made; a
// regular file of the user's is cut at the first bytes.
bool OpenInPlace(Sink& s, FILE** file) {
  s.route = Sink::kInPlace;
  const char* path = s.path.c_str();
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    Hold hold;
    // Not waiting with the signals held: a FIFO put there meanwhile is
    // opened again below.
    fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      s.made.path = path;
      s.made.dev = st.st_dev;
      s.made.ino = st.st_ino;
      s.made.fd = fd;
      hold.List(&s.made);
    }
  }
  if (fd < 0 && errno == ENXIO) fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  s.fd = fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  s.regular = S_ISREG(st.st_mode);
  if (s.regular && !s.made.listed) {
    s.cut_first = true;
    s.made.dev = st.st_dev;
    s.made.ino = st.st_ino;
  }
  return Attach(s, file);
}

bool OpenAt(Sink& s, FILE** file, const std::string& path) {
  s.path = path;
  const int own = OwnDescriptor(path);
  if (own >= 0) {
    s.route = Sink::kOwn;
    s.fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
    return s.fd >= 0 && Attach(s, file);
  }
  // What the path names, links followed by the system; then the same file
  // found by following them here, to know its name. A path that the
  // system alone can follow is written in place.
  struct stat named;
  const bool exists = ::stat(path.c_str(), &named) == 0;
  if (!exists && errno != ENOENT) return OpenInPlace(s, file);  // the system's reason
  if (exists && S_ISDIR(named.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(named.st_mode)) return OpenInPlace(s, file);
  bool found = false;
  if (!Resolve(path, &s.target, &s.old, &found) || found != exists ||
      (exists && (s.old.st_dev != named.st_dev || s.old.st_ino != named.st_ino)))
    return OpenInPlace(s, file);
  if (exists && ::faccessat(AT_FDCWD, s.target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  const size_t slash = s.target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0                ? "/"
                                                         : s.target.substr(0, slash);
  const std::string name = slash == std::string::npos ? s.target : s.target.substr(slash + 1);
  s.replacing = exists;
  // The old file's extended attributes, to give them to the new one; an
  // attribute the program may not read keeps the old file in place.
  if (exists && !MayReplace(folder, s.old)) return OpenInPlace(s, file);
  if (exists && !ReadAttributes(s.target, -1, &s.attributes)) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return OpenInPlace(s, file);
  }
  // Mode 0666 less the umask for a new file; the old file's bits (set
  // below, whatever the umask) for one replaced.
  if (!CreateBeside(s, folder, name, exists ? (s.old.st_mode & 0777) : 0666)) {
    // A folder the program may not write into: in place, as a file there
    // may still be writable.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return OpenInPlace(s, file);
    return false;
  }
  s.route = Sink::kBeside;
  if (exists && !KeepRights(s)) {
    if (errno == ENOMEM) throw std::bad_alloc();
    // The old file's rights cannot all be had by a new file: in place.
    s.TakeBack();
    return OpenInPlace(s, file);
  }
  return Attach(s, file);
}

}  // namespace
}  // namespace detail

void FailWritesPastFileSizeLimit() { detail::CatchFileSizeSignalOnce(); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    sink_ = std::exchange(other.sink_, nullptr);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

bool OutputFile::Open(const std::string& path) noexcept {
  Discard();
  detail::CatchFileSizeSignalOnce();
  bool ok = false;
  try {
    sink_ = new detail::Sink;
    ok = detail::OpenAt(*sink_, &file_, path);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (const std::length_error&) {
    errno = ENAMETOOLONG;
  }
  if (!ok) Discard();
  return ok;
}

bool OutputFile::CanTakeBack() const {
  if (sink_ == nullptr) return true;
  switch (sink_->route) {
    case detail::Sink::kBeside:
      return true;
    case detail::Sink::kOwn:
      return !sink_->wrote;
    case detail::Sink::kInPlace:
      return sink_->regular && !sink_->wrote && !sink_->cut;
  }
  return false;
}

bool OutputFile::SameFileAs(int fd) const {
  if (sink_ == nullptr || sink_->fd < 0) return false;
  struct stat mine, theirs;
  return ::fstat(sink_->fd, &mine) == 0 && ::fstat(fd, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool OutputFile::Close() noexcept {
  if (file_ == nullptr) return true;
  detail::Sink& s = *sink_;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  // An output of no byte cuts the user's file all the same.
  if (ok && s.cut_first) ok = s.Cut();
  // The rights again: writing takes the set-id bits and capabilities.
  if (ok && s.route == detail::Sink::kBeside && s.replacing) {
    try {
      ok = detail::KeepRights(s);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      ok = false;
    }
  }
  if (ok) ok = s.CloseDescriptor();
  if (!ok) Discard();
  return ok;
}

bool OutputFile::Commit() noexcept {
  if (sink_ == nullptr) {
    errno = EBADF;
    return false;
  }
  if (!Close()) return false;
  {
    detail::Hold hold;
    if (sink_->route == detail::Sink::kBeside &&
        ::rename(sink_->temp.c_str(), sink_->target.c_str()) != 0) {
      const int error = errno;
      detail::RemoveMade(sink_->made);
      hold.Unlist(&sink_->made);
      errno = error;
      delete sink_;
      sink_ = nullptr;
      return false;
    }
    hold.Unlist(&sink_->made);
  }
  delete sink_;
  sink_ = nullptr;
  return true;
}

void OutputFile::Discard() noexcept {
  if (sink_ == nullptr) return;
  const int error = errno;
  if (file_ != nullptr) {
    sink_->dropping = true;
    std::fclose(file_);
    file_ = nullptr;
  }
  sink_->TakeBack();
  delete sink_;
  sink_ = nullptr;
  errno = error;
}

}  // namespace zrfile
