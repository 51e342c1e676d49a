// The font registry (the graphics module's font manager: the FreeType
// library, faces loaded from system font files shared by name, weight and
// slant or by collection, and the font mapper), and the face caches that keep
// glyph outlines as paths.
#pragma once

#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_map.h"
#include "core/foundation/zr_memory.h"

class CZR_FontMapper;
class CZR_Path;
class CZR_TypeFace;
class IZR_SystemFontInfo;
struct ZR_FaceEntry;

class CZR_FontRegistry : public CZR_Object {
 public:
  CZR_FontRegistry();
  ~CZR_FontRegistry();
  CZR_FontRegistry(const CZR_FontRegistry&) = delete;
  CZR_FontRegistry& operator=(const CZR_FontRegistry&) = delete;

  CZR_FontMapper* GetMapper() const { return m_pMapper; }
  void SetSystemFontInfo(IZR_SystemFontInfo* info);

  // The FreeType library, created on first use with the foundation's
  // allocator; the caller holds the graphics module's font-library lock.
  FT_Library GetLibraryLocked();

  FT_Face NewFaceFromMemory(const uint8_t* data, uint32_t size, int faceIndex);
  FT_Face GetCachedFace(const CZR_ByteString& faceName, int weight, bool italic,
                        const uint8_t** data);
  // Takes the data (allocated with ZR_MemAlloc) in every case.
  FT_Face AddFace(const CZR_ByteString& faceName, int weight, bool italic, uint8_t* data,
                  uint32_t size, int faceIndex);
  // The face at fontOffset of a collection held already, made when its slot
  // is empty; a reference (and the data) only with a face.
  FT_Face GetCachedCollectionFace(uint32_t size, uint32_t checksum, uint32_t fontOffset,
                                  const uint8_t** data);
  // Takes the data in every case. A new entry starts with one reference,
  // kept even when its face cannot be made; a collection held already keeps
  // its entry (the data given is freed) and is asked as
  // GetCachedCollectionFace asks it.
  FT_Face AddCollectionFace(uint32_t size, uint32_t checksum, uint8_t* data, uint32_t dataSize,
                            uint32_t fontOffset);
  // Drops one reference of the entry holding the face; the last one frees
  // the entry's faces and data.
  void ReleaseFace(FT_Face face);

  int GetEntryCount() const { return m_FaceTable.GetCount(); }

 private:
  void DestroyEntry(ZR_FaceEntry* entry);
  // The face of the entry's slot for fontOffset, made when empty; null for
  // an offset beyond the 16 slots or a face that cannot be made. The
  // caller holds m_Lock.
  FT_Face CollectionFaceLocked(ZR_FaceEntry* entry, uint32_t fontOffset);

  CZR_Mutex m_Lock;
  CZR_FontMapper* m_pMapper = nullptr;
  [[maybe_unused]] int m_Reserved = 0;
  CZR_ByteStringMap m_FaceTable;
  FT_Library m_FontLibrary = nullptr;
};

// Index of the collection's font at fontOffset; 0 when not listed.
int ZRGE_FindCollectionFaceIndex(const uint8_t* data, uint32_t size, uint32_t fontOffset);

// The glyph outlines of one face.
class CZR_FaceCache : public CZR_Object {
 public:
  explicit CZR_FaceCache(FT_Face face);
  ~CZR_FaceCache();
  CZR_FaceCache(const CZR_FaceCache&) = delete;
  CZR_FaceCache& operator=(const CZR_FaceCache&) = delete;

  // The glyph's outline in ems (owned by the cache), or null; null results
  // are remembered too.
  const CZR_Path* GetGlyphPath(CZR_TypeFace* typeFace, uint32_t glyphIndex, int width);
  // 12 bytes per stored point.
  int EstimateSize() const;
  FT_Face GetFace() const { return m_Face; }
  int GetPathCount() const { return m_GlyphPaths.GetCount(); }

 private:
  CZR_Mutex m_Lock;
  FT_Face m_Face;
  // Paths by the bytes of their glyph key.
  CZR_ByteStringMap m_GlyphPaths;
};

class CZR_FaceCacheStore : public CZR_Object {
 public:
  CZR_FaceCacheStore();
  ~CZR_FaceCacheStore();
  CZR_FaceCacheStore(const CZR_FaceCacheStore&) = delete;
  CZR_FaceCacheStore& operator=(const CZR_FaceCacheStore&) = delete;

  // The type face's cache, with one more use; null on allocation failure.
  CZR_FaceCache* GetFaceCache(CZR_TypeFace* typeFace);
  // One use less (never below 1).
  void ReleaseFaceCache(CZR_TypeFace* typeFace);
  // Deletes the caches nobody holds (use count below 2), or all; nothing
  // when another thread holds the store.
  void Purge(bool all);
  // Drops the cache of a face that is being released for good.
  void FaceReleased(FT_Face face);

  int GetSizeCounter() const { return m_SizeCounter; }
  int GetCacheCount() const { return m_FaceMap.GetCount() + m_NativeMap.GetCount(); }
  void SetSizeLimit(int limit) { m_SizeLimit = limit; }
  // The store's lock (held by every operation but Purge, which gives up
  // when another thread holds it).
  ZR_Mutex* GetLock() { return m_Lock; }

 private:
  struct Counted;
  void PurgeMap(CZR_PtrMap& map, bool all);

  CZR_Mutex m_Lock;
  int m_SizeCounter = 0;
  int m_SizeLimit = 0x100000;
  CZR_FaceCache* m_pLastCache = nullptr;
  CZR_PtrMap m_FaceMap;
  CZR_PtrMap m_NativeMap;
};

// Releases a face for good (its face cache goes with it), under the
// font-library lock. Without the engine's FreeType only the cache goes.
void ZRGE_DoneFace(FT_Face face);

// Glyph outline helpers: a quadratic segment as three Bezier points (integer
// 26.6 units, truncating division); the transform of a synthetic slant
// (italic angle in degrees, 0 none); the emboldening strength of a weight.
void ZRGE_ConicToBezier(const FT_Vector& from, const FT_Vector& control, const FT_Vector& to,
                        FT_Vector out[3]);
FT_Matrix ZRGE_GlyphSkewMatrix(int italicAngle, bool vertical);
FT_Pos ZRGE_EmboldenStrength(int weight, int charset);

// Sets a multiple-master face's design coordinates for a weight (0: the
// first axis's default) and, when width is not 0, the width axis position at
// which the glyph's advance takes that width (thousandths of an em); equal
// advances at the ends of the width axis leave the face at its maximum.
// Nothing happens without the engine's FreeType.
void ZRGE_AdjustMultipleMaster(FT_Face face, uint32_t glyphIndex, int width, int weight);

// The face's weight class: OS/2 usWeightClass, the PostScript weight text,
// or 700/400 from the bold style flag; 0 without the engine's FreeType.
int ZRGE_GetFaceWeight(FT_Face face);
