// Font requests from documents: name, flags, weight, angle and code page into
// the font mapper, over a fake system font info that serves compiled-in font
// data for a few families.
//
// Input: flags (4 bytes), weight (2), angle (1, signed), code page choice
// (1), TrueType flag (1), then the name.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

// Sends font requests built from the input bytes through FindSubstFont. The registry is set up on
// the first run and kept, so whatever the mapper stores carries over to later inputs. FakeFontInfo
// hands out pointers to kFamilies entries as font handles, and its other methods cast them back to
// read the name, charset or font data.
struct Family {
  const char* name;
  int charset;
  int builtin;  // compiled-in font serving as its file
};
// Arial is listed once per charset, but GetFont returns the first match, so its handle always
// reports charset 0.
const Family kFamilies[] = {{"Arial", 0, 4},           {"Arial", 238, 4},
                            {"Times New Roman", 0, 8}, {"Courier New", 0, 0},
                            {"Symbol", 2, 12},         {"\xCE\xC4\xC8\xAA\xE6\xE4\xD5\xFD\xBA\xDA", 134, 5}};
constexpr int kFamilyCount = int(sizeof(kFamilies) / sizeof(kFamilies[0]));

class FakeFontInfo final : public IZR_SystemFontInfo {
 public:
  // Needs an instance made with new, as the registry set-up does.
  void Release() override { delete this; }
  bool EnumFontList(CZR_FontMapper* mapper) override {
    for (const Family& f : kFamilies) mapper->AddInstalledFont(f.name, f.charset);
    return true;
  }
  // Only the face name counts; the other arguments are ignored and the reference is left
  // unwritten.
  void* MapFont(int, bool, int, int, const char* face, int&) override { return GetFont(face); }
  void* GetFont(const char* face) override {
    for (int i = 0; i < kFamilyCount; ++i)
      if (strcmp(kFamilies[i].name, face) == 0) return const_cast<Family*>(&kFamilies[i]);
    return nullptr;
  }
  uint32_t GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) override {
    if (table != 0) return 0;  // no tables, no collections
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ZRGE_GetBuiltinFontData(static_cast<Family*>(font)->builtin, data, length);
    // Without a buffer the full length is returned. A buffer that is too small gets the first size
    // bytes, and the result is the number copied.
    if (!buffer) return length;
    const uint32_t n = size < length ? size : length;
    memcpy(buffer, data, n);
    return n;
  }
  bool GetFaceName(void* font, CZR_ByteString& name) override {
    name = static_cast<Family*>(font)->name;
    return true;
  }
  bool GetFontCharset(void* font, int& charset) override {
    charset = static_cast<Family*>(font)->charset;
    return true;
  }
  int GetFaceIndex(void*) override { return 0; }
  // Handles point into a static table, so there is nothing to free.
  void DeleteFont(void*) override {}
  uintptr_t Reserved9(void*) override { return 0; }
};

const int kCodePages[8] = {0, 932, 936, 949, 950, 1250, 10003, 42};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CZR_FontRegistry* registry = [] {
    CZR_GraphicsModule::Create();
    CZR_FontRegistry* r = CZR_GraphicsModule::Get()->GetFontRegistry();
    r->SetSystemFontInfo(new FakeFontInfo);
    return r;
  }();
  // Nine bytes are the fixed fields, so a 9-byte input asks for an empty name.
  if (size < 9 || size > 512) return 0;
  uint32_t flags;
  memcpy(&flags, data, 4);
  // Low byte first and never negative: BC 02 gives 700.
  const int weight = int(uint16_t(data[4] | (data[5] << 8)));
  const int angle = int(int8_t(data[6]));
  // With the high bit set the result runs from 128 * 37 = 4736 to 255 * 37 = 9435. Otherwise the
  // low three bits pick from the table: 0x09 gives entry 1, 932.
  const int codePage = (data[7] & 0x80) ? int(data[7]) * 37 : kCodePages[data[7] & 7];
  const bool trueType = data[8] & 1;
  const CZR_ByteString name(data + 9, int32_t(size - 9));
  ZR_SubstFont subst;
  CZR_FontMapper* mapper = registry->GetMapper();
  FT_Face face = mapper->FindSubstFont(name, trueType, flags, weight, angle, codePage, &subst);
  // A face the mapper owns stays with it for later runs; any other goes back to the registry here.
  if (face && !mapper->OwnsFace(face)) registry->ReleaseFace(face);
  return 0;
}
