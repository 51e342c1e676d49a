// A file a program writes whole (the tools' outputs, regedit's export):
// whatever stood at its path stays untouched until the new file is complete.
//
// For a regular file, or a path where nothing is yet (a symbolic link: the
// file it points to, the link staying a link), the bytes go to a new file
// in the same folder, named ".NAME.XXXXXX", which replaces the path by a
// rename only once everything was written and the file closed: a reader
// sees the old file or the new one, never a part. Until then the file
// system holds both. A file replaced keeps its owner, its group, its mode
// bits and its extended attributes (its ACL among them) exactly; other hard
// links to it keep the old contents. On any failure only the new file goes.
// The new file is not synced to the disk before the rename: outputs are
// made again by running the tool again.
//
// The path itself is written in place where no file can be made beside it
// (a folder the program may not write into, or a folder with the sticky bit
// whose file belongs to another user), where the new file could not be
// given the old one's owner, group, mode or extended attributes, and for a
// device, a FIFO or a pipe. It is opened at once (created when nothing is
// there), so that a path that cannot be written fails before anything is;
// a regular file is cut to nothing only when the first bytes go out (the
// stream's buffer of some 8 KiB is full, or the file is closed), so that a
// failure before then leaves it as it was. A failure after that takes back
// only a regular file the program created or cut that is still the file at
// its path; a device, a FIFO, a symbolic link put there meanwhile or
// whatever else has taken its place is left alone.
//
// Taking back a file is emptying it, then removing it: where its folder
// refuses the removal (the folder the program may not write into that sent
// the output in place, an append-only folder), it stays empty, so that
// nothing that could pass for a whole output is left.
//
// A path naming one of the program's own descriptors (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link to one) is written
// through that descriptor as it stands: at its offset, appending where it
// appends (a shell's >>), in order, never seeking; nothing is cut or
// removed there.
//
// SIGINT, SIGTERM and SIGHUP end the program as a failure would: the first
// file made installs a handler (for each of them that is neither ignored,
// as nohup leaves SIGHUP, nor given a handler of the program's own) that
// takes back what a failure would, then ends the program by the same
// signal. Making a file and noting it for the handler are one step to the
// signals. Other signals that end the program (SIGQUIT, SIGABRT, SIGKILL
// ...) take nothing back.
//
// A write past the program's file-size limit (RLIMIT_FSIZE) is a write
// that fails with EFBIG ("File too large"), as any other: the first output
// opened catches SIGXFSZ (FailWritesPastFileSizeLimit).
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace zrfile {

// A reader that has gone away makes the next write fail with "Broken pipe"
// instead of ending the program, so that a program writing into a FIFO or a
// pipe fails with its own status and message. Every program that writes
// files calls it before it opens one.
void FailWritesOnBrokenPipe();

// A write past the program's file-size limit (RLIMIT_FSIZE) fails with
// EFBIG ("File too large") instead of ending the program: SIGXFSZ, when the
// program has left it at its default, is caught by a handler that does
// nothing (so programs it starts get the default again). Opening an output
// does it; the platform's start of a program that writes files otherwise
// (AfxWinMain) calls it too.
void FailWritesPastFileSizeLimit();

namespace detail {
struct Sink;
}  // namespace detail

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file never committed goes (Discard).
  ~OutputFile() { Discard(); }

  // Opens the path for writing (above); false with errno set when it
  // cannot be: the system's reason for the path (a folder given as the path
  // is EISDIR; an existing file the program may not write, EACCES, as
  // opening it would say), ENOMEM when memory runs out. Nothing of the
  // program's is left then.
  bool Open(const std::string& path) noexcept;

  FILE* stream() const { return file_; }

  // Whether a failure now leaves what stood at the path as it was: false
  // once bytes went where they cannot be taken back (in place, or through a
  // descriptor of the program's), or a device or a FIFO was opened (its
  // reader sees the end when it is closed).
  bool CanTakeBack() const;

  // Whether the bytes go into the file that the program's descriptor `fd`
  // writes to (its standard output named as the path, a link to it, or the
  // same file opened in place), so that the program writes nothing else
  // there. False once the file is closed.
  bool SameFileAs(int fd) const;

  // Writes out what is still buffered and closes the file, which is not in
  // place yet (Commit): so several files can be finished before any of
  // them replaces its path. False with errno set when that fails, and then
  // what the program made is gone (Discard).
  bool Close() noexcept;

  // Closes the file and puts the new file in the path's place; false with
  // errno set when that fails (or nothing is open: EBADF), and then what
  // the program made is gone (Discard).
  bool Commit() noexcept;

  // Closes the file, if open, without writing what the stream still holds,
  // and takes back what the program made: the new file beside the path, or
  // a regular file written in place that the program created or cut, still
  // at the path (a symbolic link put there is not followed). errno is kept.
  void Discard() noexcept;

 private:
  detail::Sink* sink_ = nullptr;
  FILE* file_ = nullptr;
};

}  // namespace zrfile
