// Shared helpers of the GIF, BMP and TIFF tests: reference PNGs read with
// plain libpng as 8-bit RGBA, and a client that feeds a progressive decoder
// in pieces, keeping the input it has not consumed.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "zr_test_data.h"

namespace codec_test {

// width * height pixels of R, G, B, A.
struct Rgba {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* At(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
};

inline Rgba ReadPngRgba(const std::string& path) {
  png_test::Image img = png_test::ReadWithLibpng(zr_test::ReadFileBytes(path), [](png_structp p,
                                                                                 png_infop i) {
    png_set_strip_16(p);
    png_set_expand(p);
    png_uint_32 w, h;
    int depth, type;
    png_get_IHDR(p, i, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(p);
    png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
  });
  Rgba out;
  out.ok = img.ok;
  out.width = img.width;
  out.height = img.height;
  for (int y = 0; y < img.height && img.ok; ++y)
    out.pixels.insert(out.pixels.end(), img.pixels.begin() + size_t(y) * img.rowBytes,
                      img.pixels.begin() + size_t(y) * img.rowBytes + size_t(img.width) * 4);
  return out;
}

// Feeds `file` from `next` in pieces of `chunk` bytes (0: all at once) after
// what the decoder left unread. False when the file has nothing more.
class Feeder {
 public:
  Feeder(const std::vector<uint8_t>& file, size_t chunk) : m_File(file), m_Chunk(chunk) {}

  template <typename Remaining, typename Feed>
  bool More(Remaining remaining, Feed feed) {
    if (m_Next >= m_File.size()) return false;
    const uint8_t* rest = nullptr;
    const uint32_t left = remaining(&rest);
    std::vector<uint8_t> buffer(rest, rest + left);
    const size_t n = m_Chunk ? std::min(m_Chunk, m_File.size() - m_Next) : m_File.size() - m_Next;
    buffer.insert(buffer.end(), m_File.begin() + m_Next, m_File.begin() + m_Next + n);
    m_Next += n;
    m_Buffer.swap(buffer);
    feed(m_Buffer.data(), uint32_t(m_Buffer.size()));
    return true;
  }
  // The client's answer to a reposition request.
  bool Seek(size_t offset) {
    if (offset > m_File.size()) return false;
    m_Next = offset;
    m_Buffer.clear();  // the decoder has dropped its input
    return true;
  }
  size_t Next() const { return m_Next; }
  // Stream offset of the first byte last fed.
  size_t BufferOffset() const { return m_Next - m_Buffer.size(); }

 private:
  const std::vector<uint8_t>& m_File;
  size_t m_Chunk;
  size_t m_Next = 0;
  std::vector<uint8_t> m_Buffer;
};

}  // namespace codec_test
