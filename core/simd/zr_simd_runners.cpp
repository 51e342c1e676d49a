/*
 * Runs one pixel row through a SIMD compositor: a setter hands it the row pointers, Compose works
 * on them, and a store call writes the result back. RunRow holds that sequence once; the public
 * functions differ in the setter they pick, the arguments they leave out and the store they end
 * with. A runner that passes a destination alpha row to its setter ends with StoreLineWithAlpha,
 * the others with StoreLine. No runner takes a width or a blend type, since the compositor gets
 * both in Init, which therefore has to come first.
 */
#include "core/simd/zr_simd_runners.h"

namespace {

// Row-setting step, Compose, store step; stops at the first failure.
template <class SetRow, class Store>
int RunRow(CZRHAL_SIMDContext* c, SetRow setRow, Store store) {
  // The lambdas dereference the compositor without a test of their own, so this check has to stay
  // ahead of the first setRow call.
  if (!c) return 0;
  // The lambdas capture the caller's arguments by reference. That holds because both run before
  // RunRow returns; keeping one for later would leave dangling references.
  if (!setRow(c)) return 0;
  // Compose takes no arguments and works on what setRow left in the compositor, so it cannot come
  // earlier.
  if (!c->Compose()) return 0;
  // Any nonzero step result counts as success, and callers get exactly 1: a store that returned 4
  // would still give 1 here.
  return store(c) ? 1 : 0;
}

// Fills the int slots a runner has no value for: gray, bit offset, red, green or blue. Zero could
// not do this, since 0 is a usable bit offset and a usable colour level.
constexpr int kNone = -1;

}  // namespace

// The alpha row goes into SetClipLine's source slot, so this does the same as
// ZRHAL_ComposeWithClip called with srcAlpha as src.
int ZRHAL_ComposeAlphaToMask(CZRHAL_SIMDContext* c, uint8_t* dest, const uint8_t* clip,
                             const uint8_t* srcAlpha) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetClipLine(srcAlpha, dest, clip); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeClipToMask(CZRHAL_SIMDContext* c, uint8_t* dest, const uint8_t* clip) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetClipMaskLine(dest, clip); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

// The null third argument to the setter stands for the absent clip row; the steps otherwise match
// ZRHAL_ComposeRgb2ArgbBlendClip.
int ZRHAL_ComposeRgb2ArgbBlend(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               uint8_t* destAlpha) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetRgb2ArgbLine(src, dest, nullptr, destAlpha); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

// This signature has destAlpha before clip while SetRgb2ArgbLine takes clip first, so the lambda
// reorders them.
int ZRHAL_ComposeRgb2ArgbBlendClip(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                   uint8_t* destAlpha, const uint8_t* clip) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetRgb2ArgbLine(src, dest, clip, destAlpha); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

// The source alpha row goes in but no alpha row comes out: only dest is stored.
int ZRHAL_ComposeArgb2Rgb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                          const uint8_t* clip, const uint8_t* srcAlpha) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetArgb2RgbLine(src, dest, clip, srcAlpha); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

// Takes clip before destAlpha and swaps the two for the call below. The null check and the step
// order come from RunRow through that function.
int ZRHAL_ComposeRgb2ArgbNoBlend(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                 const uint8_t* clip, uint8_t* destAlpha) {
  // The same steps: the compositor holds the blend type.
  return ZRHAL_ComposeRgb2ArgbBlendClip(c, src, dest, destAlpha, clip);
}

// RunRow checks only the compositor; the row pointers, null or not, reach the setter as given.
int ZRHAL_ComposeWithClip(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                          const uint8_t* clip) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetClipLine(src, dest, clip); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

// SetArgbLine serves three runners. Here its destAlpha slot is null, which goes with the plain
// StoreLine: there is no destination alpha row to write.
int ZRHAL_ComposeWithSrcAlpha(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint8_t* srcAlpha) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetArgbLine(src, dest, clip, nullptr, srcAlpha); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeNoClip(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetPlainLine(src, dest); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

// The same destAlpha row goes to the setter and to the store; changing one without the other would
// compose against one row and write another.
int ZRHAL_ComposeArgb2Argb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                           const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetArgbLine(src, dest, clip, destAlpha, srcAlpha); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

// The counterpart of ZRHAL_ComposeWithSrcAlpha: the source alpha slot is null and the destination
// alpha row is stored.
int ZRHAL_ComposeWithDestAlpha(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha) {
  return RunRow(
      c, [&](CZRHAL_SIMDContext* x) { return x->SetArgbLine(src, dest, clip, destAlpha, nullptr); },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_ComposeBitMask2Graya(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha, int gray, int bitOffset,
                               int maskAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // SetMaskLine takes maskAlpha before bitOffset, the reverse of the runner. Both are ints,
        // so the compiler would not notice a swap. Gray 128, bitOffset 3 and maskAlpha 255 arrive
        // as 128, 255, 3, -1, -1, -1.
        return x->SetMaskLine(mask, dest, clip, destAlpha, gray, maskAlpha, bitOffset, kNone,
                              kNone, kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_ComposeBitMask2Gray(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                              const uint8_t* clip, int gray, int bitOffset, int maskAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // The null destAlpha is the one difference from the Graya call, and it decides the store
        // below.
        return x->SetMaskLine(mask, dest, clip, nullptr, gray, maskAlpha, bitOffset, kNone, kNone,
                              kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeBitMask2Mask(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                              const uint8_t* clip, int bitOffset, int maskAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // Gray and all three colours are kNone, which leaves the mask and maskAlpha as the only
        // source values.
        return x->SetMaskLine(mask, dest, clip, nullptr, kNone, maskAlpha, bitOffset, kNone, kNone,
                              kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeBitMask2Rgb(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                             const uint8_t* clip, int bitOffset, int maskAlpha, int red,
                             int green, int blue) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // Colour travels in red, green and blue, so the gray slot gets kNone. With bitOffset 5,
        // maskAlpha 200 and colour 10, 20, 30 the ints arrive as -1, 200, 5, 10, 20, 30.
        return x->SetMaskLine(mask, dest, clip, nullptr, kNone, maskAlpha, bitOffset, red, green,
                              blue);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeByteMask2Mask(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, int maskAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // Of the six ints only maskAlpha carries a value. The kNone right after it sits in the
        // bitOffset slot, which is what sets byte masks apart from bit masks in this shared
        // setter.
        return x->SetMaskLine(mask, dest, clip, nullptr, kNone, maskAlpha, kNone, kNone, kNone,
                              kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeByteMask2Graya(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                                const uint8_t* clip, uint8_t* destAlpha, int gray,
                                int maskAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // Gray 90 and maskAlpha 255 arrive as 90, 255, -1, -1, -1, -1.
        return x->SetMaskLine(mask, dest, clip, destAlpha, gray, maskAlpha, kNone, kNone, kNone,
                              kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_ComposeByteMask2Gray(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, int gray, int maskAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetMaskLine(mask, dest, clip, nullptr, gray, maskAlpha, kNone, kNone, kNone,
                              kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_ComposeByteMask2Rgba(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha, int maskAlpha, int red,
                               int green, int blue) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // Either gray or the colour triple is given, not both; here the triple is, so gray is
        // kNone.
        return x->SetMaskLine(mask, dest, clip, destAlpha, kNone, maskAlpha, kNone, red, green,
                              blue);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_ComposeByteMask2Rgb(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                              const uint8_t* clip, int maskAlpha, int red, int green, int blue) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetMaskLine(mask, dest, clip, nullptr, kNone, maskAlpha, kNone, red, green,
                              blue);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_Compose1bppPal2Graya(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha, const uint32_t* palette,
                               int bitOffset) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // The null fifth argument is the source alpha row, which the 1-bpp runners do not take.
        return x->SetPalGrayLine(src, dest, clip, destAlpha, nullptr, palette, bitOffset);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_Compose1bppPal2Gray(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette, int bitOffset) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetPalGrayLine(src, dest, clip, nullptr, nullptr, palette, bitOffset);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_Compose1bppPal2Rgba(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette, uint8_t* destAlpha,
                              int bitOffset) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // The runner takes the palette before destAlpha, but the setter wants it after both alpha
        // rows.
        return x->SetPalRgbLine(src, dest, clip, destAlpha, nullptr, palette, bitOffset);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_Compose1bppPal2Rgb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                             const uint8_t* clip, const uint32_t* palette, int bitOffset) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetPalRgbLine(src, dest, clip, nullptr, nullptr, palette, bitOffset);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_Compose1bppPal2RgbByteOrder(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                      const uint8_t* clip, const uint32_t* palette,
                                      int bitOffset) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // This setter has no slot for either alpha row, so the route ends with StoreLine.
        return x->SetPalRgbLineByteOrder(src, dest, clip, palette, bitOffset);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_Compose8bppPal2Graya(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               const uint8_t* clip, const uint32_t* palette, uint8_t* destAlpha,
                               const uint8_t* srcAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // The runner's order is palette, destAlpha, srcAlpha; the setter's is destAlpha, srcAlpha,
        // palette. The last slot is the bit offset, which 8-bpp runners fill with kNone.
        return x->SetPalGrayLine(src, dest, clip, destAlpha, srcAlpha, palette, kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_Compose8bppPal2Gray(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette,
                              const uint8_t* srcAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetPalGrayLine(src, dest, clip, nullptr, srcAlpha, palette, kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_Compose8bppPal2Rgba(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette, uint8_t* destAlpha,
                              const uint8_t* srcAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetPalRgbLine(src, dest, clip, destAlpha, srcAlpha, palette, kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLineWithAlpha(dest, destAlpha); });
}

int ZRHAL_Compose8bppPal2Rgb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                             const uint8_t* clip, const uint32_t* palette,
                             const uint8_t* srcAlpha) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        return x->SetPalRgbLine(src, dest, clip, nullptr, srcAlpha, palette, kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}

int ZRHAL_Compose8bppPal2RgbByteOrder(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                      const uint8_t* clip, const uint32_t* palette) {
  return RunRow(
      c,
      [&](CZRHAL_SIMDContext* x) {
        // The setter is shared with the 1-bpp form; only kNone in place of a bit offset tells the
        // two calls apart.
        return x->SetPalRgbLineByteOrder(src, dest, clip, palette, kNone);
      },
      [&](CZRHAL_SIMDContext* x) { return x->StoreLine(dest); });
}
