// The per-character record of device text: which glyph, where it stands in
// text space, how far it advances and the character's own adjustment.
#pragma once

#include <cstdint>

struct ZR_GlyphPos {
  uint32_t m_GlyphIndex = 0;
  // Origin in text space.
  float m_OriginX = 0;
  float m_OriginY = 0;
  // Advance width in thousandths of the font size.
  int32_t m_AdvanceWidth = 0;
  // 1 when the adjustment matrix (a, b, c, d) applies to the glyph.
  int32_t m_bAdjust = 0;
  float m_AdjustMatrix[4] = {0, 0, 0, 0};
  int32_t m_Reserved[2] = {0, 0};
};
