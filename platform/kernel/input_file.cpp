#include "platform/kernel/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace zrfile {

namespace {

// The block read ahead when reads follow one another.
constexpr size_t kBlockBytes = size_t(64) << 10;
// A read this far ahead of the last one at most still reads the file in
// order, with gaps the system's reading ahead covers.
constexpr uint64_t kNearAhead = 4 * kBlockBytes;
// A piece of a file held.
constexpr size_t kHeldPieceBytes = size_t(16) << 20;

// Closes `fd` keeping errno.
void CloseKeepingError(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const char* path, uint64_t limit, uint64_t held_limit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    CloseKeepingError(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  regular_ = S_ISREG(st.st_mode) && st.st_size > 0;
  if (regular_) {
    if (uint64_t(st.st_size) > limit) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
    try {
      block_.resize(kBlockBytes);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      errno = ENOMEM;
      return false;
    }
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    mtime_[0] = int64_t(st.st_mtim.tv_sec);
    mtime_[1] = int64_t(st.st_mtim.tv_nsec);
    return true;
  }
  // Read once, in order, to its end: at most one byte past the limit.
  limit = held_limit;
  uint64_t have = 0;
  try {
    for (;;) {
      if (held_.empty() || held_.back().size == kHeldPieceBytes) {
        void* bytes = ::mmap(nullptr, kHeldPieceBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bytes == MAP_FAILED) {
          ::close(fd);
          held_.clear();
          errno = ENOMEM;
          return false;
        }
        held_.push_back(HeldPiece{std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(bytes))});
      }
      HeldPiece& piece = held_.back();
      size_t want = kHeldPieceBytes - piece.size;
      if (limit - have < want) want = size_t(limit - have) + 1;
      const ssize_t n = ::read(fd, piece.bytes.get() + piece.size, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        CloseKeepingError(fd);
        held_.clear();
        return false;
      }
      if (n == 0) break;
      piece.size += size_t(n);
      have += uint64_t(n);
      if (have > limit) {
        ::close(fd);
        held_.clear();
        errno = EFBIG;
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    held_.clear();
    errno = ENOMEM;
    return false;
  }
  ::close(fd);
  size_ = have;
  read_ = size_;
  return true;
}

void InputFile::Unmap::operator()(uint8_t* bytes) const { ::munmap(bytes, kHeldPieceBytes); }

bool InputFile::ReadAt(uint64_t offset, uint8_t* out, size_t count) {
  while (count > 0) {
    const ssize_t n = ::pread(fd_, out, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return false;
    }
    if (n == 0) {
      short_ = true;  // the file ends before the size it had: cut, or rewritten
      return false;
    }
    read_ += uint64_t(n);
    out += n;
    offset += uint64_t(n);
    count -= size_t(n);
  }
  return true;
}

size_t InputFile::Read(uint64_t offset, void* out, size_t count) {
  if (offset >= size_) return 0;
  if (count > size_ - offset) count = size_t(size_ - offset);
  if (count == 0) return 0;
  uint8_t* to = static_cast<uint8_t*>(out);
  if (fd_ < 0) {
    for (size_t done = 0; done < count;) {
      const uint64_t at = offset + done;
      const HeldPiece& piece = held_[size_t(at / kHeldPieceBytes)];
      const size_t within = size_t(at % kHeldPieceBytes);
      const size_t n = std::min(count - done, piece.size - within);
      std::memcpy(to + done, piece.bytes.get() + within, n);
      done += n;
    }
    return count;
  }
  if (short_ || error_ != 0) return 0;
  // What the block read last holds.
  size_t done = 0;
  if (offset >= block_at_ && offset - block_at_ < block_size_) {
    done = size_t(block_at_ + block_size_ - offset);
    if (done > count) done = count;
    std::memcpy(to, block_.data() + (offset - block_at_), done);
  }
  const uint64_t at = offset + done;
  const size_t rest = count - done;
  const bool follows = at == last_end_ || (block_size_ > 0 && at == block_at_ + block_size_);
  if (rest > 0 && follows && rest < block_.size()) {
    // Reads that follow one another (or the block read last): a block from
    // here on; a second block in a row is reading as usual.
    if (block_size_ > 0 && at == block_at_ + block_size_) AdviseScattered(false);
    const size_t ahead = size_t(size_ - at < block_.size() ? size_ - at : block_.size());
    block_size_ = 0;
    if (!ReadAt(at, block_.data(), ahead)) return done;
    block_at_ = at;
    block_size_ = ahead;
    std::memcpy(to + done, block_.data(), rest);
  } else if (rest > 0) {
    // Elsewhere (the first read there), or more than a block: only what is
    // asked.
    const bool near_ahead = at > last_end_ && at - last_end_ <= kNearAhead;
    if (!follows && !near_ahead) AdviseScattered(true);
    if (!ReadAt(at, to + done, rest)) return done;
  }
  last_end_ = offset + count;
  return count;
}

void InputFile::AdviseScattered(bool scattered) {
  if (scattered == scattered_) return;
  scattered_ = scattered;
  // Advice only: a system that takes none reads as before.
  ::posix_fadvise(fd_, 0, 0, scattered ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

bool InputFile::ReadWhole(std::vector<uint8_t>& out) {
  if (fd_ < 0) {
    // Each piece given back as soon as it is copied: the copy grows as the
    // pieces go.
    out.clear();
    out.reserve(size_t(size_));
    for (HeldPiece& piece : held_) {
      out.insert(out.end(), piece.bytes.get(), piece.bytes.get() + piece.size);
      piece.bytes.reset();
    }
    held_.clear();
    size_ = 0;
    return true;
  }
  out.resize(size_t(size_));
  return Read(0, out.data(), out.size()) == out.size();
}

InputFile::Fault InputFile::Check(uint64_t* now) {
  if (now != nullptr) *now = size_;
  if (fd_ < 0) return kWhole;  // held whole since it was opened
  if (error_ != 0) return kReadFailed;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    return kReadFailed;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size < size_) {
    if (now != nullptr) *now = size;
    return kCutShort;
  }
  // What the file holds changes its size or its modification time; its
  // name, mode, owner, attributes, access time and links change only its
  // change time, as does a copy to an upper layer (overlayfs), and leave
  // the bytes read as they were.
  const bool same = size == size_ && int64_t(st.st_mtim.tv_sec) == mtime_[0] &&
                    int64_t(st.st_mtim.tv_nsec) == mtime_[1];
  // A read that came short of a file no shorter now met a rewriting.
  return same && !short_ ? kWhole : kChanged;
}

}  // namespace zrfile
