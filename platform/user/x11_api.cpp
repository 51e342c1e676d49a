#include "platform/user/x11_api.h"

namespace zruser {
namespace {

const XlibApi* Load() {
  static XlibApi api;
  void* x11 = zrplatform::OpenLibrary("libX11.so.6");
  void* xcursor = x11 ? zrplatform::OpenLibrary("libXcursor.so.1") : nullptr;
  if (!xcursor) {
    if (x11) dlclose(x11);
    return nullptr;
  }
  void* library = x11;
  bool ok = true ZR_XLIB_FUNCTIONS(ZR_API_RESOLVE);
  library = xcursor;
  ok = ok ZR_XCURSOR_FUNCTIONS(ZR_API_RESOLVE);
  return ok ? &api : nullptr;
}

}  // namespace

const XlibApi* LoadXlib() {
  static const XlibApi* api = Load();
  return api;
}

}  // namespace zruser
