/*
 * Allocation requests from the free functions, the default allocator record and CZR_Object all end
 * in a ZR_MemoryManager, which calls the back-end table, then the optional extender hook, then the
 * out-of-memory handler if the result is null. Releases run the other way round, hook first and
 * back end second. The free functions and CZR_Object look up the current manager on each call,
 * while ZR_DefaultAllocator holds its manager's address. The count-and-unit forms check the size
 * before the manager sees it; the byte forms do not. The copy, compare and fill routines at the
 * end share no state with the rest.
 */
#include "core/foundation/zr_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

// The back end ignores the flags and the source position; ZR_MEM_QUIET is acted on in the manager.
void* SysAlloc(ZR_SystemAllocator*, size_t size, int) { return malloc(size); }
void* SysAllocDebug(ZR_SystemAllocator*, size_t size, int, const char*, int) {
  return malloc(size);
}
void* SysRealloc(ZR_SystemAllocator*, void* p, size_t size, int) { return realloc(p, size); }
void* SysReallocDebug(ZR_SystemAllocator*, void* p, size_t size, int, const char*, int) {
  return realloc(p, size);
}
void SysFree(ZR_SystemAllocator*, void* p, int) { free(p); }

// The initialiser is positional, so its order must follow the slots of ZR_SystemAllocator, with
// null in the reserved ones.
ZR_SystemAllocator g_SystemAllocator = {SysAlloc, SysAllocDebug, SysRealloc, SysReallocDebug,
                                        nullptr,  nullptr,       SysFree,    nullptr,
                                        nullptr,  nullptr};

ZR_MemoryManager g_MemoryManager = {&g_SystemAllocator, nullptr, nullptr, nullptr};
ZR_MemoryManager* g_pCurrentManager = &g_MemoryManager;

// A reallocation of a block to 0 bytes gives the block up, as the C
// runtime's does: a release, not a failure.
inline bool ReleasesBlock(void* p, size_t size) { return p && size == 0; }

// Common end of the allocating methods. The handler is only told of the failure: nothing is
// retried, and the null still goes back to the caller.
inline void* Finish(ZR_MemoryManager* mgr, void* result, int flags) {
  if (!result && !(flags & ZR_MEM_QUIET)) mgr->OnOutOfMemory();
  return result;
}

// The downcast, here and in the four functions below, holds only when self is the base part of a
// ZR_ManagerAllocator. These functions must not be put in a plain ZR_Allocator record.
void* DefAllocDebug(ZR_Allocator* self, size_t size, const char* file, int line) {
  return static_cast<ZR_ManagerAllocator*>(self)->m_pManager->AllocDebug(size, 0, file, line);
}
void* DefAlloc(ZR_Allocator* self, size_t size) {
  return static_cast<ZR_ManagerAllocator*>(self)->m_pManager->Alloc(size, 0);
}
void* DefReallocDebug(ZR_Allocator* self, void* p, size_t size, const char* file, int line) {
  return static_cast<ZR_ManagerAllocator*>(self)->m_pManager->ReallocDebug(p, size, 0, file,
                                                                            line);
}
void* DefRealloc(ZR_Allocator* self, void* p, size_t size) {
  return static_cast<ZR_ManagerAllocator*>(self)->m_pManager->Realloc(p, size, 0);
}
void DefFree(ZR_Allocator* self, void* p) {
  static_cast<ZR_ManagerAllocator*>(self)->m_pManager->Free(p, 0);
}

}  // namespace

ZR_ManagerAllocator ZR_DefaultAllocator = {
    {DefAllocDebug, DefAlloc, DefReallocDebug, DefRealloc, DefFree}, &g_MemoryManager};

void* ZR_MemoryManager::Alloc(size_t size, int flags) {
  void* result = m_pSystemAllocator->Alloc(m_pSystemAllocator, size, flags);
  // The hook runs before Finish, so an extender sees the failed request before the handler does.
  if (m_pExtender) m_pExtender->OnAlloc(this, result, size, flags);
  return Finish(this, result, flags);
}

void* ZR_MemoryManager::AllocDebug(size_t size, int flags, const char* file, int line) {
  void* result = m_pSystemAllocator->AllocDebug(m_pSystemAllocator, size, flags, file, line);
  if (m_pExtender) m_pExtender->OnAllocDebug(this, result, size, flags, file, line);
  return Finish(this, result, flags);
}

void* ZR_MemoryManager::Realloc(void* p, size_t size, int flags) {
  // Handled before the back end is called, because a null from its Realloc would be taken for a
  // failure by Finish and set off the handler.
  if (ReleasesBlock(p, size)) {
    Free(p, flags);
    return nullptr;
  }
  void* result = m_pSystemAllocator->Realloc(m_pSystemAllocator, p, size, flags);
  // After a success p may already be released, so the hook can use it only to identify the old
  // block.
  if (m_pExtender) m_pExtender->OnRealloc(this, p, result, size, flags);
  return Finish(this, result, flags);
}

void* ZR_MemoryManager::ReallocDebug(void* p, size_t size, int flags, const char* file,
                                     int line) {
  if (ReleasesBlock(p, size)) {
    Free(p, flags);
    return nullptr;
  }
  void* result =
      m_pSystemAllocator->ReallocDebug(m_pSystemAllocator, p, size, flags, file, line);
  if (m_pExtender) m_pExtender->OnReallocDebug(this, p, result, size, flags, file, line);
  return Finish(this, result, flags);
}

void ZR_MemoryManager::Free(void* p, int flags) {
  if (!p) return;
  // The hook comes first so that the block still exists while the extender looks at it.
  if (m_pExtender) m_pExtender->OnFree(this, p, flags);
  m_pSystemAllocator->Free(m_pSystemAllocator, p, flags);
}

void ZR_MemoryManager::OnOutOfMemory() {
  if (m_pOutOfMemoryHandler) m_pOutOfMemoryHandler(this, m_pHandlerData);
}

ZR_MemoryManager* ZR_GetMemoryManager() { return g_pCurrentManager; }

bool ZR_CheckAllocSize(size_t count, size_t unit, int flags) {
  if (count == 0 || unit == 0) return false;
  // Dividing the limit avoids a product that could wrap. For a unit of 8 the largest count
  // accepted is 268435455; one more would reach 2^31 bytes.
  if (count <= 0x7FFFFFFFu / unit) return true;
  if (!(flags & ZR_MEM_QUIET)) ZR_GetMemoryManager()->OnOutOfMemory();
  return false;
}

void* ZR_MemAlloc(size_t count, size_t unit, int flags) {
  if (!ZR_CheckAllocSize(count, unit, flags)) return nullptr;
  return ZR_GetMemoryManager()->Alloc(count * unit, flags);
}

void* ZR_MemRealloc(void* p, size_t count, size_t unit, int flags) {
  if (!p) return ZR_MemAlloc(count, unit, flags);
  // A zero count or unit stops here and p stays allocated, unlike in ZR_MemReallocBytes, where
  // size 0 releases the block.
  if (!ZR_CheckAllocSize(count, unit, flags)) return nullptr;
  return ZR_GetMemoryManager()->Realloc(p, count * unit, flags);
}

void* ZR_MemAllocBytes(size_t size, int flags) {
  return ZR_GetMemoryManager()->Alloc(size, flags);
}

void* ZR_MemReallocBytes(void* p, size_t size, int flags) {
  // A null pointer goes through Alloc, so the extender gets OnAlloc and not OnRealloc.
  if (!p) return ZR_MemAllocBytes(size, flags);
  return ZR_GetMemoryManager()->Realloc(p, size, flags);
}

void ZR_MemFree(void* p, int flags) { ZR_GetMemoryManager()->Free(p, flags); }

void* ZR_AllocWith(size_t size, ZR_Allocator* allocator) {
  // Without an allocator the size check applies: 0 bytes or more than 0x7FFFFFFF gives null. A
  // supplied allocator gets the size unchecked.
  return allocator ? allocator->Alloc(allocator, size) : ZR_MemAlloc(size, 1, 0);
}

// Because the operator is noexcept, a new expression tests the result and skips the constructor on
// null.
void* CZR_Object::operator new(size_t size) noexcept {
  return ZR_GetMemoryManager()->Alloc(size, 0);
}
void* CZR_Object::operator new[](size_t size) noexcept {
  return ZR_GetMemoryManager()->Alloc(size, 0);
}
void CZR_Object::operator delete(void* p) noexcept { ZR_GetMemoryManager()->Free(p, 0); }
void CZR_Object::operator delete[](void* p) noexcept { ZR_GetMemoryManager()->Free(p, 0); }

void* ZR_MemCopy(void* dest, const void* src, size_t size) {
  // The C library asks for valid pointers even for 0 bytes, so the call is skipped then. The fill
  // and move routines do the same.
  if (size) memcpy(dest, src, size);
  return dest;
}

int ZR_MemCompare(const void* a, const void* b, size_t size) {
  const unsigned char* pa = static_cast<const unsigned char*>(a);
  const unsigned char* pb = static_cast<const unsigned char*>(b);
  size_t i = 0;
  // Skip equal 8-byte words, then find the differing byte.
  for (; i + 8 <= size; i += 8) {
    uint64_t wa, wb;
    // Copying into locals allows unaligned input. The words are compared only for equality, so
    // byte order does not matter, and the break leaves i at the start of the word that differs.
    memcpy(&wa, pa + i, 8);
    memcpy(&wb, pb + i, 8);
    if (wa != wb) break;
  }
  // Also handles the last size % 8 bytes. For 0x80 against 0x7F the result is -128 - 127 = -255.
  for (; i < size; ++i) {
    if (pa[i] != pb[i])
      return static_cast<int>(static_cast<int8_t>(pa[i])) -
             static_cast<int>(static_cast<int8_t>(pb[i]));
  }
  return 0;
}

void* ZR_MemSet32(void* dest, uint32_t pattern, size_t size) {
  if (!size) return dest;
  unsigned char low = static_cast<unsigned char>(pattern);
  // The multiplication repeats the low byte four times, so equality means all four bytes match, as
  // in 0x20202020.
  if (pattern == low * 0x01010101u) {
    memset(dest, low, size);
    return dest;
  }
  // Mixed patterns: head bytes up to the boundary (or the first four bytes
  // of an aligned area) and the tail get the low byte, words the pattern.
  unsigned char* p = static_cast<unsigned char*>(dest);
  size_t head = reinterpret_cast<uintptr_t>(p) & 3;
  head = head ? 4 - head : 4;
  // Keeps a short area from being overrun and size from wrapping below zero. For 10 bytes at an
  // address one past a boundary, 3 head bytes, one word and 3 tail bytes are written.
  if (head > size) head = size;
  memset(p, low, head);
  p += head;
  size -= head;
  for (; size >= 4; size -= 4, p += 4) memcpy(p, &pattern, 4);
  if (size) memset(p, low, size);
  return dest;
}

void* ZR_MemSet(void* dest, int byte, size_t size) {
  if (size) memset(dest, byte, size);
  return dest;
}

void* ZR_MemMove(void* dest, const void* src, size_t size) {
  if (size) memmove(dest, src, size);
  return dest;
}
