// What the JPEG 2000 tools share: reading a whole file, the engine's messages
// on a stdio stream, and a compressed source over the file's bytes that sees
// through a JP2 file to its code-stream.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace zr_tools {

// Writes every text piece to a stdio stream; while held, keeps the pieces
// instead, to be written or dropped once the caller knows whether they
// matter (a reading done again without the TLM segments replaces the
// first).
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

// The largest file the tools read: the engine counts positions in an int.
constexpr size_t kMaxFileBytes = 0x7FFFFFFF;

// Reads the whole file; false, with the reason on stderr, when it cannot be
// opened or read (a directory among them) or is larger than kMaxFileBytes.
// Memory that cannot be had throws std::bad_alloc (the file closed).
inline bool ReadWholeFile(const char* path, std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    std::perror(path);
    return false;
  }
  uint8_t buf[65536];
  try {
    for (size_t n; data.size() <= kMaxFileBytes && (n = std::fread(buf, 1, sizeof(buf), f)) > 0;)
      data.insert(data.end(), buf, buf + n);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    throw;
  }
  const bool failed = std::ferror(f) != 0;
  if (failed) std::perror(path);
  std::fclose(f);
  if (!failed && data.size() > kMaxFileBytes)
    std::fprintf(stderr, "%s: larger than %zu bytes\n", path, kMaxFileBytes);
  return !failed && data.size() <= kMaxFileBytes;
}

// Sends the engine's errors and warnings to stderr, for the program's life,
// through the sink returned.
inline file_sink& RouteEngineMessagesToStderr() {
  static file_sink* messages = new file_sink(stderr);
  rvu_core::rvu_customize_errors(messages);
  rvu_core::rvu_customize_warnings(messages);
  return *messages;
}

// Calls run(source) with a compressed source over the bytes: the code-stream
// of a JP2 file (1 when its header cannot be read or the engine gives up,
// with the reason on stderr), or the bytes themselves as a raw code-stream.
template <typename Run>
int WithCodestreamSource(const std::vector<uint8_t>& data, Run run) {
  rvu_simple_mem_source mem(data.data(), int(data.size()));
  static const uint8_t kJp2[4] = {0, 0, 0, 12};
  if (data.size() < 12 || std::memcmp(data.data(), kJp2, 4) != 0) return run(&mem);
  int status = 1;
  try {
    rvu_supp::jp2_family_src family;
    rvu_supp::jp2_source jp2;
    family.open(&mem);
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

}  // namespace zr_tools
