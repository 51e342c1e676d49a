#include "platform/gdi/line_break_api.h"

#include <string>

namespace zrtext {
namespace {

const LineBreakApi* LoadLineBreaking() {
  static LineBreakApi api;
  zrplatform::LazyLibrary library("libicuuc.so." U_ICU_VERSION_SHORT,
                                  "lines of text break only at blanks");
  ZR_ICU_FUNCTIONS(ZR_ICU_RESOLVE)
  if (!library.Complete()) return nullptr;
  // The rules of the root locale: UAX #14 as ICU tailors it for every
  // language.
  UErrorCode status = U_ZERO_ERROR;
  api.lines = api.ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
  if (U_FAILURE(status) || !api.lines) {
    library.Fail("its line break iterator could not be opened: error " +
                 std::to_string(int(status)));
    return nullptr;
  }
  library.Keep();
  return &api;
}

}  // namespace

const LineBreakApi* LineBreaking() {
  static const LineBreakApi* api = LoadLineBreaking();
  return api;
}

}  // namespace zrtext
