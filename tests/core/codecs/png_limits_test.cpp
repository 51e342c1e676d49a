// libpng allocates through the memory manager, and a chunk whose length is
// beyond what any real file holds fails cleanly instead of costing a huge
// allocation.
#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../graphics/allocation_recorder.h"

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8_t)(v >> shift));
}

// A 16x16 RGBA header, then a text chunk claiming `length` bytes but
// holding a few.
std::vector<uint8_t> PngWithTextLength(uint32_t length) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Put32(png, 13);
  const uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16, 8, 6, 0, 0, 0};
  png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
  Put32(png, 0x1FF3FF61u);  // CRC of the IHDR chunk
  Put32(png, length);
  const char text[] = "tEXtAuthor\0someone";
  png.insert(png.end(), text, text + sizeof text - 1);
  return png;
}

// A stream of about 2.4 GB made up as it is read: the 16x16 RGBA header,
// then private ancillary chunks of 8,000,000 zero bytes (the largest libpng
// accepts) with their CRCs, which libpng skips on its way to the image data.
class EndlessChunkStream final : public IZR_FileRead {
 public:
  static constexpr uint32_t kChunk = 8000000;
  static constexpr int64_t kBlock = 12 + int64_t(kChunk);

  EndlessChunkStream() {
    prefix_ = PngWithTextLength(0);
    prefix_.resize(33);  // signature and IHDR
    const uint8_t type[4] = {'p', 'r', 'V', 't'};
    uint8_t* h = header_;
    for (int shift = 24; shift >= 0; shift -= 8) *h++ = uint8_t(kChunk >> shift);
    std::memcpy(h, type, 4);
    std::vector<uint8_t> zeros(kChunk, 0);
    uLong crc = crc32(crc32(0, Z_NULL, 0), type, 4);
    crc = crc32(crc, zeros.data(), kChunk);
    for (int i = 0, shift = 24; shift >= 0; ++i, shift -= 8) crc_[i] = uint8_t(crc >> shift);
  }

  void Release() override {}
  bool IsEOF() override { return false; }
  int64_t GetPosition() override { return 0; }
  size_t ReadBlock(void*, size_t) override { return 0; }
  int64_t GetSize() override { return 33 + 300 * kBlock; }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    if (offset < 0 || offset + int64_t(size) > GetSize()) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
      if (offset < 33) {
        *out++ = prefix_[size_t(offset++)];
        --size;
        continue;
      }
      const int64_t at = (offset - 33) % kBlock;
      if (at >= 8 && at < 8 + kChunk) {
        const size_t run = std::min<int64_t>(int64_t(size), 8 + kChunk - at);
        std::memset(out, 0, run);
        out += run;
        offset += int64_t(run);
        size -= run;
        continue;
      }
      *out++ = at < 8 ? header_[at] : crc_[at - 8 - kChunk];
      ++offset;
      --size;
    }
    return true;
  }

 private:
  std::vector<uint8_t> prefix_;
  uint8_t header_[8];
  uint8_t crc_[4];
};

}  // namespace

TEST(PngLimits, ReadingPastTwoGigabytesFailsCleanly) {
  CCodec_PngModule module;
  EndlessChunkStream stream;
  ICodec_PngDecoder* decoder = module.CreateDecoderFromStream(&stream, 0, nullptr);
  EXPECT_EQ(decoder, nullptr);
  delete decoder;
  EXPECT_STREQ(module.GetLastErrorText(), "Read Error, Not Enough Buffer");
}

TEST(PngLimits, HugeChunkLengthFailsCleanlyThroughTheMemoryManager) {
  CCodec_PngModule module;
  for (uint32_t length : {0x40000020u, 0x7FFFFFFFu, 0x10000000u}) {
    std::vector<uint8_t> data = PngWithTextLength(length);
    zr_test::AllocationRecorder recorder;
    ICodec_PngDecoder* decoder =
        module.CreateDecoderFromMemory(data.data(), (uint32_t)data.size(), nullptr);
    EXPECT_EQ(decoder, nullptr) << std::hex << length;
    delete decoder;
    EXPECT_NE(std::strlen(module.GetLastErrorText()), 0u);
    // libpng's structures came from the memory manager, none of them huge.
    EXPECT_GT(recorder.count, 0);
    EXPECT_LE(*std::max_element(recorder.sizes.begin(), recorder.sizes.end()),
              ZR_PNG_ALLOC_FLOOR);
  }
}
