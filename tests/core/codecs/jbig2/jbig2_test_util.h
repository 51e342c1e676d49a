// Helpers of the JBIG2 decoder tests: a file stream over bytes, the 1-bit
// reference page 042.bmp, and the pages the decoder hands out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/foundation/zr_stream.h"
#include "zr_test_data.h"

namespace jbig2_test {

class BytesFile final : public IZR_FileRead {
 public:
  explicit BytesFile(std::vector<uint8_t> data) : m_Data(std::move(data)) {}
  void Release() override {}
  bool IsEOF() override { return m_nPos >= m_Data.size(); }
  int64_t GetPosition() override { return int64_t(m_nPos); }
  size_t ReadBlock(void* buffer, size_t size) override {
    const size_t n = std::min(size, m_Data.size() - std::min(m_nPos, m_Data.size()));
    if (n) memcpy(buffer, m_Data.data() + m_nPos, n);
    m_nPos += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(m_Data.size()); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    if (offset < 0 || uint64_t(offset) > m_Data.size() || size > m_Data.size() - offset)
      return false;
    if (size) memcpy(buffer, m_Data.data() + offset, size);
    return true;
  }

 private:
  std::vector<uint8_t> m_Data;
  size_t m_nPos = 0;
};

// A bi-level page, 1 for black, one byte a pixel.
struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Page& o) const {
    return width == o.width && height == o.height && pixels == o.pixels;
  }
};

// Packed rows, most significant bit first; black is `black`.
inline Page PageFromBits(const uint8_t* data, int width, int height, int stride, int black = 1) {
  Page page;
  page.width = width;
  page.height = height;
  page.pixels.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int bit = (data[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1;
      page.pixels[size_t(y) * width + x] = uint8_t(bit == black);
    }
  return page;
}

// A 1-bit BMP whose palette entry 0 is white.
inline Page ReadBmp1(const std::string& path) {
  const std::vector<uint8_t> f = zr_test::ReadFileBytes(path);
  Page page;
  if (f.size() < 62) return page;
  auto u32 = [&](size_t o) { return uint32_t(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | f[o + 3] << 24); };
  const uint32_t offset = u32(10);
  const int width = int(u32(18)), height = int(int32_t(u32(22)));
  const int stride = ((width + 31) / 32) * 4;
  const int rows = height < 0 ? -height : height;
  if (f.size() < offset + size_t(stride) * rows) return page;
  std::vector<uint8_t> topDown(size_t(stride) * rows);
  for (int y = 0; y < rows; ++y) {
    const int src = height > 0 ? rows - 1 - y : y;
    memcpy(&topDown[size_t(y) * stride], &f[offset + size_t(src) * stride], stride);
  }
  return PageFromBits(topDown.data(), width, rows, stride, 1);
}

// A binary PBM (P4), 1 for black.
inline Page ReadPbm(const std::vector<uint8_t>& f) {
  Page page;
  size_t pos = 0;
  auto token = [&]() {
    while (pos < f.size() && (isspace(f[pos]) || f[pos] == '#')) {
      if (f[pos] == '#')
        while (pos < f.size() && f[pos] != '\n') ++pos;
      else
        ++pos;
    }
    std::string t;
    while (pos < f.size() && !isspace(f[pos])) t += char(f[pos++]);
    return t;
  };
  if (token() != "P4") return page;
  const int width = std::stoi(token()), height = std::stoi(token());
  ++pos;
  const int stride = (width + 7) / 8;
  if (f.size() < pos + size_t(stride) * height) return page;
  return PageFromBits(f.data() + pos, width, height, stride, 1);
}

}  // namespace jbig2_test
