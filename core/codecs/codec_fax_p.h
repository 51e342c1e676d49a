// Internals of the fax module shared by its decoder, encoder and tests.
#pragma once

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
