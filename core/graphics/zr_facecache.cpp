// Face caches: the glyph outlines of one face, and the store that keeps one
// cache per face and purges those nobody holds when they grow too large.
#include <cstring>

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"

namespace {

// Every input that changes an outline, compared whole.
struct GlyphKey {
  uint32_t m_GlyphIndex;
  int32_t m_Width;
  int32_t m_bVertical;
  int32_t m_ItalicAngle;
  int32_t m_Weight;
  int32_t m_bMMFallback;
  int32_t m_bShiftJIS;
  uint32_t m_OutlineScaleBits;
};
// Eight four-byte fields fill the 32 bytes with no padding, so comparing bytes compares exactly
// the fields. A new field must be set in MakeGlyphKey and this size raised, or outlines that
// differ could share an entry.
static_assert(sizeof(GlyphKey) == 32, "glyph keys are compared as bytes");

GlyphKey MakeGlyphKey(const CZR_TypeFace* typeFace, uint32_t glyphIndex, int width) {
  GlyphKey key;
  memset(&key, 0, sizeof(key));
  key.m_GlyphIndex = glyphIndex;
  const ZR_SubstFont* subst = typeFace->GetSubstFont();
  // Without a substitution record the key is the glyph index alone; the other fields keep the
  // zeros from memset.
  if (!subst) return key;
  key.m_Width = width;
  key.m_bVertical = typeFace->IsVertical() ? 1 : 0;
  key.m_ItalicAngle = subst->m_ItalicAngle;
  key.m_Weight = subst->m_Weight;
  key.m_bMMFallback = (subst->m_Flags & ZR_SUBST_MM_FALLBACK) ? 1 : 0;
  key.m_bShiftJIS = subst->m_Charset == 128 ? 1 : 0;
  // The scale goes in as its raw float bits, so two scales match only when they are bit for bit
  // equal.
  memcpy(&key.m_OutlineScaleBits, &subst->m_OutlineScale, sizeof(float));
  return key;
}

}  // namespace

CZR_FaceCache::CZR_FaceCache(FT_Face face) : m_Face(face) {
  // A face's cache holds hundreds of outlines; the table is made on the
  // first one.
  m_GlyphPaths.InitHashTable(509, false);
}

CZR_FaceCache::~CZR_FaceCache() {
  ZR_Position pos = m_GlyphPaths.GetStartPosition();
  while (pos) {
    CZR_ByteString key;
    void* value = nullptr;
    m_GlyphPaths.NextPair(pos, key, value);
    delete static_cast<CZR_Path*>(value);
  }
  m_GlyphPaths.RemoveAll();
}

// The cache owns the returned path, and it lives as long as the cache does; callers must not
// delete it. The lock is held across the load, so two threads asking for one glyph cannot both
// load and store it.
const CZR_Path* CZR_FaceCache::GetGlyphPath(CZR_TypeFace* typeFace, uint32_t glyphIndex,
                                            int width) {
  if (!m_Face || !typeFace || glyphIndex == 0xFFFFFFFFu) return nullptr;
  CZR_ScopedLock lock(m_Lock);
  const GlyphKey key = MakeGlyphKey(typeFace, glyphIndex, width);
  const CZR_ByteStringView keyView(reinterpret_cast<const uint8_t*>(&key), sizeof(key));
  void* value = nullptr;
  if (m_GlyphPaths.Lookup(keyView, value)) return static_cast<CZR_Path*>(value);
  CZR_Path* path = typeFace->LoadGlyphPath(glyphIndex, width);
  // A null path is stored as well: the next Lookup succeeds and returns null, so a glyph that
  // would not load is not tried again. If the table cannot take the path, nothing would own it, so
  // it is deleted here.
  if (!m_GlyphPaths.SetAt(keyView, path)) {
    delete path;
    return nullptr;
  }
  return path;
}

int CZR_FaceCache::EstimateSize() const {
  int64_t points = 0;
  ZR_Position pos = m_GlyphPaths.GetStartPosition();
  while (pos) {
    CZR_ByteString key;
    void* value = nullptr;
    m_GlyphPaths.NextPair(pos, key, value);
    if (value) points += static_cast<CZR_Path*>(value)->GetPointCount();
  }
  // Each point counts as 12 bytes, so 1,000 points give 12,000. The sum is 64-bit and clamped, so
  // a huge cache reports the largest int and not a negative size.
  const int64_t bytes = points * 12;
  return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : int(bytes);
}

// The use count is the number of holders plus one for the store itself, so 1 means that nobody
// holds the cache.
struct CZR_FaceCacheStore::Counted : public CZR_Object {
  CZR_FaceCache* m_pCache = nullptr;
  int m_UseCount = 0;
};

CZR_FaceCacheStore::CZR_FaceCacheStore() = default;

CZR_FaceCacheStore::~CZR_FaceCacheStore() { Purge(true); }

CZR_FaceCache* CZR_FaceCacheStore::GetFaceCache(CZR_TypeFace* typeFace) {
  if (!typeFace) return nullptr;
  CZR_ScopedLock lock(m_Lock);
  if (m_SizeCounter >= m_SizeLimit) {
    // Only the caches nobody holds go: a holder never sees a freed cache.
    Purge(false);
    m_SizeCounter = 0;
    m_pLastCache = nullptr;
  }
  FT_Face face = typeFace->GetFace();
  // Caches with a FreeType face are keyed by its pointer, the rest by the native handle, in
  // separate maps so that equal values of the two kinds cannot collide. ReleaseFaceCache derives
  // the key again, so a typeface's face and handle must stay the same between the two calls.
  CZR_PtrMap& map = face ? m_FaceMap : m_NativeMap;
  void* key = face ? static_cast<void*>(face)
                   : reinterpret_cast<void*>(typeFace->GetSubstFont()
                                                 ? typeFace->GetSubstFont()->m_hNative
                                                 : 0);
  void* value = nullptr;
  if (map.Lookup(key, value)) {
    auto* counted = static_cast<Counted*>(value);
    ++counted->m_UseCount;
    return counted->m_pCache;
  }
  auto* counted = new Counted;
  if (!counted) return nullptr;
  counted->m_pCache = new CZR_FaceCache(face);
  // One for the store and one for this first caller.
  counted->m_UseCount = 2;
  if (!counted->m_pCache || !map.SetAt(key, counted)) {
    delete counted->m_pCache;
    delete counted;
    return nullptr;
  }
  // A new cache has no outlines yet and would measure zero. The previous newest one is measured
  // instead, once it has had time to fill.
  if (m_pLastCache) {
    const int64_t sum = int64_t(m_SizeCounter) + m_pLastCache->EstimateSize();
    m_SizeCounter = sum > 0x7FFFFFFF ? 0x7FFFFFFF : int(sum);
  }
  m_pLastCache = counted->m_pCache;
  return counted->m_pCache;
}

void CZR_FaceCacheStore::ReleaseFaceCache(CZR_TypeFace* typeFace) {
  if (!typeFace) return;
  CZR_ScopedLock lock(m_Lock);
  FT_Face face = typeFace->GetFace();
  CZR_PtrMap& map = face ? m_FaceMap : m_NativeMap;
  void* key = face ? static_cast<void*>(face)
                   : reinterpret_cast<void*>(typeFace->GetSubstFont()
                                                 ? typeFace->GetSubstFont()->m_hNative
                                                 : 0);
  void* value = nullptr;
  if (!map.Lookup(key, value)) return;
  auto* counted = static_cast<Counted*>(value);
  // The count stops at the store's own 1. The entry stays in the map for reuse until a purge takes
  // it.
  if (counted->m_UseCount > 1) --counted->m_UseCount;
}

void CZR_FaceCacheStore::PurgeMap(CZR_PtrMap& map, bool all) {
  ZR_Position pos = map.GetStartPosition();
  CZR_PointerArray doomed;
  while (pos) {
    void* key = nullptr;
    void* value = nullptr;
    map.NextPair(pos, key, value);
    auto* counted = static_cast<Counted*>(value);
    if (!all && counted->m_UseCount >= 2) continue;
    // The key is noted before anything is deleted. If it cannot be noted the entry is kept whole,
    // since otherwise the map would go on pointing at a deleted cache.
    if (!doomed.Add(key)) continue;
    if (counted->m_pCache == m_pLastCache) m_pLastCache = nullptr;
    delete counted->m_pCache;
    delete counted;
  }
  // Keys are removed only after the walk, so the position used by NextPair is not disturbed.
  for (int i = 0; i < doomed.GetSize(); ++i) map.RemoveKey(doomed[i]);
}

void CZR_FaceCacheStore::Purge(bool all) {
  if (!ZR_MutexTryLock(m_Lock)) return;
  PurgeMap(m_FaceMap, all);
  PurgeMap(m_NativeMap, all);
  m_pLastCache = nullptr;
  ZR_MutexUnlock(m_Lock);
}

// Entries are keyed by the face's address. If one outlived its face, a later face at the same
// address would be handed the old face's outlines.
void CZR_FaceCacheStore::FaceReleased(FT_Face face) {
  if (!face) return;
  CZR_ScopedLock lock(m_Lock);
  void* value = nullptr;
  if (!m_FaceMap.Lookup(face, value)) return;
  auto* counted = static_cast<Counted*>(value);
  if (counted->m_pCache == m_pLastCache) m_pLastCache = nullptr;
  delete counted->m_pCache;
  delete counted;
  m_FaceMap.RemoveKey(face);
}
