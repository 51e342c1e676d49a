// The PNG module over libpng: a sequential decoder that reads from any
// stream with the requested transformations, row by row or whole; an encoder
// of bitmaps; and progressive (push) decoding through the module's three
// callbacks. Every libpng error ends in the module's error function, which
// keeps the message as the module's last-error text and jumps back into the
// running operation, which then fails.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

typedef struct png_struct_def png_struct;
typedef struct png_info_def png_info;

class CCodec_PngModule : public ICodec_PngModule {
 public:
  CCodec_PngModule();
  ~CCodec_PngModule() override = default;

  ICodec_PngDecoder* CreateDecoderFromStream(IZR_FileRead* stream, int ownsStream,
                                             CCodec_ImageAttribute* attributes) override;
  ICodec_PngDecoder* CreateDecoderFromMemory(const uint8_t* data, uint32_t size,
                                             CCodec_ImageAttribute* attributes) override;
  ICodec_PngDecoder* CreateDecoderFromFileW(const char16_t* path,
                                            CCodec_ImageAttribute* attributes) override;
  ICodec_PngDecoder* CreateDecoderFromFile(const char* path,
                                           CCodec_ImageAttribute* attributes) override;
  int EncodeToStream(const CZR_DIBSource* bitmap, IZR_FileWrite* stream, int interlace,
                     int releaseStream, CCodec_ImageAttribute* attributes) override;
  int EncodeToMemory(const CZR_DIBSource* bitmap, uint8_t*& dest, uint32_t& destSize,
                     int interlace, CCodec_ImageAttribute* attributes) override;
  int EncodeToFileW(const CZR_DIBSource* bitmap, const char16_t* path, int interlace,
                    CCodec_ImageAttribute* attributes) override;
  int EncodeToFile(const CZR_DIBSource* bitmap, const char* path, int interlace,
                   CCodec_ImageAttribute* attributes) override;
  const char* GetLastErrorText() override { return m_szLastError; }
  CCodec_PngProgressiveContext* StartProgressive(void* client) override;
  void FinishProgressive(CCodec_PngProgressiveContext* context) override;
  int FeedInput(CCodec_PngProgressiveContext* context, const uint8_t* data, uint32_t size,
                CCodec_ImageAttribute* attributes) override;

  // Stores a message (at most 255 characters) as the last error.
  void SetLastError(const char* text);
  char* LastErrorBuffer() { return m_szLastError; }

  HeaderCallback GetHeaderCallback() const { return m_pHeaderCallback; }
  RowBufferCallback GetRowBufferCallback() const { return m_pRowBufferCallback; }
  RowDoneCallback GetRowDoneCallback() const { return m_pRowDoneCallback; }

 private:
  ICodec_PngDecoder* OpenDecoder(IZR_FileRead* stream, int ownsStream,
                                 CCodec_ImageAttribute* attributes);
  // Decoding from / encoding into a file the module opened itself (null when
  // the open failed, which sets the last error); the module owns the file.
  ICodec_PngDecoder* OpenFileDecoder(IZR_FileRead* file, CCodec_ImageAttribute* attributes);
  int EncodeToOpenedFile(const CZR_DIBSource* bitmap, IZR_FileWrite* file, int interlace,
                         CCodec_ImageAttribute* attributes);

  char m_szLastError[256];
};

// What libpng reads through: a position in a stream.
struct CCodec_PngReadState {
  int32_t nPosition = 0;
  IZR_FileRead* pStream = nullptr;
  int32_t bOwnsStream = 0;
};

class CCodec_PngDecoder : public ICodec_PngDecoder {
 public:
  explicit CCodec_PngDecoder(char* errorText);
  ~CCodec_PngDecoder() override;

  // Takes the stream (released at destruction when owned), checks the
  // signature and reads the header. False with the error text set.
  bool Open(IZR_FileRead* stream, int ownsStream, CCodec_ImageAttribute* attributes);

  int ReadScanline(int pass, int row, uint8_t* buffer) override;
  uint8_t* DecodeWholeImage() override;
  int GetPassCount() override;
  int GetWidth() override { return m_nWidth; }
  int GetHeight() override { return m_nHeight; }
  int GetChannelCount() override { return m_nChannels; }
  int GetBitDepth() override { return m_nBitDepth; }
  int GetRowBytes() override { return m_nRowBytes; }
  int GetColourType() override { return m_nColourType; }
  void SetGamma(double screenGamma) override { m_dScreenGamma = screenGamma; }
  void SetStrip16() override { m_Requests[kStrip16] = 1; }
  void SetStripAlpha() override { m_Requests[kStripAlpha] = 1; }
  void SetExpandGray() override { m_Requests[kExpandGray] = 1; }
  void SetPaletteToRgb() override { m_Requests[kPaletteToRgb] = 1; }
  void SetExpandToRgb() override { m_Requests[kExpandToRgb] = 1; }
  void SetBgrOrder() override { m_Requests[kBgr] = 1; }
  void SetSwapAlpha() override { m_Requests[kSwapAlpha] = 1; }
  void SetSwapBytes() override { m_Requests[kSwapBytes] = 1; }
  void SetFiller(int location, uint32_t filler) override;
  void SetTrnsToAlpha() override { m_Requests[kTrnsToAlpha] = 1; }
  void SetBackgroundColour(uint32_t colour) override;
  int ApplyTransforms() override;

 private:
  enum Request {
    kStrip16,
    kStripAlpha,
    kExpandGray,
    kExpandToRgb,
    kPaletteToRgb,
    kBgr,
    kSwapAlpha,
    kSwapBytes,
    kTrnsToAlpha,
    kRequestCount
  };

  // (Re)creates the libpng structures and reads the header from byte 8.
  bool Initialise(CCodec_ImageAttribute* attributes);
  void DestroyStructs();
  // The transforms on the current structures (no jump buffer of its own).
  void SetTransforms();
  void ReadHeaderFields();
  // Starts reading from the first row again (structures recreated and the
  // transforms reapplied once rows have been read). False on failure.
  bool Restart();
  bool CheckRowRequest(int pass, int row, const uint8_t* buffer);
  void ReadRowsUpTo(int pass, int row, uint8_t* buffer);

  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nChannels = 0;
  int32_t m_nPassCount = -1;
  int32_t m_nColourType = 0;
  int32_t m_nBitDepth = 0;
  int32_t m_nRowBytes = 0;
  uint8_t* m_pImage = nullptr;
  char* m_pErrorText;
  png_struct* m_pPng = nullptr;
  png_info* m_pInfo = nullptr;
  int32_t m_nRowsRead = -1;
  CCodec_PngReadState m_ReadState;
  int32_t m_Requests[kRequestCount] = {};
  int32_t m_bFiller = 0;
  int32_t m_nFillerLocation = 0;
  uint32_t m_nFillerValue = 0;
  int32_t m_bBackground = 0;
  uint16_t m_Background[5] = {};  // index, red, green, blue, grey
  double m_dScreenGamma = 1.0;
  int32_t m_bStarted = 0;
  int32_t m_bTransformsApplied = 0;
};
