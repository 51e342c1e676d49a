// Surfaces in the DIB formats, reading and writing their rows as 32-bit
// colours, and the canvas through which every drawing call writes.
//
// pixman's 1- and 4-bit formats are least-significant-bit first on this
// machine while DIB rows are most-significant-bit first, so rows of 1, 4 and
// 8 bpp never reach pixman as they are: they are expanded through their
// colour table and written back by mapping each colour to the nearest entry.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gdi/gdi_core.h"

namespace zrgdi {

Surface::~Surface() {
  if (ownsBits) free(bits);
}

int64_t DibPitch(int64_t width, int bpp) {
  if (width <= 0 || width > 0x7FFFFFFF) return -1;
  return ((width * bpp + 31) / 32) * 4;
}

std::shared_ptr<Surface> NewSurface(int width, int height, int bpp, bool topDown) {
  if (width <= 0 || height <= 0) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  int64_t pitch = DibPitch(width, bpp);
  // The image sizes this layer accepts: below 2^31 bytes.
  if (pitch <= 0 || pitch * height >= 0x7FFFFFFF) return nullptr;
  auto s = std::make_shared<Surface>();
  s->bits = (uint8_t*)calloc((size_t)(pitch * height), 1);
  if (!s->bits) return nullptr;
  s->width = width;
  s->height = height;
  s->bpp = bpp;
  s->pitch = (int)pitch;
  s->topDown = topDown;
  return s;
}

void PixelSource::FetchRow(int y, int x0, int count, uint32_t* out) const {
  const uint8_t* row = top + (ptrdiff_t)y * stride;
  auto pal = [this](unsigned i) { return (int)i < paletteSize ? palette[i] & 0xFFFFFF : 0u; };
  for (int i = 0; i < count; ++i) {
    int x = x0 + i;
    uint32_t v;
    switch (bpp) {
      case 1: v = pal((row[x >> 3] >> (7 - (x & 7))) & 1); break;
      case 4: v = pal((x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4); break;
      case 8: v = pal(row[x]); break;
      case 16: {
        unsigned p = row[2 * x] | (row[2 * x + 1] << 8);
        unsigned r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
        v = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
        break;
      }
      case 24: v = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16); break;
      default: v = (row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16)); break;
    }
    out[i] = v;
  }
}

PixelSource SourceOf(const Surface& s) {
  PixelSource p;
  p.top = s.TopRow();
  p.stride = s.Stride();
  p.width = s.width;
  p.height = s.height;
  p.bpp = s.bpp;
  p.palette = s.palette.data();
  p.paletteSize = (int)s.palette.size();
  return p;
}

bool SourceOfDib(const BITMAPINFO* bmi, UINT usage, const void* bits, PixelSource* out,
                 std::vector<uint32_t>* paletteStore) {
  if (!bmi || !bits || usage != DIB_RGB_COLORS) return false;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN || h.biPlanes != 1)
    return false;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.biCompression == BI_BITFIELDS) {
    const DWORD* masks = reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(bmi) +
                                                        h.biSize);
    bool ok = (bpp == 16 && masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F) ||
              (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    if (!ok) return false;
  } else if (h.biCompression != BI_RGB) {
    return false;
  }
  int64_t pitch = DibPitch(h.biWidth, bpp);
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (pitch <= 0 || pitch * height >= 0x7FFFFFFF) return false;
  paletteStore->clear();
  if (bpp <= 8) {
    unsigned n = h.biClrUsed ? h.biClrUsed : 1u << bpp;
    if (n > (1u << bpp)) n = 1u << bpp;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(bmi) +
                                                            h.biSize);
    for (unsigned i = 0; i < n; ++i)
      paletteStore->push_back((uint32_t)table[i].rgbRed << 16 | table[i].rgbGreen << 8 |
                              table[i].rgbBlue);
  }
  const uint8_t* base = static_cast<const uint8_t*>(bits);
  out->width = h.biWidth;
  out->height = height;
  out->bpp = bpp;
  out->top = h.biHeight < 0 ? base : base + (ptrdiff_t)(height - 1) * pitch;
  out->stride = h.biHeight < 0 ? (int)pitch : -(int)pitch;
  out->palette = paletteStore->data();
  out->paletteSize = (int)paletteStore->size();
  return true;
}

int NearestPaletteIndex(const std::vector<uint32_t>& palette, uint32_t rgb) {
  int best = 0;
  int64_t bestDist = INT64_MAX;
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  for (size_t i = 0; i < palette.size(); ++i) {
    int dr = r - (int)((palette[i] >> 16) & 0xFF);
    int dg = g - (int)((palette[i] >> 8) & 0xFF);
    int db = b - (int)(palette[i] & 0xFF);
    int64_t d = (int64_t)dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = (int)i;
      if (d == 0) break;
    }
  }
  return best;
}

void StoreRow(Surface& s, int y, int x0, int count, const uint32_t* in) {
  uint8_t* row = s.Row(y);
  uint32_t lastRgb = 0xFFFFFFFF;
  int lastIndex = 0;
  auto index = [&](uint32_t rgb) {
    rgb &= 0xFFFFFF;
    if (rgb != lastRgb) {
      lastRgb = rgb;
      lastIndex = NearestPaletteIndex(s.palette, rgb);
    }
    return lastIndex;
  };
  for (int i = 0; i < count; ++i) {
    int x = x0 + i;
    uint32_t v = in[i];
    switch (s.bpp) {
      case 1: {
        uint8_t bit = (uint8_t)(0x80 >> (x & 7));
        if (index(v) & 1)
          row[x >> 3] |= bit;
        else
          row[x >> 3] &= (uint8_t)~bit;
        break;
      }
      case 4: {
        uint8_t n = (uint8_t)(index(v) & 0xF);
        uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? (uint8_t)((byte & 0xF0) | n) : (uint8_t)((byte & 0x0F) | n << 4);
        break;
      }
      case 8: row[x] = (uint8_t)index(v); break;
      case 16: {
        unsigned p = ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
        row[2 * x] = (uint8_t)p;
        row[2 * x + 1] = (uint8_t)(p >> 8);
        break;
      }
      case 24:
        row[3 * x] = (uint8_t)v;
        row[3 * x + 1] = (uint8_t)(v >> 8);
        row[3 * x + 2] = (uint8_t)(v >> 16);
        break;
      default:
        row[4 * x] = (uint8_t)v;
        row[4 * x + 1] = (uint8_t)(v >> 8);
        row[4 * x + 2] = (uint8_t)(v >> 16);
        row[4 * x + 3] = 0;
        break;
    }
  }
}

Surface* DC::Target() const { return surface.get(); }

void EffectiveClip(const DC* dc, pixman_region32_t* out) {
  const Surface* s = dc->Target();
  if (!s) {
    pixman_region32_clear(out);
    return;
  }
  int x1 = dc->visible.left > 0 ? dc->visible.left : 0;
  int y1 = dc->visible.top > 0 ? dc->visible.top : 0;
  int x2 = dc->visible.right < s->width ? dc->visible.right : s->width;
  int y2 = dc->visible.bottom < s->height ? dc->visible.bottom : s->height;
  if (x2 <= x1 || y2 <= y1) {
    pixman_region32_clear(out);
    return;
  }
  pixman_box32_t box{x1, y1, x2, y2};
  pixman_region32_reset(out, &box);
  if (dc->st.hasClip) {
    OwnedRegion moved(dc->st.clip);
    RegionToSurface(dc, &moved.r);
    pixman_region32_intersect(out, out, &moved.r);
  }
}

namespace {

// Mirrors a region's x about axis / 2 (x becomes axis - x) and moves its y
// by dy.
void MirrorRegion(pixman_region32_t* r, int64_t axis, int dy) {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(r, &n);
  std::vector<pixman_box32_t> out;
  out.reserve((size_t)n);
  for (int i = 0; i < n; ++i) {
    const pixman_box32_t& b = boxes[i];
    out.push_back(pixman_box32_t{ClampInt(axis - b.x2), ClampInt((int64_t)b.y1 + dy),
                                 ClampInt(axis - b.x1), ClampInt((int64_t)b.y2 + dy)});
  }
  pixman_region32_fini(r);
  pixman_region32_init_rects(r, out.data(), (int)out.size());
}

}  // namespace

void RegionToSurface(const DC* dc, pixman_region32_t* r) {
  if (dc->rtl) MirrorRegion(r, dc->EdgeX(0), dc->origin.y);
  else pixman_region32_translate(r, dc->origin.x, dc->origin.y);
}

void RegionToLogical(const DC* dc, pixman_region32_t* r) {
  if (dc->rtl) MirrorRegion(r, dc->EdgeX(0), -dc->origin.y);
  else pixman_region32_translate(r, -dc->origin.x, -dc->origin.y);
}

Canvas::Canvas(DC* dc, const pixman_box32_t& bounds) {
  Surface* s = dc->Target();
  if (!s) return;
  m_pSurface = s;
  OwnedRegion clip;
  EffectiveClip(dc, &clip.r);
  pixman_region32_intersect_rect(&clip.r, &clip.r, bounds.x1, bounds.y1,
                                 bounds.x2 - bounds.x1, bounds.y2 - bounds.y1);
  if (!pixman_region32_not_empty(&clip.r)) return;
  m_Bounds = *pixman_region32_extents(&clip.r);
  if (s->bpp == 32) {
    m_pImage = pixman_image_create_bits(PIXMAN_x8r8g8b8, s->width, s->height,
                                        (uint32_t*)s->TopRow(), s->Stride());
    m_Clip = clip;
  } else {
    int w = m_Bounds.x2 - m_Bounds.x1, h = m_Bounds.y2 - m_Bounds.y1;
    m_Work.resize((size_t)w * h);
    PixelSource src = SourceOf(*s);
    for (int y = 0; y < h; ++y)
      src.FetchRow(m_Bounds.y1 + y, m_Bounds.x1, w, &m_Work[(size_t)y * w]);
    m_Original = m_Work;
    m_dx = -m_Bounds.x1;
    m_dy = -m_Bounds.y1;
    m_pImage = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, m_Work.data(), w * 4);
    m_Clip = clip;
    pixman_region32_translate(&m_Clip.r, m_dx, m_dy);
  }
  if (m_pImage) pixman_image_set_clip_region32(m_pImage, &m_Clip.r);
}

uint32_t* Canvas::Pixel(int ix, int iy) const {
  uint32_t* data = pixman_image_get_data(m_pImage);
  int stride = pixman_image_get_stride(m_pImage);
  return (uint32_t*)((uint8_t*)data + (ptrdiff_t)iy * stride) + ix;
}

Canvas::~Canvas() {
  if (!m_pImage) return;
  pixman_image_unref(m_pImage);
  if (m_Work.empty()) return;
  // Write back the runs of pixels that changed.
  int w = m_Bounds.x2 - m_Bounds.x1, h = m_Bounds.y2 - m_Bounds.y1;
  for (int y = 0; y < h; ++y) {
    const uint32_t* now = &m_Work[(size_t)y * w];
    const uint32_t* was = &m_Original[(size_t)y * w];
    int x = 0;
    while (x < w) {
      if (((now[x] ^ was[x]) & 0xFFFFFF) == 0) {
        ++x;
        continue;
      }
      int start = x;
      while (x < w && ((now[x] ^ was[x]) & 0xFFFFFF) != 0) ++x;
      StoreRow(*m_pSurface, m_Bounds.y1 + y, m_Bounds.x1 + start, x - start, now + start);
    }
  }
}

void FillRegion(DC* dc, const pixman_region32_t* region, uint32_t rgb) {
  const pixman_box32_t* ext = pixman_region32_extents(const_cast<pixman_region32_t*>(region));
  if (ext->x2 <= ext->x1 || ext->y2 <= ext->y1) return;
  Canvas canvas(dc, *ext);
  if (!canvas.Ok()) return;
  OwnedRegion area;
  pixman_region32_copy(&area.r, const_cast<pixman_region32_t*>(region));
  pixman_region32_translate(&area.r, canvas.dx(), canvas.dy());
  pixman_region32_intersect(&area.r, &area.r, const_cast<pixman_region32_t*>(canvas.Clip()));
  int n = 0;
  pixman_box32_t* boxes = pixman_region32_rectangles(&area.r, &n);
  if (n == 0) return;
  pixman_color_t c = PixmanColour(0xFF000000 | rgb);
  pixman_image_fill_boxes(PIXMAN_OP_SRC, canvas.Image(), &c, n, boxes);
}

void PaintCoverage(DC* dc, int x, int y, pixman_image_t* a8, uint32_t argb) {
  int w = pixman_image_get_width(a8), h = pixman_image_get_height(a8);
  pixman_box32_t bounds{x, y, x + w, y + h};
  Canvas canvas(dc, bounds);
  if (!canvas.Ok()) return;
  pixman_color_t c = PixmanColour(argb);
  pixman_image_t* solid = pixman_image_create_solid_fill(&c);
  if (!solid) return;  // no memory for it: nothing painted
  pixman_image_composite32(PIXMAN_OP_OVER, solid, a8, canvas.Image(), 0, 0, 0, 0,
                           x + canvas.dx(), y + canvas.dy(), w, h);
  pixman_image_unref(solid);
}

}  // namespace zrgdi

using namespace zrgdi;

BOOL ZRGdi_DrawGlyphBitmap(HDC hdc, int x, int y, const ZRGDIGLYPHBITMAP* glyph) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !glyph || glyph->width < 0 || glyph->rows < 0) return FALSE;
  if (glyph->width == 0 || glyph->rows == 0) return TRUE;
  if (!glyph->buffer) return FALSE;
  int w = glyph->width, h = glyph->rows;
  int stride = (w + 3) & ~3;
  std::vector<uint8_t> mask;
  // Grey rows of whole words, top first, are the coverage as they are
  // (pixman only reads a mask); any other glyph is copied into such rows.
  uint8_t* coverage = const_cast<BYTE*>(glyph->buffer);
  if (!glyph->grey || glyph->pitch < w || glyph->pitch % 4 ||
      reinterpret_cast<uintptr_t>(glyph->buffer) % 4) {
    mask.resize((size_t)stride * h);
    // A negative pitch stores the bottom row first.
    const BYTE* top = glyph->pitch < 0 ? glyph->buffer - (ptrdiff_t)(h - 1) * glyph->pitch
                                       : glyph->buffer;
    for (int j = 0; j < h; ++j) {
      const BYTE* row = top + (ptrdiff_t)j * glyph->pitch;
      uint8_t* out = &mask[(size_t)j * stride];
      if (glyph->grey) std::copy(row, row + w, out);
      else
        for (int i = 0; i < w; ++i) out[i] = ((row[i >> 3] >> (7 - (i & 7))) & 1) ? 255 : 0;
    }
    coverage = mask.data();
  } else {
    stride = glyph->pitch;
  }
  pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, w, h, (uint32_t*)coverage, stride);
  if (!a8) return FALSE;
  // Placed mirrored under a right-to-left layout, not flipped.
  PaintCoverage(dc, ClampInt(dc->SpanX(x, w)), y + dc->origin.y, a8,
                0xFF000000 | RgbOfColorref(dc->st.textColour));
  pixman_image_unref(a8);
  return TRUE;
}
