// Internals of the fax module shared by its decoder, encoder and tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codecs/codec_scanline.h"

struct FaxCode {
  uint16_t code;  // the first bit sent is bit (bits - 1)
  uint8_t bits;
  uint16_t run;   // run length, or the FaxMode of a mode code
};

enum FaxMode : uint8_t {
  kFaxPass,
  kFaxHorizontal,
  kFaxV0,
  kFaxVR1,
  kFaxVR2,
  kFaxVR3,
  kFaxVL1,
  kFaxVL2,
  kFaxVL3,
  kFaxExtension,
  kFaxEndOfLine,  // decoding only: seven zero bits
};

namespace fax {
#include "core/codecs/codec_fax_tables.inc"
}  // namespace fax

// One two-dimensional line against the reference line's changing elements
// (positions where the colour changes, from white, then three sentinels at
// the width). `in` reads the codes: in.Pos() and in.End() (bits), in.Mode()
// (the entry of the mode code at the position: value and bits) and
// in.Run(black) (a run of that colour, negative on failure); paint(a, b)
// blackens pixels [a, b) of the line, clamped to it.
template <typename In, typename Paint>
void FaxDecode2DLine(In& in, int width, const int32_t* ref, Paint paint) {
  int64_t& pos = in.Pos();
  const int64_t end = in.End();
  int64_t a0 = -1;
  int black = 0;  // the current colour
  size_t idx = 0;
  while (a0 < width) {
    // b1: the first change after a0 into the colour opposite to the current
    // one (change i leads into black when i is even); b2: the next change.
    while (idx > 0 && ref[idx - 1] > a0) --idx;
    while (ref[idx] <= a0) ++idx;
    size_t i = idx;
    if (static_cast<int>((i & 1) ^ 1) == black) ++i;
    const int64_t b1 = ref[i], b2 = ref[i + 1];

    if (pos >= end) return;
    const int64_t start = pos;
    const auto m = in.Mode();
    if (start + m.bits > end) return;
    pos += m.bits;
    int64_t a1;
    switch (m.value) {
      case kFaxPass:
        if (black) paint(a0, b2);
        a0 = b2;
        if (b2 >= width) return;
        continue;
      case kFaxHorizontal: {
        const int64_t a = a0 < 0 ? 0 : a0;
        const int run1 = in.Run(black);
        if (run1 < 0) return;
        const int run2 = in.Run(black ^ 1);
        if (run2 < 0) return;
        a1 = a + run1;
        const int64_t a2 = a1 + run2;
        if (black)
          paint(a, a1);
        else
          paint(a1, a2);
        a0 = a2;
        continue;
      }
      case kFaxExtension:
        pos = start + 10;
        continue;
      case kFaxEndOfLine:
        pos = start + 12;
        return;
      case kFaxV0: a1 = b1; break;
      case kFaxVR1: a1 = b1 + 1; break;
      case kFaxVR2: a1 = b1 + 2; break;
      case kFaxVR3: a1 = b1 + 3; break;
      case kFaxVL1: a1 = b1 - 1; break;
      case kFaxVL2: a1 = b1 - 2; break;
      default: a1 = b1 - 3; break;
    }
    if (black) paint(a0, a1);
    if (a1 >= width) return;
    a0 = a1;
    black ^= 1;
  }
}

// Bit reading for the decoders: most significant bit first, zeros past the
// end of the data.
struct FaxReader {
  const uint8_t* m_pData = nullptr;
  uint32_t m_nSize = 0;
  int64_t m_nEnd = 0;  // bits
  int64_t m_nPos = 0;
  // Remembers the last search for a 1 bit: none in [m_nOneFrom, m_nOneAt).
  int64_t m_nOneFrom = -1;
  int64_t m_nOneAt = -1;

  void Init(const uint8_t* data, uint32_t size, int64_t pos);
  // The 32 bits from the position.
  uint32_t Peek() const;
  // The position of the next 1 bit at or after pos, or the end.
  int64_t NextOne(int64_t pos);
};

// The first position at or after start (below width) whose bit equals bit,
// bits read most significant first; width when there is none. The row holds
// at least (width + 7) / 8 bytes.
int Fax_FindBit(const uint8_t* row, int width, int start, int bit);

class CCodec_FaxDecoder : public CCodec_ScanlineDecoder {
 public:
  CCodec_FaxDecoder();
  ~CCodec_FaxDecoder() override;

  bool Create(const uint8_t* src, uint32_t size, int width, int height, int K, int endOfLine,
              int byteAlign, int blackIs1, int columns, int rows, int bpc);

  int32_t GetSourceOffset() override;
  int Rewind() override;
  uint8_t* DecodeNextLine() override;
  void ApplyScale(int, int) override {}

  int32_t m_nK = 0;
  int32_t m_bEndOfLine = 0;
  int32_t m_bByteAlign = 0;
  int32_t m_bBlackIs1 = 0;
  FaxReader m_Reader;  // the source and the bit position
  uint8_t* m_pScanlineBuf = nullptr;
  // The reference row as its changing elements (positions where the colour
  // changes, starting from white), followed by sentinels at the width.
  int32_t* m_pRefChanges = nullptr;
  int32_t m_nRefChanges = 0;
};
