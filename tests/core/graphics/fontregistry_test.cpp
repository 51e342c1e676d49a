// The font registry's shared faces, the compiled-in fonts, type faces and the
// face-cache store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <thread>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_MULTIPLE_MASTERS_H

#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"
#include "font_files.h"

namespace {

using namespace zr_test;

class FontRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CZR_GraphicsModule::Create();
    registry_ = CZR_GraphicsModule::Get()->GetFontRegistry();
    ASSERT_NE(registry_, nullptr);
  }
  void TearDown() override { CZR_GraphicsModule::Destroy(); }

  // A copy of the file in a block the registry can own.
  static uint8_t* OwnedCopy(const std::vector<uint8_t>& bytes) {
    auto* data = static_cast<uint8_t*>(ZR_MemAlloc(bytes.size(), 1, 0));
    memcpy(data, bytes.data(), bytes.size());
    return data;
  }

  CZR_FontRegistry* registry_ = nullptr;
};

// Every compiled-in font opens with FreeType in its format; the standard
// fonts carry our name, the Type 1 fallbacks are multiple-master fonts of
// our name (their axes are checked in the multiple-master font tests).
TEST_F(FontRegistryTest, BuiltinFontsOpenInTheirFormat) {
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  for (int i = 0; i < 16; ++i) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(ZRGE_GetBuiltinFontData(i, data, size));
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, data, FT_Long(size), 0, &face), 0) << i;
    EXPECT_STREQ(FT_Get_Font_Format(face), i < 14 ? "CFF" : "Type 1") << i;
    if (i < 14) {
      EXPECT_EQ(data[0], 1);  // bare CFF, version 1.0
      EXPECT_EQ(data[1], 0);
      EXPECT_NE(strstr(face->family_name, "Ondrel"), nullptr) << face->family_name;
      EXPECT_GT(face->num_glyphs, 100);
    } else {
      EXPECT_TRUE(FT_HAS_MULTIPLE_MASTERS(face)) << i;
      EXPECT_STREQ(FT_Get_Postscript_Name(face), i == 14 ? "OndrelSerifMM" : "OndrelSansMM");
    }
    FT_Done_Face(face);
  }
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(ZRGE_GetBuiltinFontData(16, data, size));
  EXPECT_FALSE(ZRGE_GetBuiltinFontData(-1, data, size));
  FT_Done_FreeType(library);
}

// Two type faces of one name, weight and slant share one face; the entry
// goes only when both are gone.
TEST_F(FontRegistryTest, SharedFaceLivesUntilLastTypeFace) {
  const std::vector<uint8_t> file = ReadFontFile(kDejaVuSans);
  ASSERT_FALSE(file.empty());
  const CZR_ByteString name("DejaVu Sans");
  EXPECT_EQ(registry_->GetCachedFace(name, 400, false, nullptr), nullptr);
  FT_Face first = registry_->AddFace(name, 400, false, OwnedCopy(file), uint32_t(file.size()), 0);
  ASSERT_NE(first, nullptr);
  const uint8_t* data = nullptr;
  FT_Face second = registry_->GetCachedFace(name, 400, false, &data);
  EXPECT_EQ(second, first);
  EXPECT_EQ(memcmp(data, file.data(), 64), 0);
  // Another weight or slant is another entry.
  EXPECT_EQ(registry_->GetCachedFace(name, 700, false, nullptr), nullptr);
  EXPECT_EQ(registry_->GetCachedFace(name, 400, true, nullptr), nullptr);

  auto* a = new CZR_TypeFace;
  auto* b = new CZR_TypeFace;
  a->SetMappedFace(first, true);
  b->SetMappedFace(second, true);
  EXPECT_EQ(registry_->GetEntryCount(), 1);
  delete a;
  EXPECT_EQ(registry_->GetEntryCount(), 1);
  EXPECT_STREQ(b->GetFamilyName().c_str(), "DejaVu Sans");
  delete b;
  EXPECT_EQ(registry_->GetEntryCount(), 0);
  EXPECT_EQ(registry_->GetCachedFace(name, 400, false, nullptr), nullptr);

  // Data that is no font: no face, no entry.
  std::vector<uint8_t> junk(100, 0x5A);
  EXPECT_EQ(registry_->AddFace(name, 400, false, OwnedCopy(junk), 100, 0), nullptr);
  EXPECT_EQ(registry_->GetEntryCount(), 0);
}

// Collection faces come from the index whose offset the caller names; an
// unlisted offset gives face 0; hostile headers stay inside the data.
TEST_F(FontRegistryTest, CollectionFacesByOffset) {
  const std::vector<uint8_t> ttc = ReadFontFile(kWqyZenHei);
  ASSERT_GT(ttc.size(), 100u);
  const uint32_t size = uint32_t(ttc.size());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ZRGE_FindCollectionFaceIndex(ttc.data(), size, CollectionFontOffset(ttc, i)), i);
  EXPECT_EQ(ZRGE_FindCollectionFaceIndex(ttc.data(), size, 12345), 0);
  EXPECT_EQ(ZRGE_FindCollectionFaceIndex(ttc.data(), 8, CollectionFontOffset(ttc, 1)), 0);
  EXPECT_EQ(ZRGE_FindCollectionFaceIndex(nullptr, 0, 0), 0);
  // A count far beyond the data: only offsets inside it are examined.
  uint8_t header[20] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF,
                        0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_EQ(ZRGE_FindCollectionFaceIndex(header, sizeof(header), 2), 1);
  EXPECT_EQ(ZRGE_FindCollectionFaceIndex(header, sizeof(header), 3), 0);

  FT_Face face1 =
      registry_->AddCollectionFace(size, 77, OwnedCopy(ttc), size, CollectionFontOffset(ttc, 1));
  ASSERT_NE(face1, nullptr);
  EXPECT_EQ(face1->face_index, 1);
  EXPECT_STREQ(face1->family_name, "WenQuanYi Zen Hei Mono");
  FT_Face face2 =
      registry_->GetCachedCollectionFace(size, 77, CollectionFontOffset(ttc, 2), nullptr);
  ASSERT_NE(face2, nullptr);
  EXPECT_EQ(face2->face_index, 2);
  EXPECT_EQ(registry_->GetCachedCollectionFace(size, 78, 0, nullptr), nullptr);
  EXPECT_EQ(registry_->GetEntryCount(), 1);
  registry_->ReleaseFace(face1);
  EXPECT_EQ(registry_->GetEntryCount(), 1);
  registry_->ReleaseFace(face2);
  EXPECT_EQ(registry_->GetEntryCount(), 0);
}

// A collection face that cannot be made takes no reference: the entry goes
// with the release of the faces given out. Asked for again through
// AddCollectionFace, as the font mapper asks after a miss, the entry held
// serves (its faces stay findable) and the new copy of the data is freed.
TEST_F(FontRegistryTest, CollectionFaceThatCannotBeMadeTakesNoReference) {
  std::vector<uint8_t> ttc = ReadFontFile(kWqyZenHei);
  ASSERT_GT(ttc.size(), 100u);
  const uint32_t size = uint32_t(ttc.size());
  const uint32_t good = CollectionFontOffset(ttc, 1), bad = CollectionFontOffset(ttc, 2);
  memset(ttc.data() + bad, 0, 12);  // face 2's table directory spoilt
  FT_Face face = registry_->AddCollectionFace(size, 77, OwnedCopy(ttc), size, good);
  ASSERT_NE(face, nullptr);
  const uint8_t* data = nullptr;
  EXPECT_EQ(registry_->GetCachedCollectionFace(size, 77, bad, &data), nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(registry_->AddCollectionFace(size, 77, OwnedCopy(ttc), size, bad), nullptr);
  EXPECT_EQ(registry_->GetEntryCount(), 1);
  FT_Face again = registry_->AddCollectionFace(size, 77, OwnedCopy(ttc), size, good);
  EXPECT_EQ(again, face);
  registry_->ReleaseFace(again);
  EXPECT_EQ(registry_->GetEntryCount(), 1);
  registry_->ReleaseFace(face);
  EXPECT_EQ(registry_->GetEntryCount(), 0);
}

// A file whose reported size runs past its data: reads there fail.
class ShortFile : public IZR_FileRead {
 public:
  ShortFile(std::vector<uint8_t> bytes, int64_t claimed) : bytes_(std::move(bytes)), claimed_(claimed) {}
  void Release() override {}
  bool IsEOF() override { return true; }
  int64_t GetPosition() override { return 0; }
  size_t ReadBlock(void*, size_t) override { return 0; }
  int64_t GetSize() override { return claimed_; }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    if (offset < 0 || uint64_t(offset) + size > bytes_.size()) return false;
    memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  int64_t claimed_;
};

// Records the largest block asked of the memory manager.
size_t g_LargestRequest = 0;
void NoteRequest(ZR_MemoryManager*, void*, size_t size, int) {
  g_LargestRequest = std::max(g_LargestRequest, size);
}
void NoteRequestDebug(ZR_MemoryManager*, void*, size_t size, int, const char*, int) {
  g_LargestRequest = std::max(g_LargestRequest, size);
}
void NoteResize(ZR_MemoryManager*, void*, void*, size_t size, int) {
  g_LargestRequest = std::max(g_LargestRequest, size);
}
void NoteResizeDebug(ZR_MemoryManager*, void*, void*, size_t size, int, const char*, int) {
  g_LargestRequest = std::max(g_LargestRequest, size);
}
void IgnoreFree(ZR_MemoryManager*, void*, int) {}

TEST_F(FontRegistryTest, DeclaredSegmentSizesAreNotTakenOnTrust) {
  // A Type 1 font, plain and behind a binary segment header. The font engine
  // reserves a segment's declared length before reading it: 2.4 GB declared
  // over a 60 KB font must fail to open without such a request.
  const std::vector<uint8_t> font = ReadFontFile(kC059Roman);
  ASSERT_GT(font.size(), 10000u);
  auto segment = [&](uint32_t length) {
    std::vector<uint8_t> out = {0x80, 0x01, uint8_t(length), uint8_t(length >> 8),
                                uint8_t(length >> 16), uint8_t(length >> 24)};
    out.insert(out.end(), font.begin(), font.end());
    return out;
  };
  ZR_MemoryExtender notes = {NoteRequest, NoteRequestDebug, NoteResize, NoteResizeDebug, IgnoreFree};
  ZR_MemoryManager* manager = ZR_GetMemoryManager();
  struct Case {
    std::vector<uint8_t> bytes;
    bool opens;
  } cases[] = {{font, true}, {segment(0x96000000u), false}, {segment(0x7FFFFFFFu), false}};
  for (const Case& c : cases) {
    ShortFile file(c.bytes, int64_t(c.bytes.size()));
    CZR_TypeFace face;
    g_LargestRequest = 0;
    manager->m_pExtender = &notes;
    const bool opened = face.LoadFromStream(&file, 0, nullptr);
    manager->m_pExtender = nullptr;
    EXPECT_EQ(opened, c.opens);
    EXPECT_LE(g_LargestRequest, size_t(256) << 20);
  }
}

TEST_F(FontRegistryTest, TypeFaceFromStream) {
  std::vector<uint8_t> file = ReadFontFile(kDejaVuSansBold);
  {
    ShortFile whole(file, int64_t(file.size()));
    CZR_TypeFace face;
    int count = 0;
    ASSERT_TRUE(face.LoadFromStream(&whole, 0, &count));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(face.IsSfnt());
    EXPECT_TRUE(face.IsBold());
    EXPECT_FALSE(face.IsItalic());
    EXPECT_FALSE(face.IsFixedWidth());
    EXPECT_FALSE(face.IsMemoryFace());
    EXPECT_STREQ(face.GetFaceName().c_str(), "DejaVu Sans Bold");
  }
  {
    // Cut inside the glyph data but claiming the full size: a read runs
    // past the end and the face does not open.
    ShortFile cut(std::vector<uint8_t>(file.begin(), file.begin() + 2000), int64_t(file.size()));
    CZR_TypeFace face;
    EXPECT_FALSE(face.LoadFromStream(&cut, 0, nullptr));
    EXPECT_EQ(face.GetFace(), nullptr);
    EXPECT_FALSE(face.IsSfnt());
    EXPECT_TRUE(face.GetFaceName().IsEmpty());
  }
  {
    // A plain name query on the regular face: no "Regular" suffix.
    std::vector<uint8_t> regular = ReadFontFile(kLiberationSans);
    ShortFile whole(regular, int64_t(regular.size()));
    CZR_TypeFace face;
    ASSERT_TRUE(face.LoadFromStream(&whole, 0, nullptr));
    EXPECT_STREQ(face.GetFaceName().c_str(), "Liberation Sans");
  }
  {
    // Without a face the record's family answers.
    CZR_TypeFace face;
    auto* subst = new ZR_SubstFont;
    subst->m_Family = "Ondrel Sans";
    face.SetSubstFont(subst);
    EXPECT_STREQ(face.GetFaceName().c_str(), "Ondrel Sans");
    EXPECT_EQ(face.LoadGlyphPath(3, 0), nullptr);
  }
}

// Type faces over one shared DejaVu Sans face, each with its own record.
class FaceCacheTest : public FontRegistryTest {
 protected:
  void SetUp() override {
    FontRegistryTest::SetUp();
    file_ = ReadFontFile(kDejaVuSans);
    face_ = registry_->AddFace("DejaVu Sans", 400, false, OwnedCopy(file_),
                               uint32_t(file_.size()), 0);
    ASSERT_NE(face_, nullptr);
  }
  // A type face sharing the face; the registry reference it drops is taken here.
  CZR_TypeFace* NewTypeFace(ZR_SubstFont* subst) {
    EXPECT_EQ(registry_->GetCachedFace("DejaVu Sans", 400, false, nullptr), face_);
    auto* typeFace = new CZR_TypeFace;
    typeFace->SetMappedFace(face_, true);
    typeFace->SetSubstFont(subst);
    return typeFace;
  }
  std::vector<uint8_t> file_;
  FT_Face face_ = nullptr;
};

// The key holds every input: records differing only beyond the old packed
// key's reach, or in fields it left out, get their own outlines.
TEST_F(FaceCacheTest, GlyphKeyHoldsEveryInput) {
  CZR_FaceCacheStore* store = CZR_GraphicsModule::Get()->GetFontCache();
  const uint32_t glyph = FT_Get_Char_Index(face_, 'H');
  auto* plainRecord = new ZR_SubstFont;
  auto* boldRecord = new ZR_SubstFont;
  boldRecord->m_Weight = 700;
  auto* scaledRecord = new ZR_SubstFont;
  scaledRecord->m_OutlineScale = 2.0f;
  CZR_TypeFace* plain = NewTypeFace(plainRecord);
  CZR_TypeFace* bold = NewTypeFace(boldRecord);
  CZR_TypeFace* scaled = NewTypeFace(scaledRecord);
  CZR_FaceCache* cache = store->GetFaceCache(plain);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(store->GetFaceCache(bold), cache);  // one cache per face

  const CZR_Path* a = cache->GetGlyphPath(plain, glyph, 0);
  const CZR_Path* b = cache->GetGlyphPath(bold, glyph, 0);
  const CZR_Path* c = cache->GetGlyphPath(scaled, glyph, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(cache->GetGlyphPath(plain, glyph, 0), a);
  // The bold outline is wider; the scaled one half the size.
  auto width = [](const CZR_Path* p) { return p->PointBounds().right - p->PointBounds().left; };
  EXPECT_GT(width(b), width(a));
  EXPECT_NEAR(width(c) * 2, width(a), 1e-4);
  // Glyph indices above 32767 do not collide with small ones.
  EXPECT_NE(cache->GetGlyphPath(plain, glyph + 32768, 0), a);
  // Index -1 and no type face: nothing.
  EXPECT_EQ(cache->GetGlyphPath(plain, 0xFFFFFFFFu, 0), nullptr);

  // An empty glyph gives null, and the null is remembered.
  const int before = cache->GetPathCount();
  EXPECT_EQ(cache->GetGlyphPath(plain, FT_Get_Char_Index(face_, ' '), 0), nullptr);
  EXPECT_EQ(cache->GetPathCount(), before + 1);
  EXPECT_EQ(cache->GetGlyphPath(plain, FT_Get_Char_Index(face_, ' '), 0), nullptr);
  EXPECT_EQ(cache->GetPathCount(), before + 1);

  store->ReleaseFaceCache(plain);
  store->ReleaseFaceCache(bold);
  delete plain;
  delete bold;
  delete scaled;
}

// At the size limit only the caches nobody holds are purged; a held cache
// keeps its outlines. The store's destruction deletes all.
TEST_F(FaceCacheTest, PurgeSparesHeldCaches) {
  CZR_FaceCacheStore* store = CZR_GraphicsModule::Get()->GetFontCache();
  store->SetSizeLimit(1);
  CZR_TypeFace* held = NewTypeFace(nullptr);
  CZR_FaceCache* heldCache = store->GetFaceCache(held);
  ASSERT_NE(heldCache, nullptr);
  const CZR_Path* path = heldCache->GetGlyphPath(held, FT_Get_Char_Index(face_, 'g'), 0);
  ASSERT_NE(path, nullptr);
  const int points = path->GetPointCount();

  // A second face, used and given back: its cache is free to go.
  const std::vector<uint8_t> serif = ReadFontFile(kLiberationSerif);
  FT_Face other = registry_->AddFace("Liberation Serif", 400, false, OwnedCopy(serif),
                                     uint32_t(serif.size()), 0);
  auto* otherFace = new CZR_TypeFace;
  otherFace->SetMappedFace(other, true);
  CZR_FaceCache* otherCache = store->GetFaceCache(otherFace);
  ASSERT_NE(otherCache, nullptr);
  otherCache->GetGlyphPath(otherFace, 5, 0);
  store->ReleaseFaceCache(otherFace);
  EXPECT_EQ(store->GetCacheCount(), 2);
  EXPECT_GT(store->GetSizeCounter(), 0);  // the held cache's points were counted

  // The next request finds the counter at the limit and purges.
  CZR_TypeFace* third = NewTypeFace(nullptr);
  EXPECT_EQ(store->GetFaceCache(third), heldCache);
  EXPECT_EQ(store->GetCacheCount(), 1);
  EXPECT_EQ(heldCache->GetGlyphPath(held, FT_Get_Char_Index(face_, 'g'), 0), path);
  EXPECT_EQ(path->GetPointCount(), points);

  // Purge does not wait for a store another thread holds.
  store->ReleaseFaceCache(held);
  store->ReleaseFaceCache(third);
  store->ReleaseFaceCache(third);
  delete otherFace;
  delete held;
  delete third;
}

// When a face is released for good its cache goes with it, so a face made
// later at the same address never finds another face's outlines.
TEST_F(FaceCacheTest, ReleasedFaceDropsItsCache) {
  CZR_FaceCacheStore* store = CZR_GraphicsModule::Get()->GetFontCache();
  std::vector<uint8_t> bold = ReadFontFile(kDejaVuSansBold);
  ShortFile file(bold, int64_t(bold.size()));
  auto* typeFace = new CZR_TypeFace;
  ASSERT_TRUE(typeFace->LoadFromStream(&file, 0, nullptr));
  CZR_FaceCache* cache = store->GetFaceCache(typeFace);
  ASSERT_NE(cache, nullptr);
  ASSERT_NE(cache->GetGlyphPath(typeFace, 10, 0), nullptr);
  EXPECT_EQ(store->GetCacheCount(), 1);
  store->ReleaseFaceCache(typeFace);
  delete typeFace;
  EXPECT_EQ(store->GetCacheCount(), 0);

  // The registry's last reference drops the shared face's cache too.
  CZR_TypeFace* shared = NewTypeFace(nullptr);
  ASSERT_NE(store->GetFaceCache(shared), nullptr);
  store->ReleaseFaceCache(shared);
  EXPECT_EQ(store->GetCacheCount(), 1);
  delete shared;  // one reference left: the fixture's own
  EXPECT_EQ(store->GetCacheCount(), 1);
  registry_->ReleaseFace(face_);
  EXPECT_EQ(store->GetCacheCount(), 0);
  EXPECT_EQ(registry_->GetEntryCount(), 0);
}

// Purge gives up at once while another thread holds the store.
TEST_F(FaceCacheTest, PurgeDoesNotWaitForABusyStore) {
  CZR_FaceCacheStore* store = CZR_GraphicsModule::Get()->GetFontCache();
  CZR_TypeFace* typeFace = NewTypeFace(nullptr);
  ASSERT_NE(store->GetFaceCache(typeFace), nullptr);
  store->ReleaseFaceCache(typeFace);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    // GetFaceCache runs under the store's lock; hold it through a purge
    // the main thread starts meanwhile.
    CZR_ScopedLock lock(store->GetLock());
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  });
  while (stage != 1) std::this_thread::yield();
  store->Purge(true);
  EXPECT_EQ(store->GetCacheCount(), 1);
  stage = 2;
  holder.join();
  store->Purge(false);
  EXPECT_EQ(store->GetCacheCount(), 0);
  delete typeFace;
}

}  // namespace
