// The PostScript stream driver writing a DSC document into a memory stream:
// random paths (any flags, truncated curves) filled, stroked and as clips,
// save/restore, small images of every format, size and flag through
// SetDIBits, StretchDIBits and StartDIBits, and glyph runs of DejaVu Sans
// (any glyph index, origins, adjustment matrices) as device text.
//
// Input: a header byte (bit 0: level 3 instead of 2, bit 1: CMYK output,
// bit 2: a second page, bit 3: landscape, bit 4: two copies), then operations of a kind byte and the fields it
// reads (missing bytes read as zero), at most 48 of them.
#include <cstdint>
#include <cstring>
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

// Turns the input into a bounded list of drawing calls on a PostScript driver that writes to a
// memory stream. Reader is the single cursor over the bytes, and the Read helpers take it by
// reference, so each operation starts where the last one stopped and the order of reads defines
// the input format. Globals holds the codec host, graphics module and font, set up once and shared
// by later runs. The driver must be initialised before rendering begins, and the drawing
// operations all fall inside the first page.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    // The first byte read is the most significant, so an input that ends after 12 34 (hex) gives
    // 0x12340000.
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  // A value in [-limit, limit].
  int Signed(int limit) { return (int)(U32() % (2u * limit + 1)) - limit; }
  // Page-sized coordinates with a fraction, or (rarely) anything.
  float Coord() {
    // Takes five bytes in either case. 0xFF passes the next four on as raw float bits, so NaN and
    // infinities can occur; otherwise the value lies within 1250 of zero in steps of 1/64, and a
    // U32 of 80064 gives 1.0.
    uint8_t kind = Byte();
    if (kind == 0xFF) {
      uint32_t bits = U32();
      float f;
      memcpy(&f, &bits, sizeof f);
      return f;
    }
    return (float)Signed(80000) / 64.0f;
  }
};

const uint32_t kFormats[] = {
    ZR_DIB_1BPP_RGB,  ZR_DIB_8BPP_RGB,  ZR_DIB_RGB,       ZR_DIB_RGB32,
    ZR_DIB_1BPP_MASK, ZR_DIB_8BPP_MASK, ZR_DIB_8BPP_RGBA, ZR_DIB_RGBA,
    ZR_DIB_ARGB,      ZR_DIB_1BPP_CMYK, ZR_DIB_8BPP_CMYK, ZR_DIB_8BPP_CMYKA,
    ZR_DIB_CMYK,      ZR_DIB_CMYKA};

// Without a font file that opens and loads, face stays null and glyph runs are skipped, while the
// other operations still work.
struct Globals {
  CCodec_ModuleHost* host = nullptr;
  IZR_FileRead* file = nullptr;
  CZR_TypeFace* face = nullptr;
  Globals() {
    host = CCodec_ModuleHost::Create();
    CZR_GraphicsModule::Create();
    CZR_GraphicsModule::Get()->SetCodecModuleManager(host);
    file = ZR_CreateFileRead("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (file) {
      face = new CZR_TypeFace;
      if (!face->LoadFromStream(file, 0, nullptr)) {
        delete face;
        face = nullptr;
      }
    }
  }
};

// The caller owns the returned path and deletes it. It may have no points, and the flags are any
// four bits, so point sequences need not form whole curves.
CZR_Path* ReadPath(Reader& in) {
  auto* path = new CZR_Path;
  int count = in.Byte() % 24;
  if (!path->ResizeDiscard(count)) return path;
  for (int i = 0; i < count; ++i) {
    float x = in.Coord(), y = in.Coord();
    path->SetPoint(i, x, y, in.Byte() & 0xF);
  }
  return path;
}

void ReadStroke(Reader& in, CZR_StrokeState& stroke) {
  stroke.m_LineWidth = (float)(in.Byte() % 32) / 2;
  stroke.m_LineCap = in.Byte() % 3;
  stroke.m_LineJoin = in.Byte() % 3;
  stroke.m_MiterLimit = (float)(in.Byte() % 16);
  int dashes = in.Byte() % 5;
  if (dashes) {
    float dash[4];
    for (int i = 0; i < dashes; ++i) dash[i] = (float)(in.Byte() % 16);
    stroke.SetDashes(dash, dashes);
    stroke.m_DashPhase = (float)(in.Byte() % 16);
  }
}

// Consumes one byte and leaves m untouched when it returns false, so a caller can pass no matrix
// or keep a default already in m.
bool ReadMatrix(Reader& in, CZR_AffineMatrix& m) {
  if (!(in.Byte() & 1)) return false;
  m = CZR_AffineMatrix(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord());
  return true;
}

bool ReadImage(Reader& in, CZR_DIBitmap& b) {
  int w = 1 + in.Byte() % 40, h = 1 + in.Byte() % 40;
  uint32_t format = kFormats[in.Byte() % (sizeof kFormats / sizeof kFormats[0])];
  if (!b.Create(w, h, format)) return false;
  uint8_t* buf = b.GetBuffer();
  const size_t total = (size_t)b.GetPitch() * h;
  // Fill from the input, then repeat what was read (or a ramp).
  size_t i = 0;
  for (; i < total && in.n && i < 512; ++i) buf[i] = in.Byte();
  // Index j % i always falls in the part already filled: after three input bytes, byte 7 copies
  // byte 1. With no input left, i is 0 and the ramp avoids a modulo by zero.
  for (size_t j = i; j < total; ++j) buf[j] = i ? buf[j % i] : (uint8_t)j;
  // The low byte of the format serves as the bit depth. The choice byte is read only for non-mask
  // formats of at most 8 bits, so the bytes an image takes depend on its format.
  if ((format & 0xFF) <= 8 && !(format & ZR_DIB_FLAG_MASK) && (in.Byte() & 1)) {
    int entries = 1 << (format & 0xFF);
    // The OR keeps the top byte at 0xFF even when the product carries into it, as 255 * 0x010203 =
    // 0x010100FD does.
    for (int e = 0; e < entries; ++e) b.SetPaletteColour(e, 0xFF000000u | (uint32_t)(e * 0x010203));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Globals g;
  Reader in{data, size};
  uint8_t header = in.Byte();
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(false);
  if (!stream) return 0;
  {
    // The enclosing block destroys the driver before the stream it was given is released.
    CZR_PSPrinterDriver driver;
    ZR_PSPageSettings settings;
    settings.m_Width = 600;
    settings.m_Height = 400;
    settings.m_Dpi = 72;
    settings.m_bLandscape = (header >> 3) & 1;
    settings.m_Copies = 1 + ((header >> 4) & 1);
    if (driver.Init(stream, &settings, (header & 1) ? 3 : 2, (header >> 1) & 1)) {
      driver.BeginRendering();
      driver.BeginPage();
      // Input is checked only between operations; one that runs out midway finishes with zeros.
      for (int op = 0; op < 48 && in.n; ++op) {
        // The top bit: colours are CMYK (alpha flag 0x1FF).
        uint8_t kind = in.Byte();
        const int alphaFlag = (kind & 0x80) ? 0x1FF : 0;
        // Kind 0x88 gives 8, a glyph run with CMYK colours; kind 9 wraps round to 0, a fill.
        const int what = (kind & 0x7F) % 9;
        switch (what) {
          case 0:
          case 1: {  // fill and/or stroke
            CZR_Path* path = ReadPath(in);
            CZR_StrokeState stroke;
            ReadStroke(in, stroke);
            CZR_AffineMatrix m;
            bool useMatrix = ReadMatrix(in, m);
            uint32_t fill = in.U32(), strokeColour = in.U32();
            int fillMode = in.Byte() % 4;
            // Case 0 reads the stroke too but passes null, so both cases consume the same fields.
            driver.DrawPath(path, useMatrix ? &m : nullptr, what ? &stroke : nullptr, fill,
                            strokeColour, fillMode, alphaFlag, nullptr, 0);
            delete path;
            break;
          }
          case 2: {  // clips
            CZR_Path* path = ReadPath(in);
            CZR_AffineMatrix m;
            bool useMatrix = ReadMatrix(in, m);
            if (in.Byte() & 1) {
              CZR_StrokeState stroke;
              ReadStroke(in, stroke);
              driver.SetClipByStroke(path, useMatrix ? &m : nullptr, &stroke);
            } else {
              // Clips get fill mode 1 or 2, whereas DrawPath above can also get 0 and 3.
              driver.SetClipByFill(path, useMatrix ? &m : nullptr, 1 + in.Byte() % 2);
            }
            delete path;
            break;
          }
          case 3:
            driver.SaveState();
            break;
          case 4:
            driver.RestoreState(in.Byte() & 1);
            break;
          case 5:
          case 6:
          case 7: {  // images
            CZR_DIBitmap b;
            // This leaves the switch, not the loop: the next operation starts after the three
            // bytes that chose size and format.
            if (!ReadImage(in, b)) break;
            uint32_t argb = in.U32();
            int flags = (int)(in.U32() & 0x7FF);
            int left = in.Signed(2000), top = in.Signed(2000);
            if (what == 5) {
              ZR_IntRect src{0, 0, b.GetWidth(), b.GetHeight()};
              driver.SetDIBits(&b, argb, &src, left, top, 0, flags, alphaFlag, nullptr);
            } else if (what == 6) {
              // Width and height may be zero or negative, down to -4000.
              int w = in.Signed(4000), h = in.Signed(4000);
              ZR_IntRect clip{0, 0, 600, 400};
              driver.StretchDIBits(&b, argb, left, top, w, h, &clip, flags, alphaFlag, nullptr,
                                   0);
            } else {
              CZR_AffineMatrix m(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(),
                                 in.Coord());
              void* handle = nullptr;
              driver.StartDIBits(&b, 255, argb, &m, flags, &handle, alphaFlag, nullptr, 0);
            }
            break;
          }
          default: {  // a glyph run
            if (!g.face) break;
            int count = in.Byte() % 40;
            std::vector<ZR_GlyphPos> glyphs(count);
            for (ZR_GlyphPos& gp : glyphs) {
              uint8_t a = in.Byte();
              // With the top bit set the index is any 32-bit value; otherwise it is at most 1023,
              // so a = 0x02 followed by 0x10 gives 0x210.
              gp.m_GlyphIndex = (a & 0x80) ? in.U32() : in.Byte() + ((a & 3) << 8);
              gp.m_OriginX = in.Coord();
              gp.m_OriginY = (a & 0x40) ? in.Coord() : 0;
              gp.m_AdvanceWidth = in.Signed(3000);
              if (a & 0x20) {
                gp.m_bAdjust = 1;
                for (float& v : gp.m_AdjustMatrix) v = (float)in.Signed(64) / 32;
              }
            }
            // The default flips y and puts the origin at (20, 380); ReadMatrix replaces it only if
            // the input supplies a matrix, so its result is not needed.
            CZR_AffineMatrix m(1, 0, 0, -1, 20, 380);
            ReadMatrix(in, m);
            // Sizes run from -250 to 250 in eighths, zero included.
            float fontSize = (float)in.Signed(2000) / 8;
            driver.DrawDeviceText(count, glyphs.data(), g.face, nullptr, &m, fontSize,
                                  in.U32() | 0xFF000000u, alphaFlag, nullptr);
            break;
          }
        }
      }
      driver.EndPage();
      // The second page is left empty, which exercises a page change with no drawing after it.
      if (header & 4) {
        driver.BeginPage();
        driver.EndPage();
      }
      driver.EndRendering();
    }
  }
  stream->Release();
  return 0;
}
