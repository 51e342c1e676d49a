// The BMP module: a progressive decoder of the system's own. The client
// feeds bytes (keeping what GetRemainingInput reports unread and feeding it
// again with the next bytes), reads the header, then loads the image; before
// the pixel data the decoder asks the client, through the reposition
// callback, to feed its input from the pixel-data offset. Rows go to the row
// callback with their row number, top down. Errors keep their text in the
// module's last-error text.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

class CCodec_BmpModule : public ICodec_BmpModule {
 public:
  CCodec_BmpModule();
  ~CCodec_BmpModule() override = default;

  const char* GetLastErrorText() override { return m_szLastError; }
  CCodec_BmpContext* StartProgressive(void* client) override;
  void FinishProgressive(CCodec_BmpContext* context) override;
  uint32_t GetRemainingInput(CCodec_BmpContext* context, const uint8_t** remaining) override;
  void FeedInput(CCodec_BmpContext* context, const uint8_t* data, uint32_t size) override;
  // 1 done, 2 more input needed, 0 error.
  int ReadHeader(CCodec_BmpContext* context, int* width, int* height, int* topDown,
                 int* components, int* paletteEntries, uint32_t** palette,
                 CCodec_ImageAttribute* attributes) override;
  // 1 finished, 2 more input needed, 0 error.
  int LoadImage(CCodec_BmpContext* context) override;

  RepositionCallback GetRepositionCallback() const { return m_pRepositionCallback; }
  RowCallback GetRowCallback() const { return m_pRowCallback; }

 private:
  char m_szLastError[256];
};
