// The compiled-in multiple-master fallbacks (fonts 14 and 15) read through
// FreeType: their axes, their masters against the plain master fonts the
// generator also writes, their regular instance against the source design in
// fonts-urw-base35; the multiple-master adjustment of glyph outlines.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"
#include "cairo_path.h"
#include "font_files.h"

namespace {

using namespace zr_test;

struct MMFont {
  int index;
  const char* name;
  const char* source;  // the design it was made from
  long weightMin, weightDefault, weightMax;
};

const MMFont kFonts[] = {
    {14, "OndrelSerifMM", "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf", 256,
     320, 768},
    {15, "OndrelSansMM", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 200,
     400, 1000},
};
constexpr long kWidthMin = 5000, kWidthDefault = 10000, kWidthMax = 15000;

std::vector<uint8_t> BuiltinBytes(int index) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!ZRGE_GetBuiltinFontData(index, data, size)) return {};
  return std::vector<uint8_t>(data, data + size);
}

std::string GlyphName(FT_Face face, FT_UInt glyph) {
  char name[64] = {};
  if (FT_Get_Glyph_Name(face, glyph, name, sizeof name) != 0) return std::string();
  return name;
}

// An outline read back with FT_LOAD_NO_SCALE: design units.
struct Outline {
  long advance = 0;
  std::vector<short> contours;
  std::vector<char> tags;
  std::vector<FT_Vector> points;
};

bool LoadOutline(FT_Face face, FT_UInt glyph, Outline& out) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return false;
  const FT_Outline& o = face->glyph->outline;
  out.advance = face->glyph->advance.x;
  out.contours.assign(o.contours, o.contours + o.n_contours);
  out.tags.assign(o.tags, o.tags + o.n_points);
  out.points.assign(o.points, o.points + o.n_points);
  return true;
}

// FreeType answers -1 when the coordinates are those already set.
void SetDesign(FT_Face face, long weight, long width) {
  FT_Long coords[2] = {weight, width};
  const FT_Error error = FT_Set_MM_Design_Coordinates(face, 2, coords);
  ASSERT_TRUE(error == 0 || error == -1) << error;
}

// Design coordinates read back (FreeType works them out again from the
// blend weights, to a small fraction of a unit).
void ExpectDesign(FT_Face face, long weight, long width) {
  FT_Fixed coords[2];
  ASSERT_EQ(FT_Get_Var_Design_Coordinates(face, 2, coords), 0);
  EXPECT_NEAR(coords[0] / 65536.0, double(weight), 0.02);
  if (width) {
    EXPECT_NEAR(coords[1] / 65536.0, double(width), 0.02);
  }
}

class MMFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    for (const MMFont& f : kFonts) {
      bytes_[f.index - 14] = BuiltinBytes(f.index);
      ASSERT_FALSE(bytes_[f.index - 14].empty());
    }
  }
  void TearDown() override { FT_Done_FreeType(library_); }

  FT_Face Open(const MMFont& f) {
    const std::vector<uint8_t>& b = bytes_[f.index - 14];
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Memory_Face(library_, b.data(), FT_Long(b.size()), 0, &face), 0) << f.name;
    return face;
  }

  FT_Library library_ = nullptr;
  std::vector<uint8_t> bytes_[2];
};

TEST_F(MMFontTest, TwoAxesWeightAndWidthOverFourMasters) {
  for (const MMFont& f : kFonts) {
    SCOPED_TRACE(f.name);
    FT_Face face = Open(f);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(FT_HAS_MULTIPLE_MASTERS(face));
    EXPECT_FALSE(FT_IS_SFNT(face));
    EXPECT_STREQ(FT_Get_Postscript_Name(face), f.name);
    EXPECT_GT(face->num_glyphs, 300);

    FT_Multi_Master master;
    ASSERT_EQ(FT_Get_Multi_Master(face, &master), 0);
    EXPECT_EQ(master.num_axis, 2u);
    EXPECT_EQ(master.num_designs, 4u);

    FT_MM_Var* mm = nullptr;
    ASSERT_EQ(FT_Get_MM_Var(face, &mm), 0);
    ASSERT_EQ(mm->num_axis, 2u);
    EXPECT_STREQ(mm->axis[0].name, "Weight");
    EXPECT_EQ(mm->axis[0].tag, FT_MAKE_TAG('w', 'g', 'h', 't'));
    EXPECT_EQ(mm->axis[0].minimum, f.weightMin << 16);
    EXPECT_EQ(mm->axis[0].def, f.weightDefault << 16);
    EXPECT_EQ(mm->axis[0].maximum, f.weightMax << 16);
    EXPECT_STREQ(mm->axis[1].name, "Width");
    EXPECT_EQ(mm->axis[1].tag, FT_MAKE_TAG('w', 'd', 't', 'h'));
    EXPECT_EQ(mm->axis[1].minimum, kWidthMin << 16);
    EXPECT_EQ(mm->axis[1].def, kWidthDefault << 16);
    EXPECT_EQ(mm->axis[1].maximum, kWidthMax << 16);
    FT_Done_MM_Var(library_, mm);

    // Two design points give two outlines of the same points.
    const FT_UInt g = FT_Get_Char_Index(face, 'R');
    ASSERT_NE(g, 0u);
    Outline a, b;
    SetDesign(face, f.weightDefault, kWidthDefault);
    ASSERT_TRUE(LoadOutline(face, g, a));
    SetDesign(face, f.weightMax, 12000);
    ASSERT_TRUE(LoadOutline(face, g, b));
    ASSERT_EQ(a.points.size(), b.points.size());
    EXPECT_EQ(a.tags, b.tags);
    EXPECT_GT(b.advance, a.advance);
    int moved = 0;
    for (size_t i = 0; i < a.points.size(); ++i)
      moved += a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y;
    EXPECT_GT(moved, int(a.points.size()) * 3 / 4);
    FT_Done_Face(face);
  }
}

// At each corner of the design space the blended outline is that master's
// own outline, read from the plain font of the master, point for point.
TEST_F(MMFontTest, CornersAreTheMastersPointForPoint) {
  for (const MMFont& f : kFonts) {
    FT_Face face = Open(f);
    ASSERT_NE(face, nullptr);
    for (int m = 0; m < 4; ++m) {
      const std::string path =
          std::string(ZR_MM_MASTERS_DIR) + "/" + f.name + "-" + std::to_string(m) + ".pfb";
      SCOPED_TRACE(path);
      FT_Face master = nullptr;
      ASSERT_EQ(FT_New_Face(library_, path.c_str(), 0, &master), 0);
      EXPECT_FALSE(FT_HAS_MULTIPLE_MASTERS(master));
      ASSERT_EQ(master->num_glyphs, face->num_glyphs);
      SetDesign(face, (m & 1) ? f.weightMax : f.weightMin, (m & 2) ? kWidthMax : kWidthMin);
      int compared = 0;
      for (FT_UInt g = 0; g < FT_UInt(face->num_glyphs); ++g) {
        ASSERT_EQ(GlyphName(face, g), GlyphName(master, g));
        Outline blended, own;
        ASSERT_TRUE(LoadOutline(face, g, blended)) << g;
        ASSERT_TRUE(LoadOutline(master, g, own)) << g;
        EXPECT_EQ(blended.advance, own.advance) << GlyphName(face, g);
        ASSERT_EQ(blended.contours, own.contours) << GlyphName(face, g);
        ASSERT_EQ(blended.tags, own.tags) << GlyphName(face, g);
        for (size_t i = 0; i < own.points.size(); ++i) {
          EXPECT_EQ(blended.points[i].x, own.points[i].x) << GlyphName(face, g) << " point " << i;
          EXPECT_EQ(blended.points[i].y, own.points[i].y) << GlyphName(face, g) << " point " << i;
        }
        compared += !own.points.empty();
      }
      EXPECT_GT(compared, 300);
      FT_Done_Face(master);
    }
    FT_Done_Face(face);
  }
}

// The default instance is the design it was made from: every glyph's points
// and advance within a design unit of the source font's (its CFF outlines
// read by FreeType), and the masters keep the points in the same order.
TEST_F(MMFontTest, DefaultInstanceIsTheSourceDesign) {
  for (const MMFont& f : kFonts) {
    SCOPED_TRACE(f.name);
    FT_Face face = Open(f);
    ASSERT_NE(face, nullptr);
    FT_Face source = nullptr;
    ASSERT_EQ(FT_New_Face(library_, f.source, 0, &source), 0);
    SetDesign(face, f.weightDefault, kWidthDefault);
    int compared = 0;
    for (FT_UInt g = 1; g < FT_UInt(face->num_glyphs); ++g) {
      const std::string name = GlyphName(face, g);
      const FT_UInt sg = FT_Get_Name_Index(source, name.c_str());
      ASSERT_NE(sg, 0u) << name;
      Outline ours, theirs;
      ASSERT_TRUE(LoadOutline(face, g, ours));
      ASSERT_TRUE(LoadOutline(source, sg, theirs));
      EXPECT_LE(std::labs(ours.advance - theirs.advance), 1) << name;
      ASSERT_EQ(ours.contours, theirs.contours) << name;
      for (size_t i = 0; i < theirs.points.size(); ++i) {
        EXPECT_LE(std::labs(ours.points[i].x - theirs.points[i].x), 1) << name << " " << i;
        EXPECT_LE(std::labs(ours.points[i].y - theirs.points[i].y), 1) << name << " " << i;
      }
      ++compared;
    }
    EXPECT_GT(compared, 300);
    FT_Done_Face(source);
    FT_Done_Face(face);
  }
}

// The adjustment sets the weight and finds the width coordinate at which the
// glyph's advance is the requested width.
TEST_F(MMFontTest, AdjustmentMeetsTheRequestedAdvance) {
  for (const MMFont& f : kFonts) {
    FT_Face face = Open(f);
    ASSERT_NE(face, nullptr);
    const long weights[] = {f.weightMin, f.weightDefault, (f.weightDefault + f.weightMax) / 2,
                            f.weightMax - 3};
    int checked = 0;
    for (long weight : weights) {
      for (const char* p = "HMWilo8&"; *p; ++p) {
        const FT_UInt g = FT_Get_Char_Index(face, FT_ULong(*p));
        ASSERT_NE(g, 0u);
        Outline narrow, wide;
        SetDesign(face, weight, kWidthMin);
        ASSERT_TRUE(LoadOutline(face, g, narrow));
        SetDesign(face, weight, kWidthMax);
        ASSERT_TRUE(LoadOutline(face, g, wide));
        ASSERT_LT(narrow.advance, wide.advance);
        for (int k = 1; k < 8; ++k) {
          const int width = int(narrow.advance + (wide.advance - narrow.advance) * k / 8);
          SCOPED_TRACE(std::string(f.name) + " weight " + std::to_string(weight) + " '" + *p +
                       "' width " + std::to_string(width));
          ZRGE_AdjustMultipleMaster(face, g, width, int(weight));
          ExpectDesign(face, weight, 0);
          Outline adjusted;
          ASSERT_TRUE(LoadOutline(face, g, adjusted));
          EXPECT_LE(std::labs(adjusted.advance - width), 1);
          ++checked;
        }
      }
    }
    EXPECT_EQ(checked, 4 * 8 * 7);
    FT_Done_Face(face);
  }
}

TEST_F(MMFontTest, AdjustmentDefaultsAndEqualAdvances) {
  for (const MMFont& f : kFonts) {
    SCOPED_TRACE(f.name);
    FT_Face face = Open(f);
    ASSERT_NE(face, nullptr);
    const FT_UInt g = FT_Get_Char_Index(face, 'e');
    // Weight 0 takes the weight axis's default; without a width the width
    // axis's default.
    SetDesign(face, f.weightMax, kWidthMax);
    ZRGE_AdjustMultipleMaster(face, g, 0, 0);
    ExpectDesign(face, f.weightDefault, kWidthDefault);
    // Weight 0 with a width: the width is met at the default weight.
    ZRGE_AdjustMultipleMaster(face, g, 400, 0);
    ExpectDesign(face, f.weightDefault, 0);
    Outline o;
    ASSERT_TRUE(LoadOutline(face, g, o));
    EXPECT_LE(std::labs(o.advance - 400), 1);
    // A glyph with the same advance at both ends of the width axis (one the
    // face does not have: no advance at either) leaves the face at the
    // width axis's maximum.
    SetDesign(face, f.weightMin, kWidthMin);
    ZRGE_AdjustMultipleMaster(face, FT_UInt(face->num_glyphs) + 5, 500, int(f.weightMax));
    ExpectDesign(face, f.weightMax, kWidthMax);
    FT_Done_Face(face);
  }
}

// Ink of a path (ems) filled by cairo with the non-zero rule at 256 pixels
// per em: the sum of coverage.
double InkArea(const CZR_Path* path) {
  const int size = 512;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  zr_test::TracePath(cr, path, 256.0, 64, 384);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  double sum = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) sum += data[y * stride + x];
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return sum / 255.0;
}

// A bold request that falls to a fallback: the glyph paths at weights 400,
// 700 and 900 grow in ink, at the glyph's own width and at a document's.
TEST(MMFallbackOutlines, BolderWeightsHaveMoreInk) {
  CZR_GraphicsModule::Create();
  {
    CZR_FontRegistry registry;  // no system fonts: every unknown family falls back
    CZR_FontMapper* mapper = registry.GetMapper();
    for (uint32_t serif : {0u, uint32_t(ZR_FONT_SERIF)}) {
      for (int width : {0, 520}) {
        double previous[8] = {};
        for (int weight : {400, 700, 900}) {
          auto* subst = new ZR_SubstFont;
          FT_Face face = mapper->FindSubstFont("Quorvane", false,
                                               serif | ZR_FONT_WEIGHT_GIVEN, weight, 0, 0, subst);
          ASSERT_NE(face, nullptr);
          ASSERT_TRUE(subst->m_Flags & ZR_SUBST_MM_FALLBACK);
          EXPECT_EQ(subst->m_Weight, serif ? weight * 4 / 5 : weight);
          CZR_TypeFace typeFace;
          typeFace.SetMappedFace(face, false);
          typeFace.SetSubstFont(subst);
          int i = 0;
          for (const char* p = "aeHosW8g"; *p; ++p, ++i) {
            SCOPED_TRACE(std::string(serif ? "serif" : "sans") + " width " +
                         std::to_string(width) + " weight " + std::to_string(weight) + " '" + *p +
                         "'");
            std::unique_ptr<CZR_Path> path(
                typeFace.LoadGlyphPath(FT_Get_Char_Index(face, FT_ULong(*p)), width));
            ASSERT_NE(path, nullptr);
            const double ink = InkArea(path.get());
            if (weight > 400) {
              EXPECT_GT(ink, previous[i] * 1.08);
            }
            previous[i] = ink;
          }
        }
      }
    }
  }
  CZR_GraphicsModule::Destroy();
}

}  // namespace
