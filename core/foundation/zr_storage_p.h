// Storage of the containers: every block goes through the container's own
// allocator when it has one, otherwise through the memory manager (unit 1,
// flags 0), so a block is always released the way it was obtained.
#pragma once

#include <cstddef>

#include "core/foundation/zr_memory.h"

namespace zr_storage {

// The largest byte count the memory manager accepts for one block.
constexpr size_t kMaxBlockBytes = 0x7FFFFFFF;

inline void* Alloc(ZR_Allocator* allocator, size_t bytes) {
  if (bytes == 0 || bytes > kMaxBlockBytes) return nullptr;
  return ZR_AllocWith(bytes, allocator);
}

inline void* Realloc(ZR_Allocator* allocator, void* block, size_t bytes) {
  if (bytes == 0 || bytes > kMaxBlockBytes) return nullptr;
  if (!block) return Alloc(allocator, bytes);
  return ZR_ReallocWith(block, bytes, allocator);
}

inline void Free(ZR_Allocator* allocator, void* block) {
  if (block) ZR_FreeWith(block, allocator);
}

}  // namespace zr_storage
