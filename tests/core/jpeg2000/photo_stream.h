// A photograph coded by opj_compress: the streams the tests of length
// indices and of reading in place start from.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "zr_temp_dir.h"
#include "zr_test_data.h"

namespace rv_test {

// The photograph (coffee.png) at `width` x `height`, 8-bit RGB, coded by
// opj_compress with `options` into a raw code-stream (`kind` ".j2k") or a
// JP2 file (".jp2"). The file's bytes, empty when a tool (imagemagick,
// opj_compress) fails; made once a process for each size, options and
// kind.
inline std::vector<uint8_t> PhotoStream(int width, int height, const std::string& options,
                                        const std::string& kind = ".j2k") {
  static std::map<std::tuple<int, int, std::string>, std::vector<uint8_t>> made;
  const auto key = std::make_tuple(width, height, options + kind);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  zr_test::TempDir dir;
  const std::string in = dir.Sub("in.ppm"), out = dir.Sub("out" + kind);
  if (std::system(("convert '" + zr_test::DataPath("photos/coffee.png") + "' -resize " +
                   std::to_string(width) + "x" + std::to_string(height) + "! -depth 8 '" + in +
                   "' >/dev/null 2>&1 && opj_compress -i '" + in + "' -o '" + out + "' " +
                   options + " >/dev/null 2>&1")
                      .c_str()) != 0)
    return {};
  return made[key] = zr_test::ReadFileBytes(out);
}

}  // namespace rv_test
