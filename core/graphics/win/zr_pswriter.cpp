/*
 * Turns drawing calls into PostScript text and image data and passes them to the output given to
 * Init. Drawing and state methods start the prolog first, so the short operator names they write
 * are defined by then. The writer mirrors part of the printer's graphics state: colour and stroke
 * settings, to leave out repeats, and a stack of clip boxes that follows the saves and restores.
 * Images pass through format conversion, optional compression and ASCII85. Text uses Type 3 fonts
 * that are defined glyph by glyph as characters first appear.
 */
#include "core/graphics/win/zr_pswriter.h"

#include <cmath>
#include <cstring>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_typeface.h"

namespace {

// The names resemble PDF operators but not all mean the same: here f fills by the non-zero winding
// rule and F by even-odd, as W and W* do for clipping. The pair mx Cm leaves a copy of the current
// matrix on the operand stack, to be put back by sm. The opening gsave is closed by EndProlog.
const char kProlog[] =
    "\ngsave\n"
    "/im/initmatrix load def\n"
    "/n/newpath load def/m/moveto load def/l/lineto load def/c/curveto load def/h/closepath "
    "load def\n"
    "/f/fill load def/F/eofill load def/s/stroke load def/W/clip load def/W*/eoclip load def\n"
    "/rg/setrgbcolor load def/k/setcmykcolor load def\n"
    "/J/setlinecap load def/j/setlinejoin load def/w/setlinewidth load def/M/setmiterlimit "
    "load def/d/setdash load def\n"
    "/q/gsave load def/Q/grestore load def/iM/imagemask load def\n"
    "/Tj/show load def/TjX/xshow load def/TjXY/xyshow load def/Ff/findfont load def/Fs/"
    "scalefont load def/Sf/selectfont load def\n"
    "/cm/concat load def/Cm/currentmatrix load def/mx/matrix load def/sm/setmatrix load def\n";

// Leaves the font dictionary on the operand stack, where FindOrDefineGlyph names it with
// definefont. A character code goes through Encoding to a name and through CharProcs to a
// procedure, and an unknown name falls back to the empty .notdef. Every glyph declares an advance
// of 1, so the real spacing of a string has to come from xshow or xyshow.
const char kType3Font[] =
    "8 dict begin/FontType 3 def/FontMatrix[1 0 0 1 0 0]def\n"
    "/FontBBox[0 0 0 0]def/Encoding 256 array def 0 1 255{Encoding exch/.notdef put}for\n"
    "/CharProcs 1 dict def CharProcs begin/.notdef {} def end\n"
    "/BuildGlyph{1 0 -10 -10 10 10 setcachedevice exch/CharProcs get exch 2 copy known "
    "not{pop/.notdef}if get exec}bind def\n"
    "/BuildChar{1 index/Encoding get exch get 1 index/BuildGlyph get exec}bind def\n"
    "currentdict end\n";

// x + 0.5 truncated toward zero.
int Rounded(float v) { return static_cast<int>(v + 0.5f); }

CCodec_ModuleHost* CodecHost() {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  return module ? module->GetCodecModuleManager() : nullptr;
}

void WriteMatrix(CZR_ByteTextWriter& buf, const CZR_AffineMatrix& m) {
  buf << "[" << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.e << " " << m.f
      << "]cm ";
}

// Alpha of a fill (or text, image) colour: the flag's low byte for CMYK
// colours, else the colour's own.
int FillAlpha(uint32_t argb, int alphaFlag) {
  // A non-zero second byte in the flag marks a CMYK colour, whose four components fill all 32
  // bits, so its alpha travels in the flag's low byte: 0x0180 gives 128 whatever argb holds.
  return (alphaFlag & 0xFF00) ? (alphaFlag & 0xFF) : static_cast<int>(argb >> 24);
}

// Reverses the byte order, 0x11223344 to 0x44332211. SetColor needs it because CMYK values keep
// cyan in the top byte, which little-endian memory would put last.
uint32_t SwapBytes(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

void AppendHex(CZR_ByteTextWriter& buf, int code) {
  static const char kDigits[] = "0123456789ABCDEF";
  char hex[2] = {kDigits[(code >> 4) & 0xF], kDigits[code & 0xF]};
  buf.Append(hex, 2);
}

}  // namespace

CZR_PSWriter::CZR_PSWriter() = default;

CZR_PSWriter::~CZR_PSWriter() {
  for (int i = 0; i < m_Type3Fonts.GetSize(); ++i)
    ZR_MemFree(m_Type3Fonts.GetAt(i), 0);
  m_Type3Fonts.RemoveAll();
  m_ClipBoxStack.RemoveAll();
}

void CZR_PSWriter::Init(IZR_PSOutput* output, int level, int width, int height,
                        int cmykOutput) {
  m_pOutput = output;
  m_Level = level;
  m_bCmykOutput = cmykOutput;
  m_ClipBox = ZR_IntRect{0, 0, width, height};
  m_bStrokeWritten = 0;
  m_bColorWritten = 0;
  m_bPrologWritten = 0;
}

void CZR_PSWriter::Write(const CZR_ByteTextWriter& text) {
  if (m_pOutput && text.GetSize() > 0)
    m_pOutput->OutputPS(reinterpret_cast<const char*>(text.GetBuffer()), text.GetSize());
}

void CZR_PSWriter::Write(const char* text) {
  if (m_pOutput) m_pOutput->OutputPS(text, static_cast<int>(strlen(text)));
}

void CZR_PSWriter::WriteBytes(const uint8_t* data, uint32_t size) {
  // The output takes an int length: hand over huge blocks in pieces.
  while (m_pOutput && size > 0) {
    uint32_t piece = size > 0x40000000u ? 0x40000000u : size;
    m_pOutput->OutputPS(reinterpret_cast<const char*>(data), static_cast<int>(piece));
    data += piece;
    size -= piece;
  }
}

// Writes the prolog once until EndProlog clears the flag; drawing after that starts a new one.
void CZR_PSWriter::StartProlog() {
  if (m_bPrologWritten) return;
  m_bPrologWritten = 1;
  Write(kProlog);
}

void CZR_PSWriter::EndProlog() {
  if (m_bPrologWritten) Write("\ngrestore\n");
  m_bPrologWritten = 0;
}

void CZR_PSWriter::BeginDocument(float width, float height, float left, float top, float right,
                                 float bottom, int landscape, int dpi, int copies) {
  CZR_ByteTextWriter buf;
  buf << "%!PS-Adobe-3.0\n%%Creator: Ondrel 2-D Graphic Engine.\n%%LanguageLevel: 2\n"
         "%%Pages: (atend)\n%%BoundingBox: (atend)\n";
  buf << "%%Orientation: " << (landscape ? "Landscape" : "Portrait") << "\n";
  buf << "%%PageOrder: Ascend\n%%DocumentData: Clean7Bit\n%%EndComments\n\n";
  buf << "%%BeginDefaults\n";
  // PostScript measures from the bottom left, so a 612 by 792 page with margins of 18 gives 18 18
  // 594 774.
  buf << "%%PageBoundingBox: " << Rounded(left) << " " << Rounded(bottom) << " "
      << Rounded(width - right) << " " << Rounded(height - top) << "\n";
  buf << (landscape ? "%%ViewingOrientation: 0 1 -1 0\n" : "%%ViewingOrientation: 1 0 0 1\n");
  buf << "%%EndDefaults\n\n";
  buf << "%%BeginSetup\nsave\n1 setlinecap 1 setlinejoin\n";
  buf << "<< /PageSize [" << Rounded(width) << " " << Rounded(height) << "] /Orientation "
      << (landscape ? 3 : 0) << " >> setpagedevice\n";
  // Maps device pixels, with y running down, to points with y running up; the divisions are left
  // to the interpreter. In portrait at 300 dpi, on a 792-point page with left and top margins of
  // 18, pixel 300,300 lands at 72 + 18 = 90 and 774 - 72 = 702. In landscape x and y trade places
  // without a sign change.
  buf << "/mysetup [ ";
  if (landscape) {
    buf << "0 72 " << dpi << " div 72 " << dpi << " div 0 " << static_cast<double>(top) << " "
        << static_cast<double>(left);
  } else {
    buf << "72 " << dpi << " div 0 0 -72 " << dpi << " div " << static_cast<double>(left) << " "
        << static_cast<double>(height - top);
  }
  buf << " ] def\n";
  if (copies != 1) {
    buf << "\n%%BeginNonPPDFeature: NumCopies " << copies << "\n";
    buf << "1 dict dup /NumCopies " << copies << " -1 roll put setpagedevice\n";
    buf << "%%EndNonPPDFeature\n\n";
  }
  buf << "%%EndSetup\n";
  Write(buf);
}

// The index counts from zero and the page numbers from one. mysetup is concatenated onto the
// current matrix, so it sits inside a gsave that is closed when the page ends; otherwise the
// scaling would pile up page after page.
void CZR_PSWriter::BeginPage(int pageIndex) {
  CZR_ByteTextWriter buf;
  buf << "%%Page: " << pageIndex + 1 << " " << pageIndex + 1 << "\n";
  buf << "%%EndPageComments\ngsave\n%%BeginPageSetup\nmysetup concat\n%%EndPageSetup\n";
  Write(buf);
}

void CZR_PSWriter::EndPage() { Write("showpage\ngrestore\n%%PageTrailer\n\n"); }

void CZR_PSWriter::EndDocument(int pageCount) {
  CZR_ByteTextWriter buf;
  buf << "%%Trailer\n%%Pages: " << pageCount << "\n%%EOF\n";
  Write(buf);
}

void CZR_PSWriter::SaveState() {
  StartProlog();
  Write("q\n");
  m_ClipBoxStack.Add(m_ClipBox);
}

// With keepSaved the state is restored and saved again at once, so its stack entry remains for the
// next restore. Q brings back colour and stroke settings that were not recorded, hence both caches
// are dropped. With an empty stack Q is still written but the clip box stays.
void CZR_PSWriter::RestoreState(int keepSaved) {
  StartProlog();
  Write(keepSaved ? "Q\nq\n" : "Q\n");
  m_bStrokeWritten = 0;
  m_bColorWritten = 0;
  int size = m_ClipBoxStack.GetSize();
  if (size == 0) return;
  m_ClipBox = m_ClipBoxStack.GetAt(size - 1);
  if (!keepSaved) m_ClipBoxStack.RemoveAt(size - 1);
}

// With a matrix the points are transformed here; with null they go out as they are and the
// printer's current matrix applies.
void CZR_PSWriter::OutputPath(const CZR_Path* path, const CZR_AffineMatrix* matrix) {
  CZR_ByteTextWriter buf;
  int count = path ? path->GetPointCount() : 0;
  buf.Reserve(count * 24, 0);
  auto point = [&](int i) {
    float x = path->GetPointX(i), y = path->GetPointY(i);
    if (matrix) matrix->TransformPoint(x, y);
    buf << static_cast<double>(x) << " " << static_cast<double>(y);
  };
  for (int i = 0; i < count; ++i) {
    int type = path->GetFlag(i) & ZR_PT_TYPEMASK;
    // A curve needs its two following points; a truncated one ends the path.
    if (type == ZR_PT_BEZIERTO && i + 2 >= count) break;
    point(i);
    if (type == ZR_PT_LINETO) {
      buf << ((path->GetFlag(i) & ZR_PT_CLOSEFIGURE) ? " l h " : " l ");
    } else if (type == ZR_PT_MOVETO) {
      buf << " m ";
    } else if (type == ZR_PT_BEZIERTO) {
      // A curve is stored as three points, two controls and the end, and its closing flag is read
      // from the end point.
      buf << " ";
      point(i + 1);
      buf << " ";
      point(i + 2);
      buf << ((path->GetFlag(i + 2) & ZR_PT_CLOSEFIGURE) ? " c h\n" : " c\n");
      i += 2;
    }
  }
  Write(buf);
}

// The path must not be null here, although OutputPath accepts that. The clip box shrinks to the
// bounds of the path, so for a shape that is not a rectangle it is larger than the true clip. W
// keeps the path, and n then removes it so that it does not join the next one.
void CZR_PSWriter::SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                 int fillMode) {
  StartProlog();
  OutputPath(path, matrix);
  CZR_RectF bounds = path->PointBounds();
  if (matrix) bounds.Transform(*matrix);
  m_ClipBox.Intersect(bounds.OuterIntRect());
  Write(fillMode == 2 ? "W n\n" : "W* n\n");
}

void CZR_PSWriter::SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                   const CZR_StrokeState* stroke) {
  StartProlog();
  SetStrokeState(stroke);
  // The matrix is handed to the printer rather than applied to the points, so that it also shapes
  // the pen. The old matrix waits on the operand stack and sm puts it back after clipping; q and Q
  // would not do, as Q would undo the new clip too.
  if (matrix) {
    CZR_ByteTextWriter buf;
    buf << "mx Cm ";
    WriteMatrix(buf, *matrix);
    Write(buf);
  }
  OutputPath(path, nullptr);
  CZR_RectF bounds = path->StrokeBounds(stroke ? stroke->m_LineWidth : 1.0f,
                                        stroke ? stroke->m_MiterLimit : 10.0f);
  if (matrix) bounds.Transform(*matrix);
  m_ClipBox.Intersect(bounds.OuterIntRect());
  Write(matrix ? "strokepath W n sm\n" : "strokepath W n\n");
}

// Writes just the settings that differ from the last ones sent, or all of them after Init or
// RestoreState. A null stroke leaves the printer's settings as they are.
void CZR_PSWriter::SetStrokeState(const CZR_StrokeState* stroke) {
  if (!stroke) return;
  CZR_ByteTextWriter buf;
  bool all = !m_bStrokeWritten;
  if (all || stroke->m_LineCap != m_CurStroke.m_LineCap) buf << stroke->m_LineCap << " J\n";
  bool dashesDiffer = stroke->m_DashCount != m_CurStroke.m_DashCount ||
                      stroke->m_DashPhase != m_CurStroke.m_DashPhase;
  // The arrays are compared only when their counts agree, so the index is valid in both.
  for (int i = 0; !dashesDiffer && i < stroke->m_DashCount; ++i)
    dashesDiffer = stroke->m_pDashArray[i] != m_CurStroke.m_pDashArray[i];
  if (all || dashesDiffer) {
    buf << "[";
    for (int i = 0; i < stroke->m_DashCount; ++i)
      buf << static_cast<double>(stroke->m_pDashArray[i]) << " ";
    buf << "]" << static_cast<double>(stroke->m_DashPhase) << " d\n";
  }
  if (all || stroke->m_LineJoin != m_CurStroke.m_LineJoin) buf << stroke->m_LineJoin << " j\n";
  if (all || stroke->m_LineWidth != m_CurStroke.m_LineWidth)
    buf << static_cast<double>(stroke->m_LineWidth) << " w\n";
  if (all || stroke->m_MiterLimit != m_CurStroke.m_MiterLimit)
    buf << static_cast<double>(stroke->m_MiterLimit) << " M\n";
  m_CurStroke.Assign(*stroke);
  m_bStrokeWritten = 1;
  Write(buf);
}

// RGB colours are laid out as 0xAARRGGBB, CMYK ones as 0xCCMMYYKK. With a transform and an ICC
// module the colour is converted to the writer's output space and cmyk is set to match; otherwise
// it is written in its own space. For example, 0xFFFF8000 as RGB gives 1, 128/255 and 0 before rg.
void CZR_PSWriter::SetColor(uint32_t colour, int alphaFlag, CCodec_IccTransform* transform) {
  bool cmyk = (alphaFlag & 0xFF00) != 0;
  CCodec_ModuleHost* host = CodecHost();
  ICodec_IccModule* icc = host ? host->GetIccModule() : nullptr;
  bool inWriterSpace;
  if (transform && icc) {
    uint32_t value = cmyk ? SwapBytes(colour) : colour;
    uint8_t src[4], dest[4] = {0, 0, 0, 0};
    memcpy(src, &value, 4);
    icc->ConvertRow(transform, dest, src, 1);
    memcpy(&value, dest, 4);
    colour = m_bCmykOutput ? SwapBytes(value) : value;
    inWriterSpace = true;
    cmyk = m_bCmykOutput != 0;
  } else {
    inWriterSpace = cmyk == (m_bCmykOutput != 0);
  }
  if (inWriterSpace && m_bColorWritten && colour == m_LastColor) return;
  CZR_ByteTextWriter buf;
  if (cmyk) {
    buf << static_cast<double>((colour >> 24) & 0xFF) / 255.0 << " "
        << static_cast<double>((colour >> 16) & 0xFF) / 255.0 << " "
        << static_cast<double>((colour >> 8) & 0xFF) / 255.0 << " "
        << static_cast<double>(colour & 0xFF) / 255.0 << " k\n";
  } else {
    buf << static_cast<double>((colour >> 16) & 0xFF) / 255.0 << " "
        << static_cast<double>((colour >> 8) & 0xFF) / 255.0 << " "
        << static_cast<double>(colour & 0xFF) / 255.0 << " rg\n";
  }
  if (inWriterSpace) {
    m_bColorWritten = 1;
    m_LastColor = colour;
  }
  Write(buf);
}

int CZR_PSWriter::DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                           const CZR_StrokeState* stroke, uint32_t fillArgb,
                           uint32_t strokeArgb, int fillMode, int alphaFlag,
                           CCodec_IccTransform* transform) {
  StartProlog();
  bool cmyk = (alphaFlag & 0xFF00) != 0;
  int fillAlpha = cmyk ? (alphaFlag & 0xFF) : static_cast<int>(fillArgb >> 24);
  int strokeAlpha = cmyk ? ((alphaFlag >> 16) & 0xFF) : static_cast<int>(strokeArgb >> 24);
  // Opacity is all or nothing: a partly transparent fill or stroke refuses the whole path, and so
  // does a call where both are fully transparent. In a CMYK call the stroke's alpha is the flag's
  // third byte, so 0x00FF01FF makes both fill and stroke opaque.
  if ((fillAlpha && fillAlpha != 255) || (strokeAlpha && strokeAlpha != 255)) return 0;
  if (!fillAlpha && !strokeAlpha) return 0;
  bool stroking = strokeAlpha == 255;
  if (stroking) {
    SetStrokeState(stroke);
    if (matrix) {
      CZR_ByteTextWriter buf;
      buf << "mx Cm ";
      WriteMatrix(buf, *matrix);
      Write(buf);
    }
  }
  // A stroked path goes out untransformed because the matrix was concatenated above, which scales
  // the line width along with the shape. A path that is only filled has its points transformed
  // here.
  OutputPath(path, stroking ? nullptr : matrix);
  if (fillMode && fillAlpha == 255) {
    SetColor(fillArgb, alphaFlag, transform);
    // Filling consumes the current path, so when a stroke is to follow it is done inside q and Q,
    // which brings the path back. The fill colour is set before that q, so Q does not undo it.
    if (fillMode == 2)
      Write(stroking ? "q f Q " : "f");
    else
      Write(stroking ? "q F Q " : "F");
  }
  if (stroking) {
    SetColor(strokeArgb, alphaFlag, transform);
    Write(matrix ? "s sm" : "s");
  }
  Write("\n");
  return 1;
}

// Uses Flate from language level 3 and run-length below it, and leaves data under 1024 bytes
// alone. It returns true only when the result is smaller; the caller then owns dest and has to
// name filter ahead of the data. Otherwise the outputs are null or zero and the caller's own data
// stands.
bool CZR_PSWriter::CompressData(const uint8_t* data, uint32_t size, uint8_t*& dest,
                                uint32_t& destSize, const char*& filter) {
  dest = nullptr;
  destSize = 0;
  filter = nullptr;
  if (size < 1024) return false;
  CCodec_ModuleHost* host = CodecHost();
  if (!host) return false;
  const char* name = nullptr;
  int ok = 0;
  if (m_Level >= 3) {
    if (ICodec_FlateModule* flate = host->GetFlateModule()) {
      ok = flate->Encode(data, size, dest, destSize);
      name = "/FlateDecode filter ";
    }
  } else if (ICodec_BasicModule* basic = host->GetBasicModule()) {
    ok = basic->RunLengthEncode(data, size, dest, destSize);
    name = "/RunLengthDecode filter ";
  }
  if (!ok || !dest || destSize >= size) {
    ZR_MemFree(dest, 0);
    dest = nullptr;
    destSize = 0;
    return false;
  }
  filter = name;
  return true;
}

bool CZR_PSWriter::EncodeASCII85(const uint8_t* data, uint32_t size, uint8_t*& dest,
                                 uint32_t& destSize) {
  dest = nullptr;
  destSize = 0;
  CCodec_ModuleHost* host = CodecHost();
  ICodec_BasicModule* basic = host ? host->GetBasicModule() : nullptr;
  if (!basic) return false;
  if (!basic->Ascii85Encode(data, size, dest, destSize) || !dest) {
    ZR_MemFree(dest, 0);
    dest = nullptr;
    return false;
  }
  return true;
}

// Writes the image text with its filters, then the data: ASCII85-encoded
// (and so declared) when the encoding succeeds, else as it is.
void CZR_PSWriter::WriteImageText(CZR_ByteTextWriter& text, const uint8_t* data, uint32_t size,
                                  const char* filters, const char* tail) {
  uint8_t* encoded = nullptr;
  uint32_t encodedSize = 0;
  bool ascii85 = EncodeASCII85(data, size, encoded, encodedSize);
  // Each filter reads from the one before, so ASCII85, applied last when encoding, is named first.
  // A Flate image in RGB reads currentfile/ASCII85Decode filter /FlateDecode filter false 3
  // colorimage. The extra spaces keep currentfile apart from what follows when there is no
  // ASCII85.
  text << "currentfile";
  if (ascii85) text << "/ASCII85Decode filter ";
  else if (filters && *filters) text << " ";
  if (filters) text << filters;
  if (!ascii85 && (!filters || !*filters)) text << " ";
  text << tail;
  // The operator reads its data straight from the program text, so the data has to follow with
  // nothing in between.
  Write(text);
  if (ascii85)
    WriteBytes(encoded, encodedSize);
  else
    WriteBytes(data, size);
  ZR_MemFree(encoded, 0);
  Write("\nQ\n");
}

int CZR_PSWriter::DrawImage(const CZR_DIBSource* bitmap, uint32_t argb,
                            const CZR_AffineMatrix* matrix, int flags, int alphaFlag,
                            CCodec_IccTransform* transform) {
  StartProlog();
  if (!bitmap || !matrix) return 0;
  // A matrix with a zero axis flattens the image and leaves nothing to draw, which counts as done
  // and not as refused.
  if ((matrix->a == 0 && matrix->b == 0) || (matrix->c == 0 && matrix->d == 0)) return 1;
  if (bitmap->HasAlpha()) return 0;
  bool mask = bitmap->GetFormat() == ZR_DIB_1BPP_MASK || bitmap->IsMaskFormat();
  if (mask && (FillAlpha(argb, alphaFlag) != 255 || bitmap->GetBPP() != 1)) return 0;
  const int width = bitmap->GetWidth();
  const int height = bitmap->GetHeight();
  if (width <= 0 || height <= 0) return 0;
  CCodec_ModuleHost* host = CodecHost();

  // From here on each way out has to write Q, directly or through WriteImageText, or the printer's
  // state stack is left unbalanced. The text buffer is sent later, so what goes to Write before
  // then comes ahead of the matrix.
  Write("q\n");
  CZR_ByteTextWriter text;
  WriteMatrix(text, *matrix);
  text << width << " " << height;

  // One-bit images without a palette keep their depth. Their rows are first packed to whole bytes
  // without scanline padding: 10 pixels take 2 bytes, whatever the bitmap's pitch. A missing row
  // becomes zero bits.
  if (bitmap->GetBPP() == 1 && !bitmap->GetPalette()) {
    const int rowBytes = (width + 7) / 8;
    const size_t packedSize = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    if (packedSize > 0xFFFFFFFFu) {
      Write("\nQ\n");
      return 0;
    }
    auto* packed = static_cast<uint8_t*>(ZR_MemAlloc(packedSize, 1, ZR_MEM_QUIET));
    if (!packed) {
      Write("\nQ\n");
      return 0;
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = bitmap->ScanlineAt(y);
      uint8_t* out = packed + static_cast<size_t>(y) * rowBytes;
      if (row)
        memcpy(out, row, static_cast<size_t>(rowBytes));
      else
        memset(out, 0, static_cast<size_t>(rowBytes));
    }
    uint8_t* data = packed;
    uint32_t size = static_cast<uint32_t>(packedSize);
    bool g4 = false;
    ICodec_FaxModule* fax = host ? host->GetFaxModule() : nullptr;
    // Fax compression is tried above 128 pixels, so a 16 by 8 image stays raw and a 16 by 9 one is
    // encoded. On success data takes over from packed, which leaves exactly one block to free at
    // the end.
    if (static_cast<int64_t>(width) * height > 128 && fax) {
      uint8_t* encoded = nullptr;
      uint32_t encodedSize = 0;
      if (fax->EncodeG4(packed, width, height, rowBytes, encoded, encodedSize) && encoded) {
        ZR_MemFree(packed, 0);
        packed = nullptr;
        data = encoded;
        size = encodedSize;
        g4 = true;
      } else {
        ZR_MemFree(encoded, 0);
      }
    }
    if (mask) {
      SetColor(argb, alphaFlag, transform);
      // The colour was set inside q, so the closing Q undoes it; the next SetColor must not take
      // it as still in force.
      m_bColorWritten = 0;
      text << " true[";
    } else {
      text << " 1[";
    }
    // Maps the unit square to image samples with the first row at the top: for 200 by 100, the
    // point 0.5, 1 goes to column 100, row -100 + 100 = 0.
    text << width << " 0 0 -" << height << " 0 " << height << "]";
    CZR_ByteTextWriter filters;
    if (g4)
      filters << "<</K -1/EndOfBlock false/Columns " << width << "/Rows " << height
              << ">>/CCITTFaxDecode filter ";
    // The buffer is read as a C string below, and the zero byte ends it even when no filter was
    // added.
    filters.AppendByte(0);
    WriteImageText(text, data, size, reinterpret_cast<const char*>(filters.GetBuffer()),
                   mask ? "iM\n" : "false 1 colorimage\n");
    ZR_MemFree(data, 0);
    return 1;
  }

  // Other bitmaps: into a format PostScript reads.
  CZR_DIBitmap* converted = nullptr;
  const CZR_DIBSource* source = bitmap;
  uint32_t format = bitmap->GetFormat();
  if (transform) {
    converted = bitmap->CopyAsFormat(m_bCmykOutput ? ZR_DIB_CMYK : ZR_DIB_RGB, nullptr,
                                     transform);
  } else if ((format == ZR_DIB_1BPP_RGB || format == ZR_DIB_8BPP_RGB) && bitmap->GetPalette()) {
    converted = bitmap->CopyAsFormat(ZR_DIB_RGB);
  } else if ((format == ZR_DIB_1BPP_CMYK || format == ZR_DIB_8BPP_CMYK) &&
             bitmap->GetPalette()) {
    converted = bitmap->CopyAsFormat(ZR_DIB_CMYK);
  } else {
    converted = nullptr;
  }
  // converted is null both when nothing had to be converted and when the conversion failed; this
  // flag tells the two apart, so that a failure ends the call.
  bool needsConversion = transform || ((format & 0xFF) <= 8 && bitmap->GetPalette() &&
                                       format != ZR_DIB_1BPP_MASK);
  if (needsConversion) {
    if (!converted) {
      Write("\nQ\n");
      return 0;
    }
    source = converted;
  }
  format = source->GetFormat();
  int components;
  if (format == ZR_DIB_CMYK)
    components = 4;
  else if (source->GetBPP() == 8)
    components = 1;
  else if (source->GetBPP() == 24 || source->GetBPP() == 32)
    components = 3;
  else
    components = 0;
  if (components == 0) {
    delete converted;
    Write("\nQ\n");
    return 0;
  }

  // data is what gets sent and owned is what gets freed. When data points into the bitmap's own
  // buffer, owned stays null.
  uint8_t* owned = nullptr;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  const char* filter = nullptr;
  ICodec_JpegModule* jpeg = host ? host->GetJpegModule() : nullptr;
  // JPEG is tried for single-component images regardless of the flags, and for RGB and CMYK ones
  // when 0x200 is set. If encoding fails, filter stays null and the raw path below takes over.
  if ((((flags & 0x200) && (format == ZR_DIB_CMYK || format == ZR_DIB_RGB)) ||
       components == 1) &&
      jpeg) {
    uint8_t* encoded = nullptr;
    uint32_t encodedSize = 0;
    if (jpeg->Encode(source, encoded, encodedSize, 75, nullptr, 0, nullptr) && encoded) {
      owned = encoded;
      data = encoded;
      size = encodedSize;
      filter = "/DCTDecode filter ";
    } else {
      ZR_MemFree(encoded, 0);
    }
  }
  if (!filter) {
    const size_t rowBytes = static_cast<size_t>(width) * components;
    const size_t total = rowBytes * static_cast<size_t>(height);
    if (total > 0xFFFFFFFFu) {
      delete converted;
      Write("\nQ\n");
      return 0;
    }
    const uint8_t* buffer = source->GetBuffer();
    // The bitmap's own buffer is sent, without copying or reordering, only when 0x400 is set, no
    // conversion took place and the rows have no padding. A 101-pixel row holds 303 bytes, so a
    // pitch of 304 means packing.
    if ((flags & 0x400) && source == bitmap && format == ZR_DIB_RGB &&
        static_cast<size_t>(bitmap->GetPitch()) == rowBytes && buffer) {
      data = buffer;
      size = static_cast<uint32_t>(total);
    } else {
      // Rows packed without padding; three components in R, G, B order.
      owned = static_cast<uint8_t*>(ZR_MemAlloc(total ? total : 1, 1, ZR_MEM_QUIET));
      if (!owned) {
        delete converted;
        Write("\nQ\n");
        return 0;
      }
      const int bytesPerPixel = source->GetBPP() / 8;
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = source->ScanlineAt(y);
        uint8_t* out = owned + static_cast<size_t>(y) * rowBytes;
        if (!row) {
          memset(out, 0, rowBytes);
        } else if (components == 3) {
          for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * bytesPerPixel;
            out[3 * x] = p[2];
            out[3 * x + 1] = p[1];
            out[3 * x + 2] = p[0];
          }
        } else {
          memcpy(out, row, rowBytes);
        }
      }
      data = owned;
      size = static_cast<uint32_t>(total);
    }
    uint8_t* compressed = nullptr;
    uint32_t compressedSize = 0;
    // On success the smaller block replaces the packed copy. On failure filter is null and the
    // data goes out with no compression filter named.
    if (CompressData(data, size, compressed, compressedSize, filter)) {
      ZR_MemFree(owned, 0);
      owned = compressed;
      data = compressed;
      size = compressedSize;
    }
  }
  text << " 8[" << width << " 0 0 -" << height << " 0 " << height << "]";
  CZR_ByteTextWriter tail;
  tail << "false " << components << " colorimage\n";
  tail.AppendByte(0);
  WriteImageText(text, data, size, filter ? filter : "",
                 reinterpret_cast<const char*>(tail.GetBuffer()));
  ZR_MemFree(owned, 0);
  delete converted;
  return 1;
}

int CZR_PSWriter::SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top,
                            int flags, int alphaFlag, CCodec_IccTransform* transform) {
  if (!bitmap) return 0;
  return StretchDIBits(bitmap, argb, left, top, bitmap->GetWidth(), bitmap->GetHeight(), flags,
                       alphaFlag, transform);
}

int CZR_PSWriter::StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top,
                                int width, int height, int flags, int alphaFlag,
                                CCodec_IccTransform* transform) {
  // DrawImage expects the image's top row at y = 1. At left 10, top 20 and size 100 by 50, the
  // corner 0,1 goes to y = -50 + 70 = 20 and the corner 1,0 to 110,70.
  CZR_AffineMatrix matrix(static_cast<float>(width), 0, 0, static_cast<float>(-height),
                          static_cast<float>(left), static_cast<float>(top) + height);
  return DrawImage(bitmap, argb, &matrix, flags, alphaFlag, transform);
}

// Finds the font and character code for a glyph and defines them on first use. Fonts fill up in
// order, 256 codes each, as a code is sent in two hex digits: of 300 different glyphs, the last 44
// get codes 0 to 43 in the second font. fontIndex comes back as -1 if a new font cannot be stored.
void CZR_PSWriter::FindOrDefineGlyph(CZR_FaceCache* cache, CZR_TypeFace* typeFace,
                                     const ZR_GlyphPos& glyph, int& fontIndex, int& code) {
  for (int f = 0; f < m_Type3Fonts.GetSize(); ++f) {
    const auto* font = static_cast<const Type3Font*>(m_Type3Fonts.GetAt(f));
    for (int j = 0; j < font->count; ++j) {
      const GlyphEntry& e = font->entries[j];
      if (e.typeFace != typeFace || e.glyphIndex != glyph.m_GlyphIndex) continue;
      // Two unadjusted glyphs match without a look at the matrix, an adjusted and an unadjusted
      // one never do, and two adjusted ones match when each coefficient differs by less than 0.01.
      if (e.adjust != 0 || glyph.m_bAdjust != 0) {
        if (!e.adjust || !glyph.m_bAdjust) continue;
        bool close = true;
        for (int k = 0; k < 4; ++k)
          close = close && std::fabs(e.adjustMatrix[k] - glyph.m_AdjustMatrix[k]) < 0.01f;
        if (!close) continue;
      }
      fontIndex = f;
      code = j;
      return;
    }
  }
  int last = m_Type3Fonts.GetSize() - 1;
  if (last < 0 || static_cast<const Type3Font*>(m_Type3Fonts.GetAt(last))->count >= 256) {
    auto* font = static_cast<Type3Font*>(ZR_MemAlloc(sizeof(Type3Font), 1, 0));
    if (!font) {
      fontIndex = -1;
      return;
    }
    memset(font, 0, sizeof(Type3Font));
    if (!m_Type3Fonts.Add(font)) {
      ZR_MemFree(font, 0);
      fontIndex = -1;
      return;
    }
    last = m_Type3Fonts.GetSize() - 1;
    CZR_ByteTextWriter buf;
    buf << kType3Font << "/X" << last << " exch definefont pop\n";
    Write(buf);
  }
  auto* font = static_cast<Type3Font*>(m_Type3Fonts.GetAt(last));
  GlyphEntry& entry = font->entries[font->count];
  entry.typeFace = typeFace;
  entry.glyphIndex = glyph.m_GlyphIndex;
  entry.adjust = glyph.m_bAdjust;
  memcpy(entry.adjustMatrix, glyph.m_AdjustMatrix, sizeof entry.adjustMatrix);
  fontIndex = last;
  // The code is taken before the outline is fetched. A glyph without one keeps its code, whose
  // Encoding entry remains .notdef, so it draws nothing and is not defined again.
  code = font->count++;

  const CZR_Path* outline =
      cache ? cache->GetGlyphPath(typeFace, glyph.m_GlyphIndex, glyph.m_AdvanceWidth) : nullptr;
  if (!outline) return;
  // A copy, because the adjustment must not change the cached outline.
  CZR_Path adjusted(*outline);
  if (glyph.m_bAdjust) {
    CZR_AffineMatrix m(glyph.m_AdjustMatrix[0], glyph.m_AdjustMatrix[1],
                       glyph.m_AdjustMatrix[2], glyph.m_AdjustMatrix[3], 0, 0);
    adjusted.ApplyMatrix(&m);
  }
  CZR_ByteTextWriter buf;
  // For code 5 in font 0 this opens with /X0 Ff/CharProcs get begin/5{n, and entry 5 of Encoding
  // is then set to /5. The outline needs no closing operators, as fill closes open subpaths
  // itself.
  buf << "/X" << fontIndex << " Ff/CharProcs get begin/" << code << "{n ";
  int count = adjusted.GetPointCount();
  auto xy = [&](int i) {
    buf << static_cast<double>(adjusted.GetPointX(i)) << " "
        << static_cast<double>(adjusted.GetPointY(i));
  };
  for (int i = 0; i < count; ++i) {
    int type = adjusted.GetFlag(i) & ZR_PT_TYPEMASK;
    if (type == ZR_PT_MOVETO) {
      xy(i);
      buf << " m\n";
    } else if (type == ZR_PT_LINETO) {
      xy(i);
      buf << " l\n";
    } else if (type == ZR_PT_BEZIERTO) {
      if (i + 2 >= count) break;
      xy(i);
      buf << " ";
      xy(i + 1);
      buf << " ";
      xy(i + 2);
      buf << " c\n";
      i += 2;
    }
  }
  buf << "f}bind def end\n";
  buf << "/X" << fontIndex << " Ff/Encoding get " << code << "/" << code << " put\n";
  // Sent at once, while DrawText still collects its own text, so the definition reaches the
  // printer before its first use.
  Write(buf);
}

int CZR_PSWriter::DrawText(int count, const ZR_GlyphPos* glyphs, CZR_TypeFace* typeFace,
                           CZR_FaceCacheStore* store, const CZR_AffineMatrix* matrix,
                           float fontSize, uint32_t argb, int alphaFlag,
                           CCodec_IccTransform* transform) {
  StartProlog();
  if (FillAlpha(argb, alphaFlag) != 255) return 0;
  if (!matrix || (matrix->a == 0 && matrix->b == 0) || (matrix->c == 0 && matrix->d == 0))
    return 1;
  if (count <= 0 || !glyphs) return 1;
  // Sent before the buffered q, so the colour outlives the closing Q and the recorded colour stays
  // right.
  SetColor(argb, alphaFlag, transform);
  CZR_ByteTextWriter buf;
  buf << "q[" << matrix->a << " " << matrix->b << " " << matrix->c << " " << matrix->d << " "
      << matrix->e << " " << matrix->f << "]cm\n";
  if (!store) {
    CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
    store = module ? module->GetFontCache() : nullptr;
  }
  CZR_FaceCache* cache = store ? store->GetFaceCache(typeFace) : nullptr;
  const double size = fontSize;
  if (count == 1) {
    int font = 0, code = 0;
    FindOrDefineGlyph(cache, typeFace, glyphs[0], font, code);
    if (font >= 0) {
      buf << "/X" << font << " " << size << " Sf " << static_cast<double>(glyphs[0].m_OriginX)
          << " " << static_cast<double>(glyphs[0].m_OriginY) << " m<";
      AppendHex(buf, code);
      buf << ">Tj\n";
    }
  } else {
    // Glyphs are grouped into runs that share one Type 3 font; each run selects its font, moves to
    // its first glyph's origin and shows a hex string with explicit offsets. Origins at x 0, 6 and
    // 11 on one baseline, with codes 0, 1 and 2, give <000102> and [6 5 0] TjX.
    int runStart = 0;
    int runFont = -1;
    CZR_ByteTextWriter hex;
    struct Offset {
      float x, y;
    };
    CZR_Array<Offset> offsets;
    for (int i = 0; i < count; ++i) {
      int font = 0, code = 0;
      FindOrDefineGlyph(cache, typeFace, glyphs[i], font, code);
      // The step before saw this failure as a font change and closed its run, so no unfinished run
      // is left in buf.
      if (font < 0) break;
      if (i == runStart) {
        runFont = font;
        buf << "/X" << font << " " << size << " Sf " << static_cast<double>(glyphs[i].m_OriginX)
            << " " << static_cast<double>(glyphs[i].m_OriginY) << " m ";
        hex.Clear();
        offsets.RemoveAll();
      }
      AppendHex(hex, code);
      if (hex.GetSize() % 20 == 0) hex << "\n";
      // Does the run end here: at the last glyph or before a font change?
      int nextFont = -1;
      bool fontChange = false;
      if (i + 1 < count) {
        int nextCode = 0;
        FindOrDefineGlyph(cache, typeFace, glyphs[i + 1], nextFont, nextCode);
        fontChange = nextFont != runFont;
      }
      bool ends = i + 1 >= count || fontChange;
      Offset offset{0, 0};
      if (!ends) {
        // The last glyph of a run keeps a zero offset, because the next run starts with its own
        // absolute move.
        offset.x = glyphs[i + 1].m_OriginX - glyphs[i].m_OriginX;
        offset.y = glyphs[i + 1].m_OriginY - glyphs[i].m_OriginY;
      }
      offsets.Add(offset);
      if (!ends) continue;
      bool vertical = false;
      // TjX takes one number per glyph and moves only in x; a single non-zero y offset makes the
      // whole run use TjXY with pairs.
      for (int k = 0; k < offsets.GetSize(); ++k) vertical = vertical || offsets[k].y != 0;
      buf << "<" << hex << ">\n[";
      // Numbers are counted from 1: a run ended by a font change breaks
      // the line before every twentieth number (tenth in the TjX form).
      const int lineEvery = vertical ? 20 : 10;
      int number = 0;
      auto put = [&](float v) {
        ++number;
        if (number > 1) buf << ((fontChange && number % lineEvery == 0) ? "\n" : " ");
        buf << static_cast<double>(v);
      };
      for (int k = 0; k < offsets.GetSize(); ++k) {
        put(offsets[k].x);
        if (vertical) put(offsets[k].y);
      }
      buf << (vertical ? "] TjXY\n" : "] TjX\n");
      runStart = i + 1;
    }
  }
  buf << "Q\n";
  // Gives back the cache obtained above; no outline is needed past this point.
  if (cache) store->ReleaseFaceCache(typeFace);
  Write(buf);
  return 1;
}
