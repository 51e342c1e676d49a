// Bitmap creation, formats, pitch and size limits, palettes, alpha masks and
// clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "allocation_recorder.h"

namespace {

using zr_test::AllocationRecorder;

// One row of expectations for a format code. The low byte of the code is the depth and the bits
// above it are flags, so 0x218 is 24 bpp with flag 2. The palette size is what the bitmap reports
// before any palette exists, and separate_mask says whether Create also makes an alpha mask
// bitmap.
struct FormatCase {
  uint32_t format;
  int bpp;
  int palette_size;
  bool separate_mask;
};

// Alpha does not always mean a mask: 0x220 keeps it in the fourth byte of each pixel, while 0x620
// has all four bytes taken and needs a separate one. The mask formats 0x101 and 0x108 report no
// palette despite their low depth.
const FormatCase kFormats[] = {
    {0x001, 1, 2, false},   {0x008, 8, 256, false}, {0x018, 24, 0, false},
    {0x020, 32, 0, false},  {0x101, 1, 0, false},   {0x108, 8, 0, false},
    {0x208, 8, 256, true},  {0x218, 24, 0, true},   {0x220, 32, 0, false},
    {0x401, 1, 2, false},   {0x408, 8, 256, false}, {0x608, 8, 256, true},
    {0x420, 32, 0, false},  {0x620, 32, 0, true},
};

// The width of 7 is odd on purpose of the arithmetic: at most depths the row does not end on a
// 4-byte boundary, so rounding of the pitch shows.
TEST(DIBitmapCreate, EveryFormatHasItsDepthPitchPaletteAndMask) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.format);
    CZR_DIBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(7, 3, c.format));
    EXPECT_EQ(bitmap.GetFormat(), c.format);
    EXPECT_EQ(bitmap.GetBPP(), c.bpp);
    EXPECT_EQ(bitmap.GetAlphaFlag(), static_cast<int>(c.format >> 8));
    // Rows are rounded up to whole 32-bit words. At 24 bpp, 7 pixels are 168 bits, (168 + 31) / 32
    // is 6 words, so the pitch is 24 bytes for 21 bytes of pixels.
    EXPECT_EQ(bitmap.GetPitch(), (7 * c.bpp + 31) / 32 * 4);
    EXPECT_EQ(bitmap.GetPaletteSize(), c.palette_size);
    // A palette is not built by Create, even for formats with a nonzero palette size; until one is
    // needed the default colours are computed.
    EXPECT_EQ(bitmap.GetPalette(), nullptr);
    EXPECT_EQ(bitmap.IsMaskFormat(), (c.format >> 8) == 1);
    EXPECT_EQ(bitmap.HasAlpha(), (c.format & 0x200) != 0);
    EXPECT_EQ(bitmap.IsCmyk(), (c.format & 0x400) != 0);
    EXPECT_EQ(bitmap.GetTag(), 0);
    EXPECT_EQ(bitmap.IsMemoryBitmap(), 1);
    ASSERT_NE(bitmap.GetBuffer(), nullptr);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(bitmap.ScanlineAt(y), bitmap.GetBuffer() + y * bitmap.GetPitch());
    // Rows outside 0 to height - 1 give null in both directions, rather than a pointer beyond the
    // buffer.
    EXPECT_EQ(bitmap.ScanlineAt(3), nullptr);
    EXPECT_EQ(bitmap.ScanlineAt(-1), nullptr);
    // The buffer is zeroed.
    std::vector<uint8_t> zero(bitmap.GetPitch() * 3, 0);
    EXPECT_EQ(std::memcmp(bitmap.GetBuffer(), zero.data(), zero.size()), 0);

    CZR_DIBitmap* mask = bitmap.AlphaMaskBitmap();
    // A new mask must be fully opaque, so that a fresh bitmap with separate alpha does not start
    // out invisible.
    ASSERT_EQ(mask != nullptr, c.separate_mask);
    if (mask) {
      EXPECT_EQ(mask->GetFormat(), 0x108u);
      EXPECT_EQ(mask->GetWidth(), 7);
      EXPECT_EQ(mask->GetHeight(), 3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(mask->ScanlineAt(y)[x], 0xFF);
    }
  }
}

// Ten 24-bit pixels are 240 bits, which round up to 8 words or 32 bytes. This format has neither
// palette nor mask, so the last recorded allocation is the pixel buffer.
TEST(DIBitmapCreate, PitchAndBufferSize) {
  AllocationRecorder recorder;
  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(10, 1, 0x018));
  EXPECT_EQ(rgb.GetPitch(), 32);
  ASSERT_FALSE(recorder.sizes.empty());
  EXPECT_EQ(recorder.sizes.back(), 36u);  // one row and 4 bytes of slack

  CZR_DIBitmap bits;
  ASSERT_TRUE(bits.Create(1, 1, 0x001));
  EXPECT_EQ(bits.GetPitch(), 4);

  CZR_DIBitmap wide;
  // A given pitch replaces the computed 32 as long as it holds a row. The buffer is then 40 * 2 +
  // 4 = 84 bytes, the slack being added once and not per row.
  ASSERT_TRUE(wide.Create(10, 2, 0x018, nullptr, 40));
  EXPECT_EQ(wide.GetPitch(), 40);
  EXPECT_EQ(recorder.sizes.back(), 84u);
  EXPECT_EQ(wide.ScanlineAt(1) - wide.ScanlineAt(0), 40);
}

// Each case breaks one limit, and a refused Create must leave the getters as they are on an empty
// bitmap, with no width or pitch that a caller could combine with a null buffer.
TEST(DIBitmapCreate, RefusedSizesLeaveAnEmptyBitmap) {
  struct Case {
    int width, height;
    uint32_t format;
    int pitch;
  };
  // The width limits sit one pixel past the last accepted value. 0x7FFFFFE0 / 24 + 1 is 89478485,
  // whose 2147483640 bits still fit an int, but adding 31 to round the pitch would not. Likewise
  // 0x10000 * 0x10000 is 2 to the 32nd, which would wrap to 0 in 32 bits and pass a naive size
  // check.
  const Case cases[] = {
      {0, 5, 0x018, 0},
      {5, 0, 0x018, 0},
      {-1, 5, 0x018, 0},
      {5, -3, 0x018, 0},
      {5, 5, 0x018, -4},
      {0x7FFFFFE0 / 24 + 1, 1, 0x018, 0},  // width * bpp beyond 0x7FFFFFE0
      {0x7FFFFFE0 / 32 + 1, 1, 0x220, 0},
      {0x7FFFFFFF, 1, 0x001, 0},           // bits beyond the limit for 1 bpp too
      {0x10000, 0x10000, 0x008, 0},        // pitch * height beyond 0x7FFFFFFF
      {1, 2, 0x008, 0x7FFFFFFF},           // given pitch * height too
      {1, 1, 0x008, 0x7FFFFFFF},           // fits, but not with the slack
      {10, 1, 0x018, 29},                  // a row would not hold its pixels
      {4, 4, 0x000, 0},                    // not a format
      {4, 4, 0x010, 0},
      {4, 4, 0x118, 0},
      {4, 4, 0x820, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format
                                    << " pitch " << c.pitch);
    CZR_DIBitmap bitmap;
    EXPECT_FALSE(bitmap.Create(c.width, c.height, c.format, nullptr, c.pitch));
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_EQ(bitmap.GetHeight(), 0);
    EXPECT_EQ(bitmap.GetPitch(), 0);
    EXPECT_EQ(bitmap.GetBuffer(), nullptr);
    EXPECT_EQ(bitmap.ScanlineAt(0), nullptr);
  }
}

// A large request that fails is reported only through the return value, whereas a small one also
// calls the out-of-memory handler. Both fail here, so the handler count and the quiet flag tell
// the two paths apart.
TEST(DIBitmapCreate, LargeBuffersAreAllocatedQuietly) {
  AllocationRecorder recorder;
  recorder.fail_from = 1000;
  // 3000 x 1000 at 32 bpp is the threshold itself (12000000 bytes + slack).
  CZR_DIBitmap large;
  EXPECT_FALSE(large.Create(3000, 1000, 0x020));
  EXPECT_EQ(recorder.handler_calls, 0);
  ASSERT_FALSE(recorder.flags.empty());
  EXPECT_EQ(recorder.flags.back() & ZR_MEM_QUIET, ZR_MEM_QUIET);
  EXPECT_EQ(large.GetBuffer(), nullptr);

  // Below the threshold a failure goes through the out-of-memory handler.
  CZR_DIBitmap small;
  EXPECT_FALSE(small.Create(100, 100, 0x020));
  EXPECT_EQ(recorder.handler_calls, 1);
  EXPECT_EQ(recorder.flags.back() & ZR_MEM_QUIET, 0);

  // The threshold is the graphics module's when there is one.
  CZR_GraphicsModule::Create();
  ASSERT_NE(CZR_GraphicsModule::Get(), nullptr);
  // Old entries are dropped so that the flag read below can only come from an allocation made
  // after the module exists.
  recorder.flags.clear();
  EXPECT_FALSE(large.Create(3000, 1000, 0x020));
  EXPECT_EQ(recorder.flags.back() & ZR_MEM_QUIET, ZR_MEM_QUIET);
  CZR_GraphicsModule::Destroy();
}

// The same mask failure has two outcomes: a bitmap that owns its pixels is rolled back to empty,
// while one over caller memory stays valid without a mask. Callers of the second kind must
// therefore check AlphaMaskBitmap even after Create succeeds.
TEST(DIBitmapCreate, FailedMaskFailsOwnBufferButNotExternalOne) {
  // Create of an alpha format allocates the pixels, then the mask object,
  // then the mask's pixels; fail each of the mask's allocations in turn.
  for (int failing = 1; failing <= 2; ++failing) {
    SCOPED_TRACE(failing);
    CZR_DIBitmap own;
    {
      AllocationRecorder recorder;
      // Indices count from 0, and the pixel buffer is allocation 0, so 1 fails the mask object and
      // 2 fails the mask's pixels.
      recorder.fail_index = failing;
      EXPECT_FALSE(own.Create(100, 100, 0x218));
    }
    EXPECT_EQ(own.GetBuffer(), nullptr);
    EXPECT_EQ(own.GetWidth(), 0);
    EXPECT_EQ(own.GetPitch(), 0);
    EXPECT_EQ(own.AlphaMaskBitmap(), nullptr);

    // 100 pixels of 3 bytes make 300, already a multiple of 4, so the default pitch matches this
    // block exactly.
    std::vector<uint8_t> pixels(300 * 100, 0x5A);
    CZR_DIBitmap over;
    {
      AllocationRecorder again;
      again.fail_index = failing - 1;  // no pixel allocation this time
      EXPECT_TRUE(over.Create(100, 100, 0x218, pixels.data()));
    }
    EXPECT_EQ(over.AlphaMaskBitmap(), nullptr);
    EXPECT_EQ(over.GetBuffer(), pixels.data());
    EXPECT_EQ(over.GetWidth(), 100);
    // Without a mask, importing one makes it now.
    EXPECT_TRUE(over.ImportAlphaMask(nullptr, nullptr));
    EXPECT_NE(over.AlphaMaskBitmap(), nullptr);
  }
}

}  // namespace

namespace {

// RGB defaults are an opaque grey ramp. CMYK defaults run the other way with only the low byte
// set: index 200 gives 255 - 200 = 55, and index 0 gives 255.
TEST(DIBitmapPalette, DefaultsByFormat) {
  struct Case {
    uint32_t format;
    int index;
    uint32_t colour;
  };
  const Case cases[] = {
      {0x001, 0, 0xFF000000}, {0x001, 1, 0xFFFFFFFF}, {0x401, 0, 255},
      {0x401, 1, 0},          {0x008, 0, 0xFF000000}, {0x008, 0x80, 0xFF808080},
      {0x008, 255, 0xFFFFFFFF}, {0x208, 7, 0xFF070707}, {0x408, 0, 255},
      {0x608, 200, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << " " << c.index);
    CZR_DIBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(2, 2, c.format));
    // The colour is asked for before and after EnsurePalette, since the computed default and the
    // stored table must agree.
    EXPECT_EQ(bitmap.PaletteColourAt(c.index), c.colour);
    bitmap.EnsurePalette();
    ASSERT_NE(bitmap.GetPalette(), nullptr);
    EXPECT_EQ(bitmap.GetPalette()[c.index], c.colour);
    EXPECT_EQ(bitmap.PaletteColourAt(c.index), c.colour);
  }
  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(2, 2, 0x018));
  // At 24 bpp there is nothing to build, so the call does nothing and lookups give 0.
  rgb.EnsurePalette();
  EXPECT_EQ(rgb.GetPalette(), nullptr);
  EXPECT_EQ(rgb.PaletteColourAt(0), 0u);
}

// Without a palette the index is derived from the low byte of the colour, inverted for CMYK; with
// one, the table is searched for an equal entry.
TEST(DIBitmapPalette, IndexOfWithAndWithoutPalette) {
  CZR_DIBitmap bits;
  ASSERT_TRUE(bits.Create(8, 1, 0x001));
  EXPECT_EQ(bits.PaletteIndexOf(0xFFFFFFFF), 1);
  EXPECT_EQ(bits.PaletteIndexOf(0x123456FF), 1);  // only the low byte counts
  EXPECT_EQ(bits.PaletteIndexOf(0xFF000000), 0);
  CZR_DIBitmap cmyk_bits;
  ASSERT_TRUE(cmyk_bits.Create(8, 1, 0x401));
  EXPECT_EQ(cmyk_bits.PaletteIndexOf(0xFF), 0);
  EXPECT_EQ(cmyk_bits.PaletteIndexOf(0x00), 1);
  CZR_DIBitmap grey;
  ASSERT_TRUE(grey.Create(8, 1, 0x008));
  EXPECT_EQ(grey.PaletteIndexOf(0xFF404040), 0x40);
  CZR_DIBitmap cmyk_grey;
  ASSERT_TRUE(cmyk_grey.Create(8, 1, 0x408));
  EXPECT_EQ(cmyk_grey.PaletteIndexOf(0x40), 255 - 0x40);

  const uint32_t two[2] = {0xFFFF0000, 0xFF00FF00};
  bits.AssignPalette(two, 2);
  // The low byte of this colour is 0, which the default rule would turn into index 0. Getting 1
  // shows that the assigned table is used.
  EXPECT_EQ(bits.PaletteIndexOf(0xFF00FF00), 1);
  // A colour missing from the table gives -1, not the nearest entry, so callers must handle a
  // negative index.
  EXPECT_EQ(bits.PaletteIndexOf(0xFF0000FF), -1);
}

// The steps build on each other: the entries left by one assignment are what the next one is
// checked against.
TEST(DIBitmapPalette, AssignSetAndDrop) {
  CZR_DIBitmap grey;
  ASSERT_TRUE(grey.Create(4, 4, 0x008));
  std::vector<uint32_t> many(300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = 0xFF000000u | static_cast<uint32_t>(i);
  grey.AssignPalette(many.data(), 300);  // only 256 entries are taken
  ASSERT_NE(grey.GetPalette(), nullptr);
  EXPECT_EQ(grey.GetPalette()[255], 0xFF0000FFu);

  const uint32_t few[3] = {1, 2, 3};
  // A short assignment overwrites from index 0 and keeps the tail, so entry 3 still holds the
  // value from the first call.
  grey.AssignPalette(few, 3);  // the rest stays
  EXPECT_EQ(grey.GetPalette()[2], 3u);
  EXPECT_EQ(grey.GetPalette()[3], 0xFF000003u);

  grey.SetPaletteColour(10, 0xFFABCDEF);
  EXPECT_EQ(grey.PaletteColourAt(10), 0xFFABCDEFu);
  grey.SetPaletteColour(256, 0);  // out of range: ignored
  grey.SetPaletteColour(-1, 0);

  // A null table removes the palette, returning the bitmap to its computed defaults.
  grey.AssignPalette(nullptr, 0);
  EXPECT_EQ(grey.GetPalette(), nullptr);

  CZR_DIBitmap fresh;
  ASSERT_TRUE(fresh.Create(4, 4, 0x008));
  fresh.SetPaletteColour(3, 0xFF112233);  // builds the grey ramp first
  EXPECT_EQ(fresh.PaletteColourAt(3), 0xFF112233u);
  EXPECT_EQ(fresh.PaletteColourAt(4), 0xFF040404u);

  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(4, 4, 0x018));
  rgb.AssignPalette(few, 3);  // deeper formats have no palette
  EXPECT_EQ(rgb.GetPalette(), nullptr);
}

// Caller-supplied pixels and palette are used in place and not freed. The bitmap is deleted
// explicitly so that both are read after its destruction.
TEST(DIBitmapPalette, ExternalBufferAndPaletteOutliveTheBitmap) {
  std::vector<uint8_t> pixels(8 * 4, 0x11);
  std::vector<uint32_t> palette(256, 0xFF123456);
  {
    auto* bitmap = new CZR_DIBitmap;
    ASSERT_TRUE(bitmap->Create(8, 4, 0x008, pixels.data(), 8, palette.data()));
    EXPECT_EQ(bitmap->GetBuffer(), pixels.data());
    EXPECT_EQ(bitmap->GetPalette(), palette.data());
    bitmap->SetPaletteColour(0, 0xFF000000);  // writes into the external palette
    // The lookup returns -1, which becomes 0xFF when stored as a byte. With a pitch of 8 the four
    // rows cover all 32 bytes, so the whole vector changes.
    bitmap->Clear(0xFF050505);                // index of a colour not in the palette
    delete bitmap;
  }
  EXPECT_EQ(palette[0], 0xFF000000u);
  EXPECT_EQ(palette[1], 0xFF123456u);
  // -1 as a byte fill.
  for (uint8_t b : pixels) EXPECT_EQ(b, 0xFF);
  // Dropping an external palette forgets it without freeing it.
  CZR_DIBitmap again;
  ASSERT_TRUE(again.Create(8, 4, 0x008, pixels.data(), 8, palette.data()));
  again.AssignPalette(nullptr, 0);
  EXPECT_EQ(again.GetPalette(), nullptr);
  EXPECT_EQ(palette[1], 0xFF123456u);
}

// An import needs a format with a separate mask, an 8-bit source and a source area of exactly the
// bitmap's size; anything else returns false.
TEST(DIBitmapAlphaMask, AllocAndImportRules) {
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(4, 4, 0x220));
  EXPECT_EQ(argb.AlphaMaskBitmap(), nullptr);
  EXPECT_FALSE(argb.ImportAlphaMask(nullptr, nullptr));  // alpha lives in the pixels

  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(4, 4, 0x018));
  EXPECT_FALSE(rgb.ImportAlphaMask(nullptr, nullptr));  // no alpha at all

  CZR_DIBitmap rgba;
  ASSERT_TRUE(rgba.Create(4, 3, 0x218));
  // The pointer is kept because later imports are read back through it: they must fill the
  // existing mask and not replace it.
  CZR_DIBitmap* own = rgba.AlphaMaskBitmap();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(rgba.AllocAlphaMask());  // exists: kept
  EXPECT_EQ(rgba.AlphaMaskBitmap(), own);

  CZR_DIBitmap source;
  ASSERT_TRUE(source.Create(6, 5, 0x108));
  // Each value encodes its own position, so a copy shifted by a row or column would be noticed.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) source.ScanlineAt(y)[x] = static_cast<uint8_t>(y * 16 + x);

  // Without a clip the sizes must agree.
  EXPECT_FALSE(rgba.ImportAlphaMask(&source, nullptr));
  // With one, the clipped part must have exactly this bitmap's size.
  ZR_IntRect wrong{0, 0, 3, 3};
  EXPECT_FALSE(rgba.ImportAlphaMask(&source, &wrong));
  // This rectangle has the right 4 x 3 size but lies wholly outside the 6 x 5 source, so nothing
  // remains after clipping.
  ZR_IntRect outside{10, 10, 14, 13};
  EXPECT_FALSE(rgba.ImportAlphaMask(&source, &outside));
  // Columns 2 to 5 and rows 1 to 3 give the required 4 x 3. The first mask byte comes from row 1,
  // column 2, which holds 1 * 16 + 2 = 18.
  ZR_IntRect clip{2, 1, 6, 4};
  ASSERT_TRUE(rgba.ImportAlphaMask(&source, &clip));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(own->ScanlineAt(y)[x], (y + 1) * 16 + x + 2);

  // A source of another depth is refused.
  CZR_DIBitmap deep;
  // The size matches here, leaving the depth as the only reason for refusal.
  ASSERT_TRUE(deep.Create(4, 3, 0x018));
  EXPECT_FALSE(rgba.ImportAlphaMask(&deep, nullptr));

  // Null makes the mask opaque again.
  ASSERT_TRUE(rgba.ImportAlphaMask(nullptr, nullptr));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(own->ScanlineAt(y)[x], 0xFF);
}

TEST(DIBitmapAlphaMask, ImportNeverReadsPastTheSourceRows) {
  // A 10 x 3 mask over memory of exactly pitch * height bytes (pitch 10, no
  // slack): the own mask of a 5-pixel bitmap has pitch 8, yet only the 5
  // bytes from the clip's left edge exist in the last source row.
  std::vector<uint8_t> memory(10 * 3);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i);
  CZR_DIBitmap source;
  ASSERT_TRUE(source.Create(10, 3, 0x108, memory.data(), 10));
  CZR_DIBitmap rgba;
  ASSERT_TRUE(rgba.Create(5, 3, 0x218));
  // The last row's part starts at byte 20 + 5 = 25 and ends at 30, the end of the memory. Copying
  // the mask's pitch of 8 would reach byte 33.
  ZR_IntRect clip{5, 0, 10, 3};
  ASSERT_TRUE(rgba.ImportAlphaMask(&source, &clip));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(rgba.AlphaMaskBitmap()->ScanlineAt(y)[x], y * 10 + 5 + x);
}

// Clear turns one colour into the stored form of each format, and the cases fix the byte order as
// well as the values.
TEST(DIBitmapClear, ByFormat) {
  struct Case {
    uint32_t format;
    uint32_t colour;
    std::vector<uint8_t> first_pixel_bytes;
  };
  // RGB pixels are stored blue first, while the CMYK formats store the colour's highest byte
  // first, so 0x01020304 becomes 1, 2, 3, 4. Masks use only the top byte, and a 1-bit mask is set
  // by any nonzero alpha tried here, even 1. CMYK grey is inverted: 0x20 becomes 255 - 32 = 0xDF.
  const Case cases[] = {
      {0x001, 0xFFFFFFFF, {0xFF}},
      {0x001, 0xFF000000, {0x00}},
      {0x001, 0x00000010, {0x00}},
      {0x401, 0x00000000, {0xFF}},  // CMYK 0 is index 1 (white)
      {0x008, 0xFF202020, {0x20}},
      {0x408, 0x00000020, {0xDF}},
      {0x208, 0x80303030, {0x30}},
      {0x018, 0xFF102030, {0x30, 0x20, 0x10}},
      {0x018, 0xFF777777, {0x77, 0x77, 0x77}},
      {0x218, 0x00102030, {0x30, 0x20, 0x10}},
      {0x020, 0xFF102030, {0x30, 0x20, 0x10, 0xFF}},
      {0x220, 0x80102030, {0x30, 0x20, 0x10, 0x80}},
      {0x420, 0x01020304, {1, 2, 3, 4}},
      {0x620, 0x05060708, {5, 6, 7, 8}},
      {0x101, 0x01000000, {0xFF}},
      {0x101, 0x00FFFFFF, {0x00}},
      {0x108, 0x7F000000, {0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << " " << c.colour);
    CZR_DIBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(9, 3, c.format));
    bitmap.Clear(c.colour);
    const size_t n = c.first_pixel_bytes.size();
    // This is 0 at 1 bpp, so the index below uses a step of 1 instead.
    const int bytes_per_pixel = bitmap.GetBPP() / 8;
    const int pixels = bitmap.GetBPP() == 1 ? 1 : 9;  // 1 bpp: the first byte
    for (int y = 0; y < 3; ++y) {
      const uint8_t* row = bitmap.ScanlineAt(y);
      for (int x = 0; x < pixels; ++x)
        for (size_t k = 0; k < n; ++k)
          ASSERT_EQ(row[x * (bytes_per_pixel ? bytes_per_pixel : 1) + k],
                    c.first_pixel_bytes[k])
              << "pixel " << x << " row " << y;
    }
    if (CZR_DIBitmap* mask = bitmap.AlphaMaskBitmap()) {
      // The 0x218 case clears with alpha 0, yet the mask stays opaque: its alpha has to be changed
      // separately.
      EXPECT_EQ(mask->ScanlineAt(2)[8], 0xFF);  // the mask is not touched
    }
  }
}

// A missing colour gives index -1, and any nonzero index fills the row with ones. The default rule
// would give 0 for this green, so the 0xFF proves that the palette was searched.
TEST(DIBitmapClear, OneBitPaletteMissIsAllOnes) {
  CZR_DIBitmap bits;
  ASSERT_TRUE(bits.Create(16, 2, 0x001));
  const uint32_t palette[2] = {0xFF000000, 0xFF0000FF};
  bits.AssignPalette(palette, 2);
  EXPECT_EQ(bits.PaletteIndexOf(0xFF00FF00), -1);
  bits.Clear(0xFF00FF00);
  EXPECT_EQ(bits.ScanlineAt(1)[1], 0xFF);
  // Entry 0 is present in the palette, so the same byte now returns to zero.
  bits.Clear(0xFF000000);
  EXPECT_EQ(bits.ScanlineAt(1)[1], 0x00);
}

// A bitmap that was never created has no buffer, and clearing it must neither write nor allocate.
TEST(DIBitmapClear, EmptyBitmapIsLeftAlone) {
  CZR_DIBitmap empty;
  empty.Clear(0xFFFFFFFF);
  EXPECT_EQ(empty.GetBuffer(), nullptr);
}

TEST(DIBitmapColours, SplitAndColorref) {
  int a, r, g, b;
  ZR_SplitArgb(0x80C0E0F0, a, r, g, b);
  EXPECT_EQ(a, 0x80);
  EXPECT_EQ(r, 0xC0);
  EXPECT_EQ(g, 0xE0);
  EXPECT_EQ(b, 0xF0);
  int alpha;
  uint32_t colorref;
  ZR_ArgbToColorref(0x80112233, alpha, colorref);
  EXPECT_EQ(alpha, 0x80);
  // The colorref has red in the lowest byte, so 0x11, 0x22, 0x33 come out reversed; its top byte
  // is 0 because alpha is returned on its own.
  EXPECT_EQ(colorref, 0x00332211u);
}

}  // namespace
