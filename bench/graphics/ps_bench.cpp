// A 20-page PostScript document written by the stream driver into memory,
// beside cairo's PostScript surface writing the same pages: per page two RGB
// photo-like images (one at its own size, one enlarged twice; no JPEG flag,
// so both sides deflate), filled and stroked paths and three lines of
// DejaVu Sans. BM_PSDocument reports "x_cairo", its time per document over
// cairo's measured in the same run, and the two documents' sizes.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_glyphpos.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"

namespace {

// Both writers draw one shared Content, and their output is counted and dropped, not kept. Content
// holds each image in both libraries' pixel layouts, plus one line of glyph indices with advances;
// PageShapes supplies the paths for a given page. WriteOurs and WriteCairo each turn this into a
// complete document, drawing images, shapes and text in the same order. BM_PSDocument sets up the
// codec host and graphics module first, runs our writer in the benchmark loop, then times both
// writers in five extra rounds to get the ratio.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kPages = 20, kPageW = 595, kPageH = 842;
constexpr int kImageW = 256, kImageH = 192;
constexpr float kFontSize = 18;

// Reports success for every block, so the driver never meets a write error. Release is empty
// because the sink lives on its user's stack.
struct CountingSink : IZR_StreamWrite {
  size_t bytes = 0;
  void Release() override {}
  bool WriteBlock(const void*, size_t size) override {
    bytes += size;
    return true;
  }
};

// Adds to the caller's total, so the caller must set it to zero before each document.
cairo_status_t CountBytes(void* closure, const unsigned char*, unsigned int length) {
  *static_cast<size_t*>(closure) += length;
  return CAIRO_STATUS_SUCCESS;
}

// The same content for both writers.
struct Content {
  std::vector<std::unique_ptr<CZR_DIBitmap>> images;  // two a page
  std::vector<cairo_surface_t*> surfaces;
  FT_Library library = nullptr;
  FT_Face ftFace = nullptr;
  std::vector<uint32_t> glyphs;  // one line of text
  std::vector<float> advances;   // in pixels at kFontSize
  // Advances in thousandths of the em. The pixel advances are computed from these rounded values,
  // so both writers space the text alike.
  std::vector<int> advanceMilli;

  Content() {
    for (int i = 0; i < 2 * kPages; ++i) {
      auto b = std::make_unique<CZR_DIBitmap>();
      b->Create(kImageW, kImageH, ZR_DIB_RGB);
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageW, kImageH);
      uint8_t* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < kImageH; ++y) {
        uint8_t* row = b->ScanlineAt(y);
        auto* out = reinterpret_cast<uint32_t*>(data + (size_t)y * stride);
        for (int x = 0; x < kImageW; ++x) {
          // Smooth gradients with a little texture: compressible, not trivially.
          uint8_t bl = uint8_t(x + i * 7), g = uint8_t(y + (x >> 2)),
                  r = uint8_t(128 + 100 * std::sin((x + y + i) / 17.0) + ((x * y) & 3));
          // The same pixel goes into both layouts: bytes in the order blue, green, red here, and
          // one 32-bit word with red in bits 16 to 23 for cairo. Blue 1, green 2, red 3 become the
          // bytes 1, 2, 3 and the word 0xFF030201.
          row[3 * x] = bl;
          row[3 * x + 1] = g;
          row[3 * x + 2] = r;
          out[x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | bl;
        }
      }
      // Cairo must be told that the pixels were changed behind its back, or it may go on using
      // what it had cached.
      cairo_surface_mark_dirty(s);
      images.push_back(std::move(b));
      surfaces.push_back(s);
    }
    FT_Init_FreeType(&library);
    FT_New_Face(library, kFont, 0, &ftFace);
    const char* line = "The quick brown fox jumps over the lazy dog: 0123456789.";
    for (const char* p = line; *p; ++p) {
      uint32_t g = FT_Get_Char_Index(ftFace, (FT_ULong)(unsigned char)*p);
      // Without scaling the advance comes in font units, which the division by units_per_EM below
      // relies on.
      FT_Load_Glyph(ftFace, g, FT_LOAD_NO_SCALE);
      glyphs.push_back(g);
      // The division truncates. With 2048 units per em, an advance of 1000 gives 488, and then 488
      // * 18 / 1000 = 8.784 pixels.
      advanceMilli.push_back(int(ftFace->glyph->advance.x * 1000 / ftFace->units_per_EM));
      advances.push_back(advanceMilli.back() * kFontSize / 1000);
    }
  }
  ~Content() {
    for (cairo_surface_t* s : surfaces) cairo_surface_destroy(s);
    FT_Done_Face(ftFace);
    FT_Done_FreeType(library);
  }
};

// The page's shapes: a star (filled), a rounded zigzag and a dashed line
// (stroked), a curve filled and stroked, and a band of rectangles.
struct Shape {
  // The first point starts the figure. A curve needs exactly four points: start, two controls and
  // end.
  std::vector<std::pair<float, float>> pts;
  bool curve, close, fill, stroke, dashed;
  float width;
  uint32_t fillRgb, strokeRgb;
};

std::vector<Shape> PageShapes(int page) {
  std::vector<Shape> shapes;
  std::vector<std::pair<float, float>> star;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees join every second corner of a pentagon, which makes the star. It starts
    // at the top, (450, 460) on page 0, and turns by 0.1 radian a page so that the pages differ.
    double a = -M_PI / 2 + i * 4 * M_PI / 5 + page * 0.1;
    star.push_back({float(450 + 60 * std::cos(a)), float(520 + 60 * std::sin(a))});
  }
  shapes.push_back({star, false, true, true, false, false, 0, 0x2040C0, 0});
  shapes.push_back({{{40, 620}, {100, 680}, {160, 620}, {220, 680}, {280, 620}},
                    false, false, false, true, false, 6, 0, 0x000000});
  shapes.push_back({{{40, 700}, {555, 700}}, false, false, false, true, true, 3, 0, 0x0060A0});
  shapes.push_back({{{300, 760}, {360, 700 - page}, {480, 820}, {540, 740}},
                    true, true, true, true, false, 2, 0xF0C000, 0x400000});
  for (int i = 0; i < 10; ++i) {
    float x = 40 + i * 50.f, y = 460;
    // Squares of 40 at a spacing of 50, so the last ends at x = 530, inside the page. The colour
    // grows with i; i = 9 gives 0xA141E0.
    shapes.push_back({{{x, y}, {x + 40, y}, {x + 40, y + 40}, {x, y + 40}},
                      false, true, true, false, false, 0, uint32_t(0x102030 * (i + 1)) & 0xFFFFFF,
                      0});
  }
  return shapes;
}

void WriteOurs(const Content& c, CountingSink& sink) {
  CZR_PSPrinterDriver driver;
  ZR_PSPageSettings s;
  s.m_Width = kPageW;
  s.m_Height = kPageH;
  // At 72 dots per inch a pixel is one point, the unit in which cairo's surface takes its page
  // size.
  s.m_Dpi = 72;
  driver.Init(&sink, &s, 3, 0);
  driver.BeginRendering();
  // The face stays open for the whole run (as a document's fonts do).
  static CZR_TypeFace* face = [] {
    // Loaded on the first call and kept until the process ends, so only the first document pays
    // for it.
    auto* f = new CZR_TypeFace;
    f->LoadFromStream(ZR_CreateFileRead(kFont), 0, nullptr);
    return f;
  }();
  // Positions are relative to the start of the line, so one run serves all lines and pages; the
  // matrix passed with the text places it.
  std::vector<ZR_GlyphPos> run(c.glyphs.size());
  float x = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    run[i].m_GlyphIndex = c.glyphs[i];
    run[i].m_OriginX = x;
    run[i].m_AdvanceWidth = c.advanceMilli[i];
    x += c.advances[i];
  }
  for (int page = 0; page < kPages; ++page) {
    driver.BeginPage();
    ZR_IntRect whole{0, 0, kImageW, kImageH};
    driver.SetDIBits(c.images[2 * page].get(), 0, &whole, 20, 20, 0, 0, 0, nullptr);
    ZR_IntRect clip{0, 0, kPageW, kPageH};
    // The enlarged image covers x 20 to 532 and y 220 to 604, so the star and the squares drawn
    // later lie on top of it.
    driver.StretchDIBits(c.images[2 * page + 1].get(), 0, 20, 220, 2 * kImageW, 2 * kImageH,
                         &clip, 0, 0, nullptr, 0);
    for (const Shape& sh : PageShapes(page)) {
      CZR_Path path;
      path.ResizeDiscard((int)sh.pts.size());
      for (size_t i = 0; i < sh.pts.size(); ++i) {
        // All points of a curve after the first carry the Bezier flag, controls included. The
        // close flag is added to the last point's own flag and does not replace it.
        int flag = i == 0 ? ZR_PT_MOVETO : sh.curve ? ZR_PT_BEZIERTO : ZR_PT_LINETO;
        if (sh.close && i + 1 == sh.pts.size()) flag |= ZR_PT_CLOSEFIGURE;
        path.SetPoint((int)i, sh.pts[i].first, sh.pts[i].second, flag);
      }
      CZR_StrokeState stroke;
      stroke.m_LineWidth = sh.width;
      stroke.m_LineJoin = CZR_StrokeState::LineJoinRound;
      float dash[2] = {12, 6};
      if (sh.dashed) stroke.SetDashes(dash, 2);
      // A missing stroke is passed as a null state and a missing fill as colour 0, with zero
      // alpha.
      driver.DrawPath(&path, nullptr, sh.stroke ? &stroke : nullptr,
                      sh.fill ? 0xFF000000u | sh.fillRgb : 0, 0xFF000000u | sh.strokeRgb,
                      sh.fill ? 2 : 0, 0, nullptr, 0);
    }
    for (int line = 0; line < 3; ++line) {
      // The -1 flips the glyphs' upward y axis to the page's downward one. The baselines fall at
      // 700, 722 and 744.
      CZR_AffineMatrix m(1, 0, 0, -1, 40, 700 + 22.f * line);
      driver.DrawDeviceText((int)run.size(), run.data(), face, nullptr, &m, kFontSize,
                            0xFF102080, 0, nullptr);
    }
    driver.EndPage();
  }
  driver.EndRendering();
}

void WriteCairo(const Content& c, size_t& bytes) {
  cairo_surface_t* surface = cairo_ps_surface_create_for_stream(CountBytes, &bytes, kPageW, kPageH);
  // The level has to be set before anything is drawn on the surface.
  cairo_ps_surface_restrict_to_level(surface, CAIRO_PS_LEVEL_3);
  cairo_t* cr = cairo_create(surface);
  cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(c.ftFace, 0);
  std::vector<cairo_glyph_t> run(c.glyphs.size());
  for (int page = 0; page < kPages; ++page) {
    cairo_set_source_surface(cr, c.surfaces[2 * page], 20, 20);
    cairo_paint(cr);
    // Save and restore confine the shift and the scale to this image; the shapes and text below
    // need plain page coordinates.
    cairo_save(cr);
    cairo_translate(cr, 20, 220);
    cairo_scale(cr, 2, 2);
    cairo_set_source_surface(cr, c.surfaces[2 * page + 1], 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    for (const Shape& sh : PageShapes(page)) {
      cairo_new_path(cr);
      cairo_move_to(cr, sh.pts[0].first, sh.pts[0].second);
      if (sh.curve)
        cairo_curve_to(cr, sh.pts[1].first, sh.pts[1].second, sh.pts[2].first, sh.pts[2].second,
                       sh.pts[3].first, sh.pts[3].second);
      else
        for (size_t i = 1; i < sh.pts.size(); ++i) cairo_line_to(cr, sh.pts[i].first, sh.pts[i].second);
      if (sh.close) cairo_close_path(cr);
      auto rgb = [cr](uint32_t v) {
        cairo_set_source_rgb(cr, (v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0, (v & 255) / 255.0);
      };
      if (sh.fill) {
        rgb(sh.fillRgb);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        // A plain fill consumes the path, so a shape that is also stroked must keep it.
        sh.stroke ? cairo_fill_preserve(cr) : cairo_fill(cr);
      }
      if (sh.stroke) {
        rgb(sh.strokeRgb);
        cairo_set_line_width(cr, sh.width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        double dash[2] = {12, 6};
        // The context keeps its dash pattern from shape to shape, so it is set each time; a count
        // of 0 turns dashing off.
        cairo_set_dash(cr, dash, sh.dashed ? 2 : 0, 0);
        cairo_stroke(cr);
      }
    }
    cairo_set_font_face(cr, font);
    cairo_set_font_size(cr, kFontSize);
    cairo_set_source_rgb(cr, 0x10 / 255.0, 0x20 / 255.0, 0x80 / 255.0);
    for (int line = 0; line < 3; ++line) {
      // Cairo takes absolute glyph positions, so they are worked out again for each line.
      double x = 40;
      for (size_t i = 0; i < run.size(); ++i) {
        run[i].index = c.glyphs[i];
        run[i].x = x;
        run[i].y = 700 + 22.0 * line;
        x += c.advances[i];
      }
      cairo_show_glyphs(cr, run.data(), (int)run.size());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out what is still pending through CountBytes, so the byte count is complete
  // only after this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(font);
}

// The graphics module is given a pointer to the codec host, so the host is created first and
// destroyed last.
struct Module {
  CCodec_ModuleHost* host;
  Module() {
    host = CCodec_ModuleHost::Create();
    CZR_GraphicsModule::Create();
    CZR_GraphicsModule::Get()->SetCodecModuleManager(host);
  }
  ~Module() {
    CZR_GraphicsModule::Destroy();
    CCodec_ModuleHost::Destroy(host);
  }
};

void BM_PSDocument(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count. Content is built after the module and therefore destroyed before it.
  static Module module;
  static Content content;
  size_t ours = 0;
  for (auto _ : state) {
    CountingSink sink;
    WriteOurs(content, sink);
    ours = sink.bytes;
  }
  // Both sides timed alternately in this run.
  double oursSeconds = 0, cairoSeconds = 0;
  size_t cairoBytes = 0;
  // These rounds run after the benchmark loop and do not count in its reported time. Alternating
  // the writers spreads a change in machine speed over both.
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    CountingSink sink;
    WriteOurs(content, sink);
    auto t1 = std::chrono::steady_clock::now();
    cairoBytes = 0;
    WriteCairo(content, cairoBytes);
    auto t2 = std::chrono::steady_clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    cairoSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // Below 1 our writer is faster: 2 seconds against 4 gives 0.5.
  state.counters["x_cairo"] = oursSeconds / cairoSeconds;
  state.counters["bytes"] = double(ours);
  state.counters["cairo_bytes"] = double(cairoBytes);
}

void BM_PSDocument_Cairo(benchmark::State& state) {
  static Content content;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    WriteCairo(content, bytes);
  }
  state.counters["bytes"] = double(bytes);
}

BENCHMARK(BM_PSDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSDocument_Cairo)->Unit(benchmark::kMillisecond);

}  // namespace
