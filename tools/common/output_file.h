// A file a tool writes, and what the tool may take back when writing it
// fails: only a regular file that the tool created or truncated itself and
// that is still the file at its path. A device, a FIFO, a symbolic link (the
// tool writes the file it points to, but never removes the link or that
// file) or whatever has taken the file's place meanwhile is left alone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

namespace zr_tools {

// A reader that has gone away makes the next write fail with "Broken pipe"
// instead of ending the tool, so that a tool writing into a FIFO or a pipe
// fails with its own status and message. Every tool that writes files calls
// it before it opens one.
inline void FailWritesOnBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      if (file_ != nullptr) std::fclose(file_);
      path_ = std::move(other.path_);
      file_ = std::exchange(other.file_, nullptr);
      made_ = std::exchange(other.made_, false);
      dev_ = other.dev_;
      ino_ = other.ino_;
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the stream; the file stays.
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  // Opens the path for writing, creating the file (mode 0666 less the
  // umask) or truncating it; false with errno set when it cannot be opened.
  bool Open(const std::string& path) {
    Close();
    made_ = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    path_ = path;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      made_ = true;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int error = errno;
      ::close(fd);
      Discard();
      errno = error;
      return false;
    }
    return true;
  }

  FILE* stream() const { return file_; }
  const std::string& path() const { return path_; }

  // Closes the stream; false with errno set when what was still buffered
  // cannot be written or the file cannot be closed. The file stays either
  // way (Discard then removes it if the tool made it).
  bool Close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

  // Closes the stream, if open, and removes the file when the tool made it:
  // a regular file the tool created or truncated, still at the path (a
  // symbolic link put there is not followed). errno is kept.
  void Discard() {
    const int error = errno;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    struct stat st;
    if (made_ && ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
      ::unlink(path_.c_str());
    made_ = false;
    errno = error;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool made_ = false;  // a regular file, created or truncated by Open
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zr_tools
