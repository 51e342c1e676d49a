// Kernel objects behind HANDLE values. Every object the platform layer hands
// out as a HANDLE (files now; threads and events as they come) derives from
// ZrKernelObject and is registered here; CloseHandle drops the registration.
// Handles are small numbers, never addresses, so a stale or forged handle is
// reported as ERROR_INVALID_HANDLE instead of being dereferenced. A call that
// looked up an object keeps it alive until it returns, even if another thread
// closes the handle meanwhile.
#pragma once

#include <memory>

#include "zr_win/types.h"
#include "zr_win/error.h"

class ZrKernelObject {
 public:
  virtual ~ZrKernelObject() = default;
};

// An object WaitForSingleObject can wait for (threads, processes): signalled
// once it has ended.
class ZrWaitableObject : public ZrKernelObject {
 public:
  // True once signalled within the time (milliseconds, INFINITE for none).
  virtual bool WaitSignalled(DWORD milliseconds) = 0;
};

// Registers an object; returns its new handle, or null (last error set) when
// no handle can be had.
HANDLE ZrKernel_Register(std::shared_ptr<ZrKernelObject> object);

// The object behind a handle, or null when the handle is not open.
std::shared_ptr<ZrKernelObject> ZrKernel_Lookup(HANDLE handle);

// Removes a handle; false when it was not open.
bool ZrKernel_Unregister(HANDLE handle);

// The object behind a handle when it is of type T; otherwise null with
// ERROR_INVALID_HANDLE as the last error.
template <class T>
std::shared_ptr<T> ZrKernel_LookupAs(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(ZrKernel_Lookup(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
