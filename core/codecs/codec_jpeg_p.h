// What the JPEG module's decoders, header reader, encoder and push decoder
// share: libjpeg's error and source hooks, the start-of-image search, and
// the readers of the ICC, Exif and author/time markers.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_scanline.h"

class ICodec_JpegProvider;

// An error manager whose error_exit long-jumps to `jump` with -1 and whose
// message methods do nothing, but for warnings, which go to the installed
// warning handler (Codec_JpegSetWarnings).
struct CCodec_JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf* jump;
};
void Codec_JpegInitErrorManager(CCodec_JpegErrorManager* manager, jmp_buf* jump);

// A source over one memory buffer. With supplyEnd, running out of data
// hands libjpeg an end-of-image marker with the warning "Premature end of
// JPEG file" (as its own file source does) so that a cut stream decodes as
// far as it goes; without it libjpeg is told there is no more data.
// Skipping beyond the data is an error either way.
struct CCodec_JpegMemorySource {
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t size;
  bool supplyEnd;
  bool atEnd;  // the bytes in the buffer are the supplied end marker
};
void Codec_JpegInitMemorySource(CCodec_JpegMemorySource* source, const uint8_t* data,
                                size_t size, bool supplyEnd);
// Source bytes consumed so far.
uint32_t Codec_JpegSourceOffset(const CCodec_JpegMemorySource* source);

// Moves data and size to the first FF D8 (unchanged when there is none).
void Codec_JpegFindStart(const uint8_t*& data, uint32_t& size);

// The profile carried in the saved APP2 markers: true with a ZR_MemAlloc'd
// buffer (or null and 0 when there is none); false when the chunks do not
// form one profile.
bool Codec_JpegAssembleIcc(jpeg_saved_marker_ptr markers, uint8_t*& profile, uint32_t& size);

// JFIF resolution, then the Exif block of the saved APP1 markers into the
// attribute's tag store and the resolution it gives.
void Codec_JpegReadAttributes(j_decompress_ptr cinfo, CCodec_ImageAttribute* attributes);

// Author and time from the saved APP3 markers (the last valid one wins).
void Codec_JpegReadAuthorTime(jpeg_saved_marker_ptr markers, CCodec_ImageAttribute* attributes);

// The module's scanline decoder over a memory buffer (or over a provider's
// context when the module has a provider).
class CCodec_JpegDecoder : public CCodec_ScanlineDecoder {
 public:
  CCodec_JpegDecoder() = default;
  ~CCodec_JpegDecoder() override;

  bool Create(const uint8_t* src, uint32_t size, int width, int height, int components,
              int colourTransform);
  bool CreateWithProvider(ICodec_JpegProvider* provider, const uint8_t* src, uint32_t size,
                          int width, int height, int components, int colourTransform);

  int Rewind() override;
  uint8_t* DecodeNextLine() override;
  void ApplyScale(int width, int height) override;
  int32_t GetSourceOffset() override;
  // Deletes the decoder.
  virtual void Release() { delete this; }

 private:
  // Creates the decompression structure and reads the header; false (with
  // no structure left) on any error.
  bool InitDecompress();
  void DestroyDecompress();

  jmp_buf m_JumpBuffer;
  jpeg_decompress_struct m_Cinfo;
  CCodec_JpegErrorManager m_ErrorManager;
  CCodec_JpegMemorySource m_Source;
  const uint8_t* m_pSrcData = nullptr;
  uint32_t m_nSrcSize = 0;
  uint8_t* m_pScanlineBuf = nullptr;
  bool m_bCreated = false;
  bool m_bStarted = false;
  int m_nColourTransform = 0;
  ICodec_JpegProvider* m_pProvider = nullptr;
  void* m_pProviderContext = nullptr;
  unsigned m_nHeaderScaleDenom = 1;
};
