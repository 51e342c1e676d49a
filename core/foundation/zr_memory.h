// The process-wide memory manager, the allocation functions built on it, the
// caller-supplied allocator record, the common object base, and the memory
// routines (copy, compare, fill, move) used throughout the core.
//
// Allocation never throws: every failure returns null. A failure calls the
// manager's out-of-memory handler once (if one is installed) unless the flags
// carry ZR_MEM_QUIET.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Allocation flag: a failure returns null without the out-of-memory handler.
// The other bits pass through to the back end and the hooks unchanged.
#define ZR_MEM_QUIET 1

struct ZR_MemoryManager;

// The back end: ten slots, each called with the table itself first. Slots 5,
// 6 and 8 to 10 are empty and never called.
struct ZR_SystemAllocator {
  void* (*Alloc)(ZR_SystemAllocator* self, size_t size, int flags);
  void* (*AllocDebug)(ZR_SystemAllocator* self, size_t size, int flags, const char* file,
                      int line);
  void* (*Realloc)(ZR_SystemAllocator* self, void* p, size_t size, int flags);
  void* (*ReallocDebug)(ZR_SystemAllocator* self, void* p, size_t size, int flags,
                        const char* file, int line);
  void* Reserved5;
  void* Reserved6;
  void (*Free)(ZR_SystemAllocator* self, void* p, int flags);
  void* Reserved8;
  void* Reserved9;
  void* Reserved10;
};

// Optional observer of every allocation and release. The hooks that follow an
// allocation are called whether it succeeded or not.
struct ZR_MemoryExtender {
  void (*OnAlloc)(ZR_MemoryManager* mgr, void* result, size_t size, int flags);
  void (*OnAllocDebug)(ZR_MemoryManager* mgr, void* result, size_t size, int flags,
                       const char* file, int line);
  void (*OnRealloc)(ZR_MemoryManager* mgr, void* old_p, void* result, size_t size, int flags);
  void (*OnReallocDebug)(ZR_MemoryManager* mgr, void* old_p, void* result, size_t size,
                         int flags, const char* file, int line);
  void (*OnFree)(ZR_MemoryManager* mgr, void* p, int flags);
};

typedef void (*ZR_OutOfMemoryHandler)(ZR_MemoryManager* mgr, void* data);

struct ZR_MemoryManager {
  ZR_SystemAllocator* m_pSystemAllocator;
  ZR_MemoryExtender* m_pExtender;            // null: none
  ZR_OutOfMemoryHandler m_pOutOfMemoryHandler;  // null: none
  void* m_pHandlerData;

  void* Alloc(size_t size, int flags);
  void* AllocDebug(size_t size, int flags, const char* file, int line);
  // A block reallocated to 0 bytes is released (through Free, so the
  // extender sees a release) and null returned: no out-of-memory event.
  void* Realloc(void* p, size_t size, int flags);
  void* ReallocDebug(void* p, size_t size, int flags, const char* file, int line);
  // A null pointer is ignored (no hook is called).
  void Free(void* p, int flags);
  // Calls the handler with (manager, handler data) when one is installed.
  void OnOutOfMemory();
};

// The current manager (always the one static instance in this system).
ZR_MemoryManager* ZR_GetMemoryManager();

// False (silently) when count or unit is 0; true when count * unit fits in 31
// bits; otherwise out-of-memory handling (unless ZR_MEM_QUIET) and false.
bool ZR_CheckAllocSize(size_t count, size_t unit, int flags);

// count * unit bytes, overflow-checked; null on failure.
void* ZR_MemAlloc(size_t count, size_t unit, int flags);
// Reallocation to count * unit bytes; a null pointer allocates. On failure
// the old block stays valid (a count or unit of 0 fails, silently).
void* ZR_MemRealloc(void* p, size_t count, size_t unit, int flags);
// Byte-count forms (no size check), handed to the image and font libraries.
// Reallocating a block to 0 bytes releases it and gives null, as the C
// runtime's realloc does, without calling the out-of-memory handler.
void* ZR_MemAllocBytes(size_t size, int flags);
void* ZR_MemReallocBytes(void* p, size_t size, int flags);
// Releases a block of any of the functions above; null is ignored.
void ZR_MemFree(void* p, int flags);

// Caller-supplied allocator. Implementations may keep state after the five
// pointers. What it allocated it frees.
struct ZR_Allocator {
  void* (*AllocDebug)(ZR_Allocator* self, size_t size, const char* file, int line);
  void* (*Alloc)(ZR_Allocator* self, size_t size);
  void* (*ReallocDebug)(ZR_Allocator* self, void* p, size_t size, const char* file, int line);
  void* (*Realloc)(ZR_Allocator* self, void* p, size_t size);
  void (*Free)(ZR_Allocator* self, void* p);
};

// The foundation's own allocator: forwards to a memory manager with flags 0.
struct ZR_ManagerAllocator : ZR_Allocator {
  ZR_MemoryManager* m_pManager;
};
extern ZR_ManagerAllocator ZR_DefaultAllocator;

// Allocation through an allocator, or through the memory manager (flags 0)
// without one; the release and reallocation counterparts likewise.
void* ZR_AllocWith(size_t size, ZR_Allocator* allocator);
inline void* ZR_ReallocWith(void* p, size_t size, ZR_Allocator* allocator) {
  return allocator ? allocator->Realloc(allocator, p, size) : ZR_MemRealloc(p, size, 1, 0);
}
inline void ZR_FreeWith(void* p, ZR_Allocator* allocator) {
  if (allocator)
    allocator->Free(allocator, p);
  else
    ZR_MemFree(p, 0);
}

// An object built in memory from the allocator, or with new without one;
// null when the memory cannot be had. ZR_DeleteWith, given the same
// allocator, destroys and releases it.
template <typename T, typename... Args>
T* ZR_NewWith(ZR_Allocator* allocator, Args&&... args) {
  if (!allocator) return new T(std::forward<Args>(args)...);
  void* memory = allocator->Alloc(allocator, sizeof(T));
  return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void ZR_DeleteWith(T* object, ZR_Allocator* allocator) {
  if (!allocator) {
    delete object;
    return;
  }
  object->~T();
  allocator->Free(allocator, object);
}

// Common base of the core's classes: new and delete go through the memory
// manager. new returns null on failure (noexcept, so no constructor runs on a
// null result).
class CZR_Object {
 public:
  static void* operator new(size_t size) noexcept;
  static void* operator new[](size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  // Placement forms stay available to derived classes.
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void* operator new[](size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void*, void*) noexcept {}
};

// Memory routines. Each does nothing for a size of 0, whatever the pointers.
// Copy: no overlap allowed. Returns dest.
void* ZR_MemCopy(void* dest, const void* src, size_t size);
// Difference of the first differing bytes taken as signed 8-bit values (0x80
// compares below 0x7F); 0 when equal.
int ZR_MemCompare(const void* a, const void* b, size_t size);
// Fill: unaligned head and tail bytes get the pattern's low byte, aligned
// 32-bit words the pattern (a plain fill for patterns of four equal bytes).
void* ZR_MemSet32(void* dest, uint32_t pattern, size_t size);
void* ZR_MemSet(void* dest, int byte, size_t size);
// Overlap-safe copy. Returns dest.
void* ZR_MemMove(void* dest, const void* src, size_t size);
