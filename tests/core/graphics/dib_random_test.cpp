// Randomised operations on bitmaps over memory of exactly pitch * height
// bytes (no slack): every operation must stay inside the rows it is given,
// whatever the clip, offsets and sizes (the address sanitizer watches), and
// clones must equal the pixels they were cut from.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/graphics/zr_dib.h"

namespace {

using Holder = std::unique_ptr<CZR_DIBitmap>;

const uint32_t kFormats[] = {0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208,
                             0x218, 0x220, 0x401, 0x408, 0x608, 0x420, 0x620};

// A bitmap over its own exactly-sized memory block.
struct Exact {
  std::vector<uint8_t> memory;
  CZR_DIBitmap bitmap;
};

std::unique_ptr<Exact> MakeExact(std::mt19937& rng, uint32_t format) {
  auto out = std::make_unique<Exact>();
  const int width = 1 + static_cast<int>(rng() % 40);
  const int height = 1 + static_cast<int>(rng() % 6);
  const int bpp = static_cast<int>(format & 0xFF);
  const int min_pitch = (width * bpp + 7) / 8;
  const int pitch = min_pitch + static_cast<int>(rng() % 3);
  out->memory.resize(static_cast<size_t>(pitch) * height);
  for (auto& b : out->memory) b = static_cast<uint8_t>(rng());
  EXPECT_TRUE(out->bitmap.Create(width, height, format, out->memory.data(), pitch));
  return out;
}

ZR_IntRect RandomRect(std::mt19937& rng) {
  auto v = [&] { return static_cast<int>(rng() % 60) - 10; };
  return ZR_IntRect{v(), v(), v(), v()};
}

int PixelBits(const CZR_DIBSource& b, int x, int y) {
  const uint8_t* row = b.ScanlineAt(y);
  switch (b.GetBPP()) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1;
    case 8:
      return row[x];
    case 24:
      return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    default:
      return static_cast<int>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
                              static_cast<uint32_t>(row[4 * x + 3]) << 24);
  }
}

TEST(DIBitmapRandom, OperationsStayInsideExactMemory) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 600; ++round) {
    const uint32_t format = kFormats[rng() % 14];
    SCOPED_TRACE(testing::Message() << "round " << round << " format " << std::hex << format);
    auto a = MakeExact(rng, format);
    CZR_DIBitmap& bmp = a->bitmap;
    ASSERT_NE(bmp.GetBuffer(), nullptr);

    // Clone with a random clip equals the source pixels.
    ZR_IntRect clip = RandomRect(rng);
    Holder part(bmp.Clone(&clip));
    ZR_IntRect expect{0, 0, bmp.GetWidth(), bmp.GetHeight()};
    expect.Intersect(clip);
    ASSERT_EQ(part != nullptr, !expect.IsEmpty());
    if (part) {
      for (int y = 0; y < part->GetHeight(); ++y)
        for (int x = 0; x < part->GetWidth(); ++x)
          ASSERT_EQ(PixelBits(*part, x, y), PixelBits(bmp, x + expect.left, y + expect.top));
    }

    Holder alpha(bmp.ExtractAlpha(&clip));
    Holder mirrored(bmp.Mirror(rng() & 1, rng() & 1));
    ASSERT_TRUE(mirrored);

    // Row sampling into a buffer of exactly the requested size.
    static const int kDestBpp[3] = {8, 24, 32};
    const int dest_bpp = kDestBpp[rng() % 3];
    const int clip_width = 1 + static_cast<int>(rng() % 50);
    std::vector<uint8_t> line(static_cast<size_t>(clip_width) * dest_bpp / 8);
    bmp.SampleRow(static_cast<int>(rng() % 8) - 1, line.data(), dest_bpp,
                  static_cast<int>(rng() % 60), rng() & 1, static_cast<int>(rng() % 80) - 20,
                  clip_width);

    // Alpha masks over exact memory, imported with random clips.
    auto m = MakeExact(rng, 0x108);
    ZR_IntRect mask_clip = RandomRect(rng);
    bmp.ImportAlphaMask(&m->bitmap, &mask_clip);
    bmp.ImportAlphaMask(&m->bitmap, nullptr);

    // Same-format rectangle copies with random offsets, both ways.
    auto b = MakeExact(rng, format);
    auto r = [&] { return static_cast<int>(rng() % 70) - 20; };
    bmp.CopyPixelsFrom(r(), r(), r(), r(), &b->bitmap, r(), r());
    b->bitmap.CopyPixelsFrom(r(), r(), r(), r(), &bmp, r(), r());

    CZR_MemoryBitmapRef ref(&bmp);
    ASSERT_TRUE(ref);
    bmp.Clear(static_cast<uint32_t>(rng()));
  }
}

}  // namespace
