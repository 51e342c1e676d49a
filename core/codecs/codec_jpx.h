// The JPEG 2000 module: decodes JP2 files and raw code-streams through the
// engine's region decompressor into one interleaved 8-bit buffer, whole or
// in slices that a pause can interrupt.  Everything runs on the caller's
// thread.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

class CCodec_JpxModule : public ICodec_JpxModule {
 public:
  CCodec_JpxModule() = default;
  ~CCodec_JpxModule() override = default;

  // Null for data it cannot open (11 bytes or fewer, unreadable headers).
  // With rawComponents nonzero every code-stream component is a channel and
  // JP2 colour handling is skipped.
  CCodec_JpxContext* CreateDecoder(const uint8_t* src, uint32_t size,
                                   int rawComponents) override;
  // Colour channels are those of the JP2 header (0 for a raw code-stream).
  void GetImageInfo(CCodec_JpxContext* context, uint32_t& width, uint32_t& height,
                    uint32_t& components, uint32_t& colourChannels,
                    CCodec_ImageAttribute* attributes) override;
  // channelOffsets: the byte offset of each channel within a pixel.
  int StartDecode(CCodec_JpxContext* context, uint8_t* output, int pitch, int reserved,
                  const uint8_t* channelOffsets) override;
  // 1 paused, 4 failed (the buffer is then 255 throughout), 5 done.
  int ContinueDecode(CCodec_JpxContext* context, IZR_Pause* pause) override;
  int Decode(CCodec_JpxContext* context, uint8_t* output, int pitch, int reserved,
             const uint8_t* channelOffsets) override;
  void DestroyDecoder(CCodec_JpxContext* context) override;
};
