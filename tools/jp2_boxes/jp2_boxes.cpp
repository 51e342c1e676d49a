// jp2_boxes: prints the boxes of JP2-family files, one line per box with its
// type, file offset and total length, sub-boxes indented under their
// super-box:
//
//   jp2h @ (36, 45)
//       ihdr @ (44, 22)
//
// Usage: jp2_boxes [--memory | --file | --sequential] FILE...
//   --memory      walk the file through a source that seeks, as the engine's
//                 memory source does (default)
//   --file        read the file directly, with seeking turned off
//   --sequential  walk the bytes through a source that can only read forward
// With --memory and --sequential a regular file is read only
// where the walk reads (the box headers; a box's body is passed over), and
// anything else read whole first.
// A box the engine refuses, or super-boxes nested deeper than max_depth, end
// the walk with a line "error", the reason on stderr (the engine's message,
// or the tool's).  The walk goes on, with a line of the tool's on stderr,
// past a box that runs beyond the end of the file and past bytes too few
// for a box header (at the end of the file or of a super-box); a file of
// no box at all is faulty too.  Exit status: 0 when every file is a sound
// run of boxes, 1 when one is not, 2 for a wrong command line or a file
// that cannot be read (a read of it fails) or is cut short or changed
// while it is read (but with --file, which finds only the read that
// fails, and refuses what is no regular file), or that is larger than
// 2147483647 bytes (the engine counts positions in an int); any other word
// starting with "-" is an unknown option, a wrong command line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_family.h"
#include "tools/common/j2k_tool_io.h"

using namespace rvu_supp;

namespace {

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

// One file's walk: its name and size, and the faults found in its boxes
// other than the engine's (which end the walk).
struct walk_state {
  const char* name;
  int64_t size;
  std::string faults;  // lines for stderr
  void fault(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    faults += std::string("jp2_boxes: ") + name + ": " + text + "\n";
  }
};

// Adds the lines of the box and its sub-boxes to `out`, and returns the
// box's end in the file in `end`; false when they nest too deep.  A box
// that runs to the end of its container learns its length by being read to
// that end, which a super-box does through its sub-boxes: they are opened
// first, and its own line goes before theirs once the length is known.
// Bytes of a super-box after its last sub-box, too few for a box header,
// are a fault (unless the file ends inside the super-box).
bool walk(jp2_input_box& box, int depth, std::string& out, walk_state& file, int64_t& end) {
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
  int64_t subs_end = int64_t(offset) + box.get_box_header_length();
  try {
    if (jp2_is_superbox(type)) {
      jp2_input_box sub;
      while (ok && sub.open(&box))
        ok = depth < max_depth && walk(sub, depth + 1, subs, file, subs_end);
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
  end = int64_t(offset) + box.get_box_length();
  if (ok && jp2_is_superbox(type) && subs_end < end && end <= file.size)
    file.fault("the last %lld bytes of box %s at %d are too few for a box header",
               static_cast<long long>(end - subs_end), type_text(type).c_str(), offset);
  box.close();
  return ok;
}

// Returns 0 when every box was walked and the file is a sound run of boxes,
// 1 after an engine error, nesting too deep, or a fault of the boxes (the
// reasons on stderr).
int walk_family(jp2_family_src& family, walk_state& file) {
  jp2_input_box box;
  bool ok = true, engine_error = false;
  std::string lines;
  int64_t end = 0;  // of the last top-level box
  try {
    if (box.open(&family, jp2_locator(0, -1, 0))) {
      do {
        const int offset = box.get_locator().file_pos;
        const std::string type = type_text(box.get_box_type());
        ok = walk(box, 0, lines, file, end);
        std::fputs(lines.c_str(), stdout);
        lines.clear();
        if (end > file.size)
          file.fault("box %s at %d claims %lld bytes, the file ends after %lld", type.c_str(),
                     offset, static_cast<long long>(end - offset),
                     static_cast<long long>(file.size - offset));
      } while (ok && box.open_next());
    }
  } catch (int) {
    std::fputs(lines.c_str(), stdout);
    ok = false;
    engine_error = true;  // the engine has given its message
  }
  if (ok && file.size == 0)
    file.fault("the file is empty: no box");
  else if (ok && end < file.size)
    file.fault("the last %lld bytes of the file, at %lld, are too few for a box header",
               static_cast<long long>(file.size - end), static_cast<long long>(end));
  if (!ok && !engine_error)
    file.fault("super-boxes nested deeper than %d", max_depth);
  if (!ok) std::printf("error\n");
  std::fflush(stdout);
  std::fputs(file.faults.c_str(), stderr);
  return ok && file.faults.empty() ? 0 : 1;
}

// The size of a file read by name; false, with the reason on stderr, when
// it is no regular file, or larger than the engine's positions count (as
// the other modes refuse it).
bool regular_file_size(const char* name, int64_t& size) {
  struct stat st;
  if (stat(name, &st) != 0) {
    std::perror(name);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "%s: %s\n", name,
                 S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return false;
  }
  if (uint64_t(st.st_size) > zr_tools::kMaxFileBytes) {
    std::fprintf(stderr, "%s: %s\n", name, zr_tools::TooLargeReason().c_str());
    return false;
  }
  size = st.st_size;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  enum { MEMORY, FILE_NO_SEEK, SEQUENTIAL } mode = MEMORY;
  const char* const usage = "usage: jp2_boxes [--memory | --file | --sequential] FILE...\n";
  // Any other word starting with "-" is an unknown option, refused before a
  // file is read (a file of such a name is given as "./-name").
  for (int i = 1; i < argc; i++)
    if (argv[i][0] == '-' && std::strcmp(argv[i], "--memory") != 0 &&
        std::strcmp(argv[i], "--file") != 0 && std::strcmp(argv[i], "--sequential") != 0) {
      std::fprintf(stderr, "jp2_boxes: unknown option %s\n%s", argv[i], usage);
      return 2;
    }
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
    walk_state file{argv[i], 0, {}};
    zrfile::InputFile input;
    bool opened = false;
    try {
      opened = mode == FILE_NO_SEEK ? regular_file_size(argv[i], file.size)
                                    : zr_tools::OpenInput(argv[i], input);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: out of memory\n", argv[i]);
    }
    if (!opened) {
      result = 2;
    } else {
      jp2_family_src family;
      try {
        if (mode == FILE_NO_SEEK) {
          family.open(argv[i], false);
          result = walk_family(family, file);
        } else if (mode == MEMORY) {
          file.size = int64_t(input.Size());
          zr_tools::input_source src(input);
          family.open(&src);
          result = walk_family(family, file);
        } else {
          file.size = int64_t(input.Size());
          zr_tools::input_source src(input);
          rvu_core::rvu_sequential_source seq(&src);
          family.open(&seq);
          result = walk_family(family, file);
        }
      } catch (int) {
        std::fprintf(stderr, "jp2_boxes: cannot open %s\n", argv[i]);
        result = 2;
      }
      // What was read of a file whose reading failed, or that was cut
      // short or changed meanwhile, is not the file.
      std::string fault;
      if (mode != FILE_NO_SEEK)
        fault = zr_tools::InputFaultReason(argv[i], input);
      else if (family.read_error() != 0)
        fault = std::string(argv[i]) + ": " + std::strerror(family.read_error());
      if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        result = 2;
      }
    }
    std::fflush(stdout);
    if (result > status) status = result;
  }
  if (files == 0) {
    std::fputs(usage, stderr);
    return 2;
  }
  return status;
}
