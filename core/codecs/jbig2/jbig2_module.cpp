/*
 * Forwards the decoder's memory requests to the foundation's allocator in quiet mode, refusing
 * array sizes before a 32-bit product could wrap.
 */
#include "core/codecs/jbig2/jbig2_module.h"

#include "core/foundation/zr_memory.h"

void* CPDF_Jbig2Interface::Alloc(uint32_t size) { return ZR_MemAlloc(size, 1, ZR_MEM_QUIET); }

void* CPDF_Jbig2Interface::AllocArray(uint32_t count, uint32_t unit) {
  // Stricter than a plain fit: with unit 4, count 0x3FFFFFFF is refused although its 0xFFFFFFFC
  // bytes would fit.
  if (unit != 0 && count >= 0xFFFFFFFFu / unit) return nullptr;
  return ZR_MemAlloc(static_cast<size_t>(count) * unit, 1, ZR_MEM_QUIET);
}

void* CPDF_Jbig2Interface::AllocArray2D(uint32_t a, uint32_t b, uint32_t c) {
  if (c != 0 && b >= 0xFFFFFFFFu / c) return nullptr;
  const uint32_t bc = b * c;
  if (bc != 0 && a >= 0xFFFFFFFFu / bc) return nullptr;
  return ZR_MemAlloc(static_cast<size_t>(a) * bc, 1, ZR_MEM_QUIET);
}

void* CPDF_Jbig2Interface::Realloc(void* pointer, uint32_t size) {
  return ZR_MemRealloc(pointer, size, 1, ZR_MEM_QUIET);
}

void CPDF_Jbig2Interface::Free(void* pointer) { ZR_MemFree(pointer, 0); }
