/*
 * Maps HANDLE values to shared objects through one process-wide table. Registering stores a shared
 * pointer under a running key and returns four times that key. A lookup copies the pointer under a
 * shared lock, so several threads can look up at once, while adding and removing take the lock
 * alone. CloseHandle is the removal with the Windows result and last error.
 */
#include "platform/kernel/kernel_object.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "zr_win/error.h"
#include "zr_win/file.h"

namespace {

struct Registry {
  std::shared_mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<ZrKernelObject>> objects;
  uintptr_t next = 1;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;  // lives to the end of the process
  return *registry;
}

// Handle values are multiples of 4 (as on Windows), never 0 and never -1.
uintptr_t KeyOf(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle) >> 2; }

}  // namespace

HANDLE ZrKernel_Register(std::shared_ptr<ZrKernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registry& r = GetRegistry();
  std::unique_lock<std::shared_mutex> guard(r.lock);
  try {
    for (;;) {
      uintptr_t key = r.next++;
      // The wrap keeps keys small enough that the shift below loses no bits. Keys then come round
      // again, so one still open is skipped.
      if (r.next > (UINTPTR_MAX >> 3)) r.next = 1;
      if (r.objects.count(key)) continue;
      r.objects.emplace(key, std::move(object));
      return reinterpret_cast<HANDLE>(key << 2);
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

std::shared_ptr<ZrKernelObject> ZrKernel_Lookup(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  // Without the low-bit test a value of 5 would shift down to key 1 and pass for handle 4.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || (value & 3) != 0) return nullptr;
  Registry& r = GetRegistry();
  std::shared_lock<std::shared_mutex> guard(r.lock);
  auto it = r.objects.find(KeyOf(handle));
  return it == r.objects.end() ? nullptr : it->second;
}

bool ZrKernel_Unregister(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || (value & 3) != 0) return false;
  std::shared_ptr<ZrKernelObject> dying;  // destroyed outside the lock
  Registry& r = GetRegistry();
  std::unique_lock<std::shared_mutex> guard(r.lock);
  auto it = r.objects.find(KeyOf(handle));
  if (it == r.objects.end()) return false;
  // Moved out so that erase does not run the destructor under the lock, where one that closes
  // another handle would deadlock.
  dying = std::move(it->second);
  r.objects.erase(it);
  guard.unlock();
  return true;
}

BOOL CloseHandle(HANDLE hObject) {
  if (!ZrKernel_Unregister(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
