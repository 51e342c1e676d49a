// Font data from outside: a type face opened from a memory stream and the
// outlines of its first glyphs under records with slant, weight 700 and the
// Shift-JIS charset, and under the multiple-master fallback flag; the
// collection-header lookup and the name-table reader on the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"

namespace {

uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void WalkGlyphs(CZR_TypeFace& face, uint32_t flags) {
  auto* subst = new ZR_SubstFont;
  subst->m_ItalicAngle = -12;
  subst->m_Weight = 700;
  subst->m_Charset = 128;
  subst->m_Flags = flags;
  face.SetSubstFont(subst);
  const int glyphs = int(face.GetFace()->num_glyphs);
  for (int g = 0; g < 64 && g < glyphs; ++g) {
    CZR_Path* path = face.LoadGlyphPath(uint32_t(g), flags ? 500 : 0);
    if (path) path->PointBounds();
    delete path;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (CZR_GraphicsModule::Create(), true);
  (void)started;
  if (size > (1 << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(bytes.data(), bytes.size(), false);
  if (stream) {
    CZR_TypeFace face;
    if (face.LoadFromStream(stream, 0, nullptr)) {
      face.GetFaceName();
      face.IsItalic();
      WalkGlyphs(face, 0);
      WalkGlyphs(face, ZR_SUBST_MM_FALLBACK);
    }
    stream->Release();
  }
  if (size >= 16) {
    ZRGE_FindCollectionFaceIndex(data, uint32_t(size), ReadBE32(data + 12));
    ZRGE_FindCollectionFaceIndex(data, uint32_t(size), ReadBE32(data + size - 4));
  }
  ZRGE_ReadPostScriptName(data, uint32_t(size));
  return 0;
}
