// Copies of a bitmap source: clones, the extracted alpha, mirrors, and the
// clipping of copy rectangles.
#include <algorithm>
#include <cstring>

#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_dib.h"

namespace {

// The whole bitmap intersected with an optional clip.
ZR_IntRect ClipToBitmap(int width, int height, const ZR_IntRect* clip) {
  // The result may be empty when the clip misses the bitmap; Clone and ExtractAlpha test for that
  // before they allocate.
  ZR_IntRect rect{0, 0, width, height};
  if (clip) rect.Intersect(*clip);
  return rect;
}

// The caller owns the result. A bitmap whose Create fails is deleted here, so null is the one
// failure to test for.
CZR_DIBitmap* NewBitmap(int width, int height, uint32_t format) {
  auto* bitmap = new CZR_DIBitmap;
  if (!bitmap) return nullptr;
  if (!bitmap->Create(width, height, format)) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

// Pixel order of a row reversed, N bytes a pixel.
template <int N>
void ReversePixels(const uint8_t* src, uint8_t* out, int width) {
  // Starts one past the last output pixel and steps back before each write, so source pixel 0
  // lands at width - 1. The two rows must not overlap.
  uint8_t* d = out + static_cast<size_t>(width) * N;
  for (int x = 0; x < width; ++x, src += N) {
    d -= N;
    std::memcpy(d, src, N);
  }
}

// Writes source's rows into dest (same size and depth), reversed as asked.
bool MirrorInto(const CZR_DIBSource& source, CZR_DIBitmap& dest, bool flipX, bool flipY) {
  const int width = source.GetWidth();
  const int height = source.GetHeight();
  const int bpp = source.GetBPP();
  // The smaller pitch bounds the plain row copy, so neither buffer is overrun if the pitches
  // differ.
  const size_t rowCopy =
      static_cast<size_t>(std::min(source.GetPitch(), dest.GetPitch()));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source.ScanlineAt(y);
    // The vertical flip is done just by choosing the output row: with height 4, source row 0 goes
    // to row 3.
    uint8_t* out = dest.ScanlineAt(flipY ? height - 1 - y : y);
    if (!src || !out) return false;
    if (!flipX) {
      ZR_MemCopy(out, src, rowCopy);
      continue;
    }
    switch (bpp) {
      case 1:
        // The loop below only sets bits, so the row has to start out as zeros.
        ZR_MemSet(out, 0, static_cast<size_t>(dest.GetPitch()));
        for (int x = 0; x < width; ++x) {
          if (src[x / 8] & (0x80 >> (x % 8))) {
            // With width 10, pixel 0 moves to 9, which is mask 0x40 in byte 1. Padding bits after
            // the last pixel are never read as pixels.
            const int d = width - 1 - x;
            out[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
          }
        }
        break;
      case 8:
        for (int x = 0; x < width; ++x) out[width - 1 - x] = src[x];
        break;
      case 24:
        ReversePixels<3>(src, out, width);
        break;
      case 32:
        ReversePixels<4>(src, out, width);
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

// Returns a new bitmap owned by the caller, or null for an empty clip, a failed creation or a
// missing row. Palette and separate alpha mask are carried over along with the pixels.
CZR_DIBitmap* CZR_DIBSource::Clone(const ZR_IntRect* clip) const {
  const ZR_IntRect rect = ClipToBitmap(m_Width, m_Height, clip);
  if (rect.IsEmpty()) return nullptr;
  CZR_DIBitmap* out = NewBitmap(rect.Width(), rect.Height(), GetFormat());
  if (!out) return nullptr;
  out->AssignPalette(m_pPalette, 256);
  // ImportAlphaMask refuses formats that hold no separate alpha mask, and that refusal does not
  // fail the clone.
  out->ImportAlphaMask(m_pAlphaMask, clip);

  const size_t srcPitch = static_cast<size_t>(m_Pitch);
  const size_t destPitch = static_cast<size_t>(out->GetPitch());
  bool ok = true;
  // Only 1-bpp pixels can start inside a byte; every other case begins on a byte boundary and is
  // copied as bytes below.
  if (m_Bpp == 1 && rect.left % 8 != 0) {
    // Shift each row left so that the clip's first pixel starts the byte;
    // bytes past the end of the source row read as 0.
    const int shift = rect.left % 8;
    const size_t start = static_cast<size_t>(rect.left / 8);
    for (int y = 0; y < rect.Height() && ok; ++y) {
      const uint8_t* src = ScanlineAt(rect.top + y);
      uint8_t* dest = out->ScanlineAt(y);
      if (!src || !dest) {
        ok = false;
        break;
      }
      for (size_t k = 0; k < destPitch; ++k) {
        const size_t j = start + k;
        const unsigned hi = j < srcPitch ? src[j] : 0;
        const unsigned lo = j + 1 < srcPitch ? src[j + 1] : 0;
        // With rect.left 10, start is 1 and shift is 2, so the first output byte takes the low six
        // bits of source byte 1 and the top two of byte 2. The cast drops the bits shifted out
        // above.
        dest[k] = static_cast<uint8_t>((hi << shift) | (lo >> (8 - shift)));
      }
    }
  } else {
    const size_t offset = static_cast<size_t>(static_cast<int64_t>(m_Bpp) * rect.left / 8);
    const size_t rowBytes =
        static_cast<size_t>((static_cast<int64_t>(m_Bpp) * rect.Width() + 7) / 8);
    // Limited by what is left of the source row after offset, by the bytes the clip needs and by
    // the output row. For 24 bpp, left 10 and width 5, offset is 30 and 15 bytes are needed. The
    // inner min keeps the unsigned subtraction from wrapping.
    const size_t copy = std::min({srcPitch - std::min(offset, srcPitch), rowBytes, destPitch});
    for (int y = 0; y < rect.Height(); ++y) {
      const uint8_t* src = ScanlineAt(rect.top + y);
      uint8_t* dest = out->ScanlineAt(y);
      if (!src || !dest) {
        ok = false;
        break;
      }
      ZR_MemCopy(dest, src + offset, copy);
    }
  }
  if (!ok) {
    delete out;
    return nullptr;
  }
  return out;
}

CZR_DIBitmap* CZR_DIBSource::ExtractAlpha(const ZR_IntRect* clip) const {
  // Just the depth is tested, so it is up to the caller to know that the fourth byte holds alpha;
  // CopyAsFormat and ConvertInPlace ask for ZR_DIB_ARGB first.
  if (m_Bpp != 32) return nullptr;
  const ZR_IntRect rect = ClipToBitmap(m_Width, m_Height, clip);
  if (rect.IsEmpty()) return nullptr;
  CZR_DIBitmap* out = NewBitmap(rect.Width(), rect.Height(), ZR_DIB_8BPP_MASK);
  if (!out) return nullptr;
  for (int y = 0; y < rect.Height(); ++y) {
    const uint8_t* src = ScanlineAt(rect.top + y);
    uint8_t* dest = out->ScanlineAt(y);
    if (!src || !dest) {
      delete out;
      return nullptr;
    }
    // Points at the fourth byte of the clip's first pixel; the loop then reads every fourth byte
    // from there.
    src += static_cast<size_t>(rect.left) * 4 + 3;
    for (int x = 0; x < rect.Width(); ++x) dest[x] = src[static_cast<size_t>(x) * 4];
  }
  return out;
}

CZR_DIBitmap* CZR_DIBSource::Mirror(bool flipX, bool flipY) const {
  CZR_DIBitmap* out = NewBitmap(m_Width, m_Height, GetFormat());
  if (!out) return nullptr;
  out->AssignPalette(m_pPalette, 256);
  bool ok = MirrorInto(*this, *out, flipX, flipY);
  // The separate alpha mask is mirrored by the same routine and the same flips, so that alpha
  // stays with its pixels. This needs a mask of exactly the bitmap's size.
  if (ok && m_pAlphaMask && out->AlphaMaskBitmap() &&
      m_pAlphaMask->GetWidth() == m_Width && m_pAlphaMask->GetHeight() == m_Height) {
    ok = MirrorInto(*m_pAlphaMask, *out->AlphaMaskBitmap(), flipX, flipY);
  }
  if (!ok) {
    delete out;
    return nullptr;
  }
  return out;
}

// Cuts a transfer to what source, destination and clip box have in common, moving both origins
// together. This object is the destination. BlendBitmap and BlendMask rely on it for origins and
// sizes that stay inside both bitmaps.
void CZR_DIBSource::ClipTransferRect(int& destLeft, int& destTop, int& width, int& height,
                                     int srcWidth, int srcHeight, int& srcLeft, int& srcTop,
                                     const CZR_ClipRegion* clip) const {
  if (width == 0 || height == 0) return;
  if (width < 0 || height < 0 || destLeft > m_Width || destTop > m_Height) {
    width = height = 0;
    return;
  }
  // In 64 bits: origins plus sizes may pass the int range.
  struct Rect64 {
    int64_t left, top, right, bottom;
    void Intersect(int64_t l, int64_t t, int64_t r, int64_t b) {
      left = std::max(left, l);
      top = std::max(top, t);
      right = std::min(right, r);
      bottom = std::min(bottom, b);
    }
    bool Empty() const { return right <= left || bottom <= top; }
  };
  Rect64 rect{srcLeft, srcTop, static_cast<int64_t>(srcLeft) + width,
              static_cast<int64_t>(srcTop) + height};
  rect.Intersect(0, 0, srcWidth, srcHeight);
  // The distance from source to destination coordinates. It is taken from the unclipped origins
  // and stays fixed, so it can be taken off again at the end. With destLeft -5, srcLeft 0 and
  // width 20, dx is -5, the span 0 to 20 becomes -5 to 15, is cut to 0 to 15, and srcLeft comes
  // out as 5.
  const int64_t dx = static_cast<int64_t>(destLeft) - srcLeft;
  const int64_t dy = static_cast<int64_t>(destTop) - srcTop;
  rect = Rect64{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
  rect.Intersect(0, 0, m_Width, m_Height);
  if (clip) {
    // The box edges are put in order first, so a box with left and right or top and bottom swapped
    // still clips as the same area.
    const ZR_IntRect& box = clip->GetBox();
    rect.Intersect(std::min(box.left, box.right), std::min(box.top, box.bottom),
                   std::max(box.left, box.right), std::max(box.top, box.bottom));
  }
  if (rect.Empty()) {
    // An empty result is reported through zero sizes, which the blend functions take as success
    // with nothing to draw.
    destLeft = destTop = srcLeft = srcTop = width = height = 0;
    return;
  }
  destLeft = static_cast<int>(rect.left);
  destTop = static_cast<int>(rect.top);
  srcLeft = static_cast<int>(rect.left - dx);
  srcTop = static_cast<int>(rect.top - dy);
  width = static_cast<int>(rect.right - rect.left);
  height = static_cast<int>(rect.bottom - rect.top);
}
