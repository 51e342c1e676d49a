/*
 * Draws bitmaps and text on a GDI printer device context and returns 0 for whatever it will not
 * draw, so that the caller can render it another way. StartDIBits sorts a placement matrix into
 * upright, quarter-turned or general, and brings each case down to an axis-aligned StretchDIBits
 * call. SetDIBits sends 1-bit masks the same way but blits other bitmaps directly. StretchDIBits
 * resolves mirroring before it hands the pixels on. For the general case a 1-bit bitmap is first
 * resampled through a fixed-point inverse matrix, then drawn under a clip. Clips set along the way
 * live on the shared device context, so they are saved before and restored after the draw.
 */
#include "core/graphics/win/zr_gdiprinter.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_glyphpos.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"

// Holds each coefficient as an integer count of 1/unit, rounded to nearest: with 8 bits unit is
// 256 and 0.5 becomes 128. With 8 bits, coefficients and offsets must stay below about 8.3 million
// in size to fit int32.
CPDF_FixedMatrix::CPDF_FixedMatrix(const CZR_AffineMatrix& m, int bits) {
  unit = 1 << bits;
  auto fixed = [this](float v) { return static_cast<int32_t>(std::lround(double(v) * unit)); };
  a = fixed(m.a);
  b = fixed(m.b);
  c = fixed(m.c);
  d = fixed(m.d);
  e = fixed(m.e);
  f = fixed(m.f);
}

// Gives the same result as the overload without flags; both flags are ignored.
void CPDF_FixedMatrix::Transform(int x, int y, int& outX, int& outY, bool, bool) {
  Transform(x, y, outX, outY);
}

// Adding unit / 2 before the division rounds a non-negative result to the nearest integer. With
// unit 256, a = 128, x = 3 and the other terms zero, the sum is 384 + 128 = 512, which gives 2 for
// the exact value 1.5.
void CPDF_FixedMatrix::Transform(int x, int y, int& outX, int& outY) {
  // 64-bit intermediates: the products of large coordinates overflow int32.
  outX = static_cast<int>((int64_t{a} * x + int64_t{c} * y + unit / 2 + e) / unit);
  outY = static_cast<int>((int64_t{b} * x + int64_t{d} * y + unit / 2 + f) / unit);
}

// Builds an axis-aligned copy of a 1-bit bitmap as it looks after the matrix, by walking the
// copy's pixels and looking up the source pixel for each, so a rotation leaves no holes. Returns
// null when the size or the matrix is unusable. The caller owns the result.
CZR_DIBitmap* ZRGE_ResampleMonoBitmap(const CZR_DIBSource* bitmap,
                                      const CZR_AffineMatrix& matrix) {
  if (!bitmap || bitmap->GetBPP() != 1) return nullptr;
  const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (width <= 0 || height <= 0) return nullptr;
  // Written as a negated comparison so that a NaN area is refused along with zero and negative
  // ones.
  const float area = matrix.UnitSquareArea();
  if (!(area > 0)) return nullptr;
  // Scales the matrix so that the transformed square covers about as many pixels as the source
  // has, whatever the printer's resolution. A 100 x 50 bitmap placed over an area of 20000 gives s
  // = sqrt(5000 / 20000) = 0.5.
  const double s = std::sqrt(double(width) * height / area);
  if (!std::isfinite(s)) return nullptr;
  CZR_AffineMatrix scaled(float(matrix.a * s), float(matrix.b * s), float(matrix.c * s),
                          float(matrix.d * s), float(matrix.e * s), float(matrix.f * s));
  CZR_RectF bounds = scaled.UnitSquareBounds();
  if (!std::isfinite(bounds.left) || !std::isfinite(bounds.right) ||
      !std::isfinite(bounds.bottom) || !std::isfinite(bounds.top))
    return nullptr;
  ZR_IntRect rect = bounds.OuterIntRect();
  // The edges are widened before subtracting, since their difference may not fit in an int.
  const int64_t copyWidth = int64_t{rect.right} - rect.left;
  const int64_t copyHeight = int64_t{rect.bottom} - rect.top;
  // About as many pixels as the source: refuse sizes that cannot be meant.
  if (copyWidth <= 0 || copyHeight <= 0 || copyWidth > 65535 || copyHeight > 65535 ||
      copyWidth * copyHeight > 4 * (int64_t{width} * height + 65536))
    return nullptr;
  // Source pixel (x, y) -> copy pixel: the scaled matrix applied to
  // (x / W, 1 - y / H), less the copy's origin.
  CZR_AffineMatrix toCopy(1.0f / width, 0, 0, -1.0f / height, 0, 1);
  toCopy.Concat(scaled);
  toCopy.Translate(float(-rect.left), float(-rect.top));
  CZR_AffineMatrix toSource;
  // The loop below runs over copy pixels, so it needs the mapping back from the copy to the
  // source.
  toSource.SetInverseOf(toCopy);
  CPDF_FixedMatrix fixed(toSource, 8);

  std::unique_ptr<CZR_DIBitmap> copy(new CZR_DIBitmap);
  if (!copy || !copy->Create(int(copyWidth), int(copyHeight), bitmap->GetFormat())) return nullptr;
  if (bitmap->GetPalette()) copy->AssignPalette(bitmap->GetPalette(), 2);
  const bool mask = bitmap->IsMaskFormat();
  const int pitch = copy->GetPitch();
  // A non-mask copy starts with every bit 1 and the loop only clears bits, so pixels that fall
  // outside the source keep index 1. A mask copy works the other way: bits are only set, so it
  // relies on the buffer being zero after Create.
  if (!mask) memset(copy->GetBuffer(), 0xFF, size_t(pitch) * size_t(copyHeight));
  for (int y = 0; y < copyHeight; ++y) {
    uint8_t* row = copy->ScanlineAt(y);
    for (int x = 0; x < copyWidth; ++x) {
      int sx = 0, sy = 0;
      fixed.Transform(x, y, sx, sy);
      if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
      const uint8_t* src = bitmap->ScanlineAt(sy);
      if (!src) continue;
      // Pixels are packed with the leftmost in the high bit: for sx = 10 this reads byte 1 and
      // shifts by 5.
      const bool set = (src[sx / 8] >> (7 - sx % 8)) & 1;
      const uint8_t bit = uint8_t(0x80 >> (x % 8));
      if (mask && set) row[x / 8] |= bit;
      if (!mask && !set) row[x / 8] &= uint8_t(~bit);
    }
  }
  return copy.release();
}

// The physical page size is read once here; GetDeviceCaps answers 5 and 6 from these fields and
// passes other ids to the base class.
CGdiPrinterDriver::CGdiPrinterDriver(HDC hdc)
    : CGdiDeviceDriver(hdc, ZR_DEVICE_CLASS_PRINTER),
      m_HorzSize(::GetDeviceCaps(hdc, HORZSIZE)),
      m_VertSize(::GetDeviceCaps(hdc, VERTSIZE)) {}

int CGdiPrinterDriver::GetDeviceCaps(int capsId) {
  if (capsId == 5) return m_HorzSize;
  if (capsId == 6) return m_VertSize;
  return CGdiDeviceDriver::GetDeviceCaps(capsId);
}

// Places the source rectangle unscaled at (left, top). Returns 0 for a missing argument, a bitmap
// with alpha or pixels that cannot be obtained.
int CGdiPrinterDriver::SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb,
                                 const ZR_IntRect* srcRect, int left, int top, int blendType,
                                 int flags, int alphaFlag, CCodec_IccTransform* transform) {
  (void)flags;
  if (!bitmap || !srcRect) return 0;
  if (bitmap->GetFormat() == ZR_DIB_1BPP_MASK) {
    // The whole mask, placed so that the source rectangle's corner lands on
    // (left, top), painted only where the source rectangle lands.
    ZR_IntRect clip{left, top, left + srcRect->Width(), top + srcRect->Height()};
    bool whole = srcRect->left == 0 && srcRect->top == 0 &&
                 srcRect->Width() == bitmap->GetWidth() &&
                 srcRect->Height() == bitmap->GetHeight();
    // A full source rectangle needs no clip, because the mask's own extent is already the area to
    // paint.
    if (whole)
      return StretchDIBits(bitmap, argb, left, top, bitmap->GetWidth(), bitmap->GetHeight(),
                           &clip, 0, alphaFlag, transform, blendType);
    // StretchDIBits ignores its clip argument, so the limit has to be set on the device context
    // itself. With srcRect->left = 10 and left = 100, the mask is drawn from x = 90 and the clip
    // hides the first 10 columns.
    int saved = SaveDC(m_hDC);
    IntersectClipRect(m_hDC, clip.left, clip.top, clip.right, clip.bottom);
    int result = StretchDIBits(bitmap, argb, left - srcRect->left, top - srcRect->top,
                               bitmap->GetWidth(), bitmap->GetHeight(), &clip, 0, alphaFlag,
                               transform, blendType);
    RestoreDC(m_hDC, saved);
    return result;
  }
  if (bitmap->HasAlpha()) return 0;
  CZR_MemoryBitmapRef pixels(bitmap);
  if (!pixels) return 0;
  // The printer branch of BlitBitmap draws from the bitmap's corner: hand it
  // the source rectangle's pixels alone.
  ZR_IntRect part = *srcRect;
  part.Intersect(ZR_IntRect{0, 0, bitmap->GetWidth(), bitmap->GetHeight()});
  // An empty overlap leaves nothing to paint and counts as success, so the caller does not try
  // again.
  if (part.IsEmpty()) return 1;
  if (part.left != 0 || part.top != 0) {
    std::unique_ptr<CZR_DIBitmap> copy(pixels->Clone(&part));
    if (!copy) return 0;
    ZR_IntRect whole{0, 0, copy->GetWidth(), copy->GetHeight()};
    return BlitBitmap(copy.get(), &whole, left, top, 0, transform);
  }
  return BlitBitmap(pixels.GetBitmap(), &part, left, top, 0, transform);
}

// Draws the bitmap into the given rectangle, where a negative width or height asks for mirroring
// on that axis. The clip and blend type are not used, so a caller that needs clipping must set it
// on the device context first.
int CGdiPrinterDriver::StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left,
                                     int top, int destWidth, int destHeight,
                                     const ZR_IntRect* clip, int flags, int alphaFlag,
                                     CCodec_IccTransform* transform, int blendType) {
  (void)clip, (void)blendType;
  if (!bitmap) return 0;
  const bool mask = bitmap->GetFormat() == ZR_DIB_1BPP_MASK || bitmap->IsMaskFormat();
  if (mask) {
    // A non-zero second byte in alphaFlag means its low byte is the alpha; otherwise the colour's
    // top byte is. So alphaFlag 0x0180 gives 128 and is refused, while alphaFlag 0 with colour
    // 0xFF000000 gives 255 and goes on.
    int alpha = (alphaFlag & 0xFF00) ? (alphaFlag & 0xFF) : static_cast<int>(argb >> 24);
    if (bitmap->GetBPP() != 1 || alpha != 255 || !m_bSupportMask) return 0;
  } else if (bitmap->HasAlpha()) {
    return 0;
  }
  // Both holders are declared out here because source points into one of them and must stay valid
  // until the final draw call.
  std::unique_ptr<CZR_DIBitmap> mirrored;
  std::unique_ptr<CZR_MemoryBitmapRef> pixels;
  const CZR_DIBitmap* source = nullptr;
  if (destWidth < 0 || destHeight < 0) {
    mirrored.reset(bitmap->Mirror(destWidth < 0, destHeight < 0));
    if (!mirrored) return 0;
    source = mirrored.get();
    // Moves the origin to the true left edge once the pixels are mirrored: left = 300 with width
    // -200 becomes left = 100 with width 200.
    if (destWidth < 0) {
      left += destWidth;
      destWidth = -destWidth;
    }
    if (destHeight < 0) {
      top += destHeight;
      destHeight = -destHeight;
    }
  } else {
    pixels.reset(new CZR_MemoryBitmapRef(bitmap));
    if (!pixels || !*pixels) return 0;
    source = pixels->GetBitmap();
  }
  if (mask)
    return StretchMonoMask(source, left, top, destWidth, destHeight, argb, 0, alphaFlag,
                           transform);
  return StretchBitmap(source, left, top, destWidth, destHeight, flags, transform);
}

// Draws the whole bitmap in this call, so the handle is set to null and there is nothing to
// continue later. Translucent bitmaps are refused.
int CGdiPrinterDriver::StartDIBits(const CZR_DIBSource* bitmap, int bitmapAlpha, uint32_t argb,
                                   const CZR_AffineMatrix* matrix, int flags, void** handle,
                                   int alphaFlag, CCodec_IccTransform* transform,
                                   int blendType) {
  (void)flags;
  if (handle) *handle = nullptr;
  if (!bitmap || !matrix) return 0;
  if (bitmapAlpha < 255 || bitmap->HasAlpha()) return 0;
  if (bitmap->IsMaskFormat() && (bitmap->GetBPP() != 1 || !m_bSupportMask)) return 0;
  const CZR_RectF bounds = matrix->UnitSquareBounds();
  // A destination beyond the device's coordinate range cannot be drawn.
  const float kLimit = 1073741824.0f;
  // With every edge below 2^30 in size, the widths and heights computed below fit in an int. The
  // negated form also refuses NaN.
  if (!(std::fabs(bounds.left) < kLimit && std::fabs(bounds.right) < kLimit &&
        std::fabs(bounds.bottom) < kLimit && std::fabs(bounds.top) < kLimit))
    return 0;
  ZR_IntRect dest = bounds.OuterIntRect();
  const float a = matrix->a, b = matrix->b, c = matrix->c, d = matrix->d;
  // Shear of less than half a device unit counts as upright. A flipped axis is passed on as a far
  // edge with a negative extent: d = 200 and f = 100 give y = 300 and h = -200, which
  // StretchDIBits turns into a mirrored image starting at 100. A negative d is the unflipped case,
  // as device y grows downwards.
  if (std::fabs(b) < 0.5f && a != 0 && std::fabs(c) < 0.5f && d != 0) {
    int x = a < 0 ? dest.right : dest.left;
    int w = a < 0 ? dest.left - dest.right : dest.right - dest.left;
    int y = d > 0 ? dest.bottom : dest.top;
    int h = d > 0 ? dest.top - dest.bottom : dest.bottom - dest.top;
    return StretchDIBits(bitmap, argb, x, y, w, h, nullptr, 0, alphaFlag, transform, blendType);
  }
  // A quarter turn: Transpose swaps the axes and takes the flips from the signs of c and b, so the
  // rectangle can keep positive extents.
  if (std::fabs(a) < 0.5f && std::fabs(d) < 0.5f) {
    std::unique_ptr<CZR_DIBitmap> transposed(bitmap->Transpose(c > 0, b < 0));
    if (!transposed) return 0;
    return StretchDIBits(transposed.get(), argb, dest.left, dest.top, dest.Width(),
                         dest.Height(), nullptr, 0, alphaFlag, transform, blendType);
  }
  // Other rotations and skews are drawn only for 1-bit bitmaps, the one depth the resampler
  // accepts.
  if (bitmap->GetBPP() != 1) return 0;
  // Nothing is saved or clipped when no resampled copy can be made.
  std::unique_ptr<CZR_DIBitmap> copy(ZRGE_ResampleMonoBitmap(bitmap, *matrix));
  if (!copy) return 0;
  // Keeps the clip to the transformed unit square confined to this draw; the matching restore runs
  // whether or not the clip could be set.
  SaveState();
  CZR_Path square;
  square.AddRectangle(0, 0, 1, 1);
  // The copy's corners outside the square are drawn only inside the clip:
  // a clip that cannot be set (GDI could not make the area) draws nothing
  // and the draw is reported failed, for the caller to render it itself.
  int result = 0;
  if (SetClipByFill(&square, matrix, WINDING))
    result = StretchDIBits(copy.get(), argb, dest.left, dest.top, dest.Width(), dest.Height(),
                           nullptr, 0, alphaFlag, transform, blendType);
  RestoreState(0);
  return result;
}

// Draws a run of glyphs by index with a GDI font found by face name. Returns 0 before any drawing
// if the font, matrix or glyph adjustment is not plain upright text, or if the font cannot be
// created.
int CGdiPrinterDriver::DrawDeviceText(int count, const void* charCodes, void* font,
                                      void* fontCache, const CZR_AffineMatrix* textMatrix,
                                      float fontSize, uint32_t colour, int alphaFlag,
                                      CCodec_IccTransform* transform) {
  (void)fontCache, (void)alphaFlag, (void)transform;
  auto* typeFace = static_cast<CZR_TypeFace*>(font);
  const auto* glyphs = static_cast<const ZR_GlyphPos*>(charCodes);
  if (!typeFace || !glyphs || count <= 0 || !textMatrix) return 0;
  if (typeFace->IsMemoryFace() || typeFace->IsVertical()) return 0;
  CZR_ByteString faceName = typeFace->GetFaceName();
  if (strstr(faceName.c_str(), "Ondrel") || strstr(faceName.c_str(), "ondrel")) return 0;
  const CZR_AffineMatrix& m = *textMatrix;
  if (m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d < 0)) return 0;
  // Horizontal and vertical scale may differ by at most 5 percent, since only one height is given
  // to the font. With a = 12, d = -12.5 passes (about 0.042) and d = -13 does not (about 0.083).
  // The check above ensures a is positive before this division.
  if (std::fabs(m.a + m.d) / std::fabs(m.a) > 0.05f) return 0;
  const float* adjust = glyphs[0].m_AdjustMatrix;
  if ((adjust[0] != 0 && adjust[0] != 1) || adjust[1] != 0 || adjust[2] != 0 ||
      (adjust[3] != 0 && adjust[3] != 1))
    return 0;

  const int height = static_cast<int>(m.a * fontSize);
  SetTextAlign(m_hDC, TA_BASELINE);
  SetBkMode(m_hDC, TRANSPARENT);
  int alpha = 0;
  uint32_t colorref = 0;
  ZR_ArgbToColorref(colour, alpha, colorref);
  COLORREF oldColour = SetTextColor(m_hDC, colorref);
  LOGFONTW lf{};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
  lf.lfWidth = 0;
  // A negative height asks GDI for the character height rather than the cell height, and the zero
  // width lets it keep the font's own proportions.
  lf.lfHeight = -height;
  lf.lfWeight = 500;
  lf.lfCharSet = 1;
  // The face name, widened through the ANSI code page and cut to the
  // field's 31 units.
  WCHAR name[128] = {};
  wsprintfW(name, u"%S", faceName.c_str());
  memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
  for (int i = 0; i < LF_FACESIZE - 1 && name[i]; ++i) lf.lfFaceName[i] = name[i];
  HFONT hFont = CreateFontIndirectW(&lf);
  if (!hFont) {
    SetTextColor(m_hDC, oldColour);
    return 0;
  }
  HGDIOBJ oldFont = SelectObject(m_hDC, hFont);

  float ox = glyphs[0].m_OriginX, oy = glyphs[0].m_OriginY;
  m.TransformPoint(ox, oy);
  std::vector<WCHAR> indices(static_cast<size_t>(count));
  std::vector<INT> advances(static_cast<size_t>(count));
  int total = 0;
  for (int i = 0; i < count; ++i) {
    indices[i] = static_cast<WCHAR>(glyphs[i].m_GlyphIndex);
    if (i + 1 < count) {
      float x0 = glyphs[i].m_OriginX, y0 = glyphs[i].m_OriginY;
      float x1 = glyphs[i + 1].m_OriginX, y1 = glyphs[i + 1].m_OriginY;
      m.TransformPoint(x0, y0);
      m.TransformPoint(x1, y1);
      // Spacing follows the distance between the glyph origins in device space, not the GDI font's
      // own widths. Origins 0 and 6.4 under a scale of 2 give 12.8, rounded to 13.
      advances[i] = static_cast<INT>(std::lround(x1 - x0));
    } else {
      // The last glyph has no successor to measure against, so its width in thousandths of the
      // height is used: 500 at height 24 gives 12. The product is 64-bit so that it cannot
      // overflow.
      advances[i] = static_cast<INT>(int64_t{glyphs[i].m_AdvanceWidth} * height / 1000);
    }
    total += advances[i];
  }
  const int x = static_cast<int>(std::lround(ox)), y = static_cast<int>(std::lround(oy));
  // The rectangle neither clips nor fills, because the call passes neither ETO_CLIPPED nor
  // ETO_OPAQUE.
  RECT rect{x, y - height, x + total, y};
  ExtTextOutW(m_hDC, x, y, ETO_GLYPH_INDEX, &rect, indices.data(),
              static_cast<UINT>(count), advances.data());
  // The old font goes back first, because a font must not be deleted while it is selected into a
  // device context.
  SelectObject(m_hDC, oldFont);
  DeleteObject(hFont);
  SetTextColor(m_hDC, oldColour);
  return 1;
}
