// Compositing a bitmap or a one-colour mask onto a bitmap: clipping, the
// clip mask, the row compositor and the choice of a SIMD compositor.
#include <algorithm>

#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_composite_simd.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_rowcompositor.h"
#include "core/simd/zr_simd_context.h"

namespace {

// Minimum clipped width for which a SIMD compositor pays for its set-up.
constexpr int kSimdMinWidth = 640;

// The clip mask of a region (null for a box alone) and its box. The region
// keeps the mask alive for the call.
const CZR_DIBitmap* TakeClipMask(const CZR_ClipRegion* clip, ZR_IntRect& box) {
  // A null return leaves box untouched, so a caller may use box only when it got a mask.
  if (!clip || clip->GetKind() == CZR_ClipRegion::kBoxOnly) return nullptr;
  CZR_CountedMask* mask = clip->GetMask();
  // The reference is given back at once, so the returned pointer is only borrowed: the caller must
  // not release it again or keep it beyond the call.
  CZR_ClipRegion::ReleaseMaskRef(mask);
  box = clip->GetBox();
  return mask;
}

// Narrows the destination rectangle (and the source origin with it) to the
// part covered by the clip mask's pixels: coverage outside the mask is 0.
bool FitToClipMask(const CZR_DIBitmap* mask, const ZR_IntRect& box, int& destLeft,
                   int& destTop, int& width, int& height, int& srcLeft, int& srcTop) {
  // The edges are worked out in 64 bits because an origin plus a size can pass the int range. With
  // destLeft 10, width 100, a box starting at 30 and a mask 50 wide, left is 30 and right is 80,
  // so srcLeft moves on by 20 and width becomes 50.
  const int64_t left = std::max<int64_t>(destLeft, box.left);
  const int64_t top = std::max<int64_t>(destTop, box.top);
  const int64_t right = std::min<int64_t>(int64_t(destLeft) + width, int64_t(box.left) + mask->GetWidth());
  const int64_t bottom = std::min<int64_t>(int64_t(destTop) + height, int64_t(box.top) + mask->GetHeight());
  // No parameter has been written yet, so a false return leaves the caller's rectangle as it was.
  if (right <= left || bottom <= top || !mask->GetBuffer()) return false;
  // The shift is measured from the old destLeft and destTop, so the source origin has to move
  // before they are overwritten.
  srcLeft += static_cast<int>(left - destLeft);
  srcTop += static_cast<int>(top - destTop);
  destLeft = static_cast<int>(left);
  destTop = static_cast<int>(top);
  width = static_cast<int>(right - left);
  height = static_cast<int>(bottom - top);
  return true;
}

// The destination alpha row at (x, y), null without an alpha mask.
uint8_t* AlphaRowAt(const CZR_DIBitmap* alphaMask, int x, int y) {
  return alphaMask ? alphaMask->ScanlineAt(y) + x : nullptr;
}

// The clip mask's coverage at destination (x, y), null without a clip mask.
const uint8_t* ClipRowAt(const CZR_DIBitmap* clipMask, const ZR_IntRect& box, int x, int y) {
  if (!clipMask) return nullptr;
  // The mask's first pixel sits at the top left corner of the box: with box.top 20, destination
  // row 25 reads mask row 5. Nothing is range-checked here; FitToClipMask must already have
  // narrowed the rectangle to the mask.
  return clipMask->GetBuffer() + int64_t(y - box.top) * clipMask->GetPitch() + (x - box.left);
}

// Owns the SIMD context of one blend call and gets rid of it on every way out. Both blend
// functions declare it after the row compositor, so it is destroyed first, while the compositor
// whose transform the context was created with still exists.
struct SimdHolder {
  CZRHAL_SIMDContext* context = nullptr;
  ~SimdHolder() {
    if (context) {
      context->Reset();
      delete context;
    }
  }
};

}  // namespace

int CZR_DIBitmap::BlendBitmap(int destLeft, int destTop, int width, int height,
                              const CZR_DIBSource* source, int srcLeft, int srcTop,
                              int blendType, const CZR_ClipRegion* clip, int rgbByteOrder,
                              CCodec_IccTransform* transform) {
  // The result is 0 for refused arguments or a failed set-up, and 1 also when clipping leaves
  // nothing to draw. Destinations under 8 bpp are refused since row addresses below are built from
  // whole bytes a pixel.
  if (!m_pBuffer || !source || source->IsMaskFormat() || m_Bpp < 8) return 0;
  ClipTransferRect(destLeft, destTop, width, height, source->GetWidth(), source->GetHeight(),
                   srcLeft, srcTop, clip);
  if (width <= 0 || height <= 0) return 1;
  ZR_IntRect box{};
  const CZR_DIBitmap* clipMask = TakeClipMask(clip, box);
  CZR_RowCompositor compositor;
  // The compositor is set up with the width before the fit to the clip mask. That fit can only
  // shrink the width, so no row handed over later is wider than announced here.
  if (!compositor.Init(GetFormat(), source->GetFormat(), width, source->GetPalette(), 0,
                       blendType, clipMask != nullptr, rgbByteOrder, 0, transform))
    return 0;
  if (clipMask &&
      !FitToClipMask(clipMask, box, destLeft, destTop, width, height, srcLeft, srcTop))
    return 1;
  const int srcBpp = source->GetBPP();
  const bool cmykSource = source->IsCmyk();
  const CZR_DIBitmap* srcAlphaMask = source->AlphaMaskBitmap();
  const int destBytes = m_Bpp / 8;
  SimdHolder simd;
  bool useSimd = false;
  // Both the width test and the choice of SIMD come after all clipping, so they see the width that
  // is really drawn. When no context can be made, the rows go through the same calls with useSimd
  // false.
  if (width >= kSimdMinWidth && ZRHAL_IsSimdUsable()) {
    ZR_BitmapSimdQuery q{compositor.GetRowIndex(), source->GetFormat(), GetFormat(),
                         rgbByteOrder != 0, srcAlphaMask != nullptr, m_pAlphaMask != nullptr,
                         clipMask != nullptr, blendType};
    simd.context =
        ZR_CreateBitmapSimdCompositor(q, width, destBytes, compositor.GetTransform());
    useSimd = simd.context != nullptr;
  }
  for (int i = 0; i < height; ++i) {
    uint8_t* dest = m_pBuffer + int64_t(destTop + i) * m_Pitch + int64_t(destLeft) * destBytes;
    const uint8_t* srcRow = source->ScanlineAt(srcTop + i);
    // A row the source cannot deliver is skipped: the destination keeps its pixels there and the
    // call still returns 1.
    if (!srcRow) continue;
    const uint8_t* srcAlpha = nullptr;
    if (srcAlphaMask) {
      srcAlpha = srcAlphaMask->ScanlineAt(srcTop + i);
      if (!srcAlpha) continue;
      // The separate alpha mask is stepped by one byte a pixel, whatever the depth of the colour
      // row.
      srcAlpha += srcLeft;
    }
    uint8_t* destAlpha = AlphaRowAt(m_pAlphaMask, destLeft, destTop + i);
    const uint8_t* clipRow = ClipRowAt(clipMask, box, destLeft, destTop + i);
    if (srcBpp > 8 && !cmykSource) {
      compositor.BlendRgbRow(simd.context, dest, srcRow + int64_t(srcLeft) * (srcBpp / 8), width,
                             clipRow, srcAlpha, destAlpha, useSimd);
    } else if (srcBpp > 8) {
      compositor.BlendCmykRow(simd.context, dest, srcRow + int64_t(srcLeft) * (srcBpp / 8),
                              width, clipRow, srcAlpha, destAlpha, useSimd);
    } else {
      // With 1 bpp the first pixel may lie inside a byte, so the row is passed from its start and
      // srcLeft picks the bit. With 8 bpp the pointer itself is moved.
      const uint8_t* palRow = srcBpp == 1 ? srcRow : srcRow + srcLeft;
      compositor.BlendPaletteRow(simd.context, dest, palRow, srcLeft, width, clipRow, srcAlpha,
                                 destAlpha, useSimd);
    }
  }
  return 1;
}

int CZR_DIBitmap::BlendMask(int destLeft, int destTop, int width, int height,
                            const CZR_DIBSource* mask, uint32_t colour, int srcLeft, int srcTop,
                            int blendType, const CZR_ClipRegion* clip, int rgbByteOrder,
                            int alphaFlag, CCodec_IccTransform* transform) {
  if (!m_pBuffer || !mask || !mask->IsMaskFormat() || m_Bpp < 8) return 0;
  ClipTransferRect(destLeft, destTop, width, height, mask->GetWidth(), mask->GetHeight(),
                   srcLeft, srcTop, clip);
  if (width <= 0 || height <= 0) return 1;
  // If alphaFlag has anything above its low byte, that low byte is the alpha, otherwise the top
  // byte of colour is. So alphaFlag 0x0180 gives 0x80, while alphaFlag 0 with colour 0x40FF0000
  // gives 0x40.
  const int alpha = (alphaFlag >> 8) ? (alphaFlag & 0xFF) : static_cast<int>(colour >> 24);
  // A fully transparent colour changes nothing, so the call succeeds before any set-up.
  if (alpha == 0) return 1;
  ZR_IntRect box{};
  const CZR_DIBitmap* clipMask = TakeClipMask(clip, box);
  CZR_RowCompositor compositor;
  if (!compositor.Init(GetFormat(), mask->GetFormat(), width, nullptr, colour, blendType,
                       clipMask != nullptr, rgbByteOrder, alphaFlag, transform))
    return 0;
  if (clipMask &&
      !FitToClipMask(clipMask, box, destLeft, destTop, width, height, srcLeft, srcTop))
    return 1;
  const int destBytes = m_Bpp / 8;
  const bool oneBit = mask->GetBPP() == 1;
  SimdHolder simd;
  bool useSimd = false;
  if (width >= kSimdMinWidth && ZRHAL_IsSimdUsable()) {
    simd.context = ZR_CreateMaskSimdCompositor(mask->GetFormat(), GetFormat(),
                                               rgbByteOrder != 0, clipMask != nullptr,
                                               blendType, width, destBytes,
                                               compositor.GetTransform());
    useSimd = simd.context != nullptr;
  }
  for (int i = 0; i < height; ++i) {
    uint8_t* dest = m_pBuffer + int64_t(destTop + i) * m_Pitch + int64_t(destLeft) * destBytes;
    const uint8_t* maskRow = mask->ScanlineAt(srcTop + i);
    if (!maskRow) continue;
    uint8_t* destAlpha = AlphaRowAt(m_pAlphaMask, destLeft, destTop + i);
    const uint8_t* clipRow = ClipRowAt(clipMask, box, destLeft, destTop + i);
    // Bit masks need srcLeft to find the starting bit within a byte; byte masks are simply
    // advanced to their first pixel.
    if (oneBit)
      compositor.BlendBitMaskRow(simd.context, dest, maskRow, srcLeft, width, clipRow, destAlpha,
                                 useSimd);
    else
      compositor.BlendByteMaskRow(simd.context, dest, maskRow + srcLeft, width, clipRow,
                                  destAlpha, useSimd);
  }
  return 1;
}
