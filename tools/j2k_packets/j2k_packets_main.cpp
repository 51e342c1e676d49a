// j2k_packets FILE [--max-pixels N]: reads every packet of every tile of a
// JPEG 2000 code-stream (or of the code-stream of a JP2 file) and prints,
// per tile-part, its length; per tile, its packets with their header,
// marker and body bytes; per code-block, its zero bit-planes, passes,
// codeword-segment lengths and a checksum of its bytes.  Canvases above
// --max-pixels samples (default 2^28, 0 for no limit) are refused before a
// tile is opened.  A code-stream whose TLM or PLT segments the engine
// refuses, or that they do not describe, is listed as it is read again in
// sequence, without them (as j2k_decode decodes it), with one line saying
// so; the listing is written once the code-stream is read.  Exit status 0 on success, 1 when the engine refuses the
// data, 2 when the file cannot be read (a read that fails, or a file cut
// short or changed while it is read, among it), 3 for a canvas above the
// limit.  A regular file is read where the engine reads it; anything else
// is read whole first.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/common/j2k_tool_io.h"
#include "tools/common/pixel_limit.h"
#include "tools/j2k_packets/j2k_packets_list.h"

int main(int argc, char** argv) {
  const char* path = nullptr;
  uint64_t max_pixels = zr_tools::kDefaultMaxPixels;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], zr_tools::kMaxPixelsOption) == 0 && i + 1 < argc) {
      if (!zr_tools::ParseMaxPixels(argv[++i], max_pixels)) {
        std::fprintf(stderr, "%s: --max-pixels takes a whole number of pixels (0 for none)\n",
                     argv[0]);
        return 2;
      }
    } else if (path == nullptr)
      path = argv[i];
    else
      path = nullptr, i = argc;
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: %s FILE [--max-pixels N]\n", argv[0]);
    return 2;
  }
  zrfile::InputFile input;
  try {
    if (!zr_tools::OpenInput(path, input)) return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "out of memory\n");
    return 1;
  }
  zr_tools::RouteEngineMessagesToStderr();
  const int status = zr_tools::ListPackets(input, max_pixels, stdout);
  // What was read of a file whose reading failed, or that was cut short
  // or changed meanwhile, is not the file.
  const std::string fault = zr_tools::InputFaultReason(path, input);
  if (fault.empty()) return status;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", fault.c_str());
  return 2;
}
