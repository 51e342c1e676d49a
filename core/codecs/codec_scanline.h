// Row-by-row decoding. ICodec_ScanlineDecoder is what the codec modules hand
// out for images read one row at a time (run-length, JPEG, flate/LZW, CCITT
// fax); CCodec_ScanlineDecoder is the base they share. It turns random access
// by row number into sequential decoding with rewinds, keeps an optional
// cache of the rows decoded so far (made by ScaleTo), and advances to a row
// with a pause interface that may interrupt the work. A concrete decoder
// supplies Rewind, DecodeNextLine, ApplyScale and GetSourceOffset.
#pragma once

#include <cstdint>

#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_pause.h"

class ICodec_ScanlineDecoder : public CZR_Object {
 public:
  virtual ~ICodec_ScanlineDecoder() = default;
  // Source bytes consumed so far, or -1 when the decoder cannot tell.
  virtual int32_t GetSourceOffset() = 0;
  // Requests an output size (negative values by their absolute value).
  virtual void ScaleTo(int width, int height) = 0;
  // The row's pitch bytes, or null (past the end, outside the image, or on
  // error). Valid until the next call that decodes, rewinds or clears the
  // cache.
  virtual uint8_t* GetLine(int row) = 0;
  // Positions the decoder so that GetLine(row) decodes one row; 1 when the
  // pause interface interrupted the skip (call again to go on), else 0.
  virtual int SkipToLine(int row, IZR_Pause* pause) = 0;
  virtual int GetOutputWidth() = 0;
  virtual int GetOutputHeight() = 0;
  virtual int GetComponentCount() = 0;
  virtual int GetBitsPerComponent() = 0;
  virtual int IsColourTransformed() = 0;
  virtual void ClearLineCache() = 0;
};

// The rows decoded so far after ScaleTo: one block with this header followed
// by height rows of pitch bytes; rows 0 .. m_nRowsHeld - 1 are held.
struct CCodec_LineCache {
  int32_t m_nWidth;
  int32_t m_nHeight;
  int32_t m_nRowsHeld;
  int32_t m_nReserved;
  uint8_t* Row(int row, int pitch) {
    return reinterpret_cast<uint8_t*>(this + 1) + static_cast<int64_t>(row) * pitch;
  }
};

class CCodec_ScanlineDecoder : public ICodec_ScanlineDecoder {
 public:
  CCodec_ScanlineDecoder() = default;
  ~CCodec_ScanlineDecoder() override;

  int32_t GetSourceOffset() override { return -1; }
  void ScaleTo(int width, int height) override;
  uint8_t* GetLine(int row) override;
  int SkipToLine(int row, IZR_Pause* pause) override;
  int GetOutputWidth() override { return m_nOutputWidth; }
  int GetOutputHeight() override { return m_nOutputHeight; }
  int GetComponentCount() override { return m_nComponents; }
  int GetBitsPerComponent() override { return m_nBitsPerComponent; }
  int IsColourTransformed() override { return m_bColourTransformed; }
  void ClearLineCache() override;

  // Restarts decoding at row 0; nonzero on success.
  virtual int Rewind() = 0;
  // Decodes the next row: at least pitch bytes owned by the decoder, or null
  // at the end of the data or on error.
  virtual uint8_t* DecodeNextLine() = 0;
  // Adopts a requested output size (a decoder that cannot scale does
  // nothing) and keeps the output width, height and pitch up to date.
  virtual void ApplyScale(int width, int height) = 0;

  int32_t m_nSourceWidth = 0;
  int32_t m_nSourceHeight = 0;
  int32_t m_nScaleFactor = 1;
  int32_t m_nOutputWidth = 0;
  int32_t m_nOutputHeight = 0;
  int32_t m_nComponents = 0;
  int32_t m_nBitsPerComponent = 0;
  int32_t m_nPitch = 0;
  int32_t m_bColourTransformed = 0;
  int32_t m_nNextLine = -1;
  uint8_t* m_pLastScanline = nullptr;
  CCodec_LineCache* m_pLineCache = nullptr;

 protected:
  // One row through DecodeNextLine, appended to the cache when the cache
  // holds exactly the rows before it.
  uint8_t* ReadNextLine();

 private:
  CCodec_ScanlineDecoder(const CCodec_ScanlineDecoder&) = delete;
  CCodec_ScanlineDecoder& operator=(const CCodec_ScanlineDecoder&) = delete;
};

// Row sizes computed in 64 bits: (width * components * bits + 7) / 8 bytes,
// and the same rounded up to 4 bytes; -1 when a factor is negative or the
// result does not fit in 31 bits.
int32_t Codec_RowBytes(int64_t width, int64_t components, int64_t bits);
int32_t Codec_RowBytes32(int64_t width, int64_t components, int64_t bits);
