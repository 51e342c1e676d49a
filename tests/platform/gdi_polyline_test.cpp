// Straight polylines drawn with geometric pens of every cap and join,
// against the test's own geometry: a pixel is painted when its point lies
// within half the width of the centre line, the caps and the joins. Pixels
// within 1/50 pixel of the outline are not judged.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <vector>

namespace {

struct V2 {
  double x, y;
};
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator*(double k, V2 a) { return {k * a.x, k * a.y}; }
double Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
double Cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
double Len(V2 a) { return std::sqrt(Dot(a, a)); }

bool InTriangle(V2 p, V2 a, V2 b, V2 c) {
  double d1 = Cross(b - a, p - a), d2 = Cross(c - b, p - b), d3 = Cross(a - c, p - c);
  bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Inside the stroke of the polyline with half width w / 2, the outline
// moved out by m (in by -m).
bool Inside(V2 p, const std::vector<V2>& line, double w, double m, DWORD cap, DWORD join,
            double limit) {
  const double h = w / 2 + m;
  const size_t n = line.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    V2 a = line[i], b = line[i + 1], u = (1 / Len(b - a)) * (b - a);
    double t = Dot(p - a, u), d = std::fabs(Cross(u, p - a)), len = Len(b - a);
    double t0 = 0, t1 = len;
    if (i == 0) t0 = cap == PS_ENDCAP_SQUARE ? -h : -m;
    if (i + 2 == n) t1 = len + (cap == PS_ENDCAP_SQUARE ? h : m);
    if (d <= h && t >= t0 && t <= t1) return true;
  }
  if (cap == PS_ENDCAP_ROUND && (Len(p - line[0]) <= h || Len(p - line[n - 1]) <= h)) return true;
  for (size_t i = 1; i + 1 < n; ++i) {
    V2 v = line[i];
    V2 u1 = (1 / Len(v - line[i - 1])) * (v - line[i - 1]);
    V2 u2 = (1 / Len(line[i + 1] - v)) * (line[i + 1] - v);
    V2 n1{-u1.y, u1.x}, n2{-u2.y, u2.x};
    if (join == PS_JOIN_ROUND) {
      if (Len(p - v) <= h) return true;
      continue;
    }
    // The outer side: the offset corners move against the turn.
    double s = Dot(n1, u2) > 0 ? -1 : 1;
    V2 c1 = v + (s * h) * n1, c2 = v + (s * h) * n2;
    if (InTriangle(p, v, c1, c2)) return true;
    double cosPhi = -Dot(u1, u2);  // the angle between the two segments at v
    double ratio = 1 / std::sqrt(std::max(1e-12, (1 - cosPhi) / 2));
    if (join == PS_JOIN_MITER && ratio <= limit) {
      // The tip where the outer offset lines meet.
      double k = Cross(c2 - c1, u2) / Cross(u1, u2);
      V2 tip = c1 + k * u1;
      if (InTriangle(p, c1, tip, c2)) return true;
    }
  }
  return false;
}

}  // namespace

TEST(GdiPolyline, EveryCapAndJoinAgainstDistanceToTheCentreLine) {
  const int W = 120, H = 100;
  const std::vector<std::vector<V2>> lines = {
      {{10.3, 80.6}, {40.2, 20.1}, {75.7, 70.4}, {110.1, 30.3}},  // wide angles
      {{12.4, 30.2}, {105.6, 45.7}, {15.1, 62.9}},                // a sharp turn
      {{20.2, 15.5}, {95.3, 15.5}, {95.3, 85.1}},                 // a right angle
  };
  const DWORD caps[] = {PS_ENDCAP_FLAT, PS_ENDCAP_SQUARE, PS_ENDCAP_ROUND};
  const DWORD joins[] = {PS_JOIN_MITER, PS_JOIN_BEVEL, PS_JOIN_ROUND};
  const int widths[] = {3, 8};
  const double limits[] = {10, 2.5};
  for (const auto& line : lines)
    for (DWORD cap : caps)
      for (DWORD join : joins)
        for (int width : widths)
          for (double limit : limits) {
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bmi.bmiHeader.biWidth = W;
            bmi.bmiHeader.biHeight = -H;
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            HDC dc = CreateCompatibleDC(nullptr);
            void* bits = nullptr;
            HBITMAP bmp = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
            SelectObject(dc, bmp);
            LOGBRUSH lb{BS_SOLID, 0xFFFFFF, 0};
            HPEN pen = ExtCreatePen(PS_GEOMETRIC | cap | join, (DWORD)width, &lb, 0, nullptr);
            SelectObject(dc, pen);
            SetMiterLimit(dc, (float)limit, nullptr);
            // Points through a path, so that they keep their fractions.
            BeginPath(dc);
            std::vector<POINT> pts;
            // Integer points: the geometry uses the same ones.
            std::vector<V2> exact;
            for (const V2& p : line) {
              pts.push_back(POINT{(LONG)std::lround(p.x), (LONG)std::lround(p.y)});
              exact.push_back(V2{(double)pts.back().x, (double)pts.back().y});
            }
            MoveToEx(dc, pts[0].x, pts[0].y, nullptr);
            for (size_t i = 1; i < pts.size(); ++i) LineTo(dc, pts[i].x, pts[i].y);
            EndPath(dc);
            StrokePath(dc);
            const uint32_t* px = static_cast<const uint32_t*>(bits);
            int wrong = 0, judged = 0;
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) {
                V2 p{(double)x, (double)y};
                bool in = Inside(p, exact, width, -0.02, cap, join, limit);
                if (in != Inside(p, exact, width, 0.02, cap, join, limit)) continue;
                ++judged;
                bool painted = (px[y * W + x] & 0xFFFFFF) != 0;
                if (painted != in && wrong++ < 3)
                  ADD_FAILURE() << "cap " << cap << " join " << join << " width " << width
                                << " limit " << limit << ": " << x << "," << y
                                << (painted ? " painted" : " not painted");
              }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(judged, W * H / 2);
            DeleteDC(dc);
            DeleteObject(bmp);
            DeleteObject(pen);
          }
}
