// The PostScript drivers' documents rendered by Ghostscript agree with the
// display driver's rendering of the same calls: paths, clips, colours,
// images of every filter and Type 3 text; at level 2 and 3, in CMYK, without
// codec modules, and through a PostScript printer's pass-through escapes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"
#include "font_files.h"
#include "string_sink.h"
#include "ghostscript_render.h"
#include "zr_temp_dir.h"
#include "zr_dib_surface.h"

namespace {

using zr_test::Picture;
using zr_test::RenderWithGhostscript;

// At 72 dpi one pixel is one PostScript point, so surface, page and Ghostscript output share this
// size. The literal 600 and 400 in the PPM header and in the pass-through page setup repeat these
// values and have to change with them.
constexpr int W = 600, H = 400;

using zr_test::StringSink;

// A memory DC over a 32-bpp top-down DIB section, white.
struct MemSurface : ZRTestDibSurface {
  MemSurface() : ZRTestDibSurface(W, H, 0xFFFFFF) {}
  // Unpacks each 0x00RRGGBB pixel into three bytes in R, G, B order, so 0xCC2020 becomes CC, 20,
  // 20. The surface is top-down, so rows need no reversing.
  Picture ToPicture() const {
    Picture p;
    p.width = W;
    p.height = H;
    p.channels = 3;
    p.px.resize(size_t(W) * H * 3);
    for (int i = 0; i < W * H; ++i) {
      p.px[3 * i] = uint8_t(px[i] >> 16);
      p.px[3 * i + 1] = uint8_t(px[i] >> 8);
      p.px[3 * i + 2] = uint8_t(px[i]);
    }
    return p;
  }
};

// The images of the scene and where they go.
struct SceneImages {
  CZR_DIBitmap oneBit, mask, wide, small, photo, grey;
  SceneImages() {
    // One-bit image above 128 pixels (fax), white and black checks.
    oneBit.Create(40, 30, ZR_DIB_1BPP_RGB);
    mask.Create(40, 30, ZR_DIB_1BPP_MASK);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1. Bits are set but
        // not cleared here, so the patterns count on Create giving zeroed rows.
        uint8_t bit = uint8_t(0x80 >> (x % 8));
        // Checks of 5 x 5 pixels: (7, 2) gives 1 + 0, which is odd, so its bit is set; (7, 7)
        // gives 1 + 1 and stays clear.
        if (((x / 5) + (y / 5)) % 2) oneBit.ScanlineAt(y)[x / 8] |= bit;
        // A disc around (20, 15) with a radius of about 13.4 pixels, which fits inside the 40 x 30
        // mask.
        if ((x - 20) * (x - 20) + (y - 15) * (y - 15) < 180) mask.ScanlineAt(y)[x / 8] |= bit;
      }
    // 24-bit rows of 1200 bytes in bands: compressible.
    wide.Create(400, 12, ZR_DIB_RGB);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 400; ++x) {
        uint8_t* p = wide.ScanlineAt(y) + 3 * x;
        // Grey bands (runs of equal bytes) with a coloured row every fourth.
        uint8_t v = uint8_t((x / 40) * 25);
        // v climbs from 0 to 225 in steps of 25, one step per 40 pixels, so a grey row has runs of
        // 120 equal bytes. Rows 0, 4 and 8 get 200 as their middle byte, which breaks the runs up.
        p[0] = v;
        p[1] = y % 4 ? v : uint8_t(200);
        p[2] = v;
      }
    // Under 1024 bytes: no filter.
    small.Create(10, 10, ZR_DIB_RGB);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        uint8_t* p = small.ScanlineAt(y) + 3 * x;
        p[0] = uint8_t(x * 25);
        p[1] = uint8_t(y * 25);
        p[2] = 200;
      }
    // Smooth pictures for JPEG.
    photo.Create(64, 48, ZR_DIB_RGB);
    grey.Create(64, 48, ZR_DIB_8BPP_RGB);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        // The factors keep each value within a byte (at most 252, 235 and 188 here, 213 in the
        // grey picture). A wrap from 255 to 0 would put a hard edge into the picture and lower its
        // PSNR after JPEG.
        uint8_t* p = photo.ScanlineAt(y) + 3 * x;
        p[0] = uint8_t(x * 4);
        p[1] = uint8_t(y * 5);
        p[2] = uint8_t(128 + 60 * std::sin(x / 10.0));
        grey.ScanlineAt(y)[x] = uint8_t(40 + x * 2 + y);
      }
  }
};

// The places of the DCT images (compared by PSNR, not pixel by pixel).
const ZR_IntRect kPhotoRect{300, 300, 364, 348};
// Like kPhotoRect, this is exactly the 64 x 48 size of its image. DrawScene takes the position
// from the rectangle but writes the size out, so the two must stay in step.
const ZR_IntRect kGreyRect{380, 300, 444, 348};
// The filled and stroked curve and the line of text: Ghostscript flattens
// curves to within its default flatness of one device pixel, so there its
// edges may stand one pixel further off; the neighbourhood looked at grows
// to 5 x 5.
const ZR_IntRect kCurveRect{290, 100, 470, 220};
const ZR_IntRect kTextRect{10, 330, 300, 398};

// The caller owns the returned path. With close set, the last point also carries the close flag;
// the first point is a plain move-to in either case.
CZR_Path* Polygon(std::vector<std::pair<float, float>> pts, bool close) {
  auto* p = new CZR_Path;
  p->ResizeDiscard((int)pts.size());
  for (size_t i = 0; i < pts.size(); ++i)
    p->SetPoint((int)i, pts[i].first, pts[i].second,
                i == 0 ? ZR_PT_MOVETO
                       : (ZR_PT_LINETO | (close && i + 1 == pts.size() ? ZR_PT_CLOSEFIGURE : 0)));
  return p;
}

// Glyphs of the scene's line of text and how they are drawn.
struct SceneText {
  CZR_TypeFace* face = nullptr;
  std::vector<ZR_GlyphPos> glyphs;
  // Maps a text point (x, y) to the device point (20 + x, 380 - y).
  CZR_AffineMatrix matrix{1, 0, 0, -1, 20, 380};  // text space y up, baseline at 380
  float size = 40;
};

// Draws the scene through a driver. Text goes to the driver's device text
// unless fillGlyphs is set: then each glyph's outline is filled under its
// matrix (what the writer's Type 3 characters do).
void DrawScene(IZR_RenderDeviceDriver* d, const SceneImages& img, const SceneText& text,
               bool fillGlyphs, bool cmyk) {
  // Goes along with the colours: the driver is told through this value that they are CMYK, so it
  // must switch together with the colour lambda below.
  const int af = cmyk ? 0x1FF : 0;
  // ARGB has alpha in the top byte; CMYK has cyan there, then magenta, yellow and black, with no
  // room for alpha.
  auto colour = [cmyk](uint32_t argb, uint32_t cmykValue) {
    return cmyk ? cmykValue : argb;
  };
  std::unique_ptr<CZR_Path> rect(new CZR_Path);
  rect->AddRectangle(20, 20, 120, 80);
  d->DrawPath(rect.get(), nullptr, nullptr, colour(0xFFCC2020, 0x00C0C000), 0, 2, af, nullptr,
              0);
  // A self-intersecting star, even-odd and winding.
  std::vector<std::pair<float, float>> star;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees visit every second corner of a pentagon, so the edges cross. The first
    // corners are (190, 20) and (213, 92), cut to whole numbers. The middle pentagon stays empty
    // under the even-odd rule and is painted under the winding rule.
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({float(int(190 + 40 * std::cos(a))), float(int(60 + 40 * std::sin(a)))});
  }
  std::unique_ptr<CZR_Path> starPath(Polygon(star, true));
  d->DrawPath(starPath.get(), nullptr, nullptr, colour(0xFF2040C0, 0xC0800000), 0, 1, af,
              nullptr, 0);
  // Reuses the same star 90 pixels to the right, which also exercises the object-to-device matrix
  // of DrawPath.
  CZR_AffineMatrix shift(1, 0, 0, 1, 90, 0);
  d->DrawPath(starPath.get(), &shift, nullptr, colour(0xFF208020, 0x8000C000), 0, 2, af,
              nullptr, 0);
  // Strokes: round caps and joins; square caps with miters; a dash.
  CZR_StrokeState round;
  round.m_LineWidth = 8;
  round.m_LineCap = CZR_StrokeState::LineCapRound;
  round.m_LineJoin = CZR_StrokeState::LineJoinRound;
  std::unique_ptr<CZR_Path> zig(Polygon({{340, 30}, {380, 80}, {420, 30}, {460, 80}}, false));
  d->DrawPath(zig.get(), nullptr, &round, 0, colour(0xFF000000, 0x000000FF), 0, af, nullptr, 0);
  CZR_StrokeState square;
  square.m_LineWidth = 6;
  square.m_LineCap = CZR_StrokeState::LineCapSquare;
  square.m_LineJoin = CZR_StrokeState::LineJoinMiter;
  std::unique_ptr<CZR_Path> corner(Polygon({{490, 30}, {570, 30}, {570, 90}}, false));
  d->DrawPath(corner.get(), nullptr, &square, 0, colour(0xFF802080, 0x00C00040), 0, af, nullptr,
              0);
  CZR_StrokeState dashed;
  dashed.m_LineWidth = 4;
  // 12 on and 6 off along 260 pixels: fourteen full periods take 252, and the last dash is cut to
  // 8.
  float dash[2] = {12, 6};
  dashed.SetDashes(dash, 2);
  std::unique_ptr<CZR_Path> line(Polygon({{20, 110}, {280, 110}}, false));
  d->DrawPath(line.get(), nullptr, &dashed, 0, colour(0xFF0060A0, 0xA0400000), 0, af, nullptr, 0);
  // A curve, filled and stroked.
  std::unique_ptr<CZR_Path> curve(new CZR_Path);
  curve->ResizeDiscard(4);
  curve->SetPoint(0, 300, 160, ZR_PT_MOVETO);
  curve->SetPoint(1, 340, 110, ZR_PT_BEZIERTO);
  curve->SetPoint(2, 420, 210, ZR_PT_BEZIERTO);
  // The three Bezier points form one segment, and the close flag sits on its end point. Closing
  // adds a straight edge back to (300, 160), which the stroke must show as well.
  curve->SetPoint(3, 460, 150, ZR_PT_BEZIERTO | ZR_PT_CLOSEFIGURE);
  CZR_StrokeState thin;
  thin.m_LineWidth = 3;
  thin.m_LineJoin = CZR_StrokeState::LineJoinRound;
  d->DrawPath(curve.get(), nullptr, &thin, colour(0xFFF0C000, 0x0030F000),
              colour(0xFF400000, 0x40C0C040), 2, af, nullptr, 0);

  // A clip by fill, then one by stroke.
  d->SaveState();
  std::unique_ptr<CZR_Path> clip(new CZR_Path);
  clip->AddRectangle(480, 110, 560, 170);
  // The rectangle drawn next is larger on every side, so just the clip's area, 480 to 560 by 110
  // to 170, may show colour.
  d->SetClipByFill(clip.get(), nullptr, 2);
  std::unique_ptr<CZR_Path> big(new CZR_Path);
  big->AddRectangle(460, 100, 590, 200);
  d->DrawPath(big.get(), nullptr, nullptr, colour(0xFF00A0A0, 0xC000C000), 0, 2, af, nullptr, 0);
  // The clip has to go before the next one is set: clips intersect, and the two areas do not
  // overlap, so nothing of the band would be painted.
  d->RestoreState(0);
  d->SaveState();
  CZR_StrokeState wide;
  wide.m_LineWidth = 20;
  wide.m_LineCap = CZR_StrokeState::LineCapButt;
  std::unique_ptr<CZR_Path> diag(Polygon({{30, 150}, {250, 150}}, false));
  // The stroke covers x 30 to 250 and y 140 to 160 because butt caps add no length. Of the band,
  // 60 to 200 by 140 to 160 remains.
  d->SetClipByStroke(diag.get(), nullptr, &wide);
  std::unique_ptr<CZR_Path> band(new CZR_Path);
  band->AddRectangle(60, 120, 200, 190);
  d->DrawPath(band.get(), nullptr, nullptr, colour(0xFF6040C0, 0x40800000), 0, 2, af, nullptr,
              0);
  d->RestoreState(0);

  // Images (the display driver wants the visible part of each stretch).
  auto stretch = [d](const CZR_DIBSource* b, uint32_t argb, int x, int y, int w, int h,
                     int flags, int alphaFlag) {
    // The whole destination counts as visible, given in device coordinates.
    ZR_IntRect clip{x, y, x + w, y + h};
    d->StretchDIBits(b, argb, x, y, w, h, &clip, flags, alphaFlag, nullptr, 0);
  };
  ZR_IntRect whole{0, 0, 40, 30};
  // SetDIBits draws the source rectangle unscaled, while the stretch after it doubles the same
  // image to 80 x 60.
  d->SetDIBits(&img.oneBit, 0, &whole, 20, 200, 0, 0, 0, nullptr);
  stretch(&img.oneBit, 0, 70, 200, 80, 60, 0, 0);
  // A mask has no colours of its own; it is painted in the colour passed in, so this stretch needs
  // the colour flag too.
  stretch(&img.mask, colour(0xFFC00000, 0x00FF8000), 160, 200, 80, 60, 0, af);
  ZR_IntRect wideRect{0, 0, 400, 12};
  d->SetDIBits(&img.wide, 0, &wideRect, 20, 270, 0, 0, 0, nullptr);
  ZR_IntRect smallRect{0, 0, 10, 10};
  d->SetDIBits(&img.small, 0, &smallRect, 260, 200, 0, 0, 0, nullptr);
  stretch(&img.small, 0, 280, 200, 30, 30, 0, 0);
  // Both photographs are drawn at their own size, so no resampling adds to the JPEG loss that the
  // PSNR limit has to allow for.
  stretch(&img.photo, 0, kPhotoRect.left, kPhotoRect.top, 64, 48, 0x200, 0);
  stretch(&img.grey, 0, kGreyRect.left, kGreyRect.top, 64, 48, 0, 0);

  // Text.
  uint32_t ink = colour(0xFF102080, 0xC0800020);
  if (!fillGlyphs) {
    d->DrawDeviceText((int)text.glyphs.size(), text.glyphs.data(), text.face, nullptr,
                      &text.matrix, text.size, ink, af, nullptr);
    return;
  }
  CZR_FaceCacheStore* store = CZR_GraphicsModule::Get()->GetFontCache();
  // The outlines used in the loop come from this cache and are not freed here; the release
  // therefore waits until the last glyph has been drawn.
  CZR_FaceCache* cache = store->GetFaceCache(text.face);
  for (const ZR_GlyphPos& g : text.glyphs) {
    const CZR_Path* outline = cache->GetGlyphPath(text.face, g.m_GlyphIndex, g.m_AdvanceWidth);
    // A glyph that yields no outline leaves no mark; its advance is already contained in the next
    // glyph's origin.
    if (!outline) continue;
    // Scales the outline by the font size and moves it to the glyph's origin; Concat then applies
    // the text matrix. For the first glyph, (0.5, 0.5) becomes (20, 20) and then (40, 360).
    CZR_AffineMatrix m(text.size, 0, 0, text.size, g.m_OriginX, g.m_OriginY);
    m.Concat(text.matrix);
    d->DrawPath(outline, &m, nullptr, ink, 0, 2, af, nullptr, 0);
  }
  store->ReleaseFaceCache(text.face);
}

// Takes the mean squared error over all three channels of the rectangle. The 28 dB limit
// corresponds to a mean square of about 103, or roughly 10 levels of difference.
double Psnr(const Picture& a, const Picture& b, const ZR_IntRect& r) {
  double se = 0;
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      for (int c = 0; c < 3; ++c) {
        double d = a.At(x, y, c) - b.At(x, y, c);
        se += d * d;
        ++n;
      }
  // Equal areas would divide by zero below; 99 stands for a perfect match and passes the limit. An
  // empty rectangle also ends here.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

// Right and bottom are exclusive, as in the drawing calls: x = 363 is in kPhotoRect, x = 364 is
// not.
bool Inside(const ZR_IntRect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Pixels agree within 1 level wherever the reference's 3 x 3 neighbourhood
// is uniform, outside the DCT images; those hold 28 dB.
void ComparePictures(const Picture& ref, const Picture& got, const char* what) {
  // The sizes come first, because the loops below read both pictures at W x H coordinates. A
  // failed ASSERT leaves this function but not the test that called it.
  ASSERT_EQ(got.width, W) << what;
  ASSERT_EQ(got.height, H) << what;
  int bad = 0;
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      if (Inside(kPhotoRect, x, y) || Inside(kGreyRect, x, y)) continue;
      bool uniform = true;
      // The extra tests on x and y keep a reach of 2 inside the picture; the outer loops leave out
      // one border pixel, which is enough for a reach of 1.
      const int reach = (Inside(kCurveRect, x, y) || Inside(kTextRect, x, y)) && x > 1 && y > 1 && x < W - 2 && y < H - 2 ? 2 : 1;
      for (int dy = -reach; dy <= reach && uniform; ++dy)
        for (int dx = -reach; dx <= reach && uniform; ++dx)
          for (int c = 0; c < 3; ++c)
            uniform = uniform && ref.At(x + dx, y + dy, c) == ref.At(x, y, c);
      // Next to an edge the two rasterizers may cover pixels differently, so such pixels are left
      // out. Details a single pixel wide are therefore not checked here.
      if (!uniform) continue;
      for (int c = 0; c < 3; ++c)
        if (std::abs(ref.At(x, y, c) - got.At(x, y, c)) > 1) {
          // Reports the first five bad pixels in full and counts the rest. The break below makes a
          // pixel count once even if several channels differ.
          if (++bad <= 5)
            ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << c
                          << " reference " << ref.At(x, y, c) << " got " << got.At(x, y, c);
          break;
        }
    }
  EXPECT_EQ(bad, 0) << what;
  EXPECT_GE(Psnr(ref, got, kPhotoRect), 28.0) << what;
  EXPECT_GE(Psnr(ref, got, kGreyRect), 28.0) << what;
}

class PSRenderTest : public ::testing::Test {
 protected:
  // Runs before each test: sets up the codecs, graphics module and font, lays out the text, and
  // draws the reference picture with the display driver. The tests then need only produce a
  // document and compare it.
  void SetUp() override {
    host_ = CCodec_ModuleHost::Create();
    ASSERT_NE(host_, nullptr);
    CZR_GraphicsModule::Create();
    CZR_GraphicsModule::Get()->SetCodecModuleManager(host_);
    file_ = ZR_CreateFileRead(zr_test::kDejaVuSans);
    ASSERT_NE(file_, nullptr);
    face_.reset(new CZR_TypeFace);
    ASSERT_TRUE(face_->LoadFromStream(file_, 0, nullptr));
    text_.face = face_.get();
    // "Glyph Qy" with the font's own advances.
    FT_Face ft = face_->GetFace();
    float x = 0;
    for (const char* p = "Glyph Qy&"; *p; ++p) {
      ZR_GlyphPos g;
      g.m_GlyphIndex = FT_Get_Char_Index(ft, (FT_ULong)*p);
      FT_Load_Glyph(ft, g.m_GlyphIndex, FT_LOAD_NO_SCALE);
      g.m_OriginX = x;
      g.m_OriginY = 0;
      // FT_LOAD_NO_SCALE leaves the advance in font units; this turns it into thousandths of an
      // em. With 2048 units per em, 1024 becomes 500, which moves the pen by 20 at size 40. The
      // pen uses the truncated width, so origins and widths agree.
      g.m_AdvanceWidth = int(ft->glyph->advance.x * 1000 / ft->units_per_EM);
      x += g.m_AdvanceWidth * text_.size / 1000;
      text_.glyphs.push_back(g);
    }
    MemSurface mem;
    {
      // The inner block ends the driver before the pixels are read. Glyphs are filled as outlines
      // here, so the reference does not depend on the system's own text rendering.
      CGdiDisplayDriver ref(mem.dc);
      DrawScene(&ref, images_, text_, true, false);
    }
    reference_ = mem.ToPicture();
    // Setting this variable to a directory keeps the reference as a PPM file there, to be looked
    // at when a comparison fails.
    if (const char* keep = std::getenv("ZR_KEEP_PS")) {
      std::string ppm = "P6\n600 400\n255\n";
      ppm.append(reference_.px.begin(), reference_.px.end());
      zr_test::Spit(std::string(keep) + "/reference.ppm", ppm);
    }
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the face before the stream it was loaded from, and
    // the graphics module before the codec host it was given.
    face_.reset();
    if (file_) file_->Release();
    CZR_GraphicsModule::Destroy();
    CCodec_ModuleHost::Destroy(host_);
  }

  // The scene as a DSC document from the stream driver.
  std::string StreamDocument(int level, bool cmyk) {
    StringSink sink;
    {
      // The driver writes into the sink, so the sink is declared outside this block and its text
      // is read after the driver is gone.
      CZR_PSPrinterDriver driver;
      ZR_PSPageSettings s;
      s.m_Width = W;
      s.m_Height = H;
      s.m_Dpi = 72;
      EXPECT_EQ(driver.Init(&sink, &s, level, cmyk ? 1 : 0), 1);
      driver.BeginRendering();
      driver.BeginPage();
      DrawScene(&driver, images_, text_, false, cmyk);
      driver.EndPage();
      driver.EndRendering();
    }
    return sink.text;
  }

  // The log is searched as well as the result, since Ghostscript can report a PostScript error and
  // still leave a picture behind.
  void RenderAndCompare(const std::string& doc, const char* what) {
    Picture got;
    std::string log;
    ASSERT_TRUE(RenderWithGhostscript(doc, "ppmraw", got, log)) << what << "\n" << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    ComparePictures(reference_, got, what);
  }

  // The raw pointers are released in TearDown. The face is reset there too and not left to its
  // destructor, which would run after the stream and the module have gone.
  CCodec_ModuleHost* host_ = nullptr;
  IZR_FileRead* file_ = nullptr;
  std::unique_ptr<CZR_TypeFace> face_;
  SceneImages images_;
  SceneText text_;
  Picture reference_;
};

}  // namespace

TEST_F(PSRenderTest, LevelTwoDocumentRendersLikeTheDisplayDriver) {
  std::string doc = StreamDocument(2, false);
  // The wide image brings in the run-length filter, the one-bit image the fax filter and the
  // photographs DCT. These checks make sure the picture comparison really goes through each of
  // them.
  EXPECT_NE(doc.find("/RunLengthDecode filter"), std::string::npos);
  EXPECT_EQ(doc.find("/FlateDecode filter"), std::string::npos);
  EXPECT_NE(doc.find("/CCITTFaxDecode filter"), std::string::npos);
  EXPECT_NE(doc.find("/DCTDecode filter"), std::string::npos);
  RenderAndCompare(doc, "level 2");
}

TEST_F(PSRenderTest, LevelThreeDocumentUsesFlate) {
  std::string doc = StreamDocument(3, false);
  // Flate belongs to PostScript level 3; there it takes the place of run-length coding, so the two
  // must not appear together.
  EXPECT_NE(doc.find("/FlateDecode filter"), std::string::npos);
  EXPECT_EQ(doc.find("/RunLengthDecode filter"), std::string::npos);
  RenderAndCompare(doc, "level 3");
}

TEST_F(PSRenderTest, WithoutCodecModulesTheDocumentStillRenders) {
  // SetUp has already drawn the reference, so taking the codecs away affects just the document
  // written next.
  CZR_GraphicsModule::Get()->SetCodecModuleManager(nullptr);
  std::string doc = StreamDocument(2, false);
  EXPECT_EQ(doc.find("ASCII85Decode"), std::string::npos);
  EXPECT_EQ(doc.find("DCTDecode"), std::string::npos);
  Picture got;
  std::string log;
  ASSERT_TRUE(RenderWithGhostscript(doc, "ppmraw", got, log)) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // Without JPEG the photographs come out exact, so the whole page compares.
  ComparePictures(reference_, got, "no codecs");
}

TEST_F(PSRenderTest, PassThroughPayloadsRenderTheSamePicture) {
  const int escapes[] = {PASSTHROUGH, POSTSCRIPT_DATA};
  // Describes a raster printer that announces the two PostScript escapes. The millimetres follow
  // from the pixels: 600 / 72 inches are about 212 mm, and 400 / 72 about 141 mm.
  ZRPRINTERDESC desc{};
  desc.technology = DT_RASPRINTER;
  desc.pageWidth = W;
  desc.pageHeight = H;
  desc.dpiX = desc.dpiY = 72;
  desc.widthMM = 212;
  desc.heightMM = 141;
  desc.bitsPerPixel = 24;
  desc.escapes = escapes;
  desc.escapeCount = 2;
  HDC dc = ZRPlatform_CreatePrinterDC(&desc);
  {
    CZR_WindowsDevice device(dc);
    IZR_RenderDeviceDriver* d = device.GetDriver();
    // Makes sure the device chose the PostScript driver; with a different one the log would hold
    // no payloads to join.
    ASSERT_NE(dynamic_cast<CPSPrinterDriver*>(d), nullptr);
    d->BeginRendering();
    d->BeginPage();
    DrawScene(d, images_, text_, false, false);
    d->EndPage();
    d->EndRendering();
  }
  // The first call, without a buffer, returns the length; one more byte leaves room for the
  // terminator.
  std::string log(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
  ZRPlatform_GetDCLog(dc, &log[0], log.size());
  DeleteDC(dc);
  // Join the payloads: each escape's input is a 2-byte count and the text.
  std::string body;
  const std::string tag = "ExtEscape 19 in=";
  for (size_t p = log.find(tag); p != std::string::npos; p = log.find(tag, p + 1)) {
    size_t start = p + tag.size(), end = log.find(' ', start);
    std::string hex = log.substr(start, end - start);
    ASSERT_GE(hex.size(), 4u);
    // The count has its low byte first. For "0300710A51" it is 3, and the ten digits match 4 + 2 *
    // 3; the text is "q", a newline and "Q".
    size_t count = std::stoul(hex.substr(0, 2), nullptr, 16) |
                   (std::stoul(hex.substr(2, 2), nullptr, 16) << 8);
    ASSERT_EQ(hex.size(), 4 + 2 * count);
    for (size_t i = 4; i < hex.size(); i += 2)
      body += char(std::stoul(hex.substr(i, 2), nullptr, 16));
  }
  ASSERT_FALSE(body.empty());
  // Page comments belong to whoever writes the document, so the payloads must not bring their own.
  EXPECT_EQ(body.find("%%Page"), std::string::npos);
  // The page setup a printer driver would add: page size, pixels to points.
  std::string doc = "%!PS\n<< /PageSize [600 400] >> setpagedevice\n[1 0 0 -1 0 400] concat\n" +
                    body + "showpage\n";
  // The payload counts y downwards in pixels; the matrix put in front turns (20, 20) into the
  // point (20, 380), so the page comes out upright.
  RenderAndCompare(doc, "pass-through");
}

TEST_F(PSRenderTest, CmykDocumentKeepsItsValues) {
  std::string doc = StreamDocument(2, true);
  // "k" sets a CMYK fill colour and "rg" an RGB one, so the pair shows that the scene's colours
  // were not converted.
  EXPECT_NE(doc.find(" k\n"), std::string::npos);
  EXPECT_EQ(doc.find(" rg\n"), std::string::npos);
  // A CMYK image of its own at the end of the page.
  CZR_DIBitmap cmykImage;
  ASSERT_TRUE(cmykImage.Create(30, 20, ZR_DIB_CMYK));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      uint8_t* p = cmykImage.ScanlineAt(y) + 4 * x;
      // The bytes are cyan, magenta, yellow and black. The factors stay below 256 (at most 232 and
      // 190), so the gradients do not wrap.
      p[0] = 200, p[1] = uint8_t(x * 8), p[2] = uint8_t(y * 10), p[3] = 30;
    }
  StringSink sink;
  {
    // The reference picture is RGB and no measure for CMYK, so a second, small document is written
    // and checked against the numbers that went in.
    CZR_PSPrinterDriver driver;
    ZR_PSPageSettings s;
    s.m_Width = W;
    s.m_Height = H;
    s.m_Dpi = 72;
    ASSERT_EQ(driver.Init(&sink, &s, 2, 1), 1);
    driver.BeginRendering();
    driver.BeginPage();
    std::unique_ptr<CZR_Path> rect(new CZR_Path);
    rect->AddRectangle(20, 20, 120, 80);
    driver.DrawPath(rect.get(), nullptr, nullptr, 0x10C08020, 0, 2, 0x1FF, nullptr, 0);
    ZR_IntRect whole{0, 0, 30, 20};
    driver.SetDIBits(&cmykImage, 0, &whole, 200, 100, 0, 0, 0, nullptr);
    driver.EndPage();
    driver.EndRendering();
  }
  Picture got;
  std::string log;
  // This output device keeps the four inks as separate channels, so they can be compared without a
  // conversion to RGB.
  ASSERT_TRUE(RenderWithGhostscript(sink.text, "pamcmyk32", got, log)) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  ASSERT_EQ(got.channels, 4);
  auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
  const int fill[4] = {0x10, 0xC0, 0x80, 0x20};
  // Stays two pixels inside the rectangle of 20 to 120 by 20 to 80, clear of its edges.
  for (int y = 22; y < 78; ++y)
    for (int x = 22; x < 118; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_TRUE(near(got.At(x, y, c), fill[c])) << x << "," << y << " " << c;
  for (int y = 1; y < 19; ++y)
    for (int x = 1; x < 29; ++x) {
      // Image pixel (x, y) lies at (200 + x, 100 + y) on the page: for (5, 3) the values 200, 40,
      // 30, 30 are expected at (205, 103). The outermost pixels are left out.
      const uint8_t* p = cmykImage.ScanlineAt(y) + 4 * x;
      for (int c = 0; c < 4; ++c)
        ASSERT_TRUE(near(got.At(200 + x, 100 + y, c), p[c])) << x << "," << y << " " << c;
    }
}
