// The TIFF module over libtiff: a TIFF held in a stream is opened through
// libtiff's client interface; its directories are the frames. A decoder
// context gives each frame's information, tags, raw strips or tiles, and
// decodes a frame into a bitmap; an encoder context writes bitmaps as the
// pages of a TIFF. libtiff's own errors and warnings go through its handlers.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

class CCodec_TiffModule : public ICodec_TiffModule {
 public:
  CCodec_TiffModule() = default;
  ~CCodec_TiffModule() override = default;

  CCodec_TiffContext* CreateDecoder(IZR_FileStream* stream) override;
  // The number of directories (also stored in count); 0 without a context.
  int GetFrameCount(CCodec_TiffContext* context, int& count) override;
  int ReadRawFrameData(CCodec_TiffContext* context, int frame, uint8_t*& buffer,
                       uint32_t& size) override;
  int GetRawDataSizes(CCodec_TiffContext* context, int frame, int& count, uint32_t*& offsets,
                      uint32_t*& sizes) override;
  int LoadFrameInfo(CCodec_TiffContext* context, int frame, uint32_t& width, uint32_t& height,
                    uint32_t& components, uint32_t& bpc,
                    CCodec_ImageAttribute* attributes) override;
  // Decodes the frame LoadFrameInfo selected. A 32-bpp bitmap receives the
  // frame as B, G, R, A; 1-, 8- and 24-bpp bitmaps take the frame only when
  // its samples fit them: 1 bpp one 1-bit sample, 8 bpp one 4- or 8-bit
  // sample (grey or palette), 24 bpp three 8-bit RGB samples.
  int Decode(CCodec_TiffContext* context, CZR_DIBitmap* bitmap) override;
  void DestroyDecoder(CCodec_TiffContext* context) override;
  int EncodeFrames(IZR_FileStream* stream, CZR_DIBSource** bitmaps, int count,
                   CCodec_ImageAttribute** attributes) override;
  CCodec_TiffContext* CreateEncoder(IZR_FileStream* stream, int frameCount) override;
  // A failure destroys the context: the caller must not use it afterwards.
  int EncodeFrame(CCodec_TiffContext* context, CZR_DIBSource* bitmap,
                  CCodec_ImageAttribute* attributes) override;
  void DestroyEncoder(CCodec_TiffContext* context) override;
  // Tags libtiff returns through one argument: value points at the tag's
  // type (uint32_t for the sizes and rows per strip, uint16_t for samples,
  // bits, compression, photometric, fill order, orientation, planar
  // configuration, predictor and resolution unit, float for the resolutions,
  // char* for the ASCII tags, pointing into the frame's data). 0 for other
  // tags, a missing tag, a null context or a bad frame.
  int GetTagValue(CCodec_TiffContext* context, int frame, uint16_t tag, void* value) override;
  const char* GetLibraryError() override;
};
