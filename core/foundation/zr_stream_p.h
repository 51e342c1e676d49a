// Reference counting shared by the foundation's stream objects.
#pragma once

#include <cstdint>

#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_memory.h"

// Adds one reference under the stream's lock.
inline void ZR_RetainStream(CZR_Mutex& lock, int32_t& refs) {
  CZR_ScopedLock hold(lock);
  ++refs;
}

// Gives one reference up under the stream's lock; the last one destroys the
// stream and frees it through the allocator that made it (or deletes it).
template <typename Stream>
void ZR_ReleaseStream(Stream* stream, CZR_Mutex& lock, int32_t& refs, ZR_Allocator* allocator) {
  bool last;
  {
    CZR_ScopedLock hold(lock);
    last = --refs == 0;
  }
  if (last) ZR_DeleteWith(stream, allocator);
}
