// The display driver on a small memory DC: StretchDIBits, SetDIBits and
// DrawPath with random rectangles, clips, flags, sizes up to 20000 of either
// sign and path arrays of any flags (truncated curves included).
//
// Input: a kind byte, then fields read as they are needed (missing bytes
// read as zero).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_path.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // A value in [-limit, limit].
  int Signed(int limit) { return (int)(U32() % (2u * limit + 1)) - limit; }
  float Coord() { return (float)(int32_t)U32() / 65536.0f; }
};

const uint32_t kFormats[] = {0x001, 0x008, 0x018, 0x020, 0x220, 0x101, 0x108};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  uint8_t kind = in.Byte();
  struct {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD colours[256];
  } bmi{};
  for (int i = 0; i < 256; ++i) bmi.colours[i] = RGBQUAD{(BYTE)i, (BYTE)(i * 7), (BYTE)(255 - i), 0};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = 24;
  bmi.bmiHeader.biHeight = 16;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = (kind & 0x80) ? 8 : 32;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bmi), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  if (in.Byte() & 1) IntersectClipRect(dc, in.Signed(40), in.Signed(40), in.Signed(40), in.Signed(40));
  {
    CGdiDisplayDriver driver(dc);
    switch (kind % 3) {
      case 0:
      case 1: {
        CZR_DIBitmap b;
        int w = 1 + in.Byte() % 48, h = 1 + in.Byte() % 48;
        uint32_t format = kFormats[in.Byte() % (sizeof kFormats / sizeof kFormats[0])];
        if (!b.Create(w, h, format)) break;
        uint8_t* buf = b.GetBuffer();
        for (int i = 0; i < b.GetPitch() * h && in.n; ++i) buf[i] = in.Byte();
        uint32_t argb = in.U32();
        int flags = (int)(in.U32() & 0x1FF);
        int alphaFlag = (int)(in.U32() & 0xFFFFFF);
        ZR_IntRect clip{in.Signed(20000), in.Signed(20000), in.Signed(20000), in.Signed(20000)};
        int left = in.Signed(20000), top = in.Signed(20000);
        if (kind % 3 == 0) {
          int dw = in.Signed(20000), dh = in.Signed(20000);
          // Keep the software path's stretched area small.
          ZR_IntRect bound{-64, -64, 64, 64};
          clip.Intersect(bound);
          driver.StretchDIBits(&b, argb, left, top, dw, dh, &clip, flags, alphaFlag, nullptr, 0);
        } else {
          ZR_IntRect src{in.Signed(64), in.Signed(64), in.Signed(64), in.Signed(64)};
          src.Intersect(ZR_IntRect{0, 0, w, h});
          if (src.IsEmpty()) break;
          driver.SetDIBits(&b, argb, &src, in.Signed(64), in.Signed(64), 0, flags, alphaFlag,
                           nullptr);
        }
        break;
      }
      default: {
        CZR_Path path;
        int count = in.Byte() % 24;
        if (!path.ResizeDiscard(count)) break;
        for (int i = 0; i < count; ++i) {
          float x = in.Coord(), y = in.Coord();
          path.SetPoint(i, x, y, in.Byte() & 7);
        }
        CZR_StrokeState stroke;
        stroke.m_LineWidth = (float)(in.Byte() % 16);
        stroke.m_LineCap = in.Byte() % 3;
        stroke.m_LineJoin = in.Byte() % 3;
        float dashes[3] = {(float)(in.Byte() % 8), (float)(in.Byte() % 8), 1};
        if (in.Byte() & 1) stroke.SetDashes(dashes, 3);
        CZR_AffineMatrix m(in.Coord(), 0, 0, in.Coord(), in.Coord(), in.Coord());
        bool useMatrix = in.Byte() & 1;
        bool stroked = in.Byte() & 1;
        // Stroking costs in proportion to the path's size on the device and
        // to its dashes: a path reaching beyond 4096 units (its pen
        // included) is filled only, a dashed one beyond 512 is stroked
        // plain. A bound on fuzzing time, not a limit of the driver.
        float reach = stroke.m_LineWidth;
        if (useMatrix) reach *= std::max(std::fabs(m.a), std::fabs(m.d));
        for (int i = 0; i < count; ++i) {
          float x = path.GetPointX(i), y = path.GetPointY(i);
          if (useMatrix) m.TransformPoint(x, y);
          reach = std::max(reach, std::max(std::fabs(x), std::fabs(y)));
        }
        if (!(reach <= 4096)) stroked = false;
        if (!(reach <= 512)) stroke.SetDashes(nullptr, 0);
        driver.DrawPath(&path, useMatrix ? &m : nullptr, stroked ? &stroke : nullptr, in.U32(),
                        in.U32(), (int)(in.U32() & 0xFF), (int)(in.U32() & 0xFFFFFF), nullptr, 0);
        break;
      }
    }
  }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return 0;
}
