// What the JPEG 2000 tools share: their input file read where it lies, the
// engine's messages on a stdio stream, and a compressed source over the
// file's bytes that sees through a JP2 file to its code-stream.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "platform/kernel/input_file.h"
#include "tools/common/input_fault.h"

namespace zr_tools {

// Writes every text piece to a stdio stream; while held, keeps the pieces
// instead, to be written or dropped once the caller knows whether they
// matter (a reading done again without the code-stream's length indices
// replaces the first).
class file_sink : public rvu_core::rvu_message {
 public:
  explicit file_sink(FILE* f) : file(f) {}
  void add_text(const char* text) override { put(text); }
  void add_text(const char16_t* text) override {
    for (; *text != 0; text++) {
      const char c[2] = {*text < 0x80 ? static_cast<char>(*text) : '?', 0};
      put(c);
    }
  }
  void deliver(bool complete) override {
    if (complete) put("\n");
    if (!holding) std::fflush(file);
  }
  // Keeps the messages from now on.
  void Hold() { holding = true; }
  // The messages kept so far (they are no longer kept); holding goes on.
  std::string Take() {
    std::string taken;
    taken.swap(held);
    return taken;
  }
  // Writes the messages kept, and writes the next ones as they come.
  void Release() {
    holding = false;
    std::fputs(held.c_str(), file);
    std::fflush(file);
    held.clear();
  }

 private:
  void put(const char* text) {
    if (holding) {
      try {
        held += text;
        return;
      } catch (const std::bad_alloc&) {
        // Memory that cannot be had for a message leaves it unheld.
      }
    }
    std::fputs(text, file);
  }

  FILE* file;
  bool holding = false;
  std::string held;
};

// Opens the input file (zrfile::InputFile: a regular file is read where it
// lies, as its reader asks, anything else read whole now); false, with the
// reason on stderr, when it cannot be opened or read (a directory among
// them) or is larger than kMaxFileBytes.  Memory that cannot be had throws
// std::bad_alloc.
inline bool OpenInput(const char* path, zrfile::InputFile& input) {
  if (input.Open(path, kMaxFileBytes)) return true;
  if (errno == ENOMEM) throw std::bad_alloc();
  if (errno == EFBIG)
    std::fprintf(stderr, "%s: %s\n", path, TooLargeReason().c_str());
  else
    std::perror(path);
  return false;
}

// "PATH: ..." when what was read of the input file cannot be taken as the
// file (InputFault: a read failed, or the file was cut short or changed
// while it was read).  Empty while it is whole.
inline std::string InputFaultReason(const char* path, zrfile::InputFile& input) {
  const std::string fault = InputFault(input);
  return fault.empty() ? fault : std::string(path) + ": " + fault;
}

// The engine's source over an input file: every read is read from the
// file where the engine asks for it (InputFile::Read), so that a regular
// file is read only where the engine reads.  A read that fails, or a file
// cut short meanwhile, ends the bytes there (InputFaultReason says why),
// and the source knows it from then on (CameShort): what the engine makes
// after it may be made of bytes it never got.
class input_source : public rvu_core::rvu_compressed_source {
 public:
  explicit input_source(zrfile::InputFile& file) : file(file) {}
  ~input_source() noexcept(false) override {}

  int get_capability_flags() override {
    return rvu_core::RVU_SOURCE_CAP_SEQUENTIAL | rvu_core::RVU_SOURCE_CAP_SEEKABLE;
  }
  int read(rvu_core::rvu_byte* buf, int num_bytes) override {
    if (num_bytes <= 0 || position < 0) return 0;
    const int got = int(file.Read(uint64_t(position), buf, size_t(num_bytes)));
    // Fewer bytes than the file held there when it was opened: the read
    // failed, or met the file cut short.
    const uint64_t at = uint64_t(position), size = file.Size();
    if (at < size && uint64_t(got) < std::min<uint64_t>(uint64_t(num_bytes), size - at))
      came_short = true;
    position += got;
    return got;
  }
  // Whether a read has given fewer bytes than the file held where it read.
  bool CameShort() const { return came_short; }
  bool seek(int offset) override {
    position = offset;
    return true;
  }
  int get_position() override { return position; }

 private:
  zrfile::InputFile& file;
  int position = 0;
  bool came_short = false;
};

// The sink of the engine's messages on stderr, for the program's life.
inline file_sink& EngineMessages() {
  static file_sink* messages = new file_sink(stderr);
  return *messages;
}

// Sends the engine's errors and warnings to stderr, for the program's life,
// through the sink returned.
inline file_sink& RouteEngineMessagesToStderr() {
  file_sink& messages = EngineMessages();
  rvu_core::rvu_customize_errors(&messages);
  rvu_core::rvu_customize_warnings(&messages);
  return messages;
}

// A line of the tool's own (printf's format, without the line's end),
// written where the engine's messages go: while they are held, after those
// held, so that every message comes in the order things happened.
__attribute__((format(printf, 1, 2))) inline void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  file_sink& messages = EngineMessages();
  if (n >= 0 && size_t(n) < sizeof(line)) {
    messages.add_text(line);
  } else if (n >= 0) {
    try {
      std::string longer(size_t(n) + 1, '\0');
      std::vsnprintf(&longer[0], longer.size(), format, again);
      messages.add_text(longer.c_str());
    } catch (const std::bad_alloc&) {
      messages.add_text(line);  // its start, when memory has run out
    }
  }
  va_end(again);
  messages.deliver(true);
}

// Calls run(source) with a compressed source over `src`: the code-stream
// of a JP2 file (1 when its header cannot be read or the engine gives up,
// with the reason on stderr), or `src` itself as a raw code-stream.  `src`
// stands at its start.
template <typename Run>
int WithCodestreamSource(rvu_core::rvu_compressed_source& src, Run run) {
  static const uint8_t kJp2[4] = {0, 0, 0, 12};
  uint8_t head[12];
  const int got = src.read(head, int(sizeof(head)));
  src.seek(0);
  if (got < 12 || std::memcmp(head, kJp2, 4) != 0) return run(&src);
  int status = 1;
  try {
    rvu_supp::jp2_family_src family;
    rvu_supp::jp2_source jp2;
    family.open(&src);
    if (!jp2.open(&family, rvu_supp::jp2_locator(0, -1, 0)))
      std::fprintf(stderr, "the JP2 file's first box cannot be read\n");
    else if (!jp2.read_header())
      std::fprintf(stderr, "the JP2 file ends before its code-stream box\n");
    else
      status = run(&jp2);
    jp2.close();
    family.close();
  } catch (int) {
    status = 1;  // the engine has given its message
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "out of memory\n");
    status = 1;
  }
  return status;
}

// The same over bytes in memory.
template <typename Run>
int WithCodestreamSource(const std::vector<uint8_t>& data, Run run) {
  rvu_simple_mem_source mem(data.data(), int(data.size()));
  return WithCodestreamSource(static_cast<rvu_core::rvu_compressed_source&>(mem), run);
}

// The same over an input file.
template <typename Run>
int WithCodestreamSource(zrfile::InputFile& file, Run run) {
  input_source src(file);
  return WithCodestreamSource(static_cast<rvu_core::rvu_compressed_source&>(src), run);
}

// What a tool says of a code-stream read again in sequence without its TLM
// segments (`tlm`), or without its PLT segments.
inline const char* ReadInSequenceNotice(bool tlm) {
  return tlm ? "the TLM segments do not agree with the code-stream: they were ignored, and the "
               "code-stream read in sequence"
             : "the PLT segments cannot place the code-stream's packets: they were ignored, and "
               "the code-stream read in sequence";
}

// Reads a code-stream with run(src, &again), and reads it once more from
// where `src` stands now, in sequence, when its length indices were
// refused: `run` sets `again` to them when it fails for them (TLM segments
// that disagree with the code-stream, PLT segments that cannot place its
// packets: rvu_codestream::refused_length_indices), and
// run(sequential, nullptr) reads it again through a source that cannot
// seek, where every tile-part it holds is found and every packet read where
// it stands.  Not when may_read_again() says no (an input whose reading
// failed, or that was cut short or changed while it was read: the run has
// failed for it), nor when `src` cannot go back.  The messages of the first
// reading (the engine's and the tool's lines said through Say, held in the
// order they came) are written as they came when it is not read again;
// when the second reading succeeds, one line says so in their place; when
// it fails too, they come first, then a line saying it is read again, then
// the second reading's.  The status of the last reading.
template <typename Run, typename MayReadAgain>
int ReadAgainInSequenceWhenRefused(rvu_core::rvu_compressed_source* src,
                                   MayReadAgain may_read_again, Run run) {
  file_sink& messages = EngineMessages();
  const int start = src->get_position();
  int again = 0;
  messages.Hold();
  const int status = run(src, &again);
  if (again == 0 || !may_read_again() || start < 0 || !src->seek(start)) {
    messages.Release();
    return status;
  }
  const std::string first = messages.Take();
  rvu_core::rvu_sequential_source sequential(src);
  const int second = run(&sequential, nullptr);
  const std::string later = messages.Take();
  const bool tlm = (again & rvu_core::RVU_TLM_INDEX) != 0;
  if (second == 0) {
    std::fprintf(stderr, "%s\n", ReadInSequenceNotice(tlm));
  } else {
    std::fputs(first.c_str(), stderr);
    std::fprintf(stderr, "reading the code-stream again in sequence, without its %s segments:\n",
                 tlm ? "TLM" : "PLT");
  }
  std::fputs(later.c_str(), stderr);
  messages.Release();
  return second;
}

}  // namespace zr_tools
