// j2k_decode [-r N] [--precise] [--max-pixels N] FILE OUT: decodes every
// output component of a JPEG 2000 code-stream (for a JP2 file, of its
// code-stream) with N discarded resolution levels and writes OUT_C.pgx per
// component at the component's precision.  Canvases above --max-pixels
// samples at that reduction (default 2^28, 0 for no limit) are refused
// before a tile is opened.  Exit status 0 on success, 1 when the engine
// refuses the data, 2 for bad arguments or files, 3 for a canvas above the
// limit.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "tools/common/j2k_tool_io.h"
#include "tools/common/pixel_limit.h"

using namespace rvu_core;

namespace {


bool write_pgx(const std::string& path, const rv_decoded_component& c) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "PG ML %c%d %d %d\n", c.is_signed ? '-' : '+', c.precision, c.width,
               c.height);
  const bool two = c.precision > 8;
  std::vector<uint8_t> row(size_t(c.width) * (two ? 2 : 1));
  for (int y = 0; y < c.height; y++) {
    const int32_t* s = c.samples.data() + size_t(y) * size_t(c.width);
    for (int x = 0; x < c.width; x++) {
      const uint32_t v = uint32_t(s[x]);
      if (two) {
        row[size_t(2 * x)] = uint8_t(v >> 8);
        row[size_t(2 * x + 1)] = uint8_t(v);
      } else {
        row[size_t(x)] = uint8_t(v);
      }
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

int decode(rvu_compressed_source* src, const rv_decode_options& opt, const std::string& out) {
  std::vector<rv_decoded_component> comps;
  std::string limit_message;
  const int status = rv_decode_all(src, opt, comps, &limit_message);
  if (status == 3) {
    std::fprintf(stderr, "%s\n", limit_message.c_str());
    return 3;
  }
  if (status != 0) return status;
  for (size_t c = 0; c < comps.size(); c++)
    if (!write_pgx(out + "_" + std::to_string(c) + ".pgx", comps[c])) {
      std::perror(out.c_str());
      return 2;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  rv_decode_options opt;
  opt.max_pixels = zr_tools::kDefaultMaxPixels;
  const char* args[2] = {nullptr, nullptr};
  int nargs = 0;
  bool bad = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], zr_tools::kMaxPixelsOption) == 0 && i + 1 < argc) {
      if (!zr_tools::ParseMaxPixels(argv[++i], opt.max_pixels)) {
        std::fprintf(stderr, "%s: --max-pixels takes a whole number of pixels (0 for none)\n",
                     argv[0]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || v < 0 || v > 32) bad = true;
      opt.discard_levels = int(v);
    } else if (std::strcmp(argv[i], "--precise") == 0) {
      opt.flags |= 1;
    } else if (nargs < 2) {
      args[nargs++] = argv[i];
    } else {
      bad = true;
    }
  }
  if (bad || nargs != 2) {
    std::fprintf(stderr, "usage: %s [-r N] [--precise] [--max-pixels N] FILE OUT\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> data;
  if (!zr_tools::ReadWholeFile(args[0], data)) return 2;
  zr_tools::RouteEngineMessagesToStderr();
  return zr_tools::WithCodestreamSource(
      data, [&](rvu_compressed_source* src) { return decode(src, opt, args[1]); });
}
