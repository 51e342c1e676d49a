// The JPEG module's scanline decoder over memory and its header reader.
#include "core/codecs/codec_jpeg.h"

#include <algorithm>
#include <cstring>

#include "core/codecs/codec_jpeg_p.h"
#include "core/codecs/codec_scanline.h"

// Which side owns the resources depends on m_pProvider, which is set only after a provider context
// exists. With a provider the context is all there is to release; otherwise the row buffer and the
// libjpeg state are.
CCodec_JpegDecoder::~CCodec_JpegDecoder() {
  if (m_pProvider) {
    m_pProvider->DestroyDecoderContext(m_pProviderContext);
    return;
  }
  ZR_MemFree(m_pScanlineBuf, 0);
  DestroyDecompress();
}

void CCodec_JpegDecoder::DestroyDecompress() {
  // The flag makes repeated calls harmless, so error paths can clean up and leave the destructor
  // to call this again.
  if (!m_bCreated) return;
  jpeg_destroy_decompress(&m_Cinfo);
  m_bCreated = false;
  m_bStarted = false;
}

// Builds the libjpeg state from the stored source and reads the header. Create uses it first, and
// Rewind uses it again whenever decoding has to restart.
bool CCodec_JpegDecoder::InitDecompress() {
  std::memset(&m_Cinfo, 0, sizeof(m_Cinfo));
  Codec_JpegInitErrorManager(&m_ErrorManager, &m_JumpBuffer);
  // The error manager has to be in place before the first library call, since libjpeg reports
  // failures of jpeg_create_decompress through it too.
  m_Cinfo.err = &m_ErrorManager.pub;
  if (setjmp(m_JumpBuffer) == -1) {
    DestroyDecompress();
    return false;
  }
  jpeg_create_decompress(&m_Cinfo);
  // Set after the create call returns, so a jump out of that call does not destroy a structure
  // that was not completed.
  m_bCreated = true;
  m_bStarted = false;
  Codec_JpegInitMemorySource(&m_Source, m_pSrcData, m_nSrcSize, true);
  m_Cinfo.src = &m_Source.pub;
  if (jpeg_read_header(&m_Cinfo, TRUE) != JPEG_HEADER_OK) {
    DestroyDecompress();
    return false;
  }
  // An Adobe marker overrides the caller's colour transform, and the member keeps the new value
  // for later restarts.
  if (m_Cinfo.saw_Adobe_marker) m_nColourTransform = m_Cinfo.Adobe_transform;
  // Only the source space is changed, so libjpeg still outputs RGB for three components and CMYK
  // for four. With four components and an Adobe transform of 2 the data is read as YCCK; with 0 it
  // is read as plain CMYK. Other component counts keep the library's choice.
  if (m_Cinfo.num_components == 3)
    m_Cinfo.jpeg_color_space = m_nColourTransform ? JCS_YCbCr : JCS_RGB;
  else if (m_Cinfo.num_components == 4)
    m_Cinfo.jpeg_color_space = m_nColourTransform ? JCS_YCCK : JCS_CMYK;
  // The header's size replaces the size passed to Create.
  m_nSourceWidth = static_cast<int32_t>(m_Cinfo.image_width);
  m_nSourceHeight = static_cast<int32_t>(m_Cinfo.image_height);
  m_nHeaderScaleDenom = m_Cinfo.scale_denom;
  return true;
}

bool CCodec_JpegDecoder::Create(const uint8_t* src, uint32_t size, int width, int height,
                                int components, int colourTransform) {
  Codec_JpegFindStart(src, size);
  // The data is not copied, and Rewind may parse it again, so it must outlive the decoder.
  m_pSrcData = src;
  m_nSrcSize = size;
  m_nSourceWidth = width;
  m_nSourceHeight = height;
  m_nColourTransform = colourTransform;
  if (!InitDecompress()) return false;
  // InitDecompress has replaced m_nSourceWidth by now, so this compares the header with the
  // request. A file with more components than asked for is accepted, and m_nComponents then takes
  // the file's count: 4 in the file against 3 requested gives 4.
  if (m_Cinfo.num_components < components || m_nSourceWidth < width) return false;
  m_nPitch = Codec_RowBytes32(m_Cinfo.image_width, m_Cinfo.num_components, 8);
  if (m_nPitch <= 0) return false;
  // The buffer is sized for a full-width row. ApplyScale can only shrink rows, so it changes the
  // pitch without allocating again. A failure here or above leaves the clean-up to the destructor.
  m_pScanlineBuf = static_cast<uint8_t*>(ZR_MemAlloc(m_nPitch, 1, ZR_MEM_QUIET));
  if (!m_pScanlineBuf) return false;
  m_nComponents = m_Cinfo.num_components;
  m_nBitsPerComponent = 8;
  m_bColourTransformed = 0;
  m_nOutputWidth = m_nSourceWidth;
  m_nOutputHeight = m_nSourceHeight;
  m_bStarted = false;
  return true;
}

bool CCodec_JpegDecoder::CreateWithProvider(ICodec_JpegProvider* provider, const uint8_t* src,
                                            uint32_t size, int width, int height,
                                            int components, int colourTransform) {
  m_pProviderContext =
      provider->CreateDecoderContext(src, size, width, height, components, colourTransform);
  if (!m_pProviderContext) return false;
  m_pProvider = provider;
  // With a provider the caller's dimensions are taken as they are; no header is read here.
  m_nSourceWidth = m_nOutputWidth = width;
  m_nSourceHeight = m_nOutputHeight = height;
  m_nComponents = components;
  m_nBitsPerComponent = 8;
  m_nPitch = Codec_RowBytes32(width, components, 8);
  return true;
}

void CCodec_JpegDecoder::ApplyScale(int width, int height) {
  if (m_pProvider) {
    m_nPitch = m_pProvider->ApplyScale(m_pProviderContext, width, height);
    return;
  }
  int factor = 1;
  if (width > 0 && height > 0) {
    // The smaller ratio decides, so neither side falls below the requested size. A 1000x800 image
    // for 300x300 gives min(3, 2) = 2 and an output of 500x400; for 100x100 it gives 8 and
    // 125x100. A target larger than the image gives ratio 0 and factor 1.
    const int ratio = std::min(m_nSourceWidth / width, m_nSourceHeight / height);
    factor = ratio > 7 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
  }
  // libjpeg takes a scale only before decompression starts, so a new factor has no effect on rows
  // until Rewind runs; the line position is reset for that reason.
  if (factor != m_nScaleFactor) m_nNextLine = -1;
  m_nScaleFactor = factor;
  // Rounds up, as libjpeg does: a width of 1001 at factor 2 gives 501.
  m_nOutputWidth = (m_nSourceWidth + factor - 1) / factor;
  m_nOutputHeight = (m_nSourceHeight + factor - 1) / factor;
  m_nPitch = Codec_RowBytes32(m_nOutputWidth, m_nComponents, 8);
}

int CCodec_JpegDecoder::Rewind() {
  if (m_pProvider) return m_pProvider->Rewind(m_pProviderContext);
  // Right after Create the header is already parsed and nothing has been decoded, so that state is
  // used directly. Once started or destroyed, it is built anew from the start of the data.
  if (m_bStarted || !m_bCreated) {
    DestroyDecompress();
    if (!InitDecompress()) return 0;
  }
  // The jump target must be set again here, because the one set in InitDecompress became invalid
  // when that function returned.
  if (setjmp(m_JumpBuffer) == -1) {
    DestroyDecompress();
    return 0;
  }
  // The factor multiplies the denominator found in the header, not the current one, so repeated
  // rewinds do not add up.
  m_Cinfo.scale_denom = m_nHeaderScaleDenom * static_cast<unsigned>(m_nScaleFactor);
  m_Cinfo.scale_num = 1;
  if (!jpeg_start_decompress(&m_Cinfo)) {
    DestroyDecompress();
    return 0;
  }
  m_bStarted = true;
  // Rows wider than the source would not fit the scanline buffer, so that case reports failure.
  return static_cast<int64_t>(m_Cinfo.output_width) > m_nSourceWidth ? 0 : 1;
}

uint8_t* CCodec_JpegDecoder::DecodeNextLine() {
  if (m_pProvider) return m_pProvider->DecodeNextLine(m_pProviderContext);
  if (!m_bStarted) return nullptr;
  // Each method that calls libjpeg sets its own jump target. After an error the state is destroyed
  // and m_bStarted is false, so further calls return null until Rewind succeeds.
  if (setjmp(m_JumpBuffer) == -1) {
    DestroyDecompress();
    return nullptr;
  }
  JSAMPROW row = m_pScanlineBuf;
  if (jpeg_read_scanlines(&m_Cinfo, &row, 1) != 1) return nullptr;
  // The same buffer is returned for each row, so the caller must use or copy a row before asking
  // for the next.
  return m_pScanlineBuf;
}

int32_t CCodec_JpegDecoder::GetSourceOffset() {
  if (m_pProvider) return static_cast<int32_t>(m_pProvider->GetSourceOffset(m_pProviderContext));
  return static_cast<int32_t>(Codec_JpegSourceOffset(&m_Source));
}

namespace {

// The header reader's structure: everything it has to release after a jump.
struct InfoReader {
  jmp_buf jump;
  jpeg_decompress_struct cinfo;
  CCodec_JpegErrorManager errors;
  CCodec_JpegMemorySource source;
  // Tells the error path whether jpeg_create_decompress finished and there is something to
  // destroy.
  bool created;
};

}  // namespace

ICodec_ScanlineDecoder* CCodec_JpegModule::CreateDecoder(const uint8_t* src, uint32_t size,
                                                         int width, int height, int components,
                                                         int colourTransform) {
  if (!src || size == 0) return nullptr;
  auto* decoder = new CCodec_JpegDecoder;
  if (!decoder) return nullptr;
  const bool ok = m_pProvider ? decoder->CreateWithProvider(m_pProvider, src, size, width, height,
                                                            components, colourTransform)
                              : decoder->Create(src, size, width, height, components,
                                                colourTransform);
  // Deleting a half-built decoder is enough, as its destructor releases whatever had been set up.
  if (!ok) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

int CCodec_JpegModule::LoadImageInfo(const uint8_t* src, uint32_t size, int& width, int& height,
                                     int& components, int& bpc, int& colourTransformed,
                                     uint8_t** iccBuffer, uint32_t* iccSize,
                                     CCodec_ImageAttribute* attributes) {
  if (m_pProvider)
    return m_pProvider->LoadImageInfo(src, size, width, height, components, bpc,
                                      colourTransformed, iccBuffer, iccSize, attributes);
  // Cleared before any check, so the caller finds no profile after an early failure or when the
  // file has none.
  if (iccBuffer) *iccBuffer = nullptr;
  if (iccSize) *iccSize = 0;
  if (!src || size == 0) return 0;
  Codec_JpegFindStart(src, size);
  // The state lives on the heap because local variables changed after setjmp have no reliable
  // value after a jump. The pointer itself is set before setjmp and stays valid.
  auto* reader = static_cast<InfoReader*>(ZR_MemAlloc(sizeof(InfoReader), 1, ZR_MEM_QUIET));
  if (!reader) return 0;
  std::memset(reader, 0, sizeof(*reader));
  Codec_JpegInitErrorManager(&reader->errors, &reader->jump);
  reader->cinfo.err = &reader->errors.pub;
  int result = 0;
  if (setjmp(reader->jump) == -1) {
    if (reader->created) jpeg_destroy_decompress(&reader->cinfo);
    ZR_MemFree(reader, 0);
    return 0;
  }
  jpeg_create_decompress(&reader->cinfo);
  reader->created = true;
  Codec_JpegInitMemorySource(&reader->source, src, size, false);
  reader->cinfo.src = &reader->source.pub;
  // Markers must be requested before the header is read, or libjpeg skips their contents. APP2
  // carries ICC profiles, and 0xFFFF keeps a marker at its full length.
  if (iccBuffer && iccSize) jpeg_save_markers(&reader->cinfo, JPEG_APP0 + 2, 0xFFFF);
  if (attributes) {
    jpeg_save_markers(&reader->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&reader->cinfo, JPEG_APP0 + 3, 0xFFFF);
  }
  if (jpeg_read_header(&reader->cinfo, TRUE) == JPEG_HEADER_OK) {
    jpeg_decompress_struct& cinfo = reader->cinfo;
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    components = cinfo.num_components;
    bpc = cinfo.data_precision;
    // This reports the stored colour space as libjpeg determined it: 1 for YCbCr and YCCK, 0 for
    // grey, RGB and plain CMYK.
    colourTransformed =
        cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_YCCK ? 1 : 0;
    Codec_JpegReadAttributes(&cinfo, attributes);
    if (iccBuffer && iccSize) {
      uint8_t* profile;
      uint32_t profileSize;
      // The assembled profile is not released here but handed to the caller. If assembly fails the
      // outputs stay null and the image information still counts as read.
      if (Codec_JpegAssembleIcc(cinfo.marker_list, profile, profileSize)) {
        *iccBuffer = profile;
        *iccSize = profileSize;
      }
    }
    Codec_JpegReadAuthorTime(cinfo.marker_list, attributes);
    result = 1;
  }
  // The saved markers belong to cinfo and vanish with it, so everything taken from marker_list has
  // to be read before this call.
  jpeg_destroy_decompress(&reader->cinfo);
  ZR_MemFree(reader, 0);
  return result;
}
