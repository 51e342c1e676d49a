// The sequential PNG decoder: reads rows by (pass, row) with restarts for
// backward requests, or the whole image at once.
#include <csetjmp>
#include <cstring>

#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"

// The pointer is kept, not copied. OpenDecoder passes the module's m_szLastError, so the module
// must outlive its decoders, and they share one error text.
CCodec_PngDecoder::CCodec_PngDecoder(char* errorText) : m_pErrorText(errorText) {}

CCodec_PngDecoder::~CCodec_PngDecoder() {
  ZR_MemFree(m_pImage, 0);
  DestroyStructs();
  if (m_ReadState.bOwnsStream && m_ReadState.pStream) m_ReadState.pStream->Release();
}

void CCodec_PngDecoder::DestroyStructs() {
  if (m_pPng) png_destroy_read_struct(&m_pPng, m_pInfo ? &m_pInfo : nullptr, nullptr);
  m_pPng = nullptr;
  m_pInfo = nullptr;
}

// Runs after the header is read and again after the transforms are set. The first run gives the
// file's own layout, the second the layout of the rows handed out, so row bytes and channels may
// change between the two.
void CCodec_PngDecoder::ReadHeaderFields() {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(m_pPng, m_pInfo, &width, &height, &bitDepth, &colourType, nullptr, nullptr,
               nullptr);
  m_nWidth = static_cast<int32_t>(width);
  m_nHeight = static_cast<int32_t>(height);
  m_nBitDepth = bitDepth;
  m_nColourType = colourType;
  m_nRowBytes = static_cast<int32_t>(png_get_rowbytes(m_pPng, m_pInfo));
  m_nChannels = png_get_channels(m_pPng, m_pInfo);
}

bool CCodec_PngDecoder::Open(IZR_FileRead* stream, int ownsStream,
                             CCodec_ImageAttribute* attributes) {
  if (!stream) return false;
  // Stream and ownership are recorded before any check, so that the destructor releases an owned
  // stream even when opening fails.
  m_ReadState.pStream = stream;
  m_ReadState.bOwnsStream = ownsStream;
  uint8_t signature[8];
  if (!stream->ReadBlock(signature, 0, 8)) {
    if (m_pErrorText) std::strcpy(m_pErrorText, "Read Error");
    return false;
  }
  if (png_sig_cmp(signature, 0, 8) != 0) {
    if (m_pErrorText) std::strcpy(m_pErrorText, "Not A PNG File");
    return false;
  }
  return Initialise(attributes);
}

bool CCodec_PngDecoder::Initialise(CCodec_ImageAttribute* attributes) {
  // Restart comes here with structures still in use, so the old ones go first.
  DestroyStructs();
  const int64_t streamSize = m_ReadState.pStream ? m_ReadState.pStream->GetSize() : 0;
  // libpng's structures are refused only for want of memory.
  m_pPng = ZR_PngCreateReadStruct(streamSize > 0 ? static_cast<uint64_t>(streamSize) : 0);
  m_pInfo = m_pPng ? png_create_info_struct(m_pPng) : nullptr;
  if (!m_pInfo) {
    DestroyStructs();
    if (m_pErrorText) std::strcpy(m_pErrorText, "Not Enough Memory");
    return false;
  }
  // Armed before the first libpng call that can fail. A damaged header lands here and leaves both
  // pointers null, which the other methods test for.
  if (setjmp(png_jmpbuf(m_pPng))) {
    DestroyStructs();
    return false;
  }
  // Open has already checked the 8 signature bytes. Reading starts behind them, and
  // png_set_sig_bytes tells libpng not to expect them again; the two numbers must agree.
  m_ReadState.nPosition = 8;
  png_set_read_fn(m_pPng, &m_ReadState, ZR_PngReadFn);
  png_set_error_fn(m_pPng, m_pErrorText, ZR_PngError, ZR_PngWarning);
  png_set_sig_bytes(m_pPng, 8);
  png_read_info(m_pPng, m_pInfo);
  ZR_PngReadAttributes(m_pPng, m_pInfo, attributes);
  ReadHeaderFields();
  // Gives 7 for an interlaced image and 1 otherwise. It has to come before png_read_update_info,
  // which SetTransforms calls.
  m_nPassCount = png_set_interlace_handling(m_pPng);
  m_bStarted = 0;
  return true;
}

void CCodec_PngDecoder::SetFiller(int location, uint32_t filler) {
  m_bFiller = 1;
  m_nFillerLocation = location;
  m_nFillerValue = filler;
}

// The colour is packed with blue in the top byte, then green, red and grey: 0x102030FF gives blue
// 0x10, green 0x20, red 0x30 and grey 0xFF. The slots follow the order of png_color_16: index,
// red, green, blue, grey.
void CCodec_PngDecoder::SetBackgroundColour(uint32_t colour) {
  m_bBackground = 1;
  m_Background[0] = 0;
  m_Background[3] = static_cast<uint16_t>(colour >> 24);          // blue
  m_Background[2] = static_cast<uint16_t>((colour >> 16) & 0xFF);  // green
  m_Background[1] = static_cast<uint16_t>((colour >> 8) & 0xFF);   // red
  m_Background[4] = static_cast<uint16_t>(colour & 0xFF);          // grey
}

// Must run under an armed jump buffer, as ApplyTransforms does. The conditions look at the colour
// type and depth of the file, which Initialise restores before a restart applies the transforms
// again.
void CCodec_PngDecoder::SetTransforms() {
  png_structp png = m_pPng;
  if (m_Requests[kStrip16]) png_set_strip_16(png);
  if (m_Requests[kStripAlpha]) png_set_strip_alpha(png);
  if (m_Requests[kExpandGray] &&
      (m_nColourType == PNG_COLOR_TYPE_GRAY ||
       (m_nColourType == PNG_COLOR_TYPE_GRAY_ALPHA && m_nBitDepth < 8)))
    png_set_expand_gray_1_2_4_to_8(png);
  if (m_Requests[kExpandToRgb]) {
    if (m_nBitDepth < 8) png_set_expand(png);
    if (m_nColourType == PNG_COLOR_TYPE_GRAY || m_nColourType == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(png);
  }
  if (m_Requests[kPaletteToRgb] && m_nColourType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (m_Requests[kBgr]) png_set_bgr(png);
  if (m_Requests[kSwapAlpha]) png_set_swap_alpha(png);
  if (m_Requests[kSwapBytes]) png_set_swap(png);
  if (m_Requests[kTrnsToAlpha] && png_get_valid(png, m_pInfo, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png);
  if (m_bFiller) png_set_filler(png, m_nFillerValue, m_nFillerLocation);
  png_set_gamma(png, m_dScreenGamma, ZR_PngFileGamma(png, m_pInfo));
  if (m_bBackground) {
    png_color_16 colour;
    colour.index = static_cast<png_byte>(m_Background[0]);
    colour.red = m_Background[1];
    colour.green = m_Background[2];
    colour.blue = m_Background[3];
    colour.gray = m_Background[4];
    // The caller's colour is in screen gamma and already in output form, so it isn't expanded. The
    // file's own bKGD below is in file gamma and file format, so libpng has to expand it.
    png_set_background(png, &colour, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  } else {
    png_color_16p fileColour = nullptr;
    if (png_get_bKGD(png, m_pInfo, &fileColour) && fileColour)
      png_set_background(png, fileColour, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
  }
  // Fixes the transforms and works out the new row layout, so requests made after this point come
  // too late.
  png_read_update_info(png, m_pInfo);
  ReadHeaderFields();
}

int CCodec_PngDecoder::ApplyTransforms() {
  if (!m_pPng || !m_pInfo) return 0;
  if (setjmp(png_jmpbuf(m_pPng))) return 0;
  SetTransforms();
  // Remembered so that Restart sets the same transforms on the fresh structures.
  m_bTransformsApplied = 1;
  return 1;
}

int CCodec_PngDecoder::GetPassCount() {
  if (m_nPassCount < 0 && m_pErrorText) std::strcpy(m_pErrorText, "Get Pass Number Fail");
  return m_nPassCount;
}

// Puts the position at the first row. The first use only marks the decoder as started; later uses
// parse the file again from the header, because libpng's sequential reader can't go back. If that
// fails, the structures may be gone and later reads return 0.
bool CCodec_PngDecoder::Restart() {
  if (m_bStarted) {
    // Null attributes keep the caller's record from being read a second time.
    if (!Initialise(nullptr)) return false;
    if (m_bTransformsApplied && !ApplyTransforms()) return false;
  }
  m_bStarted = 1;
  m_nRowsRead = 0;
  return true;
}

// Checks a row request and decides whether reading starts over; raises the
// libpng error of a bad request. True when the decoder must restart.
bool CCodec_PngDecoder::CheckRowRequest(int pass, int row, const uint8_t* buffer) {
  // Each png_error below jumps to the setjmp in ReadScanline, which sets the position to -1, so
  // the next request starts over.
  if (!buffer) png_error(m_pPng, "Input Buffer Should Not Null");
  if (pass < 0 || pass >= m_nPassCount) png_error(m_pPng, "Error Input Pass Number");
  if (row < 0 || row >= m_nHeight) png_error(m_pPng, "Error Input Line Number");
  // Passes are counted as one long run of rows: with height 10, pass 1 row 2 is row 12. After it
  // is read m_nRowsRead is 13, so asking for it again matches target + 1 and is refused.
  const int64_t target = static_cast<int64_t>(pass) * m_nHeight + row;
  if (m_nRowsRead == target + 1) png_error(m_pPng, "The Same Scanline You Read Last Time");
  const int64_t p = m_nRowsRead / m_nHeight;
  // The test for a negative count is needed beside the one on p, since -1 / height truncates to 0
  // when the height is above 1.
  return p < 0 || p > pass || m_nRowsRead < 0 || m_nRowsRead > target;
}

// Reads on from the current position to (pass, row): the rest of earlier
// passes (the requested row number into the buffer, so an interlaced image
// accumulates), then the requested row.
void CCodec_PngDecoder::ReadRowsUpTo(int pass, int row, uint8_t* buffer) {
  // With height 10, 13 rows read and a request for pass 2 row 4: rows 3 to 9 of pass 1 are read,
  // row 4 of them into the buffer, then rows 0 to 3 of pass 2 are dropped and row 4 is read. The
  // count ends at 25.
  png_structp png = m_pPng;
  const int height = m_nHeight;
  for (int p = m_nRowsRead / height; p < pass; ++p) {
    for (int r = m_nRowsRead % height; r < height; ++r) {
      png_read_row(png, r == row ? buffer : nullptr, nullptr);
      ++m_nRowsRead;
    }
  }
  for (int r = m_nRowsRead % height; r < row; ++r) {
    png_read_row(png, nullptr, nullptr);
    ++m_nRowsRead;
  }
  png_read_row(png, buffer, nullptr);
  ++m_nRowsRead;
}

int CCodec_PngDecoder::ReadScanline(int pass, int row, uint8_t* buffer) {
  if (!m_pPng || !m_pInfo || m_nHeight <= 0) return 0;
  if (setjmp(png_jmpbuf(m_pPng))) {
    // After an error libpng's state can't be read on from; -1 makes the next request restart.
    m_nRowsRead = -1;
    return 0;
  }
  if (CheckRowRequest(pass, row, buffer) && !Restart()) {
    m_nRowsRead = -1;
    return 0;
  }
  // A restart made new structures: arm their jump buffer here.
  if (setjmp(png_jmpbuf(m_pPng))) {
    m_nRowsRead = -1;
    return 0;
  }
  ReadRowsUpTo(pass, row, buffer);
  return 1;
}

// The decoder keeps ownership of the image: it is decoded once, returned again by later calls and
// freed by the destructor.
uint8_t* CCodec_PngDecoder::DecodeWholeImage() {
  if (m_pImage) return m_pImage;
  if (!m_pPng || !m_pInfo) return nullptr;
  if (!Restart()) return nullptr;
  // Assigned after setjmp and freed after a jump, so it has to be volatile to hold its value
  // there.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(m_pPng))) {
    ZR_MemFree(m_pImage, 0);
    m_pImage = nullptr;
    ZR_MemFree(rows, 0);
    m_nRowsRead = -1;
    return nullptr;
  }
  const size_t rowBytes = png_get_rowbytes(m_pPng, m_pInfo);
  m_pImage = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(m_nHeight), rowBytes, ZR_MEM_QUIET));
  rows = static_cast<png_bytep*>(ZR_MemAlloc(static_cast<size_t>(m_nHeight), sizeof(png_bytep), ZR_MEM_QUIET));
  if (!m_pImage || !rows) png_error(m_pPng, "Not Enough Memory");
  std::memset(m_pImage, 0, static_cast<size_t>(m_nHeight) * rowBytes);
  for (int32_t y = 0; y < m_nHeight; ++y) rows[y] = m_pImage + static_cast<size_t>(y) * rowBytes;
  png_read_image(m_pPng, rows);
  png_read_end(m_pPng, m_pInfo);
  ZR_MemFree(rows, 0);
  // The rows are used up, so a later ReadScanline has to restart.
  m_nRowsRead = -1;
  return m_pImage;
}

// Module: decoder creation.

ICodec_PngDecoder* CCodec_PngModule::OpenDecoder(IZR_FileRead* stream, int ownsStream,
                                                 CCodec_ImageAttribute* attributes) {
  if (!stream) return nullptr;
  CCodec_PngDecoder* decoder = new CCodec_PngDecoder(m_szLastError);
  if (!decoder) {
    if (ownsStream) stream->Release();
    return nullptr;
  }
  // On failure the stream isn't released here, because deleting the decoder already does so when
  // it owns the stream.
  if (!decoder->Open(stream, ownsStream, attributes)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoderFromStream(IZR_FileRead* stream,
                                                             int ownsStream,
                                                             CCodec_ImageAttribute* attributes) {
  return OpenDecoder(stream, ownsStream, attributes);
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoderFromMemory(const uint8_t* data, uint32_t size,
                                                             CCodec_ImageAttribute* attributes) {
  if (!data && size) return nullptr;
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(const_cast<uint8_t*>(data), size, false);
  if (!stream) return nullptr;
  // The stream was made here and nobody else holds it, so the decoder is made its owner.
  return OpenDecoder(stream, 1, attributes);
}

// Both path variants end here. A null path arrives as a null file and reports the same error as a
// file that can't be opened.
ICodec_PngDecoder* CCodec_PngModule::OpenFileDecoder(IZR_FileRead* file,
                                                     CCodec_ImageAttribute* attributes) {
  if (!file) {
    SetLastError("File Open Failed!");
    return nullptr;
  }
  return OpenDecoder(file, 1, attributes);
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoderFromFileW(const char16_t* path,
                                                            CCodec_ImageAttribute* attributes) {
  return OpenFileDecoder(path ? ZR_CreateFileRead(path) : nullptr, attributes);
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoderFromFile(const char* path,
                                                           CCodec_ImageAttribute* attributes) {
  return OpenFileDecoder(path ? ZR_CreateFileRead(path) : nullptr, attributes);
}
