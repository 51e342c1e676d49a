// The flate module: flate (zlib) and LZW data decoded into a buffer, or
// flate row by row, with the PNG (10 and above) and TIFF (2) predictors;
// flate encoding with or without a predictor; and an incremental deflate
// stream. LZW is the module's own decoder; flate goes through zlib, which
// allocates through the memory manager.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_scanline.h"

class CCodec_FlateModule : public ICodec_FlateModule {
 public:
  ~CCodec_FlateModule() override = default;
  // When colours * predictor bits * columns is 0 the predictor works on
  // (components, bits per component, width). Null when the parameters give
  // no row or memory is short.
  ICodec_ScanlineDecoder* CreateDecoder(const uint8_t* src, uint32_t size, int width,
                                        int height, int components, int bpc, int predictor,
                                        int colours, int predictorBpc, int columns) override;
  // Source bytes consumed, or -1 (dest null).
  int32_t DecodeFlateOrLzw(int lzw, const uint8_t* src, uint32_t size, int earlyChange,
                           int predictor, int colours, int bpc, int columns,
                           uint32_t estimatedSize, uint8_t*& dest,
                           uint32_t& destSize) override;
  int Encode(const uint8_t* src, uint32_t size, uint8_t*& dest, uint32_t& destSize) override;
  int EncodeWithPredictor(const uint8_t* src, uint32_t size, int predictor, int colours,
                          int bpc, int columns, uint8_t*& dest, uint32_t& destSize) override;
  CCodec_FlateCompressStream* CreateCompressStream() override;
  void SetCompressInput(CCodec_FlateCompressStream* stream, const uint8_t* data,
                        uint32_t size) override;
  // zlib's result; size in: room at output, out: bytes produced.
  int CompressStep(CCodec_FlateCompressStream* stream, uint8_t* output, uint32_t& size,
                   int finish) override;
  uint32_t GetCompressOutputLeft(CCodec_FlateCompressStream* stream) override;
  void DestroyCompressStream(CCodec_FlateCompressStream* stream) override;
};
