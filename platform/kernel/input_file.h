// A file a program reads where it lies (the JPEG 2000 tools' inputs).
//
// A regular file is read where the reader asks, so that a reader that
// wants a few parts of a large file reads those and nothing else: a Read
// reads its bytes at their offset (pread), and when it follows on from
// the last one, a block of 64 KiB from there into a buffer of the object's
// own, from which the next reads are served. Anything
// else (a pipe, a FIFO, /dev/stdin, a device, a file that says it holds
// nothing, as those of /proc do) can be read only once, in order, and is
// read whole into memory when it is opened.
//
// A read that does not follow the last one, nor lies a few blocks ahead of
// it, tells the system that the file is read in places
// (POSIX_FADV_RANDOM), so that it reads from the disk only what is asked,
// not what would follow; once reads follow one another for more than a
// block again, it is told that the file is read as usual.
//
// A regular file may fail to be read (a failing disk, a network file
// system), or be cut short or rewritten by another program while it is
// read. Its bytes are read, never mapped (a mapped page past a new end
// would fault, and every page touched would count in the process's
// resident memory), so that a read that fails or comes short of the size
// the file had when it was opened gives fewer bytes, as at the end of the
// file, and nothing is read from then on. Check(), asked once the reading
// is done and before what was read is taken as the file, says what came of
// it: the read that failed, a file that holds fewer bytes now (a cut past
// the last byte read among them), or one whose bytes may have changed (its
// size or modification time are not those it had when it was opened, as
// the open file shows them, or a read came short of a file that is not
// shorter now: it was rewritten). What changes only the file's change time
// leaves its bytes as they were and is no change: a new name (a rename of
// the file, or of another onto its name, which leaves the one opened to be
// read on, whole), a link made or removed, its mode, owner or extended
// attributes set, its access time set, its copy to an upper layer
// (overlayfs). A rewrite that keeps the length and puts the modification
// time back, or one within the tick of a file system that keeps whole
// seconds (FAT, exFAT, ext4 with 128-byte inodes), is not seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zrfile {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` for reading; false with errno set when it cannot be opened
  // or read (the system's reason; EISDIR for a folder, ENOMEM for memory
  // that cannot be had), or when it holds more bytes than `limit` for a
  // regular file, `held_limit` for anything else, which is read whole now
  // (EFBIG; Held() then says which).
  bool Open(const char* path, uint64_t limit, uint64_t held_limit);
  bool Open(const char* path, uint64_t limit) { return Open(path, limit, limit); }
  // The file's size when it was opened.
  uint64_t Size() const { return size_; }
  // Whether the file was read whole when it was opened (it is no regular
  // file), rather than read where Read asks.
  bool Held() const { return !regular_; }
  // Copies up to `count` bytes from `offset` into `out`: the number
  // copied, fewer (or 0) at the end of the file and, for a file whose read
  // fails or comes short, from that read on.
  size_t Read(uint64_t offset, void* out, size_t count);
  // The whole file into `out`: a file held gives its bytes up to it (and
  // holds none from then on, its size 0), a regular file is read. False
  // when a read fails or comes short (Check says why). Memory that cannot
  // be had throws std::bad_alloc.
  bool ReadWhole(std::vector<uint8_t>& out);
  // What came of the file since it was opened (see above); for kCutShort,
  // its size now in `now`.
  enum Fault { kWhole, kReadFailed, kCutShort, kChanged };
  Fault Check(uint64_t* now = nullptr);
  // The error (errno) of a read that failed, 0 when none did.
  int ReadError() const { return error_; }
  // The bytes read from the file so far (for a file held, all of it).
  uint64_t BytesRead() const { return read_; }

 private:
  // Reads `count` bytes at `offset` into `out`; false at a short read or
  // an error (recorded).
  bool ReadAt(uint64_t offset, uint8_t* out, size_t count);
  // Tells the system whether the file is read in places (`scattered`) or
  // as usual, when that changes.
  void AdviseScattered(bool scattered);

  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0;
  // The modification time of the file when it was opened.
  int64_t mtime_[2] = {0, 0};
  uint64_t read_ = 0;
  bool short_ = false;
  int error_ = 0;
  // What was read of a file held, in pieces of the same size, each but the
  // last full: memory mapped from the system, so that a piece given back
  // (once ReadWhole has copied it) is at once memory the system has again,
  // and the bytes held and their copy never take twice their size.
  struct Unmap {
    void operator()(uint8_t* bytes) const;
  };
  struct HeldPiece {
    std::unique_ptr<uint8_t, Unmap> bytes;
    size_t size = 0;
  };
  std::vector<HeldPiece> held_;
  // The block read last, at `block_at_`, `block_size_` bytes of `block_`;
  // the end of the bytes the last Read gave.
  std::vector<uint8_t> block_;
  uint64_t block_at_ = 0;
  size_t block_size_ = 0;
  uint64_t last_end_ = 0;
  bool scattered_ = false;
};

}  // namespace zrfile
