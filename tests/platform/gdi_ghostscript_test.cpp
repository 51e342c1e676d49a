// Curves, dashes, caps, joins and miter limits of the gdi's geometric pens
// (and curved fills) against Ghostscript drawing the same geometry aliased
// at 72 dpi, shifted half a pixel so that its pixel centres fall on the
// gdi's: the pictures may differ only where Ghostscript's picture has an
// edge (a pixel whose 3 x 3 neighbourhood is not uniform).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zr_temp_dir.h"

namespace {

// Draws a table of paths twice and compares the two pictures pixel by pixel. Each path is a list
// of steps that one function turns into PostScript for the gs program, whose PPM output is read
// back, while another replays it between BeginPath and EndPath into a 32-bit DIB. Both give a
// row-major vector of W * H flags, true where painted, so one index names the same pixel in both.
// These two sizes shape the PostScript page, the gs raster and the DIB alike. A differing pixel
// counts against the gdi only where Ghostscript's own picture is uniform around it.
const int W = 160, H = 120;

// The PostScript side writes out every point here, but the gdi side reads one for 'M' and 'L' and
// three for 'C', so a step must hold exactly that many, and 'Z' none, for the two paths to match.
struct Step {
  char op;  // 'M' move, 'L' line, 'C' curve (three points), 'Z' close
  std::vector<POINT> pts;
};

struct Case {
  const char* name;
  DWORD cap, join;
  int width;
  std::vector<DWORD> dashes;
  double miterLimit;
  bool fill;  // a winding fill instead of a stroke
  std::vector<Step> path;
};

int PsCap(DWORD cap) { return cap == PS_ENDCAP_FLAT ? 0 : cap == PS_ENDCAP_ROUND ? 1 : 2; }
int PsJoin(DWORD join) { return join == PS_JOIN_MITER ? 0 : join == PS_JOIN_ROUND ? 1 : 2; }

// The same path in PostScript: y flipped, every point moved to the centre
// of the pixel the gdi names by it.
std::string PostScript(const Case& c) {
  std::string ps = "%!PS\n<< /PageSize [" + std::to_string(W) + " " + std::to_string(H) +
                   "] >> setpagedevice\n1 setgray 0 0 " + std::to_string(W) + " " +
                   std::to_string(H) + " rectfill 0 setgray\n"
                   // Pixels whose centres the area covers, no stroke adjustment.
                   "0 0 .setfilladjust2 false setstrokeadjust\n";
  char line[256];
  snprintf(line, sizeof line, "%d setlinewidth %d setlinecap %d setlinejoin %g setmiterlimit\n",
           c.width, PsCap(c.cap), PsJoin(c.join), c.miterLimit);
  ps += line;
  // With no dashes this gives "[ ] 0 setdash", which is PostScript's solid line; {14, 6} gives "[
  // 14 6 ] 0 setdash".
  ps += "[";
  for (DWORD d : c.dashes) ps += " " + std::to_string(d);
  ps += " ] 0 setdash newpath\n";
  for (const Step& s : c.path) {
    for (const POINT& p : s.pts) {
      // At 72 dpi one PostScript unit is one pixel. The gdi point (40, 20) becomes 40.5 99.5: row
      // 20 from the top spans y 99 to 100 from the bottom, and 99.5 is its centre.
      snprintf(line, sizeof line, "%g %g ", p.x + 0.5, H - (p.y + 0.5));
      ps += line;
    }
    ps += s.op == 'M' ? "moveto\n" : s.op == 'L' ? "lineto\n" : s.op == 'C' ? "curveto\n"
                                                                        : "closepath\n";
  }
  ps += c.fill ? "fill\n" : "stroke\n";
  ps += "showpage\n";
  return ps;
}

// Ghostscript's picture: true where painted.
bool Ghostscript(const Case& c, const std::string& dir, std::vector<bool>* out) {
  const std::string in = dir + "/in.ps", ppm = dir + "/out.ppm";
  zr_test::Spit(in, PostScript(c));
  std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 "
                        "-dGraphicsAlphaBits=1 -g" + std::to_string(W) + "x" +
                        std::to_string(H) + " -sOutputFile=" + ppm + " " + in +
                        " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  std::string data = zr_test::Slurp(ppm);
  // P6, width, height, 255 (comment lines between).
  size_t pos = 0;
  int fields = 0;
  while (fields < 4 && pos < data.size()) {
    while (pos < data.size() && isspace((unsigned char)data[pos])) ++pos;
    if (pos < data.size() && data[pos] == '#') {  // a comment line
      pos = data.find('\n', pos);
      continue;
    }
    while (pos < data.size() && !isspace((unsigned char)data[pos])) ++pos;
    ++fields;
  }
  // Exactly one whitespace byte parts the 255 from the pixels; skipping more could swallow pixel
  // bytes that happen to equal a blank.
  ++pos;
  if (data.size() < pos + (size_t)W * H * 3) return false;
  out->assign((size_t)W * H, false);
  for (size_t i = 0; i < (size_t)W * H; ++i) (*out)[i] = (uint8_t)data[pos + 3 * i] < 128;
  return true;
}

// The gdi's picture.
std::vector<bool> Gdi(const Case& c) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = W;
  // The negative height puts the top row first in memory, the order the PPM has too. At 32 bits a
  // pixel the rows need no padding, so px[y * W + x] is the pixel at (x, y).
  bmi.bmiHeader.biHeight = -H;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bmp);
  uint32_t* px = static_cast<uint32_t*>(bits);
  for (int i = 0; i < W * H; ++i) px[i] = 0xFFFFFF;
  LOGBRUSH lb{BS_SOLID, 0, 0};
  DWORD style = PS_GEOMETRIC | c.cap | c.join | (c.dashes.empty() ? PS_SOLID : PS_USERSTYLE);
  HPEN pen = ExtCreatePen(style, (DWORD)c.width, &lb, (DWORD)c.dashes.size(),
                          c.dashes.empty() ? nullptr : c.dashes.data());
  HBRUSH brush = CreateSolidBrush(0);
  SelectObject(dc, pen);
  SelectObject(dc, brush);
  SetMiterLimit(dc, (float)c.miterLimit, nullptr);
  // PostScript's fill uses the nonzero winding rule, while a DC starts in ALTERNATE mode.
  SetPolyFillMode(dc, WINDING);
  BeginPath(dc);
  for (const Step& s : c.path) {
    switch (s.op) {
      case 'M': MoveToEx(dc, s.pts[0].x, s.pts[0].y, nullptr); break;
      case 'L': LineTo(dc, s.pts[0].x, s.pts[0].y); break;
      case 'C': PolyBezierTo(dc, s.pts.data(), 3); break;
      default: CloseFigure(dc); break;
    }
  }
  EndPath(dc);
  if (c.fill)
    FillPath(dc);
  else
    StrokePath(dc);
  std::vector<bool> out((size_t)W * H);
  // The top byte of a pixel is no part of its colour and is masked off. The pixels belong to the
  // bitmap, so they are read before it is deleted.
  for (int i = 0; i < W * H; ++i) out[i] = (px[i] & 0xFFFFFF) == 0;
  // Goes first, so that the bitmap, pen and brush are no longer selected when they are deleted.
  DeleteDC(dc);
  DeleteObject(bmp);
  DeleteObject(pen);
  DeleteObject(brush);
  return out;
}

// At the picture's border the neighbourhood is cut to what exists: a corner looks at four pixels.
bool Uniform(const std::vector<bool>& pic, int x, int y) {
  for (int j = std::max(0, y - 1); j <= std::min(H - 1, y + 1); ++j)
    for (int i = std::max(0, x - 1); i <= std::min(W - 1, x + 1); ++i)
      if (pic[(size_t)j * W + i] != pic[(size_t)y * W + x]) return false;
  return true;
}

}  // namespace

TEST(GdiAgainstGhostscript, CurvesDashesCapsJoinsAndMiterLimits) {
  const std::vector<Step> zigzag = {{'M', {{10, 100}}}, {'L', {{40, 20}}}, {'L', {{70, 100}}},
                                    {'L', {{100, 30}}}, {'L', {{150, 95}}}};
  // The segments meet at about 13.3 degrees, a miter ratio of 1 / sin(6.6 degrees), near 8.7: a
  // limit of 20 keeps the tip and a limit of 4 bevels it.
  const std::vector<Step> sharp = {{'M', {{10, 40}}}, {'L', {{140, 55}}}, {'L', {{12, 70}}}};
  const std::vector<Step> curve = {{'M', {{15, 100}}},
                                   {'C', {{30, 5}, {120, 5}, {145, 100}}},
                                   {'C', {{100, 60}, {50, 115}, {20, 60}}}};
  const std::vector<Step> closed = {{'M', {{20, 20}}}, {'L', {{140, 30}}}, {'L', {{80, 100}}},
                                    {'Z', {}}};
  const std::vector<Step> blob = {{'M', {{20, 60}}},
                                  {'C', {{20, 0}, {140, 0}, {140, 60}}},
                                  {'C', {{140, 120}, {60, 40}, {20, 60}}},
                                  {'Z', {}}};
  const Case cases[] = {
      {"round curve", PS_ENDCAP_ROUND, PS_JOIN_ROUND, 7, {}, 10, false, curve},
      {"flat dashed zigzag", PS_ENDCAP_FLAT, PS_JOIN_MITER, 5, {14, 6}, 10, false, zigzag},
      {"square dashed curve", PS_ENDCAP_SQUARE, PS_JOIN_BEVEL, 3, {9, 5, 2, 5}, 10, false, curve},
      {"round dashed zigzag", PS_ENDCAP_ROUND, PS_JOIN_ROUND, 4, {1, 9}, 10, false, zigzag},
      {"miter within the limit", PS_ENDCAP_FLAT, PS_JOIN_MITER, 6, {}, 20, false, sharp},
      {"miter past the limit", PS_ENDCAP_FLAT, PS_JOIN_MITER, 6, {}, 4, false, sharp},
      {"closed miters", PS_ENDCAP_FLAT, PS_JOIN_MITER, 9, {}, 10, false, closed},
      {"bevelled zigzag", PS_ENDCAP_SQUARE, PS_JOIN_BEVEL, 8, {}, 10, false, zigzag},
      {"curved fill", PS_ENDCAP_FLAT, PS_JOIN_MITER, 1, {}, 10, true, blob},
      // A closed figure whose last dash runs through the start into the
      // first; an odd count of lengths (on and off swap every pass).
      {"dashed closed figure", PS_ENDCAP_SQUARE, PS_JOIN_MITER, 6, {30, 12}, 10, false, closed},
      {"odd dash count", PS_ENDCAP_ROUND, PS_JOIN_BEVEL, 5, {16, 7, 3}, 10, false, zigzag},
  };
  zr_test::TempDir dir;
  for (const Case& c : cases) {
    std::vector<bool> gs;
    ASSERT_TRUE(Ghostscript(c, dir.path(), &gs)) << c.name;
    std::vector<bool> gdi = Gdi(c);
    int painted = 0, differing = 0, interior = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = (size_t)y * W + x;
        painted += gs[i];
        if (gs[i] == gdi[i]) continue;
        ++differing;
        // The count rises for each uniform mismatch, but only the first five are reported one by
        // one.
        if (Uniform(gs, x, y) && interior++ < 5)
          ADD_FAILURE() << c.name << ": " << x << "," << y << (gdi[i] ? " only" : " not")
                        << " painted by the gdi, away from Ghostscript's edges";
      }
    // Keeps two blank pictures from passing as equal.
    EXPECT_GT(painted, 150) << c.name;
    EXPECT_EQ(interior, 0) << c.name << " (" << differing << " differing pixels)";
  }
}
