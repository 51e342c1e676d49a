// Internals of the flate module: zlib through the memory manager, the
// predictors, the LZW decoder and the row-by-row flate decoder.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "core/codecs/codec_scanline.h"

class CCodec_FlateCompressStream {
 public:
  z_stream m_Stream;
};

// A zeroed z_stream whose zlib allocations go through the memory manager;
// null when it cannot be allocated. Freed with Flate_FreeStream.
z_stream* Flate_AllocStream();
void Flate_FreeStream(z_stream* stream);
// inflate with Z_SYNC_FLUSH into size bytes; the part not produced is
// zeroed. zlib's result.
int Flate_Output(z_stream* stream, uint8_t* dest, uint32_t size);

enum FlatePredictorKind { kPredictorNone = 0, kPredictorTiff = 1, kPredictorPng = 2 };

inline int Flate_PredictorKind(int predictor) {
  return predictor == 2 ? kPredictorTiff : predictor >= 10 ? kPredictorPng : kPredictorNone;
}

// Bytes of a predictor row, (colours * bits * columns + 7) / 8, or -1 when
// a factor is not positive or the row does not fit in 31 bits.
int32_t Flate_PredictorRowBytes(int colours, int bits, int columns);

// One PNG row: tag, then rowBytes bytes from raw into dest; prev is the row
// above (null: zeros); bpp = (colours * bits + 7) / 8.
void Flate_PngUnfilterRow(uint8_t* dest, const uint8_t* raw, const uint8_t* prev,
                          uint32_t rowBytes, int bpp);
// Adds back the differences of one TIFF row of columns samples per colour.
void Flate_TiffUndifferenceRow(uint8_t* row, uint32_t rowBytes, int colours, int bits,
                               int columns);

// The LZW decoder of the module: codes of 9 to 12 bits, most significant bit
// first, with early change 0 or 1. The output is one contiguous buffer, and
// every dictionary string already stands in it: an entry keeps the offset
// and length of its string there, so a code is written by one copy.
class CCodec_LzwDecoder : public CZR_Object {
 public:
  // Decodes into a buffer from ZR_MemAlloc that grows as needed (dest in:
  // null or a buffer of capacity bytes). 0 on success (destSize: bytes
  // produced, srcSize in: bytes of src, out: bytes consumed), 2 on a code
  // that needs a string before any, -5 when the output cannot grow past
  // limit bytes or memory is short. dest stays the caller's to free.
  int Decode(uint8_t*& dest, uint64_t& capacity, uint64_t& destSize, uint64_t limit,
             const uint8_t* src, uint32_t& srcSize, int earlyChange);

 private:
  static constexpr uint32_t kMaxEntries = 4094;
  // Room for more bytes after used.
  static bool Grow(uint8_t*& dest, uint64_t& capacity, uint64_t used, uint64_t more,
                   uint64_t limit);

  uint32_t m_nCodeLen = 9;
  uint32_t m_nEarlyChange = 0;
  uint32_t m_nCodes = 0;
  uint32_t m_Offset[kMaxEntries];
  uint16_t m_Length[kMaxEntries];
};

class CCodec_FlateScanlineDecoder : public CCodec_ScanlineDecoder {
 public:
  CCodec_FlateScanlineDecoder() = default;
  ~CCodec_FlateScanlineDecoder() override;

  bool Create(const uint8_t* src, uint32_t size, int width, int height, int components,
              int bpc, int predictor, int colours, int predictorBpc, int columns);

  int32_t GetSourceOffset() override;
  int Rewind() override;
  uint8_t* DecodeNextLine() override;
  void ApplyScale(int, int) override {}
  // Deletes the decoder.
  virtual void Release() { delete this; }

 private:
  // One predictor row into dest (predictor row bytes); false when no byte
  // came out of the stream.
  bool DecodePredictorRow(uint8_t* dest);

  z_stream* m_pFlate = nullptr;
  const uint8_t* m_pSrcBuf = nullptr;
  uint32_t m_nSrcSize = 0;
  uint8_t* m_pScanline = nullptr;
  uint8_t* m_pLastLine = nullptr;
  uint8_t* m_pPredictBuffer = nullptr;
  uint8_t* m_pPredictRaw = nullptr;
  int m_Predictor = kPredictorNone;
  int m_Colours = 0;
  int m_BitsPerComponent = 0;
  int m_Columns = 0;
  uint32_t m_PredictPitch = 0;
  uint32_t m_LeftOver = 0;
};
