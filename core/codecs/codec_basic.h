// The basic module: run-length (PackBits) encoding and decoding and ASCII
// base-85 encoding. The run-length format: a length byte L is followed by
// L + 1 literal bytes when L is 0 to 127, by one byte repeated 257 - L times
// when L is 129 to 255; L = 128 ends the data.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_scanline.h"

class CCodec_BasicModule : public ICodec_BasicModule {
 public:
  ~CCodec_BasicModule() override = default;
  // 1, or 0 when the output cannot be allocated. The buffer is freed with
  // ZR_MemFree.
  int RunLengthEncode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                      uint32_t& destSize) override;
  // Groups of four bytes as five characters ("z" for zero), CR LF after a
  // group that takes a line past 74 characters, then "~>".
  int Ascii85Encode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                    uint32_t& destSize) override;
  // Over a stream read from its start in blocks; the stream is used, not owned.
  ICodec_ScanlineDecoder* CreateRunLengthStreamDecoder(IZR_FileRead* stream, int width,
                                                       int height, int components,
                                                       int bpc) override;
  // Over memory, which must expand to the whole image; null otherwise.
  ICodec_ScanlineDecoder* CreateRunLengthDecoder(const uint8_t* src, uint32_t size, int width,
                                                 int height, int components, int bpc) override;
};

class CCodec_RLScanlineDecoder : public CCodec_ScanlineDecoder {
 public:
  static constexpr uint32_t kBlockSize = 20480;

  CCodec_RLScanlineDecoder() = default;
  ~CCodec_RLScanlineDecoder() override;

  bool Create(const uint8_t* src, uint32_t size, int width, int height, int components,
              int bpc);
  bool CreateOverStream(IZR_FileRead* stream, int width, int height, int components, int bpc);

  int32_t GetSourceOffset() override;
  int Rewind() override;
  uint8_t* DecodeNextLine() override;
  void ApplyScale(int, int) override {}

 private:
  bool SetGeometry(int width, int height, int components, int bpc);
  // True when a byte is at the read index (refilling in stream mode).
  bool Available();
  bool Refill();
  void FetchOperator();

  int32_t m_bStreamMode = 0;
  IZR_FileRead* m_pStream = nullptr;
  int64_t m_nStreamPos = 0;  // offset of the byte after the buffered block
  uint8_t* m_pBlockBuf = nullptr;
  uint32_t m_nBytesProduced = 0;
  int32_t m_bRowFull = 0;
  uint8_t* m_pScanline = nullptr;
  const uint8_t* m_pSrcBuf = nullptr;
  uint32_t m_nSrcSize = 0;
  uint32_t m_nRowBytes = 0;
  uint32_t m_nSrcOffset = 0;
  int32_t m_bEOD = 0;
  uint8_t m_nOperator = 0;
  bool m_bHaveOperator = false;
};
