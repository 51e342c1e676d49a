#include "core/simd/zr_simd_factory.h"

// The compositor families register their create functions here, by index.
ZRHAL_CompositorCreateFn ZRHAL_CompositorCreateTable[ZRHAL_COMPOSITOR_TABLE_SIZE] = {};

CZRHAL_SIMDContext* ZRHAL_CreateCompositor(int index, int blendType, int width, int srcBpp,
                                           int destBpp, CCodec_IccTransform* transform) {
  if (index < 1 || index >= ZRHAL_COMPOSITOR_TABLE_SIZE) return nullptr;
  const ZRHAL_CompositorCreateFn create = ZRHAL_CompositorCreateTable[index];
  if (!create) return nullptr;
  CZRHAL_SIMDContext* compositor = create(blendType);
  if (!compositor) return nullptr;
  if (!compositor->Init(blendType, width, srcBpp, destBpp, transform)) {
    delete compositor;
    return nullptr;
  }
  return compositor;
}
