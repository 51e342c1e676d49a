// The GIF module: a progressive decoder of the system's own. The client
// feeds bytes (keeping what GetRemainingInput reports unread and feeding it
// again with the next bytes), reads the header, counts the frames (a scan of
// the whole block structure that records every frame), then decodes frames
// one by one: to decode a frame the decoder asks the client, through the
// frame-start callback, to feed its input again from the frame's position.
// Rows go to the row callback as 8-bit palette indices. Errors keep their
// text in the module's last-error text.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

class CCodec_GifModule : public ICodec_GifModule {
 public:
  CCodec_GifModule();
  ~CCodec_GifModule() override = default;

  const char* GetLastErrorText() override { return m_szLastError; }
  CCodec_GifContext* StartProgressive(void* client) override;
  void FinishProgressive(CCodec_GifContext* context) override;
  uint32_t GetRemainingInput(CCodec_GifContext* context, const uint8_t** remaining) override;
  void FeedInput(CCodec_GifContext* context, const uint8_t* data, uint32_t size) override;
  // 1 done, 2 more input needed, 0 error.
  int ReadHeader(CCodec_GifContext* context, int* width, int* height, int* paletteEntries,
                 void** palette, int* backgroundIndex) override;
  int LoadFrameCount(CCodec_GifContext* context, int* count) override;
  int LoadFrame(CCodec_GifContext* context, int frame,
                CCodec_ImageAttribute* attributes) override;
  int IsFrameTransparent(CCodec_GifContext* context, int frame) override;

 private:
  char m_szLastError[256];
};
