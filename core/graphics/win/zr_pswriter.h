// PostScript level 2 text for the render-driver operations: a compact
// prolog of short operator names, DSC document and page comments, paths,
// clips, colours and stroke state, images compressed with the codec modules
// inside ASCII85, and text drawn from glyph outlines as Type 3 fonts.
#pragma once

#include <cstdint>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_memory.h"
#include "core/graphics/zr_glyphpos.h"
#include "core/graphics/zr_path.h"

class CCodec_IccTransform;
class CZR_DIBSource;
class CZR_FaceCache;
class CZR_FaceCacheStore;
class CZR_TypeFace;

// The sink of the writer's text.
class IZR_PSOutput {
 public:
  // A negative length means the text is zero-terminated.
  virtual int OutputPS(const char* text, int length) = 0;
  // Deletes the object.
  virtual void Release() = 0;
  virtual ~IZR_PSOutput() = default;
  // Allocates the escape buffer; false on failure.
  virtual bool Init() = 0;
};

class CZR_PSWriter {
 public:
  CZR_PSWriter();
  ~CZR_PSWriter();
  CZR_PSWriter(const CZR_PSWriter&) = delete;
  CZR_PSWriter& operator=(const CZR_PSWriter&) = delete;

  void Init(IZR_PSOutput* output, int level, int width, int height, int cmykOutput);

  // The operator prolog, once; every drawing operation starts with it.
  void StartProlog();
  // Closes the prolog's gsave when the prolog was written.
  void EndProlog();

  // DSC text. Sizes and margins are in points.
  void BeginDocument(float width, float height, float left, float top, float right,
                     float bottom, int landscape, int dpi, int copies);
  void BeginPage(int pageIndex);
  void EndPage();
  void EndDocument(int pageCount);

  void SaveState();
  void RestoreState(int keepSaved);
  // Fill mode 1 is even-odd, 2 non-zero winding.
  void SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix, int fillMode);
  void SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                       const CZR_StrokeState* stroke);
  int DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
               const CZR_StrokeState* stroke, uint32_t fillArgb, uint32_t strokeArgb,
               int fillMode, int alphaFlag, CCodec_IccTransform* transform);
  // The matrix maps the unit square onto the image (top row at y = 1).
  int DrawImage(const CZR_DIBSource* bitmap, uint32_t argb, const CZR_AffineMatrix* matrix,
                int flags, int alphaFlag, CCodec_IccTransform* transform);
  int SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top, int flags,
                int alphaFlag, CCodec_IccTransform* transform);
  int StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top, int width,
                    int height, int flags, int alphaFlag, CCodec_IccTransform* transform);
  // Glyph records in text space; the matrix maps text space to the page.
  // A null store means the graphics module's.
  int DrawText(int count, const ZR_GlyphPos* glyphs, CZR_TypeFace* typeFace,
               CZR_FaceCacheStore* store, const CZR_AffineMatrix* matrix, float fontSize,
               uint32_t argb, int alphaFlag, CCodec_IccTransform* transform);

  const ZR_IntRect& GetClipBox() const { return m_ClipBox; }
  int GetLevel() const { return m_Level; }
  int GetType3FontCount() const { return m_Type3Fonts.GetSize(); }

  // Path text: every point, transformed when a matrix is given.
  void OutputPath(const CZR_Path* path, const CZR_AffineMatrix* matrix);
  void SetStrokeState(const CZR_StrokeState* stroke);
  void SetColor(uint32_t colour, int alphaFlag, CCodec_IccTransform* transform);

 private:
  struct GlyphEntry {
    CZR_TypeFace* typeFace;
    uint32_t glyphIndex;
    int32_t adjust;
    float adjustMatrix[4];
  };
  struct Type3Font {
    GlyphEntry entries[256];
    int count;
  };

  void Write(const CZR_ByteTextWriter& text);
  void Write(const char* text);
  void WriteBytes(const uint8_t* data, uint32_t size);
  void FindOrDefineGlyph(CZR_FaceCache* cache, CZR_TypeFace* typeFace, const ZR_GlyphPos& glyph,
                         int& fontIndex, int& code);
  // Compresses data of at least 1024 bytes; on success dest holds the
  // smaller result and filter its decode filter text.
  bool CompressData(const uint8_t* data, uint32_t size, uint8_t*& dest, uint32_t& destSize,
                    const char*& filter);
  // ASCII85 text of the data in a new buffer; false without the basic
  // module or when encoding fails.
  bool EncodeASCII85(const uint8_t* data, uint32_t size, uint8_t*& dest, uint32_t& destSize);
  void WriteImageText(CZR_ByteTextWriter& text, const uint8_t* data, uint32_t size,
                      const char* filters, const char* tail);

  IZR_PSOutput* m_pOutput = nullptr;
  int m_Level = 2;
  CZR_StrokeState m_CurStroke;
  int m_bStrokeWritten = 0;
  int m_bCmykOutput = 0;
  int m_bColorWritten = 0;
  uint32_t m_LastColor = 0;
  ZR_IntRect m_ClipBox;
  CZR_PointerArray m_Type3Fonts;
  CZR_Array<ZR_IntRect> m_ClipBoxStack;
  int m_bPrologWritten = 0;
};
