// GDI32's in-memory font calls, beside the GDI+ module: nothing draws with
// fonts added this way, so both fail.
#include <windows.h>

#define ZR_GDI32_EXPORT extern "C" __attribute__((visibility("default")))

ZR_GDI32_EXPORT HANDLE AddFontMemResourceEx(void* fontData, DWORD size, void* reserved,
                                            DWORD* fontsAdded) {
  (void)fontData;
  (void)size;
  (void)reserved;
  if (fontsAdded) *fontsAdded = 0;
  return nullptr;
}

ZR_GDI32_EXPORT BOOL RemoveFontMemResourceEx(HANDLE handle) {
  (void)handle;
  return FALSE;
}
