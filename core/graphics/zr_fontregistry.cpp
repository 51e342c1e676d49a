// The font registry: the FreeType library (allocating through the
// foundation), the table of faces loaded from system font files, and the
// font mapper.
#include "core/graphics/zr_fontregistry.h"

#include <cstring>

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_freetypeapi.h"
#include "core/graphics/zr_graphicsmodule.h"

// One entry of the face table: a single face (kind 1) or the faces of a
// collection (kind 2), created on demand by index.
struct ZR_FaceEntry : public CZR_Object {
  enum { kNone = 0, kSingle = 1, kCollection = 2 };
  int m_Kind = kNone;
  int m_bItalic = 0;
  int m_Weight = 0;
  FT_Face m_Faces[16] = {};  // kind 1 uses slot 0
  uint8_t* m_pData = nullptr;
  uint32_t m_Size = 0;
  int m_RefCount = 1;

  bool Holds(FT_Face face) const {
    if (!face) return false;
    const int slots = m_Kind == kCollection ? 16 : 1;
    for (int i = 0; i < slots; ++i)
      if (m_Faces[i] == face) return true;
    return false;
  }
};

namespace {

// The font engine takes some sizes a font declares on trust before it reads
// the data behind them (the segment length of a Type 1 file, for one), so a
// few hostile bytes could have it reserve gigabytes. No font needs a single
// block anywhere near this size; a larger request fails like a failed
// allocation, and the font fails to open.
constexpr long kMaxFontEngineBlock = 256L << 20;

void* FtAlloc(FT_Memory, long size) {
  if (size <= 0 || size > kMaxFontEngineBlock) return nullptr;
  return ZR_MemAllocBytes(size_t(size), ZR_MEM_QUIET);
}
void FtFree(FT_Memory, void* block) { ZR_MemFree(block, 0); }
void* FtRealloc(FT_Memory, long, long newSize, void* block) {
  if (newSize <= 0 || newSize > kMaxFontEngineBlock) return nullptr;
  return ZR_MemReallocBytes(block, size_t(newSize), ZR_MEM_QUIET);
}

FT_MemoryRec_ g_FtMemory = {nullptr, FtAlloc, FtFree, FtRealloc};

ZR_Mutex* FontLibraryLock() {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  return module ? module->GetFontLibraryLock() : nullptr;
}

// Holds the graphics module's font-library lock, when there is a module.
class FontLibraryLocker {
 public:
  FontLibraryLocker() : m_pMutex(FontLibraryLock()) {
    if (m_pMutex) ZR_MutexLock(m_pMutex);
  }
  ~FontLibraryLocker() {
    if (m_pMutex) ZR_MutexUnlock(m_pMutex);
  }
  FontLibraryLocker(const FontLibraryLocker&) = delete;
  FontLibraryLocker& operator=(const FontLibraryLocker&) = delete;

 private:
  ZR_Mutex* m_pMutex;
};

uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

CZR_ByteString FaceKey(const CZR_ByteString& faceName, int weight, bool italic) {
  CZR_ByteString key;
  key.Format("%s,%d%c", faceName.c_str(), weight, italic ? 'I' : 'N');
  return key;
}

CZR_ByteString CollectionKey(uint32_t size, uint32_t checksum) {
  CZR_ByteString key;
  key.Format("%d:%d", int(size), int(checksum));
  return key;
}

void NotifyFaceReleased(FT_Face face) {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  if (module && module->HasFontCache()) module->GetFontCache()->FaceReleased(face);
}

}  // namespace

void ZRGE_DoneFace(FT_Face face) {
  if (!face) return;
  NotifyFaceReleased(face);
  // Without the engine's FreeType the face was made elsewhere (by a
  // caller's own FreeType), which releases it.
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  if (!ft) return;
  FontLibraryLocker lock;
  ft->FT_Done_Face(face);
}

int ZRGE_FindCollectionFaceIndex(const uint8_t* data, uint32_t size, uint32_t fontOffset) {
  if (!data || size < 12) return 0;
  const uint32_t count = ReadBE32(data + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 12 + uint64_t(i) * 4;
    if (at + 4 > size) break;
    if (ReadBE32(data + at) == fontOffset) return int(i);
  }
  return 0;
}

CZR_FontRegistry::CZR_FontRegistry() : m_FaceTable(10) {
  m_pMapper = new CZR_FontMapper(this);
}

CZR_FontRegistry::~CZR_FontRegistry() {
  delete m_pMapper;
  m_pMapper = nullptr;
  ZR_Position pos = m_FaceTable.GetStartPosition();
  while (pos) {
    CZR_ByteString key;
    void* value = nullptr;
    m_FaceTable.NextPair(pos, key, value);
    DestroyEntry(static_cast<ZR_FaceEntry*>(value));
  }
  m_FaceTable.RemoveAll();
  // A library exists only when FreeType was loaded.
  if (m_FontLibrary) {
    FontLibraryLocker lock;
    ZRGE_FreeType()->FT_Done_Library(m_FontLibrary);
    m_FontLibrary = nullptr;
  }
}

void CZR_FontRegistry::SetSystemFontInfo(IZR_SystemFontInfo* info) {
  if (m_pMapper)
    m_pMapper->SetSystemFontInfo(info);
  else if (info)
    info->Release();
}

FT_Library CZR_FontRegistry::GetLibraryLocked() {
  if (m_FontLibrary) return m_FontLibrary;
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  FT_Library library = nullptr;
  if (!ft || ft->FT_New_Library(&g_FtMemory, &library) != 0) return nullptr;
  ft->FT_Add_Default_Modules(library);
  m_FontLibrary = library;
  return m_FontLibrary;
}

FT_Face CZR_FontRegistry::NewFaceFromMemory(const uint8_t* data, uint32_t size, int faceIndex) {
  FontLibraryLocker lock;
  FT_Library library = GetLibraryLocked();
  if (!library || !data) return nullptr;
  FT_Face face = nullptr;
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  if (ft->FT_New_Memory_Face(library, data, FT_Long(size), faceIndex, &face) != 0) return nullptr;
  if (ft->FT_Set_Pixel_Sizes(face, 64, 64) != 0) {
    ft->FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

void CZR_FontRegistry::DestroyEntry(ZR_FaceEntry* entry) {
  if (!entry) return;
  for (FT_Face face : entry->m_Faces) ZRGE_DoneFace(face);
  ZR_MemFree(entry->m_pData, 0);
  delete entry;
}

FT_Face CZR_FontRegistry::GetCachedFace(const CZR_ByteString& faceName, int weight, bool italic,
                                        const uint8_t** data) {
  CZR_ScopedLock lock(m_Lock);
  void* value = nullptr;
  if (!m_FaceTable.Lookup(FaceKey(faceName, weight, italic).AsView(), value)) return nullptr;
  auto* entry = static_cast<ZR_FaceEntry*>(value);
  if (data) *data = entry->m_pData;
  ++entry->m_RefCount;
  return entry->m_Faces[0];
}

FT_Face CZR_FontRegistry::AddFace(const CZR_ByteString& faceName, int weight, bool italic,
                                  uint8_t* data, uint32_t size, int faceIndex) {
  auto* entry = new ZR_FaceEntry;
  if (!entry) {
    ZR_MemFree(data, 0);
    return nullptr;
  }
  entry->m_Kind = ZR_FaceEntry::kSingle;
  entry->m_bItalic = italic ? 1 : 0;
  entry->m_Weight = weight;
  entry->m_pData = data;
  entry->m_Size = size;
  entry->m_Faces[0] = NewFaceFromMemory(data, size, faceIndex);
  if (!entry->m_Faces[0]) {
    DestroyEntry(entry);
    return nullptr;
  }
  CZR_ScopedLock lock(m_Lock);
  if (!m_FaceTable.SetAt(FaceKey(faceName, weight, italic).AsView(), entry)) {
    DestroyEntry(entry);
    return nullptr;
  }
  return entry->m_Faces[0];
}

FT_Face CZR_FontRegistry::CollectionFaceLocked(ZR_FaceEntry* entry, uint32_t fontOffset) {
  // Only the first 16 faces of a collection have slots.
  const int index = ZRGE_FindCollectionFaceIndex(entry->m_pData, entry->m_Size, fontOffset);
  if (index >= 16) return nullptr;
  if (!entry->m_Faces[index])
    entry->m_Faces[index] = NewFaceFromMemory(entry->m_pData, entry->m_Size, index);
  return entry->m_Faces[index];
}

FT_Face CZR_FontRegistry::GetCachedCollectionFace(uint32_t size, uint32_t checksum,
                                                  uint32_t fontOffset, const uint8_t** data) {
  CZR_ScopedLock lock(m_Lock);
  void* value = nullptr;
  if (!m_FaceTable.Lookup(CollectionKey(size, checksum).AsView(), value)) return nullptr;
  auto* entry = static_cast<ZR_FaceEntry*>(value);
  FT_Face face = CollectionFaceLocked(entry, fontOffset);
  // The reference is the returned face's: a face that could not be made
  // has no holder to release it.
  if (!face) return nullptr;
  if (data) *data = entry->m_pData;
  ++entry->m_RefCount;
  return face;
}

FT_Face CZR_FontRegistry::AddCollectionFace(uint32_t size, uint32_t checksum, uint8_t* data,
                                            uint32_t dataSize, uint32_t fontOffset) {
  CZR_ScopedLock lock(m_Lock);
  void* value = nullptr;
  if (m_FaceTable.Lookup(CollectionKey(size, checksum).AsView(), value)) {
    // The collection is already held (the caller found no face in it, or
    // none at this offset): its entry serves, and replacing it would lose
    // the faces it holds.
    ZR_MemFree(data, 0);
    auto* entry = static_cast<ZR_FaceEntry*>(value);
    FT_Face face = CollectionFaceLocked(entry, fontOffset);
    if (face) ++entry->m_RefCount;
    return face;
  }
  auto* entry = new ZR_FaceEntry;
  if (!entry) {
    ZR_MemFree(data, 0);
    return nullptr;
  }
  entry->m_Kind = ZR_FaceEntry::kCollection;
  entry->m_pData = data;
  entry->m_Size = dataSize;
  if (!m_FaceTable.SetAt(CollectionKey(size, checksum).AsView(), entry)) {
    DestroyEntry(entry);
    return nullptr;
  }
  return CollectionFaceLocked(entry, fontOffset);
}

void CZR_FontRegistry::ReleaseFace(FT_Face face) {
  if (!face) return;
  CZR_ScopedLock lock(m_Lock);
  ZR_Position pos = m_FaceTable.GetStartPosition();
  while (pos) {
    CZR_ByteString key;
    void* value = nullptr;
    m_FaceTable.NextPair(pos, key, value);
    auto* entry = static_cast<ZR_FaceEntry*>(value);
    if (!entry->Holds(face)) continue;
    // A face belongs to one entry only.
    if (--entry->m_RefCount == 0) {
      DestroyEntry(entry);
      m_FaceTable.RemoveKey(key.AsView());
    }
    return;
  }
}
