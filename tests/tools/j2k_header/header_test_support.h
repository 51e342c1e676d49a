// Helpers of the header tool tests: running the peer tools, listing test
// data, making input images and splitting code-streams into segments.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace j2k_test {

using bytes = std::vector<uint8_t>;

// Standard output of a shell command.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Names in a folder (no hidden ones), sorted.
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A colour image with some texture, as binary PPM; false when it cannot be
// written.
inline bool write_ppm(const std::string& path, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const unsigned char px[3] = {uint8_t(x * 3 + y), uint8_t(y * 5 ^ x),
                                   uint8_t((x * y) & 0xFF)};
      std::fwrite(px, 1, 3, f);
    }
  return std::fclose(f) == 0;
}

// Segments (marker, length, body) of a run of marker segments from `pos`,
// up to the first SOT when `stop_at_sot`.
inline std::vector<bytes> split_segments(const bytes& b, size_t pos,
                                         bool stop_at_sot) {
  std::vector<bytes> out;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const int code = 0xFF00 | b[pos + 1];
    if (stop_at_sot && code == 0xFF90) break;
    const size_t len = (size_t(b[pos + 2]) << 8) | b[pos + 3];
    if (pos + 2 + len > b.size()) break;
    out.emplace_back(b.begin() + long(pos), b.begin() + long(pos + 2 + len));
    pos += 2 + len;
  }
  return out;
}

inline std::string hex(const bytes& s) {
  std::string h;
  char b[4];
  for (uint8_t x : s) {
    std::snprintf(b, sizeof(b), "%02x", x);
    h += b;
  }
  return h;
}

// A main header of `comps` components on a row of `tiles` one-pixel tiles:
// COD and QCD (reversible, 5 levels) and one COC segment per component with
// c % 6 levels, then an SOT of tile 0 with an empty tile-part. The crafted
// header whose reading used to cost tiles times components.
inline bytes many_coc_header(int comps, uint32_t tiles) {
  bytes s = {0xFF, 0x4F, 0xFF, 0x51};
  auto put16 = [&s](uint32_t v) {
    s.push_back(uint8_t(v >> 8));
    s.push_back(uint8_t(v));
  };
  put16(38 + 3 * uint32_t(comps));
  put16(0);
  for (uint32_t v : {tiles, 1u, 0u, 0u, 1u, 1u, 0u, 0u}) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  }
  put16(uint32_t(comps));
  for (int c = 0; c < comps; c++) s.insert(s.end(), {7, 1, 1});
  s.insert(s.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
  s.insert(s.end(), {0xFF, 0x5C, 0, 19, 0x40});
  s.insert(s.end(), 16, 0x48);  // exponent 9 in every sub-band
  const bool wide = comps > 256;
  for (int c = 0; c < comps; c++) {
    s.insert(s.end(), {0xFF, 0x53});
    put16(wide ? 10 : 9);
    if (wide) s.push_back(uint8_t(c >> 8));
    s.insert(s.end(), {uint8_t(c), 0, uint8_t(c % 6), 4, 4, 0, 1});
  }
  // SOT: tile 0, a tile-part of just its header and SOD, part 0 of 1.
  s.insert(s.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93,
                     0xFF, 0xD9});
  return s;
}

}  // namespace j2k_test
