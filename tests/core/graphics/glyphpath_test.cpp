// Glyph outlines against FreeType's own rasteriser: the path filled by cairo
// (non-zero winding) must cover the pixels FreeType renders for the same
// glyph, loaded with the same flags, matrix and emboldening.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"
#include "cairo_path.h"
#include "font_files.h"

namespace {

using namespace zr_test;

// A file held in memory behind the read interface.
class MemoryFile : public IZR_FileRead {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void Release() override {}
  bool IsEOF() override { return true; }
  int64_t GetPosition() override { return 0; }
  size_t ReadBlock(void*, size_t) override { return 0; }
  int64_t GetSize() override { return int64_t(bytes_.size()); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    if (offset < 0 || uint64_t(offset) + size > bytes_.size()) return false;
    memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct Difference {
  int peak = 0;
  double mean = 0;
};

// FreeType's rendering of the glyph and cairo's fill of the path, compared
// over FreeType's bitmap box (grown by a margin).
Difference CompareGlyph(FT_Face peer, uint32_t glyph, const CZR_Path* path,
                        const ZR_SubstFont* subst) {
  FT_Matrix matrix = ZRGE_GlyphSkewMatrix(subst ? subst->m_ItalicAngle : 0, false);
  FT_Set_Pixel_Sizes(peer, 0, 64);
  FT_Set_Transform(peer, &matrix, nullptr);
  FT_Int32 flags = FT_LOAD_NO_BITMAP;
  if (!FT_IS_SFNT(peer)) flags |= FT_LOAD_NO_HINTING;
  EXPECT_EQ(FT_Load_Glyph(peer, glyph, flags), 0);
  if (subst && subst->m_Weight > 400)
    FT_Outline_Embolden(&peer->glyph->outline,
                        ZRGE_EmboldenStrength(subst->m_Weight, subst->m_Charset));
  // Composite glyphs may repeat a contour (a dot below in both the base and
  // the accent); FreeType's area coverage adds such repeats up unless it
  // renders in its overlap mode, which agrees with a non-zero fill.
  peer->glyph->outline.flags |= FT_OUTLINE_OVERLAP;
  EXPECT_EQ(FT_Render_Glyph(peer->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& bitmap = peer->glyph->bitmap;
  const int margin = 2;
  const int width = int(bitmap.width) + 2 * margin;
  const int height = int(bitmap.rows) + 2 * margin;
  const double originX = peer->glyph->bitmap_left - margin;
  const double originY = peer->glyph->bitmap_top + margin;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  zr_test::TracePath(cr, path, 64.0, -originX, originY);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  const uint8_t* ours = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);

  Difference diff;
  int64_t total = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int bx = x - margin;
      const int by = y - margin;
      int theirs = 0;
      if (bx >= 0 && by >= 0 && bx < int(bitmap.width) && by < int(bitmap.rows))
        theirs = bitmap.buffer[by * bitmap.pitch + bx];
      const int d = std::abs(theirs - int(ours[y * stride + x]));
      diff.peak = std::max(diff.peak, d);
      total += d;
    }
  }
  diff.mean = (width > 0 && height > 0) ? double(total) / (width * height) : 0;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  FT_Set_Transform(peer, nullptr, nullptr);
  return diff;
}

class GlyphPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CZR_GraphicsModule::Create();
    ASSERT_EQ(FT_Init_FreeType(&peer_library_), 0);
  }
  void TearDown() override {
    FT_Done_FreeType(peer_library_);
    CZR_GraphicsModule::Destroy();
  }

  // 200 glyphs spread over the face, with and without a record of slant and
  // weight.
  void CheckFace(const std::vector<uint8_t>& bytes, const char* what) {
    MemoryFile file(bytes);
    CZR_TypeFace typeFace;
    ASSERT_TRUE(typeFace.LoadFromStream(&file, 0, nullptr)) << what;
    FT_Face peer = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(peer_library_, bytes.data(), FT_Long(bytes.size()), 0, &peer), 0);
    const int count = int(peer->num_glyphs);
    ASSERT_GT(count, 200);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        auto* subst = new ZR_SubstFont;
        subst->m_ItalicAngle = -12;
        subst->m_Weight = 700;
        typeFace.SetSubstFont(subst);
      }
      int drawn = 0;
      for (int k = 0; k < 200; ++k) {
        const uint32_t glyph = uint32_t(1 + int64_t(k) * (count - 1) / 200);
        CZR_Path* path = typeFace.LoadGlyphPath(glyph, 0);
        if (path) ++drawn;
        const Difference diff = CompareGlyph(peer, glyph, path, typeFace.GetSubstFont());
        EXPECT_LE(diff.peak, 32) << what << " glyph " << glyph << " pass " << pass;
        EXPECT_LT(diff.mean, 2.0) << what << " glyph " << glyph << " pass " << pass;
        delete path;
      }
      EXPECT_GT(drawn, 150) << what;
    }
    FT_Done_Face(peer);
  }

  FT_Library peer_library_ = nullptr;
};

TEST_F(GlyphPathTest, DejaVuSansMatchesFreeType) { CheckFace(ReadFontFile(kDejaVuSans), "DejaVu Sans"); }

TEST_F(GlyphPathTest, LiberationSerifMatchesFreeType) {
  CheckFace(ReadFontFile(kLiberationSerif), "Liberation Serif");
}

TEST_F(GlyphPathTest, BuiltinFont8MatchesFreeType) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(ZRGE_GetBuiltinFontData(8, data, size));
  CheckFace(std::vector<uint8_t>(data, data + size), "built-in 8");
}

// The values of the outline rules.
TEST(GlyphOutlineRules, ConicSkewAndEmboldening) {
  // A quadratic segment from (0,0) through (64,128) to (128,0); truncating
  // division (-128 / 3 is -42).
  FT_Vector out[3];
  ZRGE_ConicToBezier({0, 0}, {64, 128}, {128, 0}, out);
  EXPECT_EQ(out[0].x, 42);
  EXPECT_EQ(out[0].y, 85);
  EXPECT_EQ(out[1].x, 85);
  EXPECT_EQ(out[1].y, 86);
  EXPECT_EQ(out[2].x, 128);
  EXPECT_EQ(out[2].y, 0);

  EXPECT_EQ(ZRGE_GlyphSkewMatrix(-12, false).xy, 13762);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(-12, false).yx, 0);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(-12, true).yx, -13762);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(-40, false).xy, 58 * 65536 / 100);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(5, false).xy, 58 * 65536 / 100);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(-1, false).xy, 2 * 65536 / 100);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(-29, false).xy, 55 * 65536 / 100);
  EXPECT_EQ(ZRGE_GlyphSkewMatrix(0, false).xy, 0);

  EXPECT_EQ(ZRGE_EmboldenStrength(700, 0), 70);  // T1[30] x 2
  EXPECT_EQ(ZRGE_EmboldenStrength(700, 128), 48 * 131072 / 36655);
  EXPECT_EQ(ZRGE_EmboldenStrength(5000, 0), 106);  // level capped at 99
}

// Under the fallback flag the record's weight moves the multiple-master
// design instead of emboldening: the path at weight 700 (no width) is the
// face's own outline at design weight 700 and the default width, as a
// second FreeType face renders it.
TEST_F(GlyphPathTest, FallbackWeightMovesTheDesign) {
  CZR_FontMapper* mapper = CZR_GraphicsModule::Get()->GetFontRegistry()->GetMapper();
  auto* subst = new ZR_SubstFont;
  FT_Face face = mapper->FindSubstFont("NoSuchFamily", false, ZR_FONT_WEIGHT_GIVEN, 700, 0, 0,
                                       subst);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(subst->m_Flags & ZR_SUBST_MM_FALLBACK);
  EXPECT_EQ(subst->m_Weight, 700);
  CZR_TypeFace typeFace;
  typeFace.SetMappedFace(face, mapper->OwnsFace(face) ? false : true);
  typeFace.SetSubstFont(subst);

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(ZRGE_GetBuiltinFontData(15, data, size));
  FT_Face peer = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(peer_library_, data, FT_Long(size), 0, &peer), 0);
  FT_Long coords[2] = {700, 10000};
  ASSERT_EQ(FT_Set_MM_Design_Coordinates(peer, 2, coords), 0);  // not the default: a change
  int loaded = 0;
  for (const char* p = "Handgloves&Quartz"; *p; ++p) {
    const uint32_t glyph = FT_Get_Char_Index(face, FT_ULong(*p));
    CZR_Path* path = typeFace.LoadGlyphPath(glyph, 0);
    if (path) ++loaded;
    const Difference diff = CompareGlyph(peer, glyph, path, nullptr);
    EXPECT_LE(diff.peak, 32) << *p;
    EXPECT_LT(diff.mean, 2.0) << *p;
    delete path;
  }
  EXPECT_EQ(loaded, 17);
  // At weight 400 the same glyph has other points: the design moved.
  const uint32_t glyph = FT_Get_Char_Index(face, 'o');
  CZR_Path* heavy = typeFace.LoadGlyphPath(glyph, 0);
  subst->m_Weight = 400;
  CZR_Path* plain = typeFace.LoadGlyphPath(glyph, 0);
  ASSERT_TRUE(heavy && plain);
  ASSERT_EQ(heavy->GetPointCount(), plain->GetPointCount());
  int moved = 0;
  for (int i = 0; i < plain->GetPointCount(); ++i)
    moved += heavy->GetPointX(i) != plain->GetPointX(i) || heavy->GetPointY(i) != plain->GetPointY(i);
  EXPECT_GT(moved, plain->GetPointCount() / 2);
  delete heavy;
  delete plain;
  FT_Done_Face(peer);
}

}  // namespace
