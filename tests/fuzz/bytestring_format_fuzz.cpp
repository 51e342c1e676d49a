// Byte-string formatting over arbitrary format strings. Every integer-class
// argument slot holds a pointer to a terminated text (so %s, %S and %p read
// valid memory and %d reads a large number) and eight doubles fill the
// floating-point slots; the format may hold at most five conversions, each
// taking at most three arguments, so no conversion reads past the arguments.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/foundation/zr_bytestring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  std::string format(reinterpret_cast<const char*>(data), size);
  format = format.c_str();  // up to the first NUL
  size_t conversions = 0;
  for (char c : format) conversions += c == '%';
  if (conversions > 5) return 0;  // "%%" counts twice

  alignas(8) static char text[64] = "text";
  const char* t = text;
  CZR_ByteString s("before");
  int32_t len = s.Format(format.c_str(), t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, 1.5,
                         -0.0, 1e300, NAN, INFINITY, 3.14159, 1e-300, 123456789.0);
  if (len != s.GetLength()) __builtin_trap();
  if (len > 0 && strlen(s.c_str()) != size_t(len)) __builtin_trap();
  return 0;
}
