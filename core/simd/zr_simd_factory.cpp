/*
 * Makes a compositor object from a table index: the index picks a create function, that function
 * builds the object, and Init readies it for one width, pixel layout and blend type. The caller
 * gets either an object whose Init succeeded or null. An index means nothing but a position in the
 * table, so inserting or removing an entry in the middle renumbers those after it. The entries are
 * constant expressions, so the table is filled before constructors of static objects run.
 */
#include "core/simd/zr_simd_factory.h"

#include "core/simd/zr_simd_colour.h"
#include "core/simd/zr_simd_grey.h"
#include "core/simd/zr_simd_mask.h"
#include "core/simd/zr_simd_palette.h"
#include "core/simd/zr_simd_rect.h"

namespace {
// Gives the table entry for a class T made through ZRHAL_CreatePlainCompositor. Taking the address
// makes the compiler generate the function for that T, and the return type stops the build if its
// signature differs from the table's.
template <class T>
constexpr ZRHAL_CompositorCreateFn Plain() {
  return &ZRHAL_CreatePlainCompositor<T>;
}
// The same for a W made through ZRHAL_CreateWrapperCompositor. Both helpers yield one function
// type, so the lookup below calls either kind alike.
template <class W>
constexpr ZRHAL_CompositorCreateFn Wrapped() {
  return &ZRHAL_CreateWrapperCompositor<W>;
}
}  // namespace

// The compositor families register their create functions here, by index.
ZRHAL_CompositorCreateFn ZRHAL_CompositorCreateTable[ZRHAL_COMPOSITOR_TABLE_SIZE] = {
    nullptr,
    Wrapped<CZRHAL_SIMDComp_Context_Argb2Argb>(),                       // 1
    Plain<CZRHAL_SIMDComp_Comtext_Cmyka2Mask>(),                        // 2
    Plain<CZRHAL_SIMDComp_Context_Argb2Mask>(),                         // 3
    Plain<CZRHAL_SIMDComp_Context_Rgba2Mask>(),                         // 4
    Plain<CZRHAL_SIMDComp_Context_Rgb2Mask>(),                          // 5
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_NoClip>(),           // 6
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_Clip>(),             // 7
    nullptr,                                                            // 8
    Plain<CZRHAL_SIMDComp_Context_Argb2Rgb_NoBlend>(),                  // 9
    Plain<CZRHAL_SIMDComp_Context_Rgb2Argb_NoBlend_Clip>(),             // 10
    Wrapped<CZRHAL_SIMDComp_Context_Argb2Rgb_Blend>(),                  // 11
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_NoClip>(),            // 12
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_Clip>(),              // 13
    Plain<CZRHAL_SIMDComp_Context_Rgb2Rgb_NoBlend_Clip>(),              // 14
    Wrapped<CZRHAL_SIMDComp_Context_Argb2Argb_Transform>(),             // 15
    Wrapped<CZRHAL_SIMDComp_Context_Argb2Rgb_Blend_Transform>(),        // 16
    Plain<CZRHAL_SIMDComp_Context_Argb2Rgb_NoBlend_Transform>(),        // 17
    Wrapped<CZRHAL_SIMDComp_Context_Argb2Argb_RgbByteOrder>(),          // 18
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_NoClip_RgbByteOrder>(),  // 19
    Wrapped<CZRHAL_SIMDComp_Context_Argb2Rgb_Blend_RgbByteOrder>(),     // 20
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_NoClip_RgbByteOrder>(),   // 21
    Plain<CZRHAL_SIMDComp_Context_Argb2Rgb_NoBlend_RgbByteOrder>(),     // 22
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_Clip_RgbByteOrder>(),    // 23
    Wrapped<CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_Clip_RgbByteOrder>(),     // 24
    Plain<CZRHAL_SIMDComp_Context_Rgb2Argb_NoBlend_Clip_RgbByteOrder>(),    // 25
    Plain<CZRHAL_SIMDComp_Context_Rgb2Rgb_NoBlend_Clip_RgbByteOrder>(),     // 26
    Plain<CZRHAL_SIMDComp_Context_Argb2Graya>(),                        // 27
    Plain<CZRHAL_SIMDComp_Context_Argb2Gray>(),                         // 28
    Plain<CZRHAL_SIMDComp_Context_Rgb2Graya>(),                         // 29
    Plain<CZRHAL_SIMDComp_Context_Rgb2Gray>(),                          // 30
    Plain<CZRHAL_SIMDComp_Cmyka2Graya>(),                               // 31
    Plain<CZRHAL_SIMDComp_Cmyka2Gray>(),                                // 32
    Plain<CZRHAL_SIMDComp_BitMask2Graya>(),                             // 33
    Plain<CZRHAL_SIMDComp_BitMask2Gray>(),                              // 34
    Plain<CZRHAL_SIMDComp_BitMask2Mask>(),                              // 35
    Plain<CZRHAL_SIMDComp_BitMask2Argb>(),                              // 36
    Plain<CZRHAL_SIMDComp_BitMask2Argb_RgbByteOrder>(),                 // 37
    Plain<CZRHAL_SIMDComp_BitMask2Rgb>(),                               // 38
    Plain<CZRHAL_SIMDComp_BitMask2Rgb_RgbByteOrder>(),                  // 39
    Plain<CZRHAL_SIMDComp_ByteMask2Mask>(),                             // 40
    Plain<CZRHAL_SIMDComp_ByteMask2Graya>(),                            // 41
    Plain<CZRHAL_SIMDComp_ByteMask2Gray>(),                             // 42
    Plain<CZRHAL_SIMDComp_ByteMask2Argb>(),                             // 43
    Plain<CZRHAL_SIMDComp_ByteMask2Rgba>(),                             // 44
    Plain<CZRHAL_SIMDComp_ByteMask2Argb_RgbByteOrder>(),                // 45
    Plain<CZRHAL_SIMDComp_ByteMask2Rgb>(),                              // 46
    Plain<CZRHAL_SIMDComp_ByteMask2Rgb_RgbByteOrder>(),                 // 47
    Plain<CZRHAL_SIMDComp_DIBitmapCompositeRect>(),                     // 48
    Plain<CZRHAL_SIMDComp_1bppPal2Graya>(),                             // 49
    Plain<CZRHAL_SIMDComp_1bppPal2Gray>(),                              // 50
    Plain<CZRHAL_SIMDComp_1bppRgb2Argb_NoBlend>(),                      // 51
    Plain<CZRHAL_SIMDComp_1bppRgb2Argb_NoBlend_RgbByteOrder>(),         // 52
    Plain<CZRHAL_SIMDComp_1bppRgb2Rgba_NoBlend>(),                      // 53
    Plain<CZRHAL_SIMDComp_1bppRgb2Rgb_NoBlend>(),                       // 54
    Plain<CZRHAL_SIMDComp_1bppRgb2Rgb_NoBlend_RgbByteOrder>(),          // 55
    Plain<CZRHAL_SIMDComp_8bppPal2Graya>(),                             // 56
    Plain<CZRHAL_SIMDComp_8bppPal2Gray>(),                              // 57
    Plain<CZRHAL_SIMDComp_8bppRgb2Argb_NoBlend>(),                      // 58
    Plain<CZRHAL_SIMDComp_8bppRgb2Argb_NoBlend_RgbByteOrder>(),         // 59
    Plain<CZRHAL_SIMDComp_8bppRgb2Rgba_NoBlend>(),                      // 60
    Plain<CZRHAL_SIMDComp_8bppRgb2Rgb_NoBlend>(),                       // 61
    Plain<CZRHAL_SIMDComp_8bppRgb2Rgb_NoBlend_RgbByteOrder>(),          // 62
};

// Creates and initialises in one call, so an object that refused its parameters is never handed
// out. The result belongs to the caller; nothing here keeps a pointer to it. Null stands alike for
// a bad index, an empty entry, a create function that gave nothing and a refused Init. The
// processor level is not tested here, so it has to be asked for beforehand.
CZRHAL_SIMDContext* ZRHAL_CreateCompositor(int index, int blendType, int width, int srcBpp,
                                           int destBpp, CCodec_IccTransform* transform) {
  // Usable indices run from 1 to the table size less one. The test has to precede the table read,
  // or a negative or too large index would read outside the array.
  if (index < 1 || index >= ZRHAL_COMPOSITOR_TABLE_SIZE) return nullptr;
  const ZRHAL_CompositorCreateFn create = ZRHAL_CompositorCreateTable[index];
  // An index in range can still have no compositor: 8 passes the test above and stops here.
  if (!create) return nullptr;
  // The create function sees the blend type alone; width, pixel sizes and transform arrive with
  // Init.
  CZRHAL_SIMDContext* compositor = create(blendType);
  if (!compositor) return nullptr;
  // Init answers 0 for a combination it does not serve. Index 30, for example, takes RGB pixels of
  // 3 or 4 bytes, so srcBpp 2 ends here with null.
  if (!compositor->Init(blendType, width, srcBpp, destBpp, transform)) {
    // The caller has not seen the object yet, so it is freed here. The delete goes through the
    // base class pointer and relies on a virtual destructor there.
    delete compositor;
    return nullptr;
  }
  return compositor;
}
