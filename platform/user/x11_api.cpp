/*
 * Fills one static table with the Xlib and Xcursor functions and hands it out only when both
 * libraries resolved completely.
 */
#include "platform/user/x11_api.h"

namespace zruser {
namespace {

const XlibApi* Load() {
  static XlibApi api;
  const char* const effect = "windows stay off the X display";
  zrplatform::LazyLibrary x11("libX11.so.6", effect);
  zrplatform::LazyLibrary xcursor("libXcursor.so.1", effect);
  {
    // ZR_API_RESOLVE takes its library by this name, so each block binds it anew.
    zrplatform::LazyLibrary& library = x11;
    ZR_XLIB_FUNCTIONS(ZR_API_RESOLVE)
  }
  {
    zrplatform::LazyLibrary& library = xcursor;
    ZR_XCURSOR_FUNCTIONS(ZR_API_RESOLVE)
  }
  // Both or neither: a failure of either closes both.
  if (!x11.Complete() || !xcursor.Complete()) return nullptr;
  x11.Keep();
  xcursor.Keep();
  return &api;
}

}  // namespace

const XlibApi* LoadXlib() {
  // Load runs once, so a null result is final: later calls do not retry.
  static const XlibApi* api = Load();
  return api;
}

}  // namespace zruser
