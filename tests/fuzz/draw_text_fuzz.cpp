// DrawTextW and GetTextExtentPoint32W on a small memory DC: the format
// flags, a rectangle of any size and sign and a font height come first, the
// rest is UTF-16 text (lone surrogates, line feeds, "&" prefixes ...).
//
// Input: flags (4 bytes), left, top, right, bottom (4 bytes each, big
// endian), a signed font height byte, a face byte, then the text as
// little-endian UTF-16 units. Missing bytes read as zero.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
};

const char16_t* const kFaces[] = {u"DejaVu Sans", u"Tahoma", u"DejaVu Sans Mono", u""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HDC dc = [] {
    HDC d = CreateCompatibleDC(nullptr);
    SelectObject(d, CreateCompatibleBitmap(d, 64, 48));
    return d;
  }();
  Reader in{data, size};
  const UINT flags = in.U32();
  RECT rect;
  rect.left = LONG(int32_t(in.U32()));
  rect.top = LONG(int32_t(in.U32()));
  rect.right = LONG(int32_t(in.U32()));
  rect.bottom = LONG(int32_t(in.U32()));
  const int height = int8_t(in.Byte());
  const char16_t* face = kFaces[in.Byte() % 4];
  std::vector<WCHAR> text;
  while (in.n >= 2) {
    const uint8_t lo = in.Byte();
    text.push_back(WCHAR(lo | in.Byte() << 8));
  }
  if (text.size() > 512) text.resize(512);
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfUnderline = flags >> 31;
  for (int i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, (flags >> 30) & 1 ? OPAQUE : TRANSPARENT);
  SIZE extent;
  GetTextExtentPoint32W(dc, text.data(), int(text.size()), &extent);
  DrawTextW(dc, text.data(), int(text.size()), &rect, flags & 0x0FFFFFFF);
  // Also the terminated form.
  text.push_back(0);
  RECT again = rect;
  DrawTextW(dc, text.data(), -1, &again, (flags & 0x0FFFFFFF) | DT_CALCRECT);
  SelectObject(dc, old);
  DeleteObject(font);
  return 0;
}
