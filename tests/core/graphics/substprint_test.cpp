// A page whose text names a bold, condensed family the system does not have,
// printed through the PostScript driver and rendered by Ghostscript: the
// multiple-master fallback draws it at the document's advances (those of a
// real condensed bold, Nimbus Sans Narrow Bold), bolder than the regular
// substitute of the same text and about as dark as the real font.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_typeface.h"
#include "ghostscript_render.h"
#include "string_sink.h"

namespace {

using zr_test::Picture;

constexpr int kPageWidth = 760, kPageHeight = 100;
constexpr float kSize = 40;     // pixels per em at 72 dpi
constexpr float kOriginX = 20;  // the baseline's start
constexpr float kBaseline = 70;
const char kText[] = "Handgloves quartz jumps by twelve";
const char kDocumentFont[] = "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf";

using zr_test::StringSink;

// The document's widths (thousandths of an em) and where its ink would
// start and end, from the font it was made with.
struct DocumentMetrics {
  std::vector<int> advances;
  double inkLeft = 0, inkRight = 0;  // pixels on the page
};

DocumentMetrics ReadDocumentMetrics() {
  DocumentMetrics m;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return m;
  if (FT_New_Face(library, kDocumentFont, 0, &face) == 0) {
    double pen = 0;
    const size_t n = sizeof kText - 1;
    for (size_t i = 0; i < n; ++i) {
      FT_Load_Char(face, FT_ULong(kText[i]), FT_LOAD_NO_SCALE);
      const FT_Glyph_Metrics& gm = face->glyph->metrics;
      const int advance = int(face->glyph->advance.x * 1000 / face->units_per_EM);
      if (i == 0) m.inkLeft = kOriginX + gm.horiBearingX * kSize / face->units_per_EM;
      if (i + 1 == n)
        m.inkRight = kOriginX + pen + (gm.horiBearingX + gm.width) * kSize / face->units_per_EM;
      m.advances.push_back(advance);
      pen += advance * kSize / 1000;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return m;
}

// The text in the substituted face at the document's advances, as a page of
// a PostScript document.
std::string PrintLine(CZR_TypeFace* typeFace, const std::vector<int>& advances) {
  std::vector<ZR_GlyphPos> glyphs;
  float x = 0;
  for (size_t i = 0; i < advances.size(); ++i) {
    ZR_GlyphPos g;
    g.m_GlyphIndex = FT_Get_Char_Index(typeFace->GetFace(), FT_ULong(kText[i]));
    g.m_OriginX = x;
    g.m_OriginY = 0;
    g.m_AdvanceWidth = advances[i];
    x += advances[i] * kSize / 1000;
    glyphs.push_back(g);
  }
  StringSink sink;
  CZR_PSPrinterDriver driver;
  ZR_PSPageSettings s;
  s.m_Width = kPageWidth;
  s.m_Height = kPageHeight;
  s.m_Dpi = 72;
  EXPECT_EQ(driver.Init(&sink, &s, 2, 0), 1);
  driver.BeginRendering();
  driver.BeginPage();
  CZR_AffineMatrix matrix(1, 0, 0, -1, kOriginX, kBaseline);  // text space y up
  IZR_RenderDeviceDriver* device = &driver;
  device->DrawDeviceText(int(glyphs.size()), glyphs.data(), typeFace, nullptr, &matrix, kSize,
                         0xFF000000, 0, nullptr);
  driver.EndPage();
  driver.EndRendering();
  return sink.text;
}

struct Ink {
  int dark = 0;
  int left = -1, right = -1;  // first and last columns with a dark pixel
  int gaps = 0;               // columns between them without one
};

Ink MeasureInk(const Picture& p) {
  Ink ink;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (p.At(x, y, 0) >= 128 || p.At(x, y, 1) >= 128 || p.At(x, y, 2) >= 128) continue;
      ++ink.dark;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      ink.right = std::max(ink.right, x);
    }
  for (int x = ink.left + 1; ink.left >= 0 && x < ink.right; ++x) {
    bool blank = true;
    for (int y = 0; y < p.height && blank; ++y)
      blank = p.At(x, y, 0) >= 128 || p.At(x, y, 1) >= 128 || p.At(x, y, 2) >= 128;
    ink.gaps += blank;
  }
  return ink;
}

// Renders the page and measures its ink; the line runs from the first
// glyph's ink to the last's as the document's font would put them.
Ink RenderLine(const std::string& ps, double expected) {
  Picture page;
  std::string log;
  Ink ink;
  EXPECT_TRUE(zr_test::RenderWithGhostscript(ps, "ppmraw", page, log)) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  if (page.width != kPageWidth) {
    ADD_FAILURE() << "page width " << page.width;
    return ink;
  }
  ink = MeasureInk(page);
  EXPECT_GT(ink.dark, 0);
  const double length = ink.right + 1 - ink.left;
  EXPECT_NEAR(length, expected, expected * 0.01) << "ink " << ink.left << ".." << ink.right;
  return ink;
}

TEST(SubstitutionPrintTest, MissingBoldCondensedFamilyKeepsWeightAndLineLength) {
  const DocumentMetrics doc = ReadDocumentMetrics();
  ASSERT_EQ(doc.advances.size(), sizeof kText - 1) << kDocumentFont << " (fonts-urw-base35)";
  const double expected = doc.inkRight - doc.inkLeft;

  CZR_GraphicsModule::Create();
  Ink bold, regular, original;
  {
    CZR_FontRegistry registry;  // no system fonts: the family is missing
    CZR_FontMapper* mapper = registry.GetMapper();
    struct Request {
      const char* name;
      int weight;
      Ink* ink;
    } requests[] = {{"QuorvaneCondensed-Bold", 700, &bold},
                    {"QuorvaneCondensed", 400, &regular}};
    for (const Request& r : requests) {
      SCOPED_TRACE(r.name);
      auto* subst = new ZR_SubstFont;
      FT_Face face = mapper->FindSubstFont(r.name, false, ZR_FONT_WEIGHT_GIVEN, r.weight, 0, 0,
                                           subst);
      ASSERT_NE(face, nullptr);
      ASSERT_TRUE(subst->m_Flags & ZR_SUBST_MM_FALLBACK);
      EXPECT_EQ(subst->m_Weight, r.weight);
      CZR_TypeFace typeFace;
      typeFace.SetMappedFace(face, false);
      typeFace.SetSubstFont(subst);
      const std::string ps = PrintLine(&typeFace, doc.advances);
      CZR_GraphicsModule::Get()->GetFontCache()->Purge(true);
      *r.ink = RenderLine(ps, expected);
    }
    // The same line in the document's own font, for its weight.
    IZR_FileRead* file = ZR_CreateFileRead(kDocumentFont);
    ASSERT_NE(file, nullptr);
    {
      CZR_TypeFace own;
      ASSERT_TRUE(own.LoadFromStream(file, 0, nullptr));
      const std::string ps = PrintLine(&own, doc.advances);
      CZR_GraphicsModule::Get()->GetFontCache()->Purge(true);
      original = RenderLine(ps, expected);
    }
    file->Release();
  }
  CZR_GraphicsModule::Destroy();
  // Bold is visibly bolder than the regular substitute, and about as dark
  // as the family it stands in for.
  EXPECT_GT(bold.dark, regular.dark * 6 / 5) << bold.dark << " vs " << regular.dark;
  EXPECT_NEAR(bold.dark, original.dark, original.dark * 0.2)
      << bold.dark << " vs the document's font " << original.dark;
  // Each glyph fills its advance as the document's font does: the blank
  // columns between the letters come to about as many (a design at its
  // own widths, wider than the advances, runs the letters together).
  for (const Ink* ink : {&bold, &regular})
    EXPECT_NEAR(ink->gaps, original.gaps, original.gaps * 0.3)
        << ink->gaps << " blank columns, the document's font " << original.gaps;
}

}  // namespace
