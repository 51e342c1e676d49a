// Glyph outlines of a type face as the engine's paths: synthetic slant,
// emboldening and the multiple-master adjustment come from the type face's
// substitution record.
#include <cstring>

#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_freetypeapi.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"

namespace {

// round(100 * tan(k degrees)) for k = 1..29: the skew of a synthetic slant.
const int kSkewTable[29] = {2,  3,  5,  7,  9,  11, 12, 14, 16, 18, 19, 21, 23, 25, 27,
                            29, 31, 32, 34, 36, 38, 40, 42, 45, 47, 49, 51, 53, 55};

// Emboldening strength by level (weight - 400) / 10: Latin faces (T1) and
// Shift-JIS faces (T2).
const uint8_t kBoldLatin[100] = {
    0,  3,  6,  7,  8,  9,  11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39,
    39, 39, 40, 40, 40, 41, 41, 41, 42, 42, 42, 42, 43, 43, 43, 44, 44, 44, 44, 45,
    45, 45, 45, 46, 46, 46, 46, 47, 47, 47, 47, 48, 48, 48, 48, 48, 49, 49, 49, 49,
    50, 50, 50, 50, 50, 51, 51, 51, 51, 51, 52, 52, 52, 52, 52, 53, 53, 53, 53, 53};
const uint8_t kBoldShiftJIS[100] = {
    0,  0,  1,  2,  3,  4,  5,  7,  8,  10, 11, 13, 14, 16, 17, 19, 21, 22, 24, 26,
    28, 30, 32, 33, 35, 37, 39, 41, 43, 45, 48, 48, 48, 48, 49, 49, 49, 50, 50, 50,
    50, 51, 51, 51, 51, 52, 52, 52, 52, 52, 53, 53, 53, 53, 53, 54, 54, 54, 54, 54,
    55, 55, 55, 55, 55, 56, 56, 56, 56, 56, 56, 57, 57, 57, 57, 57, 57, 57, 58, 58,
    58, 58, 58, 58, 58, 59, 59, 59, 59, 59, 59, 59, 60, 60, 60, 60, 60, 60, 60, 60};

// Matched whole and case-sensitively against a PostScript font's weight string; "bold" in lower
// case finds no row.
struct WeightName {
  const char* m_pName;
  int m_Weight;
};
const WeightName kWeightNames[] = {
    {"Thin", 100},     {"UltraLight", 200}, {"ExtraLight", 200}, {"Light", 300},
    {"Book", 400},     {"Regular", 400},    {"Normal", 400},     {"Medium", 500},
    {"DemiBold", 600}, {"SemiBold", 600},   {"Bold", 700},       {"ExtraBold", 800},
    {"Heavy", 900},    {"Black", 900},      {"Ultra", 900},      {"UltraBlack", 900},
    {"Fat", 1000},     {"ExtraBlack", 1000}};

// Collects an outline into a path, in two passes: counting, then filling.
class OutlineBuilder {
 public:
  // A null path selects the counting pass. Both passes must walk the same outline with the same
  // callbacks, so that the count is large enough for the fill.
  OutlineBuilder(CZR_Path* path, float scale) : m_pPath(path), m_Scale(scale) {}

  int Count() const { return m_Count; }
  int Filled() const { return m_Filled; }

  // The outline walk reports no end of a contour, so the figure before is finished here, when the
  // next one starts, and the last one in Finish.
  void MoveTo(const FT_Vector* to) {
    if (m_pPath) {
      // Dropping comes before closing: the close flag must land on the last point that is kept,
      // not on one about to be overwritten.
      DropDegenerateFigure();
      if (m_Filled > 0) CloseLast();
      m_FigureStart = m_Filled;
      m_StartX = to->x;
      m_StartY = to->y;
    }
    Append(to->x, to->y, ZR_PT_MOVETO);
    m_CurX = to->x;
    m_CurY = to->y;
  }
  void LineTo(const FT_Vector* to) {
    Append(to->x, to->y, ZR_PT_LINETO);
    m_CurX = to->x;
    m_CurY = to->y;
  }
  void ConicTo(const FT_Vector* control, const FT_Vector* to) {
    // The callback gives only the control and end points, so the start comes from the position the
    // last call left, in unscaled outline units.
    const FT_Vector from = {m_CurX, m_CurY};
    FT_Vector bezier[3];
    ZRGE_ConicToBezier(from, *control, *to, bezier);
    for (const FT_Vector& v : bezier) Append(v.x, v.y, ZR_PT_BEZIERTO);
    m_CurX = to->x;
    m_CurY = to->y;
  }
  void CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to) {
    Append(c1->x, c1->y, ZR_PT_BEZIERTO);
    Append(c2->x, c2->y, ZR_PT_BEZIERTO);
    Append(to->x, to->y, ZR_PT_BEZIERTO);
    m_CurX = to->x;
    m_CurY = to->y;
  }
  // After the filling pass: the trailing degenerate figure goes and the last
  // point closes its figure.
  void Finish() {
    DropDegenerateFigure();
    // Dropped figures leave unused slots at the end of the path, which was sized by the count.
    m_pPath->Truncate(m_Filled);
    if (m_Filled > 0) CloseLast();
  }

 private:
  void Append(FT_Pos x, FT_Pos y, int32_t kind) {
    if (!m_pPath) {
      ++m_Count;
      return;
    }
    // The path was sized beforehand and does not grow here; a point past its end is ignored.
    if (m_Filled >= m_pPath->GetPointCount()) return;
    m_pPath->SetPoint(m_Filled++, float(x) / m_Scale, float(y) / m_Scale, kind);
  }
  void CloseLast() {
    ZR_PathPoint& p = m_pPath->GetPoints()[m_Filled - 1];
    p.m_Flag |= ZR_PT_CLOSEFIGURE;
  }
  // Repeats the division Append made, so equal outline coordinates compare equal as floats and no
  // tolerance is needed.
  bool SameAsStart(int i) const {
    const ZR_PathPoint& p = m_pPath->GetPoints()[i];
    return p.m_PointX == float(m_StartX) / m_Scale && p.m_PointY == float(m_StartY) / m_Scale;
  }
  // A figure is degenerate when it is a move and a line back to it, or a move and one curve with
  // all three points on it. Rewinding m_Filled lets the next figure overwrite it.
  void DropDegenerateFigure() {
    if (m_FigureStart < 0) return;
    const int n = m_Filled - m_FigureStart;
    if (n == 2 && SameAsStart(m_FigureStart + 1)) {
      m_Filled = m_FigureStart;
    } else if (n == 4 && m_pPath->GetPoints()[m_FigureStart + 1].Type() == ZR_PT_BEZIERTO &&
               SameAsStart(m_FigureStart + 1) && SameAsStart(m_FigureStart + 2) &&
               SameAsStart(m_FigureStart + 3)) {
      m_Filled = m_FigureStart;
    }
  }

  CZR_Path* m_pPath;
  float m_Scale;
  int m_Count = 0;
  int m_Filled = 0;
  // Negative until the first move of the filling pass, when there is no figure to examine yet.
  int m_FigureStart = -1;
  FT_Pos m_StartX = 0, m_StartY = 0;
  FT_Pos m_CurX = 0, m_CurY = 0;
};

// The callbacks recover the builder from the user pointer; returning 0 lets the decomposition go
// on, while any other value would stop it.
int MoveToCb(const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->MoveTo(to);
  return 0;
}
int LineToCb(const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->LineTo(to);
  return 0;
}
int ConicToCb(const FT_Vector* control, const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->ConicTo(control, to);
  return 0;
}
int CubicToCb(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->CubicTo(c1, c2, to);
  return 0;
}
// The two trailing zeros are the shift and delta, so coordinates reach the builder unchanged.
const FT_Outline_Funcs kOutlineFuncs = {MoveToCb, LineToCb, ConicToCb, CubicToCb, 0, 0};

// Holds the graphics module's font-library lock, when there is a module.
class FontLibraryLocker {
 public:
  FontLibraryLocker() {
    CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
    m_pMutex = module ? module->GetFontLibraryLock() : nullptr;
    if (m_pMutex) ZR_MutexLock(m_pMutex);
  }
  ~FontLibraryLocker() {
    if (m_pMutex) ZR_MutexUnlock(m_pMutex);
  }
  FontLibraryLocker(const FontLibraryLocker&) = delete;
  FontLibraryLocker& operator=(const FontLibraryLocker&) = delete;

 private:
  ZR_Mutex* m_pMutex;
};

}  // namespace

// Sets the weight and width axes of a multiple-master face so that the glyph's advance comes near
// `width`, in thousandths of the em. The advance is measured at both ends of the width axis and
// the coordinate interpolated between them. A zero weight or width selects that axis's default.
void ZRGE_AdjustMultipleMaster(FT_Face face, uint32_t glyphIndex, int width, int weight) {
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  if (!ft || !face) return;
  FT_MM_Var* mm = nullptr;
  if (ft->FT_Get_MM_Var(face, &mm) != 0 || !mm) return;
  if (mm->num_axis < 2 || face->units_per_EM == 0) {
    ft->FT_Done_MM_Var(face->glyph->library, mm);
    return;
  }
  const FT_Var_Axis& weightAxis = mm->axis[0];
  const FT_Var_Axis& widthAxis = mm->axis[1];
  FT_Long coords[2];
  // Axis values are 16.16 fixed point, while the design coordinates set below are whole numbers,
  // hence the shifts.
  coords[0] = weight ? weight : FT_Long(weightAxis.def >> 16);
  const FT_Long minWidth = widthAxis.minimum >> 16;
  const FT_Long maxWidth = widthAxis.maximum >> 16;
  coords[1] = widthAxis.def >> 16;
  bool apply = true;
  if (width) {
    FT_Long advance[2] = {0, 0};
    const FT_Long ends[2] = {minWidth, maxWidth};
    for (int i = 0; i < 2; ++i) {
      coords[1] = ends[i];
      ft->FT_Set_MM_Design_Coordinates(face, 2, coords);
      // Unscaled loading gives the advance in font units: 1229 in an em of 2048 becomes 1229 *
      // 1000 / 2048 = 600. A failed load leaves 0.
      if (ft->FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_LINEAR_DESIGN) == 0)
        advance[i] = face->glyph->advance.x * 1000 / face->units_per_EM;
    }
    if (advance[0] == advance[1]) {
      apply = false;  // the face keeps the maximum width
    } else {
      // With an axis from 300 to 700, advances 400 and 800 at its ends and a wanted width of 500,
      // this gives 300 + 400 * 100 / 400 = 400.
      coords[1] = minWidth + (maxWidth - minWidth) * (width - advance[0]) /
                                 (advance[1] - advance[0]);
    }
  }
  // weightAxis and widthAxis refer into this record, so it is freed only after their last use.
  ft->FT_Done_MM_Var(face->glyph->library, mm);
  if (apply) ft->FT_Set_MM_Design_Coordinates(face, 2, coords);
}

// Each inner control point lies two thirds of the way from an end point to the quadratic control:
// 0, 30, 60 gives 20, 40, 60. The end point is copied exactly, so rounding opens no gap between
// segments.
void ZRGE_ConicToBezier(const FT_Vector& from, const FT_Vector& control, const FT_Vector& to,
                        FT_Vector out[3]) {
  // The quadratic segment raised to a cubic one, in integer 26.6 units.
  out[0].x = from.x + (control.x - from.x) * 2 / 3;
  out[0].y = from.y + (control.y - from.y) * 2 / 3;
  out[1].x = control.x + (to.x - control.x) / 3;
  out[1].y = control.y + (to.y - control.y) / 3;
  out[2] = to;
}

// Angles from -1 to -29 index the table: -12 gives 21, so xy becomes 21 * 65536 / 100 = 13762. Any
// other nonzero angle uses 58. Zero returns the identity.
FT_Matrix ZRGE_GlyphSkewMatrix(int italicAngle, bool vertical) {
  FT_Matrix matrix = {0x10000, 0, 0, 0x10000};
  if (italicAngle == 0) return matrix;
  const int s =
      (italicAngle >= -29 && italicAngle <= -1) ? -kSkewTable[-italicAngle - 1] : -58;
  // Vertical text is sheared along y in proportion to x; horizontal text is sheared along x in
  // proportion to y.
  if (vertical)
    matrix.yx = FT_Fixed(s) * 65536 / 100;
  else
    matrix.xy = FT_Fixed(-s) * 65536 / 100;
  return matrix;
}

// The result is in 26.6 pixels for the 64-pixel em. Weight 700 is level 30: 35 * 2 = 70 for Latin,
// 48 * 131072 / 36655 = 171 for Shift-JIS. Weights below 400 count as level 0, those from 1390 up
// as level 99.
FT_Pos ZRGE_EmboldenStrength(int weight, int charset) {
  int level = (weight - 400) / 10;
  if (level < 0) level = 0;
  if (level > 99) level = 99;
  return charset == 128 ? FT_Pos(kBoldShiftJIS[level]) * 131072 / 36655
                        : FT_Pos(kBoldLatin[level]) * 2;
}

// Asks the OS/2 table first, then the PostScript weight name, and falls back on the bold style
// flag when the face has no PostScript information. 0 means unknown, which LoadGlyphPath treats as
// not yet bold.
int ZRGE_GetFaceWeight(FT_Face face) {
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  if (!ft || !face) return 0;
  auto* os2 = static_cast<TT_OS2*>(ft->FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks an absent OS/2 table with version 0xFFFF.
  if (os2 && os2->version != 0xFFFF) return os2->usWeightClass;
  PS_FontInfoRec info;
  if (ft->FT_Get_PS_Font_Info(face, &info) != 0)
    return (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  if (!info.weight) return 0;
  for (const WeightName& row : kWeightNames)
    if (strcmp(info.weight, row.m_pName) == 0) return row.m_Weight;
  return 0;
}

// Returns a new path that the caller must delete, or null when the glyph fails to load, is not an
// outline or has no points left. `width` matters only for multiple-master substitutes.
CZR_Path* CZR_TypeFace::LoadGlyphPath(uint32_t glyphIndex, int width) {
  const ZR_FreeTypeApi* ft = ZRGE_FreeType();
  if (!ft || !m_Face) return nullptr;
  // Held until return: the size, transform and glyph slot belong to the face, and the outline read
  // below lives in that slot.
  FontLibraryLocker lock;
  // Outlines are taken at 64 pixels per em. Setting the size again when it
  // is already that would make TrueType faces rerun their size program.
  const bool at64 = m_Face->size && m_Face->size->metrics.x_ppem == 64 &&
                    m_Face->size->metrics.y_ppem == 64;
  if (!at64 && ft->FT_Set_Pixel_Sizes(m_Face, 0, 64) != 0) return nullptr;

  const ZR_SubstFont* subst = m_pSubstFont;
  FT_Matrix matrix = ZRGE_GlyphSkewMatrix(subst ? subst->m_ItalicAngle : 0, m_bVertical != 0);
  // Must precede the final load, because measuring the advances loads this glyph into the same
  // slot and the new coordinates only affect later loads.
  if (subst && (subst->m_Flags & ZR_SUBST_MM_FALLBACK))
    ZRGE_AdjustMultipleMaster(m_Face, glyphIndex, width, subst->m_Weight);

  FT_Matrix oldMatrix;
  FT_Vector oldDelta;
  // The face's own transform is saved and put back on both ways out below, so the slant does not
  // leak into later loads.
  ft->FT_Get_Transform(m_Face, &oldMatrix, &oldDelta);
  ft->FT_Set_Transform(m_Face, &matrix, nullptr);
  // Embedded bitmaps are refused because only an outline can become a path. Hinting stays on for
  // SFNT faces and is turned off for the others.
  FT_Int32 loadFlags = FT_LOAD_NO_BITMAP;
  if (!FT_IS_SFNT(m_Face)) loadFlags |= FT_LOAD_NO_HINTING;
  if (ft->FT_Load_Glyph(m_Face, glyphIndex, loadFlags) != 0 ||
      m_Face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    ft->FT_Set_Transform(m_Face, &oldMatrix, &oldDelta);
    return nullptr;
  }
  FT_Outline* outline = &m_Face->glyph->outline;
  // Thickens only when a weight above 400 is wanted and the face is lighter than 700.
  // Multiple-master substitutes are left out, since their weight was already set through the axis.
  if (subst && !(subst->m_Flags & ZR_SUBST_MM_FALLBACK) && subst->m_Weight > 400 &&
      ZRGE_GetFaceWeight(m_Face) < 700) {
    ft->FT_Outline_Embolden(outline,
                                         ZRGE_EmboldenStrength(subst->m_Weight, subst->m_Charset));
  }

  // 64 pixels of 64 units each make 4096 units per em, so path coordinates are in ems: 2048
  // becomes 0.5. The scale is a divisor, so an m_OutlineScale of 2 halves the glyph.
  float scale = 4096.0f;
  if (subst && subst->m_OutlineScale > 0) scale *= subst->m_OutlineScale;
  OutlineBuilder counter(nullptr, scale);
  ft->FT_Outline_Decompose(outline, &kOutlineFuncs, &counter);
  CZR_Path* path = nullptr;
  if (counter.Count() > 0) {
    path = new CZR_Path;
    if (path && path->ResizeDiscard(counter.Count())) {
      OutlineBuilder filler(path, scale);
      ft->FT_Outline_Decompose(outline, &kOutlineFuncs, &filler);
      filler.Finish();
      // Dropping degenerate figures can empty a path whose count was above zero; it is then
      // reported as null, like a blank glyph.
      if (path->GetPointCount() == 0) {
        delete path;
        path = nullptr;
      }
    } else {
      delete path;
      path = nullptr;
    }
  }
  ft->FT_Set_Transform(m_Face, &oldMatrix, &oldDelta);
  return path;
}
