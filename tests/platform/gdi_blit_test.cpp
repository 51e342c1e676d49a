// The gdi's pixel contract: every DIB format round-trips through
// SetDIBitsToDevice, the section's raw bits and GetDIBits; stretching
// follows the sampling rules; negative sizes mirror; clips limit every write.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A BITMAPINFO with room for a 256-entry colour table.
struct Info {
  BITMAPINFOHEADER h{};
  RGBQUAD colours[256]{};
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

Info MakeInfo(int width, int height, int bpp) {
  Info info;
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  info.h.biWidth = width;
  info.h.biHeight = height;
  info.h.biPlanes = 1;
  info.h.biBitCount = (WORD)bpp;
  if (bpp <= 8) {
    int n = 1 << bpp;
    for (int i = 0; i < n; ++i)  // distinct, far-apart colours
      info.colours[i] = RGBQUAD{(BYTE)(i * 37), (BYTE)(255 - i * 11), (BYTE)(i * 255 / (n - 1)), 0};
  }
  return info;
}

int Pitch(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// Pixel values in a row, as the DIB stores them (indices most significant
// bit first, 5-5-5 words, B-G-R bytes).
void Put(BYTE* row, int bpp, int x, uint32_t v) {
  switch (bpp) {
    case 1: row[x / 8] = (BYTE)((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8))); break;
    case 4: row[x / 2] = (BYTE)(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | v << 4); break;
    case 8: row[x] = (BYTE)v; break;
    case 16: row[2 * x] = (BYTE)v; row[2 * x + 1] = (BYTE)(v >> 8); break;
    case 24: memcpy(row + 3 * x, &v, 3); break;
    case 32: memcpy(row + 4 * x, &v, 4); break;
  }
}

uint32_t Get(const BYTE* row, int bpp, int x) {
  switch (bpp) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 ? row[x / 2] & 0xF : row[x / 2] >> 4;
    case 8: return row[x];
    case 16: return row[2 * x] | row[2 * x + 1] << 8;
    case 24: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    default: return (row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16);
  }
}

// A memory DC with a DIB section selected.
struct Section {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  BYTE* bits = nullptr;
  Info info;
  Section(int width, int height, int bpp) {
    info = MakeInfo(width, height, bpp);
    dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    bmp = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<BYTE*>(p);
    old = SelectObject(dc, bmp);
  }
  ~Section() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  // Row y counted from the top.
  BYTE* Row(int y) {
    int h = std::abs((int)info.h.biHeight);
    int pitch = Pitch(info.h.biWidth, info.h.biBitCount);
    return bits + (size_t)(info.h.biHeight < 0 ? y : h - 1 - y) * pitch;
  }
  // The colour of a pixel, read from the raw bits (GetPixel would refuse
  // pixels outside the clip).
  uint32_t Rgb(int x, int y) {
    uint32_t v = Get(Row(y), info.h.biBitCount, x);
    switch (info.h.biBitCount) {
      case 24:
      case 32: return v & 0xFFFFFF;
      default: {
        const RGBQUAD& q = info.colours[v];
        return (uint32_t)q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue;
      }
    }
  }
};

struct Format {
  int bpp;
  bool topDown;
};

class GdiFormat : public ::testing::TestWithParam<Format> {};

}  // namespace

TEST_P(GdiFormat, PixelsRoundTripThroughSetDIBitsRawBitsAndGetDIBits) {
  const Format f = GetParam();
  const int W = 16, H = 3;
  const int height = f.topDown ? -H : H;
  Section s(W, height, f.bpp);
  ASSERT_NE(s.bits, nullptr);

  // Source rows in the same format: distinct values at x = 0, 1, 7, 8 of
  // the middle row.
  const int xs[4] = {0, 1, 7, 8};
  uint32_t values[4];
  for (int i = 0; i < 4; ++i) {
    switch (f.bpp) {
      case 1: values[i] = (i == 1 || i == 2) ? 1 : 0; break;
      case 4: values[i] = 3 + 4 * i; break;
      case 8: values[i] = 200 + i * 13; break;
      case 16: values[i] = (uint32_t)((3 + i) << 10 | (17 + i) << 5 | (30 - i)); break;
      default: values[i] = 0x123456u * (i + 1) & 0xFFFFFF; break;
    }
  }
  if (f.bpp == 1) values[0] = 1;  // 1, 1, 1, 0: neighbours across a byte boundary
  std::vector<BYTE> src((size_t)Pitch(W, f.bpp) * H);
  Info srcInfo = MakeInfo(W, height, f.bpp);
  auto srcRow = [&](int y) { return &src[(size_t)(f.topDown ? y : H - 1 - y) * Pitch(W, f.bpp)]; };
  for (int i = 0; i < 4; ++i) Put(srcRow(1), f.bpp, xs[i], values[i]);

  ASSERT_EQ(SetDIBitsToDevice(s.dc, 0, 0, W, H, 0, 0, 0, H, src.data(), srcInfo.get(),
                              DIB_RGB_COLORS),
            H);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Get(s.Row(1), f.bpp, xs[i]), values[i]) << "raw x=" << xs[i];
    EXPECT_EQ(Get(s.Row(0), f.bpp, xs[i]), 0u);
  }

  std::vector<BYTE> back(src.size(), 0xEE);
  Info backInfo = MakeInfo(W, height, f.bpp);
  ASSERT_EQ(GetDIBits(s.dc, s.bmp, 0, H, back.data(), backInfo.get(), DIB_RGB_COLORS), H);
  auto backRow = [&](int y) { return &back[(size_t)(f.topDown ? y : H - 1 - y) * Pitch(W, f.bpp)]; };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Get(backRow(1), f.bpp, xs[i]), values[i]) << xs[i];
  for (int x = 0; x < W; ++x) EXPECT_EQ(Get(backRow(2), f.bpp, x), 0u);

  // Raw bits written by the caller are what the DC draws from.
  Put(s.Row(2), f.bpp, 8, values[3]);
  HDC other = CreateCompatibleDC(nullptr);
  Section copy(W, height, f.bpp);
  ASSERT_TRUE(BitBlt(copy.dc, 0, 0, W, H, s.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(Get(copy.Row(2), f.bpp, 8), values[3]);
  EXPECT_EQ(Get(copy.Row(1), f.bpp, 7), values[2]);
  DeleteDC(other);
}

INSTANTIATE_TEST_SUITE_P(All, GdiFormat,
                         ::testing::Values(Format{1, false}, Format{1, true}, Format{4, false},
                                           Format{4, true}, Format{8, false}, Format{8, true},
                                           Format{16, false}, Format{16, true},
                                           Format{24, false}, Format{24, true},
                                           Format{32, false}, Format{32, true}),
                         [](const ::testing::TestParamInfo<Format>& i) {
                           return std::to_string(i.param.bpp) +
                                  (i.param.topDown ? "TopDown" : "BottomUp");
                         });

// Unscaled copies from 24- and 32-bit rows onto a 32-bit section, every
// width from 1 to 40 at source and destination offsets and through a clip:
// each pixel lands with its three colour bytes and a zero fourth byte;
// nothing around it changes.
TEST(GdiFormat, UnscaledCopiesOfEveryWidthLandWhole) {
  for (int bpp : {24, 32}) {
    Info info = MakeInfo(48, 3, bpp);
    info.h.biHeight = -3;
    std::vector<BYTE> bits((size_t)Pitch(48, bpp) * 3);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = (BYTE)(i * 131 + 7);
    for (int width = 1; width <= 40; ++width) {
      for (int sx : {0, 1, 5}) {
        Section target(50, 4, 32);
        for (int y = 0; y < 4; ++y) memset(target.Row(y), 0xEE, 50 * 4);
        const bool clipped = width % 3 == 0;
        if (clipped) IntersectClipRect(target.dc, 0, 0, 2 + width - 1, 4);
        ASSERT_EQ(SetDIBitsToDevice(target.dc, 2, 1, (DWORD)width, 2, sx, 1, 0, 3, bits.data(),
                                    info.get(), DIB_RGB_COLORS),
                  3);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 50; ++x) {
            uint32_t raw;
            memcpy(&raw, target.Row(y) + 4 * x, 4);
            const int limit = clipped ? 2 + width - 1 : 2 + width;
            if (y >= 1 && y < 3 && x >= 2 && x < limit) {
              // Destination row 1 shows source row 0 (the source y counts
              // from the bottom: rows 0 and 1 of the top-down image).
              const uint32_t want = Get(&bits[(size_t)(y - 1) * Pitch(48, bpp)], bpp, sx + x - 2);
              ASSERT_EQ(raw, want) << bpp << " width " << width << " sx " << sx << " at " << x
                                   << "," << y;
            } else {
              ASSERT_EQ(raw, 0xEEEEEEEEu) << bpp << " width " << width << " at " << x << "," << y;
            }
          }
      }
    }
  }
}

TEST(GdiPalette, ColoursMapToTheNearestEntryLowestIndexOnATie) {
  Info info = MakeInfo(4, -1, 8);
  for (int i = 0; i < 256; ++i) info.colours[i] = RGBQUAD{0, 0, 0, 0};
  info.colours[0] = RGBQUAD{0, 0, 0, 0};
  info.colours[1] = RGBQUAD{0, 0, 100, 0};  // red 100
  info.colours[2] = RGBQUAD{0, 0, 120, 0};  // red 120
  info.colours[3] = RGBQUAD{0, 0, 120, 0};  // a duplicate
  HDC dc = CreateCompatibleDC(nullptr);
  void* p = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &p, nullptr, 0);
  SelectObject(dc, bmp);
  const BYTE* idx = static_cast<const BYTE*>(p);
  // 110 lies midway between 100 and 120: the lower index wins; 111 is
  // nearer 120, whose first entry wins over the duplicate.
  SetPixel(dc, 0, 0, RGB(110, 0, 0));
  SetPixel(dc, 1, 0, RGB(111, 0, 0));
  SetPixel(dc, 2, 0, RGB(104, 0, 0));
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], 1);
  DeleteDC(dc);
  DeleteObject(bmp);
}

namespace {

// A 24-bpp top-down source of sw x sh where pixel (x, y) has red x * 10 and
// green y * 10.
struct Ramp {
  Info info;
  std::vector<BYTE> bits;
  Ramp(int sw, int sh) {
    info = MakeInfo(sw, -sh, 24);
    bits.resize((size_t)Pitch(sw, 24) * sh);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        Put(&bits[(size_t)y * Pitch(sw, 24)], 24, x, (uint32_t)(x * 10) << 16 | (y * 10) << 8);
  }
};

int CeilDiv(int64_t a, int64_t b) { return (int)((a + b - 1) / b); }

}  // namespace

TEST(GdiStretch, ColorOnColorAndHalftoneFollowTheSamplingRules) {
  struct Case {
    int sw, dw;
  } cases[] = {{4, 8}, {4, 12}, {8, 4}, {9, 3}, {7, 5}, {5, 7}};
  for (const Case& c : cases) {
    for (int mode : {COLORONCOLOR, HALFTONE}) {
      SCOPED_TRACE(testing::Message() << c.sw << "->" << c.dw << " mode " << mode);
      Ramp src(c.sw, c.sw);
      Section dst(c.dw, -c.dw, 32);
      SetStretchBltMode(dst.dc, mode);
      ASSERT_EQ(StretchDIBits(dst.dc, 0, 0, c.dw, c.dw, 0, 0, c.sw, c.sw, src.bits.data(),
                              src.info.get(), DIB_RGB_COLORS, SRCCOPY),
                c.sw);
      for (int x = 0; x < c.dw; ++x) {
        uint32_t got = dst.Rgb(x, x);
        double want;
        if (mode == COLORONCOLOR) {
          // source pixel ceil((x + 1/2) sw / dw) - 1
          want = (CeilDiv((int64_t)(2 * x + 1) * c.sw, 2 * c.dw) - 1) * 10;
        } else {
          // area-weighted mean of the source pixels under [x, x + 1)
          double a = (double)x * c.sw / c.dw, b = (double)(x + 1) * c.sw / c.dw, sum = 0;
          for (int k = (int)a; k < c.sw && k < b; ++k)
            sum += (std::min(b, k + 1.0) - std::max(a, (double)k)) * k * 10;
          want = sum / (b - a);
        }
        EXPECT_NEAR((double)(got >> 16), want, mode == HALFTONE ? 2 : 0) << "x=" << x;
        EXPECT_NEAR((double)((got >> 8) & 0xFF), want, mode == HALFTONE ? 2 : 0) << "y=" << x;
      }
    }
  }
}

TEST(GdiStretch, NegativeSizesMirror) {
  Ramp src(4, 2);
  Section dst(8, -2, 24);
  // Destination width -8 at x 8: columns 0..7 mirrored.
  ASSERT_NE(StretchDIBits(dst.dc, 8, 0, -8, 2, 0, 0, 4, 2, src.bits.data(), src.info.get(),
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.Rgb(x, 0) >> 16, (uint32_t)(3 - x / 2) * 10) << x;
  // A negative height flips the rows.
  ASSERT_NE(StretchDIBits(dst.dc, 0, 2, 4, -2, 0, 0, 4, 2, src.bits.data(), src.info.get(),
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_EQ((dst.Rgb(0, 0) >> 8) & 0xFF, 10u);
  EXPECT_EQ((dst.Rgb(0, 1) >> 8) & 0xFF, 0u);
}

TEST(GdiStretch, MaskOperationPaintsTheBrushWhereBitsAreSetInBothModes) {
  // A 1-bpp mask: entry 0 white, entry 1 black; bits 1 take the brush.
  Info mask = MakeInfo(4, -1, 1);
  mask.colours[0] = RGBQUAD{255, 255, 255, 0};
  mask.colours[1] = RGBQUAD{0, 0, 0, 0};
  BYTE bits[4] = {0xA0, 0, 0, 0};  // 1 0 1 0
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    Section dst(12, -1, 32);
    RECT all{0, 0, 12, 1};
    HBRUSH grey = CreateSolidBrush(RGB(40, 50, 60));
    FillRect(dst.dc, &all, grey);
    HBRUSH brush = CreateSolidBrush(RGB(200, 10, 20));
    HGDIOBJ old = SelectObject(dst.dc, brush);
    SetStretchBltMode(dst.dc, mode);
    ASSERT_NE(StretchDIBits(dst.dc, 0, 0, 12, 1, 0, 0, 4, 1, bits, mask.get(), DIB_RGB_COLORS,
                            0xB8074A),
              0);
    for (int x = 0; x < 12; ++x) {
      bool set = (x / 3) % 2 == 0;
      EXPECT_EQ(dst.Rgb(x, 0), set ? 0xC80A14u : 0x28323Cu) << "mode " << mode << " x=" << x;
    }
    // Other raster operations fail.
    EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 12, 1, 0, 0, 4, 1, bits, mask.get(), DIB_RGB_COLORS,
                            SRCPAINT),
              0);
    SelectObject(dst.dc, old);
    DeleteObject(brush);
    DeleteObject(grey);
  }
}

TEST(GdiClip, RectanglesAndRegionsLimitEveryWriteAndAreSaved) {
  Section dst(10, -10, 32);
  HBRUSH white = (HBRUSH)GetStockObject(WHITE_BRUSH);
  HRGN a = CreateRectRgn(0, 0, 4, 4);
  HRGN b = CreateRectRgn(6, 6, 10, 10);
  CombineRgn(a, a, b, RGN_OR);
  EXPECT_EQ(SelectClipRgn(dst.dc, a), COMPLEXREGION);
  SaveDC(dst.dc);
  IntersectClipRect(dst.dc, 2, 2, 8, 8);
  RECT all{0, 0, 10, 10};
  FillRect(dst.dc, &all, white);
  int painted = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      bool in = (x >= 2 && x < 4 && y >= 2 && y < 4) || (x >= 6 && x < 8 && y >= 6 && y < 8);
      EXPECT_EQ(dst.Rgb(x, y), in ? 0xFFFFFFu : 0u) << x << "," << y;
      painted += in;
    }
  EXPECT_EQ(painted, 8);
  RestoreDC(dst.dc, -1);
  HRGN got = CreateRectRgn(0, 0, 1, 1);
  ASSERT_EQ(GetClipRgn(dst.dc, got), 1);
  EXPECT_TRUE(PtInRegion(got, 0, 0));
  EXPECT_FALSE(PtInRegion(got, 5, 5));
  Ramp src(10, 10);
  StretchDIBits(dst.dc, 0, 0, 10, 10, 0, 0, 10, 10, src.bits.data(), src.info.get(),
                DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(dst.Rgb(9, 9), (90u << 16) | (90u << 8));
  EXPECT_EQ(dst.Rgb(5, 5), 0u);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(got);
}
