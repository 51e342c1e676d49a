// Per-call state of one compositing operation: chooses the row routine once
// from the formats, blend type, clip and colour transform, prepares the
// converted palette or mask colour and a scratch row, then composites one
// destination row per call on the plain rows or through a SIMD compositor.
#pragma once

#include <cstdint>

class CCodec_IccTransform;
class CZRHAL_SIMDContext;

class CZR_RowCompositor {
 public:
  CZR_RowCompositor();
  ~CZR_RowCompositor();
  CZR_RowCompositor(const CZR_RowCompositor&) = delete;
  CZR_RowCompositor& operator=(const CZR_RowCompositor&) = delete;

  // 1 when the combination is supported, 0 when refused. Call once.
  int Init(uint32_t destFormat, uint32_t srcFormat, int width, const uint32_t* srcPalette,
           uint32_t maskColour, int blendType, int clipFlag, int rgbByteOrder, int alphaFlag,
           CCodec_IccTransform* transform);

  // Rows. With useSimd the SIMD compositor takes the row through its runner;
  // a runner that fails leaves the row to the plain routine, and the plain
  // routines take every later row of the call too.
  void BlendRgbRow(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* src, int width,
                   const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha,
                   bool useSimd);
  void BlendCmykRow(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* src, int width,
                    const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha,
                    bool useSimd);
  void BlendPaletteRow(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* src,
                       int srcLeft, int width, const uint8_t* clip, const uint8_t* srcAlpha,
                       uint8_t* destAlpha, bool useSimd);
  void BlendByteMaskRow(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* mask,
                        int width, const uint8_t* clip, uint8_t* destAlpha, bool useSimd);
  void BlendBitMaskRow(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* mask,
                       int srcLeft, int width, const uint8_t* clip, uint8_t* destAlpha,
                       bool useSimd);

  int GetRowIndex() const { return m_RowIndex; }
  // The transform the rows use: the caller's, or null without an ICC module.
  CCodec_IccTransform* GetTransform() const { return m_pTransform; }
  // True once a SIMD runner failed during this call.
  bool SimdFailed() const { return m_bSimdFailed; }

 private:
  int PrepareMaskColour(uint32_t maskColour, int alphaFlag);
  void PreparePalette(const uint32_t* srcPalette);
  bool GrowScratch(int width);
  // Runs a SIMD runner unless the call already fell back; false when the
  // plain routine has to composite the row.
  template <typename F>
  bool TrySimd(bool useSimd, F runner);
  void RgbTableRow(CZRHAL_SIMDContext* simd, int index, uint8_t* dest, const uint8_t* src,
                   int srcBpp, int width, const uint8_t* clip, const uint8_t* srcAlpha,
                   uint8_t* destAlpha, bool useSimd);
  void RgbTableRowWithTransform(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* src,
                                int width, const uint8_t* clip, const uint8_t* srcAlpha,
                                uint8_t* destAlpha, bool useSimd);
  void CmykTableRow(CZRHAL_SIMDContext* simd, uint8_t* dest, const uint8_t* src, int width,
                    const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha,
                    bool useSimd);
  void CmykOntoCmyk(int index, uint8_t* dest, const uint8_t* src, int width,
                    const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha);
  void CmykOntoCmykWithTransform(uint8_t* dest, const uint8_t* src, int width,
                                 const uint8_t* clip, const uint8_t* srcAlpha,
                                 uint8_t* destAlpha);
  void RgbOntoCmyk(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                   const uint8_t* srcAlpha, uint8_t* destAlpha);

  int m_RowIndex = 0;
  uint32_t m_SrcFormat = 0;
  uint32_t m_DestFormat = 0;
  void* m_pPalette = nullptr;
  int m_MaskAlpha = 0;
  int m_Component0 = 0;
  int m_Component1 = 0;
  int m_Component2 = 0;
  int m_Component3 = 0;
  int m_BlendType = 0;
  CCodec_IccTransform* m_pTransform = nullptr;
  uint8_t* m_pScratch = nullptr;
  int m_ScratchSize = 0;
  int m_bRgbByteOrder = 0;
  bool m_bSimdFailed = false;
};
