// Type faces: opening from a stream, name and style queries, release.
#include "core/graphics/zr_typeface.h"

#include <cstring>

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_freetypeapi.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

// FreeType also calls this with a count of zero to seek, where a non-zero result means failure, so
// that case returns 0. A real read is all or nothing: a failed ReadBlock reports 0 bytes.
unsigned long StreamRead(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                         unsigned long count) {
  if (count == 0) return 0;
  auto* file = static_cast<IZR_FileRead*>(stream->descriptor.pointer);
  return file->ReadBlock(buffer, int64_t(offset), size_t(count)) ? count : 0;
}

// The stream record only borrows the file, so closing leaves it alone; the file must outlive the
// face, which keeps reading through it.
void StreamClose(FT_Stream) {}

}  // namespace

CZR_TypeFace::CZR_TypeFace() = default;

CZR_TypeFace::~CZR_TypeFace() {
  delete m_pSubstFont;
  m_pSubstFont = nullptr;
  if (m_bBorrowedData) {
    m_FontData.Detach();
    return;
  }
  ZR_MemFree(m_pAuxBuffer2, 0);
  if (m_Face && !m_bMapperFace) {
    CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
    CZR_FontRegistry* registry = module ? module->GetFontRegistry() : nullptr;
    // A face opened by LoadFromStream has no registry flag and is finished directly; a registry
    // face goes back through the registry if one still exists.
    if (m_bMemoryFace || !m_bRegistryFace || !registry)
      ZRGE_DoneFace(m_Face);
    else
      registry->ReleaseFace(m_Face);
  }
  m_Face = nullptr;
  // Freed only after the face, because finishing a face makes FreeType call the close callback
  // stored in this record.
  ZR_MemFree(m_pStreamRec, 0);
  ZR_MemFree(m_pAuxBuffer, 0);
}

bool CZR_TypeFace::LoadFromStream(IZR_FileRead* file, int faceIndex, int* faceCount) {
  m_bMemoryFace = 0;
  if (!file || m_Face) return false;
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  CZR_FontRegistry* registry = module ? module->GetFontRegistry() : nullptr;
  if (!registry) return false;
  CZR_ScopedLock lock(module->GetFontLibraryLock());
  FT_Library library = registry->GetLibraryLocked();
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  if (!library || !ft) return false;
  const int64_t size = file->GetSize();
  if (size <= 0 || size > 0x7FFFFFFF) return false;
  auto* rec = static_cast<FT_StreamRec*>(ZR_MemAlloc(1, sizeof(FT_StreamRec), 0));
  if (!rec) return false;
  memset(rec, 0, sizeof(*rec));
  rec->base = nullptr;
  rec->size = static_cast<unsigned long>(size);
  rec->pos = 0;
  rec->descriptor.pointer = file;
  rec->read = StreamRead;
  rec->close = StreamClose;
  FT_Open_Args args;
  memset(&args, 0, sizeof(args));
  args.flags = FT_OPEN_STREAM;
  args.stream = rec;
  FT_Face face = nullptr;
  if (ft->FT_Open_Face(library, &args, faceIndex, &face) != 0) {
    // FreeType does not free a stream record supplied by its caller, so the failure path does it
    // here.
    ZR_MemFree(rec, 0);
    return false;
  }
  if (faceCount) *faceCount = int(face->num_faces);
  m_Face = face;
  m_pStreamRec = rec;
  // A width of 0 means the same as the height, giving 64 x 64 pixels per em.
  ft->FT_Set_Pixel_Sizes(face, 0, 64);
  return true;
}

void CZR_TypeFace::SetMappedFace(FT_Face face, bool registryFace) {
  m_Face = face;
  m_bMemoryFace = 0;
  m_bRegistryFace = registryFace ? 1 : 0;
  m_bMapperFace = registryFace ? 0 : 1;
}

void CZR_TypeFace::SetSubstFont(ZR_SubstFont* subst) {
  // Without this check, setting the current record again would delete it and keep a dangling
  // pointer.
  if (subst == m_pSubstFont) return;
  delete m_pSubstFont;
  m_pSubstFont = subst;
}

bool CZR_TypeFace::IsSfnt() const { return m_Face && FT_IS_SFNT(m_Face); }

bool CZR_TypeFace::IsItalic() const {
  if (!m_Face) return false;
  if (m_Face->style_flags & FT_STYLE_FLAG_ITALIC) return true;
  // The style name is the fallback: "Bold Italic" counts even without the flag, "Oblique" does
  // not.
  CZR_ByteString style(m_Face->style_name ? m_Face->style_name : "");
  style.MakeLower();
  return style.Find("italic") >= 0;
}

bool CZR_TypeFace::IsBold() const {
  return m_Face && (m_Face->style_flags & FT_STYLE_FLAG_BOLD);
}

bool CZR_TypeFace::IsFixedWidth() const { return m_Face && FT_IS_FIXED_WIDTH(m_Face); }

CZR_ByteString CZR_TypeFace::GetFamilyName() const {
  if (m_Face) return CZR_ByteString(m_Face->family_name ? m_Face->family_name : "");
  if (m_pSubstFont) return m_pSubstFont->m_Family;
  return CZR_ByteString();
}

// Family "Foo" with style "Bold" gives "Foo Bold"; "Regular" or an empty style adds nothing.
// "Untitled" appears only when there is a face without a family name.
CZR_ByteString CZR_TypeFace::GetFaceName() const {
  if (!m_Face) return GetFamilyName();
  CZR_ByteString name = GetFamilyName();
  if (name.IsEmpty()) name = "Untitled";
  const char* style = m_Face->style_name;
  if (style && *style && strcmp(style, "Regular") != 0) {
    name += ' ';
    name += style;
  }
  return name;
}
