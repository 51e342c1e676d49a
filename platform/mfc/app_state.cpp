#include <afx.h>

#include <atomic>

namespace {
std::atomic<HINSTANCE> g_resource_handle{nullptr};
}

HINSTANCE AfxGetInstanceHandle() { return GetModuleHandleW(nullptr); }

HINSTANCE AfxGetResourceHandle() {
  HINSTANCE set = g_resource_handle.load();
  return set ? set : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE resource_handle) { g_resource_handle = resource_handle; }

namespace {
// Made with the program: memory has run out when it is thrown.
CMemoryException g_out_of_memory(FALSE);
}  // namespace

void AfxThrowMemoryException() { throw &g_out_of_memory; }
