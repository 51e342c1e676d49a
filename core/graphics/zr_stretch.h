// The stretch engine: resamples a bitmap source to a new size (negative
// sizes mirror) and delivers the clipped part of the result row by row to a
// scanline composer. Quick mode samples the nearest pixel; full mode runs
// separable 16.16 fixed-point weights, a horizontal pass into an
// intermediate image followed by a vertical pass.
#pragma once

#include <cstdint>

#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_pause.h"
#include "core/graphics/zr_weighttable.h"

class CZR_DIBSource;
class IZR_ScanlineComposer;

// Output format of a stretch of the given source (1-bpp becomes 8-bpp,
// paletted 8-bpp becomes true colour).
uint32_t ZR_StretchOutputFormat(const CZR_DIBSource* source);

// Horizontally resampled rows of the source region (one block: the whole
// region, since nothing here pauses between rows).
class CZR_ScanlineCache {
 public:
  CZR_ScanlineCache() = default;
  CZR_ScanlineCache(const CZR_ScanlineCache&) = delete;
  CZR_ScanlineCache& operator=(const CZR_ScanlineCache&) = delete;
  ~CZR_ScanlineCache();

  bool Init(int firstRow, int rows, int rowSize, int alphaRowSize);
  uint8_t* Row(int row) const { return m_pRows + static_cast<size_t>(row - m_FirstRow) * m_RowSize; }
  uint8_t* AlphaRow(int row) const {
    return m_pAlphaRows ? m_pAlphaRows + static_cast<size_t>(row - m_FirstRow) * m_AlphaRowSize : nullptr;
  }

 private:
  int m_FirstRow = 0;
  int m_RowSize = 0;
  int m_AlphaRowSize = 0;
  uint8_t* m_pRows = nullptr;
  uint8_t* m_pAlphaRows = nullptr;
};

class CZR_BitmapScaler {
 public:
  CZR_BitmapScaler(IZR_ScanlineComposer* composer, const CZR_DIBSource* source, uint32_t outputFormat,
                   int destWidth, int destHeight, const ZR_IntRect& clip, int flags);
  ~CZR_BitmapScaler();
  CZR_BitmapScaler(const CZR_BitmapScaler&) = delete;
  CZR_BitmapScaler& operator=(const CZR_BitmapScaler&) = delete;

  bool Start();
  // Runs both passes to the end; false when a source row cannot be read.
  bool Continue(IZR_Pause* pause);

  int GetEffectiveFlags() const { return m_Flags; }
  int GetMethod() const { return m_Method; }
  const ZR_IntRect& GetSourceRegion() const { return m_SrcRegion; }

 private:
  void HorizontalRow(int srcRow, uint8_t* dest, uint8_t* destAlpha) const;
  void VerticalRow(int destRow);

  uint32_t m_OutputFormat;
  int m_OutputBpp;
  int m_SrcBpp;
  int m_SrcAlpha;
  IZR_ScanlineComposer* m_pComposer;
  int m_DestWidth;
  int m_DestHeight;
  ZR_IntRect m_Clip;
  uint8_t* m_pLine = nullptr;
  uint8_t* m_pAlphaLine = nullptr;
  ZR_IntRect m_SrcRegion;
  const CZR_DIBSource* m_pSource;
  const uint32_t* m_pSrcPalette;
  int m_SrcWidth;
  int m_SrcHeight;
  int m_SrcPitch;
  int m_InterPitch = 0;
  int m_InterAlphaPitch = 0;
  CZR_ScanlineCache m_Cache;
  int m_Method = 0;
  int m_Flags;
  // 32-bit ARGB rows in and out, with weights small enough for 32-bit sums:
  // both passes may run four channels at a time.
  bool m_ArgbLanes = false;
  CZR_WeightTable m_WeightsX;
  CZR_WeightTable m_WeightsY;
};

class CZR_ImageStretcher : public CZR_Object {
 public:
  CZR_ImageStretcher() = default;
  ~CZR_ImageStretcher();
  CZR_ImageStretcher(const CZR_ImageStretcher&) = delete;
  CZR_ImageStretcher& operator=(const CZR_ImageStretcher&) = delete;

  bool Start(IZR_ScanlineComposer* composer, const CZR_DIBSource* source, int destWidth, int destHeight,
             const ZR_IntRect& clip, int flags);
  // True when it stopped for the pause object before the end (never here:
  // the rows run to the end).
  bool Continue(IZR_Pause* pause);

  CZR_BitmapScaler* GetScaler() const { return m_pScaler; }

 private:
  bool StartQuick();
  bool ContinueQuick();

  IZR_ScanlineComposer* m_pComposer = nullptr;
  const CZR_DIBSource* m_pSource = nullptr;
  CZR_BitmapScaler* m_pScaler = nullptr;
  int m_Flags = 0;
  bool m_FlipX = false;
  bool m_FlipY = false;
  int m_DestWidth = 0;
  int m_DestHeight = 0;
  ZR_IntRect m_Clip;
  int m_OutputBpp = 0;
  uint8_t* m_pLine = nullptr;
  uint8_t* m_pAlphaLine = nullptr;
  uint32_t m_OutputFormat = 0;
  int m_RowsWritten = 0;
};
