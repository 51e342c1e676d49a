// libpng allocates through the memory manager, and a chunk whose length is
// beyond what any real file holds fails cleanly instead of costing a huge
// allocation.
#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"

#include <gtest/gtest.h>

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

}  // namespace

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
