// The JPEG module over libjpeg-turbo: a row-by-row decoder over a memory
// buffer (full size or scaled by 1/2, 1/4, 1/8), a header reader that also
// gives the embedded ICC profile, the Exif block, the resolution and the
// author/time marker, a baseline encoder of bitmaps, and push decoding where
// the caller feeds the data in pieces.
//
// A provider installed with SetProvider takes over every operation: each
// call is forwarded to it unchanged and libjpeg is not used.
//
// libjpeg's warnings (data it decodes all the same: a file that ends before
// its image does, corrupt entropy-coded data ...) go to the warning handler
// of the process when one is installed, and nowhere otherwise, as all its
// other messages do.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

// An alternative JPEG implementation. Nothing in the core implements one;
// the module forwards to it while one is set. Decoder contexts are opaque.
class ICodec_JpegProvider {
 public:
  virtual ~ICodec_JpegProvider() = default;
  virtual void* CreateDecoderContext(const uint8_t* src, uint32_t size, int width, int height,
                                     int components, int colourTransform) = 0;
  virtual void DestroyDecoderContext(void* context) = 0;
  // Returns the row pitch at the adopted scale.
  virtual int ApplyScale(void* context, int width, int height) = 0;
  virtual int Rewind(void* context) = 0;
  virtual uint8_t* DecodeNextLine(void* context) = 0;
  virtual uint32_t GetSourceOffset(void* context) = 0;
  virtual int LoadImageInfo(const uint8_t* src, uint32_t size, int& width, int& height,
                            int& components, int& bpc, int& colourTransformed,
                            uint8_t** iccBuffer, uint32_t* iccSize,
                            CCodec_ImageAttribute* attributes) = 0;
  virtual int Encode(const CZR_DIBSource* bitmap, uint8_t*& dest, uint32_t& destSize,
                     int quality, const uint8_t* iccProfile, uint32_t iccSize,
                     CCodec_ImageAttribute* attributes) = 0;
  virtual CCodec_JpegProgressiveContext* StartProgressive() = 0;
  virtual void FinishProgressive(CCodec_JpegProgressiveContext* context) = 0;
  virtual void FeedInput(CCodec_JpegProgressiveContext* context, const uint8_t* data,
                         uint32_t size) = 0;
  virtual int ReadProgressiveHeader(CCodec_JpegProgressiveContext* context, int& width,
                                    int& height, int& components,
                                    CCodec_ImageAttribute* attributes) = 0;
  virtual int StartProgressiveScanlines(CCodec_JpegProgressiveContext* context,
                                        int scaleDenominator) = 0;
  virtual int ReadProgressiveScanline(CCodec_JpegProgressiveContext* context,
                                      uint8_t* row) = 0;
  virtual uint32_t GetRemainingInput(CCodec_JpegProgressiveContext* context,
                                     const uint8_t** remaining) = 0;
};

// Receives libjpeg's warnings as they come, from every decoder and header
// reader of the module: the text as libjpeg words it ("Premature end of
// JPEG file" when the data end before the image does; "Corrupt JPEG data:
// ..."). Called on the decoding thread.
class ICodec_JpegWarnings {
 public:
  virtual void Warn(const char* text) = 0;

 protected:
  ~ICodec_JpegWarnings() = default;
};

// Installs `handler` (null: none) for the whole process, and returns the
// one it replaces.
ICodec_JpegWarnings* Codec_JpegSetWarnings(ICodec_JpegWarnings* handler);

class CCodec_JpegModule : public ICodec_JpegModule {
 public:
  CCodec_JpegModule() = default;
  ~CCodec_JpegModule() override = default;

  void SetProvider(ICodec_JpegProvider* provider) override { m_pProvider = provider; }
  ICodec_JpegProvider* GetProvider() const { return m_pProvider; }

  // A decoder over the caller's buffer, which must outlive it and is never
  // written. Width and components are the least the image must have;
  // colourTransform 1 converts YCbCr/YCCK to RGB/CMYK (unless an Adobe
  // marker says otherwise), 0 hands out the stored samples.
  ICodec_ScanlineDecoder* CreateDecoder(const uint8_t* src, uint32_t size, int width, int height,
                                        int components, int colourTransform) override;
  // Reads the header only. With both ICC outputs the embedded profile comes
  // back in a ZR_MemAlloc'd buffer the caller frees (none: null and 0; a
  // broken chunk sequence gives none without failing the call).
  int LoadImageInfo(const uint8_t* src, uint32_t size, int& width, int& height,
                    int& components, int& bpc, int& colourTransformed, uint8_t** iccBuffer,
                    uint32_t* iccSize, CCodec_ImageAttribute* attributes) override;
  // Baseline JPEG of bitmaps of 8 bpp and more (8-bpp palettes through a
  // 24-bpp copy); the buffer is the caller's (ZR_MemFree).
  int Encode(const CZR_DIBSource* bitmap, uint8_t*& dest, uint32_t& destSize, int quality,
             const uint8_t* iccProfile, uint32_t iccSize,
             CCodec_ImageAttribute* attributes) override;

  CCodec_JpegProgressiveContext* StartProgressive() override;
  void FinishProgressive(CCodec_JpegProgressiveContext* context) override;
  void FeedInput(CCodec_JpegProgressiveContext* context, const uint8_t* data,
                 uint32_t size) override;
  int ReadProgressiveHeader(CCodec_JpegProgressiveContext* context, int& width, int& height,
                            int& components, CCodec_ImageAttribute* attributes) override;
  int StartProgressiveScanlines(CCodec_JpegProgressiveContext* context,
                                int scaleDenominator) override;
  int ReadProgressiveScanline(CCodec_JpegProgressiveContext* context, uint8_t* row) override;
  uint32_t GetRemainingInput(CCodec_JpegProgressiveContext* context,
                             const uint8_t** remaining) override;

 private:
  ICodec_JpegProvider* m_pProvider = nullptr;
};
