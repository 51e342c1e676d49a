// jp2_boxes: prints the boxes of JP2-family files, one line per box with its
// type, file offset and total length, sub-boxes indented under their
// super-box:
//
//   jp2h @ (36, 45)
//       ihdr @ (44, 22)
//
// Usage: jp2_boxes [--memory | --file | --sequential] FILE...
//   --memory      read the file into memory and walk it there (default)
//   --file        read the file directly, with seeking turned off
//   --sequential  walk the bytes through a source that can only read forward
// A box the engine refuses, or super-boxes nested deeper than max_depth, end
// the walk with a line "error", the reason on stderr (the engine's message,
// or the tool's); the exit status is then 2 (1 for a file that cannot be
// read).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_family.h"
#include "tools/common/j2k_tool_io.h"

using namespace rvu_supp;

namespace {

// Forward-only source over a byte vector.
class sequential_source : public rvu_core::rvu_compressed_source {
 public:
  explicit sequential_source(const std::vector<rvu_byte>& d) : data(d) {}
  int read(rvu_byte* buf, int n) override {
    if (n <= 0 || pos >= data.size()) return 0;
    size_t count = data.size() - pos;
    if (count > size_t(n)) count = size_t(n);
    std::memcpy(buf, data.data() + pos, count);
    pos += count;
    return int(count);
  }

 private:
  const std::vector<rvu_byte>& data;
  size_t pos = 0;
};

std::string type_text(uint32_t t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned c = (t >> shift) & 0xFF;
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

// Each level of nesting costs a stack frame; a file may nest without end.
constexpr int max_depth = 128;

// Adds the lines of the box and its sub-boxes to `out`; false when they
// nest too deep.  A box that runs to the end of its container learns its
// length by being read to that end, which a super-box does through its
// sub-boxes: they are opened first, and its own line goes before theirs
// once the length is known.
bool walk(jp2_input_box& box, int depth, std::string& out) {
  const uint32_t type = box.get_box_type();
  const int offset = box.get_locator().file_pos;
  const bool open_ended = box.get_remaining() < 0;
  auto own_line = [&] {
    char at[64];
    std::snprintf(at, sizeof(at), " @ (%d, %d)\n", offset, box.get_box_length());
    return std::string(size_t(4 * depth), ' ') + type_text(type) + at;
  };
  if (!open_ended) out += own_line();
  std::string held;  // the sub-boxes' lines while the length is unknown
  std::string& subs = open_ended ? held : out;
  bool ok = true;
  try {
    if (jp2_is_superbox(type)) {
      jp2_input_box sub;
      while (ok && sub.open(&box)) ok = depth < max_depth && walk(sub, depth + 1, subs);
    }
    if (ok && open_ended) {
      rvu_byte buf[4096];
      while (box.read(buf, int(sizeof(buf))) > 0) {
      }
    }
  } catch (int) {
    if (!held.empty()) out += own_line() + held;  // what was found before the error
    throw;
  }
  if (open_ended) out += own_line() + held;
  box.close();
  return ok;
}

// Returns 0 when every box was walked, 2 after an engine error or nesting
// too deep.
int walk_family(jp2_family_src& family, const char* name) {
  jp2_input_box box;
  bool ok = true;
  std::string lines;
  try {
    if (box.open(&family, jp2_locator(0, -1, 0))) {
      do {
        ok = walk(box, 0, lines);
        std::fputs(lines.c_str(), stdout);
        lines.clear();
      } while (ok && box.open_next());
    }
  } catch (int) {
    std::fputs(lines.c_str(), stdout);
    ok = false;
    name = nullptr;  // the engine has given its message
  }
  if (ok) return 0;
  if (name != nullptr)
    std::fprintf(stderr, "jp2_boxes: %s: super-boxes nested deeper than %d\n", name, max_depth);
  std::printf("error\n");
  std::fflush(stdout);
  return 2;
}

bool read_file(const char* name, std::vector<rvu_byte>& data) {
  FILE* fp = std::fopen(name, "rb");
  if (fp == nullptr) return false;
  rvu_byte buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), fp)) > 0)
    data.insert(data.end(), buf, buf + got);
  std::fclose(fp);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  enum { MEMORY, FILE_NO_SEEK, SEQUENTIAL } mode = MEMORY;
  zr_tools::RouteEngineMessagesToStderr();
  int status = 0;
  int files = 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--memory") == 0) {
      mode = MEMORY;
      continue;
    }
    if (std::strcmp(argv[i], "--file") == 0) {
      mode = FILE_NO_SEEK;
      continue;
    }
    if (std::strcmp(argv[i], "--sequential") == 0) {
      mode = SEQUENTIAL;
      continue;
    }
    files++;
    std::printf("File: %s\n", argv[i]);
    std::fflush(stdout);
    int result = 0;
    try {
      jp2_family_src family;
      std::vector<rvu_byte> data;
      if (mode == FILE_NO_SEEK) {
        family.open(argv[i], false);
        result = walk_family(family, argv[i]);
      } else if (!read_file(argv[i], data) || data.size() > 0x7FFFFFFF) {
        std::fprintf(stderr, "jp2_boxes: cannot read %s\n", argv[i]);
        result = 1;
      } else if (mode == MEMORY) {
        rvu_simple_mem_source mem(data.data(), int(data.size()));
        family.open(&mem);
        result = walk_family(family, argv[i]);
      } else {
        sequential_source seq(data);
        family.open(&seq);
        result = walk_family(family, argv[i]);
      }
    } catch (int) {
      std::fprintf(stderr, "jp2_boxes: cannot open %s\n", argv[i]);
      result = 1;
    }
    std::fflush(stdout);
    if (result > status) status = result;
  }
  if (files == 0) {
    std::fprintf(stderr,
                 "usage: jp2_boxes [--memory | --file | --sequential] FILE...\n");
    return 1;
  }
  return status;
}
