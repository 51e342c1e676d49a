#include "platform/gdi/shaping_api.h"

namespace zrfont {
namespace {

const ShapingApi* LoadShaping() {
  static ShapingApi api;
  zrplatform::LazyLibrary harfbuzz("libharfbuzz.so.0", "no text is measured or drawn");
  zrplatform::LazyLibrary fribidi("libfribidi.so.0", "no text is measured or drawn");
  {
    zrplatform::LazyLibrary& library = harfbuzz;
    ZR_HARFBUZZ_FUNCTIONS(ZR_API_RESOLVE)
  }
  {
    zrplatform::LazyLibrary& library = fribidi;
    ZR_FRIBIDI_FUNCTIONS(ZR_API_RESOLVE)
  }
  // Both or neither: a failure of either closes both.
  if (!harfbuzz.Complete() || !fribidi.Complete()) return nullptr;
  harfbuzz.Keep();
  fribidi.Keep();
  return &api;
}

}  // namespace

const ShapingApi* Shaping() {
  static const ShapingApi* api = LoadShaping();
  return api;
}

}  // namespace zrfont
