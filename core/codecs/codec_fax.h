// The fax module: CCITT Group 3 (one- and two-dimensional) and Group 4 data
// decoded row by row with the parameters of the CCITTFaxDecode filter (K,
// EndOfLine, EncodedByteAlign, BlackIs1, Columns, Rows), and 1-bpp rows
// encoded as Group 4. FaxG4Decode is the Group 4 row decoder on its own, for
// the MMR-coded regions of the JBIG2 decoder.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_scanline.h"

class CCodec_FaxModule : public ICodec_FaxModule {
 public:
  ~CCodec_FaxModule() override = default;
  // K < 0 Group 4, 0 Group 3 one-dimensional, > 0 Group 3 mixed. Columns and
  // Rows, when not 0, replace width and height. Null when the parameters
  // give no row or the buffers cannot be allocated.
  ICodec_ScanlineDecoder* CreateDecoder(const uint8_t* src, uint32_t size, int width,
                                        int height, int K, int endOfLine, int byteAlign,
                                        int blackIs1, int columns, int rows,
                                        int bpc) override;
  // Rows of 1-bpp pixels (1 = white), pitch bytes apart, as Group 4 data
  // without end-of-line or end-of-block codes. 1, or 0 when the parameters
  // give no row or the output cannot grow.
  int EncodeG4(const uint8_t* src, int width, int height, int pitch, uint8_t*& dest,
               uint32_t& destSize) override;
};

// Decodes rows Group 4 lines from the bit position *bitPos of src into
// consecutive rows of dest, pitch bytes apart ((width + 7) / 8 when pitch is
// 0). Each row is first set to all ones (white); the first row's reference
// line is all white, each later row's the row before it. Returns the bit
// position after the last line and stores it in *bitPos; nothing is decoded
// when the parameters give no row or the work memory cannot be allocated.
int FaxG4Decode(void* reserved, const uint8_t* src, uint32_t srcSize, int* bitPos,
                uint8_t* dest, int width, int rows, int pitch);
