// Helpers of the JBIG2 decoder tests: a file stream over bytes, the 1-bit
// reference page 042.bmp, and the pages the decoder hands out.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/codecs/jbig2/jbig2_codec.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_pause.h"
#include "core/foundation/zr_stream.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"

namespace jbig2_test {

// Brings encoded streams and reference images to one comparable form, so that a test can hold the
// decoder's page against another source with ==. Segment, PageInfo and WithFileHeader build a
// stream in memory, BytesFile serves it to the module, and DecodeWholeFile or DecodePaused runs
// the module and hands back a Page. ReadBmp1, ReadPbm and Jbig2decPage give pages to compare with.
// The packed rows of each source pass through PageFromBits, which settles stride and polarity in
// one place.
class BytesFile final : public IZR_FileRead {
 public:
  explicit BytesFile(std::vector<uint8_t> data) : m_Data(std::move(data)) {}
  // Does nothing: the decode helpers keep the object on their stack, so its life ends with their
  // scope.
  void Release() override {}
  bool IsEOF() override { return m_nPos >= m_Data.size(); }
  int64_t GetPosition() override { return int64_t(m_nPos); }
  size_t ReadBlock(void* buffer, size_t size) override {
    // The inner min keeps the subtraction from wrapping. With 10 bytes and m_nPos at 8, a request
    // for 5 copies 2; at the end it copies 0.
    const size_t n = std::min(size, m_Data.size() - std::min(m_nPos, m_Data.size()));
    if (n) memcpy(buffer, m_Data.data() + m_nPos, n);
    m_nPos += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(m_Data.size()); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    // All or nothing, unlike the sequential read, and m_nPos stays put. The offset is checked
    // first so that the subtraction cannot wrap.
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
  // The size counts too: blank 2 x 3 and 3 x 2 pages have equal pixel vectors.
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
      // Pixel x = 10 is bit 5 of byte 1. Bits between width and stride are never read.
      const int bit = (data[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1;
      page.pixels[size_t(y) * width + x] = uint8_t(bit == black);
    }
  return page;
}

// A 1-bit BMP whose palette entry 0 is white.
inline Page ReadBmp1(const std::string& path) {
  const std::vector<uint8_t> f = zr_test::ReadFileBytes(path);
  Page page;
  // A 14-byte file header, a 40-byte info header and two 4-byte palette entries; anything shorter
  // gives an empty 0 x 0 page.
  if (f.size() < 62) return page;
  auto u32 = [&](size_t o) { return uint32_t(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | f[o + 3] << 24); };
  const uint32_t offset = u32(10);
  const int width = int(u32(18)), height = int(int32_t(u32(22)));
  // BMP rows are padded to 4 bytes: a width of 33 gives 8.
  const int stride = ((width + 31) / 32) * 4;
  const int rows = height < 0 ? -height : height;
  if (f.size() < offset + size_t(stride) * rows) return page;
  std::vector<uint8_t> topDown(size_t(stride) * rows);
  for (int y = 0; y < rows; ++y) {
    // A positive height means the rows are stored bottom up: of 3 rows, y = 0 takes stored row 2.
    // A negative one means top down.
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
    // A comment runs up to its newline, which the next round skips as white space.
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
  // Exactly one white space byte parts the height from the pixels. Skipping more could swallow
  // pixel bytes that look like white space.
  ++pos;
  const int stride = (width + 7) / 8;
  if (f.size() < pos + size_t(stride) * height) return page;
  return PageFromBits(f.data() + pos, width, height, stride, 1);
}

// Segment headers (short form) with their data; up to four referred-to
// segments, numbered below 256.
inline void Segment(std::vector<uint8_t>& out, uint32_t number, int type, uint8_t page,
                    const std::vector<uint8_t>& data, uint32_t length = 0xFFFFFFFEu,
                    std::initializer_list<uint8_t> referred = {}) {
  auto u32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  };
  u32(number);
  out.push_back(uint8_t(type));
  // The count goes in the top three bits: two referred-to segments give 0x40.
  out.push_back(uint8_t(referred.size() << 5));
  out.insert(out.end(), referred.begin(), referred.end());
  out.push_back(page);
  // The default length stands for the size of the data. Any other value is written as given, so a
  // header can state a length its data does not have.
  u32(length == 0xFFFFFFFEu ? uint32_t(data.size()) : length);
  out.insert(out.end(), data.begin(), data.end());
}

inline std::vector<uint8_t> Be32(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  return out;
}

// Gives 19 bytes: four 32-bit fields, a zero flags byte and the striping field, high byte first.
inline std::vector<uint8_t> PageInfo(uint32_t width, uint32_t height, uint16_t striping = 0) {
  std::vector<uint8_t> d = Be32({width, height, 0, 0});
  d.push_back(0);
  d.push_back(uint8_t(striping >> 8));
  d.push_back(uint8_t(striping));
  return d;
}

// A sequential file header (no page count) in front of a stream.
inline std::vector<uint8_t> WithFileHeader(const std::vector<uint8_t>& stream) {
  static const uint8_t kHeader[9] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03};
  std::vector<uint8_t> file(9 + stream.size());
  memcpy(file.data(), kHeader, 9);
  if (!stream.empty()) memcpy(file.data() + 9, stream.data(), stream.size());
  return file;
}

// jbig2dec's page of an embedded stream, with its global stream when one
// is given.
inline Page Jbig2decPage(const std::vector<uint8_t>& stream,
                         const std::vector<uint8_t>& globals = {}) {
  zr_test::TempDir dir;
  const std::string in = dir.Sub("stream.jb2"), global = dir.Sub("global.jb2");
  const std::string out = dir.Sub("page.pbm");
  auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  write(in, stream);
  std::string inputs = "'" + in + "'";
  if (!globals.empty()) {
    write(global, globals);
    // jbig2dec takes the global stream before the page stream.
    inputs = "'" + global + "' " + inputs;
  }
  const int rc =
      system(("jbig2dec -e -t pbm -o '" + out + "' " + inputs + " >/dev/null 2>&1").c_str());
  // EXPECT, since gtest's ASSERT returns void and this function returns a Page.
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  return ReadPbm(zr_test::ReadFileBytes(out));
}

// Stops at every check and counts the checks.
class EveryCheck final : public IZR_Pause {
 public:
  int ShouldPause() override {
    ++m_nCount;
    return 1;
  }
  int m_nCount = 0;
};

struct FileResult {
  int ok = 0;
  Page page;
};

inline FileResult DecodeWholeFile(CCodec_Jbig2Module& module, const std::vector<uint8_t>& bytes) {
  BytesFile file(bytes);
  FileResult result;
  uint32_t width = 0, height = 0, pitch = 0;
  uint8_t* pixels = nullptr;
  result.ok = module.DecodeFile(&file, &width, &height, &pitch, &pixels, nullptr);
  if (result.ok) {
    result.page = PageFromBits(pixels, int(width), int(height), int(pitch));
    // The caller frees the buffer; PageFromBits has copied the pixels by now.
    ZR_MemFree(pixels, 0);
  }
  return result;
}

// StartDecodeFile and ContinueDecode with a pause at every check; the
// number of pauses goes to *pauses.
inline FileResult DecodePaused(CCodec_Jbig2Module& module, const std::vector<uint8_t>& bytes,
                        int* pauses) {
  BytesFile file(bytes);
  EveryCheck pause;
  FileResult result;
  uint32_t width = 0, height = 0, pitch = 0;
  uint8_t* pixels = nullptr;
  CCodec_Jbig2Job* job = module.CreateContext();
  int status =
      module.StartDecodeFile(job, &file, &width, &height, &pitch, &pixels, &pause, nullptr);
  *pauses = 0;
  // Status 3 asks for another call. The cap makes a decode that never finishes end with ok at 0
  // instead of hanging the test.
  while (status == 3 && *pauses < 100000) {
    ++*pauses;
    status = module.ContinueDecode(job, &pause);
  }
  if (status == 4) {
    result.ok = 1;
    result.page = PageFromBits(pixels, int(width), int(height), int(pitch));
    ZR_MemFree(pixels, 0);
  }
  // Reached on every path, and while file and pause, which the job was given, still exist.
  module.DestroyContext(job);
  return result;
}

// A file of the shared data folder as bytes.
inline std::vector<uint8_t> Data(const std::string& name) {
  const auto bytes = zr_test::ReadDataFile(name);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The UBC files' page, 042.bmp.
inline const Page& ReferencePage() {
  // Read once, at the first call; the reference stays valid for later ones.
  static const Page page = ReadBmp1(zr_test::DataPath("jbig2/ubc/042.bmp"));
  return page;
}

}  // namespace jbig2_test
