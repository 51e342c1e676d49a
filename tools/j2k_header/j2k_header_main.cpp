// j2k_header [--max-pixels N] FILE: prints the code-stream parameters of a
// JPEG 2000 code-stream's main header (or of the code-stream in a JP2 file),
// one attribute per line.  An image larger than N pixels (width times height
// on the canvas; default 2^28, 0 for none) is refused.  Exit status 0 on
// success, 1 when the engine refuses the data (a JP2 file without its
// code-stream among them), 2 for a wrong command line or a file that cannot
// be read (a read that fails, or a file cut short or changed while it is
// read, among it), 3 for an image above the limit.  Of a regular file only
// the main header is read; anything else is read whole first.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/common/j2k_tool_io.h"
#include "tools/common/pixel_limit.h"
#include "tools/j2k_header/j2k_header_reader.h"

int main(int argc, char** argv) {
  uint64_t max_pixels = zr_tools::kDefaultMaxPixels;
  if (argc == 4 && std::strcmp(argv[1], zr_tools::kMaxPixelsOption) == 0) {
    if (!zr_tools::ParseMaxPixels(argv[2], max_pixels)) {
      std::fprintf(stderr, "%s: --max-pixels takes a whole number of pixels (0 for none)\n",
                   argv[0]);
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--max-pixels N] FILE\n", argv[0]);
    return 2;
  }
  zrfile::InputFile input;
  std::vector<uint8_t> cs;
  bool found = false;
  try {
    if (!zr_tools::OpenInput(argv[1], input)) return 2;
    zr_tools::RouteEngineMessagesToStderr();
    found = j2k_header::codestream_of(input, cs);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", argv[1]);
    return 1;
  }
  // What was read of a file whose reading failed, or that was cut short
  // or changed meanwhile, is not the file.
  const std::string fault = zr_tools::InputFaultReason(argv[1], input);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    return 2;
  }
  if (!found) return 1;
  try {
    j2k_header::param_set params = j2k_header::read_main_header(cs.data(), cs.size());
    int size[2] = {0, 0}, origin[2] = {0, 0};
    for (int d = 0; d < 2; d++) {
      params->get_int("Ssize", 0, d, size[d]);
      params->get_int("Sorigin", 0, d, origin[d]);
    }
    const int64_t height = int64_t(size[0]) - origin[0];
    const int64_t width = int64_t(size[1]) - origin[1];
    if (!zr_tools::WithinPixelLimit(width, height, max_pixels)) {
      std::fprintf(stderr, "%s: %s\n", argv[1],
                   zr_tools::PixelLimitMessage(width, height, max_pixels).c_str());
      return zr_tools::kOverLimitStatus;
    }
    zr_tools::file_sink out(stdout);
    params->print_all_attributes(out, -1, -1);
    std::fflush(stdout);
  } catch (int) {
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", argv[1]);
    return 1;
  }
  return 0;
}
