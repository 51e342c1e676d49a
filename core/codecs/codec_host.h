// The codec module host and the interfaces of the eleven codec modules:
// every image format the core decodes or encodes is reached through one
// CCodec_ModuleHost, which creates one instance of each module and hands it
// out through its interface.
//
// Ownership: a decoder, context or transform that a create operation returns
// belongs to the caller, who gives it back through the matching destroy,
// finish or release operation (scanline decoders through their virtual
// destructor); the ICC module's cached transforms stay the module's. A buffer
// an encoder returns is freed with ZR_MemFree. Input buffers stay the
// caller's and must outlive decoders over them. Streams passed in are used,
// not owned, unless the operation says it releases them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_pause.h"
#include "core/foundation/zr_stream.h"

class CZR_DIBSource;
class CZR_DIBitmap;
class CZR_PtrMap;
class ICodec_ScanlineDecoder;
class ICodec_JpegProvider;
class CCodec_IccTransform;
class CCodec_Jbig2Job;
class CCodec_JpegProgressiveContext;
class CCodec_JpxContext;
class CCodec_TiffContext;
class CCodec_FlateCompressStream;
class CCodec_PngProgressiveContext;
class CCodec_GifContext;
class CCodec_BmpContext;
struct CCodec_IccProfileParams;

// Caller-supplied store of Exif/TIFF tag values that the JPEG and TIFF
// attribute readers fill.
class CCodec_ExifTagStore {
 public:
  CCodec_ExifTagStore();
  virtual ~CCodec_ExifTagStore();
  // The numeric value of a tag; implemented by the owner of the store.
  virtual bool GetTagValue(uint16_t tag, float& value) = 0;
  // Frees the raw data and every value of both maps, and empties them.
  void Reset();

  uint8_t* m_pRawData = nullptr;  // ZR_MemAlloc
  int32_t m_nRawSize = 0;
  CZR_PtrMap* m_pParsedValues;    // tag -> ZR_MemAlloc'd value
  CZR_PtrMap* m_pTagValues;       // tag -> ZR_MemAlloc'd value
};

// Image metadata that callers pass to the PNG, JPEG, TIFF, GIF, BMP and JPEG
// 2000 modules to receive or supply; the caller creates and owns it.
class CCodec_ImageAttribute {
 public:
  int32_t m_nXResolution = 0;
  int32_t m_nYResolution = 0;
  // GIF pixel-aspect byte, or the JPEG 2000 display vertical resolution.
  float m_fAspectRatio = 0.0f;
  // 0 no unit, 1 per inch, 2 per centimetre, 3 per metre.
  int16_t m_wResolutionUnit = 0;
  CZR_ByteString m_sAuthor;
  // "YYYY:MM:DD hh:mm:ss" and its terminator.
  char m_szTime[20] = {};
  int32_t m_nGifLeft = 0;
  int32_t m_nGifTop = 0;
  int32_t m_Reserved[2] = {};
  int32_t m_nBmpCompressType = 0;
  int16_t m_wTiffCompression = 0;
  int32_t m_nTiffT4T6Options = 0;
  // 1 most significant bit first, 2 least significant first.
  int32_t m_nTiffFillOrder = 0;
  CCodec_ExifTagStore* m_pExifStore = nullptr;
};

class ICodec_BasicModule : public CZR_Object {
 public:
  virtual ~ICodec_BasicModule() = default;
  virtual int RunLengthEncode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                              uint32_t& destSize) = 0;
  virtual int Ascii85Encode(const uint8_t* src, uint32_t size, uint8_t*& dest,
                            uint32_t& destSize) = 0;
  virtual ICodec_ScanlineDecoder* CreateRunLengthStreamDecoder(IZR_FileRead* stream, int width,
                                                               int height, int components,
                                                               int bpc) = 0;
  virtual ICodec_ScanlineDecoder* CreateRunLengthDecoder(const uint8_t* src, uint32_t size,
                                                         int width, int height, int components,
                                                         int bpc) = 0;
};

class ICodec_FaxModule : public CZR_Object {
 public:
  virtual ~ICodec_FaxModule() = default;
  virtual ICodec_ScanlineDecoder* CreateDecoder(const uint8_t* src, uint32_t size, int width,
                                                int height, int K, int endOfLine,
                                                int byteAlign, int blackIs1, int columns,
                                                int rows, int bpc) = 0;
  virtual int EncodeG4(const uint8_t* src, int width, int height, int pitch, uint8_t*& dest,
                       uint32_t& destSize) = 0;
};

class ICodec_JpegModule : public CZR_Object {
 public:
  virtual ~ICodec_JpegModule() = default;
  virtual void SetProvider(ICodec_JpegProvider* provider) = 0;
  virtual ICodec_ScanlineDecoder* CreateDecoder(const uint8_t* src, uint32_t size, int width,
                                                int height, int components,
                                                int colourTransform) = 0;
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
  // 0 done, 1 error, 2 needs more input.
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

class ICodec_JpxModule : public CZR_Object {
 public:
  virtual ~ICodec_JpxModule() = default;
  virtual CCodec_JpxContext* CreateDecoder(const uint8_t* src, uint32_t size,
                                           int rawComponents) = 0;
  virtual void GetImageInfo(CCodec_JpxContext* context, uint32_t& width, uint32_t& height,
                            uint32_t& components, uint32_t& colourChannels,
                            CCodec_ImageAttribute* attributes) = 0;
  virtual int StartDecode(CCodec_JpxContext* context, uint8_t* output, int pitch,
                          int reserved, const uint8_t* channelOffsets) = 0;
  // 1 paused, 4 failed, 5 done.
  virtual int ContinueDecode(CCodec_JpxContext* context, IZR_Pause* pause) = 0;
  virtual int Decode(CCodec_JpxContext* context, uint8_t* output, int pitch, int reserved,
                     const uint8_t* channelOffsets) = 0;
  virtual void DestroyDecoder(CCodec_JpxContext* context) = 0;

  // Whether the last CreateDecoder, StartDecode, ContinueDecode or Decode
  // made on the calling thread failed for want of memory, rather than for
  // its data (false after one that succeeded).
  bool FailedForMemory() const;
  // The length indices of the context's code-stream that were refused, so
  // that it was read again in sequence without them: 1 its TLM segments,
  // 2 its PLT segments, 3 both; 0 when none was (and for null).
  int RefusedLengthIndices(const CCodec_JpxContext* context) const;
};

// JBIG2 files (first page, as a bitmap of the decoder's making, 1 for
// black) and embedded streams with an optional global stream (into the
// caller's buffer, 0 for black), whole or progressively. Statuses of the
// progressive operations: 3 paused, 4 finished, -1 failed, 5 no memory for
// the file, 10 no job.
class ICodec_Jbig2Module : public CZR_Object {
 public:
  virtual ~ICodec_Jbig2Module() = default;
  // 1 with the page's width, height, stride and pixels (the caller frees
  // them with ZR_MemFree), or 0.
  virtual int DecodeFile(IZR_FileRead* file, uint32_t* width, uint32_t* height,
                         uint32_t* pitch, uint8_t** pixels, void* unused) = 0;
  virtual int Decode(uint32_t width, uint32_t height, const uint8_t* src, uint32_t srcSize,
                     const uint8_t* globals, uint32_t globalsSize, uint8_t* dest,
                     uint32_t pitch, void* unused) = 0;
  virtual CCodec_Jbig2Job* CreateContext() = 0;
  // The outputs are written when the page is complete (the call returning
  // 4); at a pause they show the page as it stands, valid until the next
  // call. The caller owns the pixels only after 4.
  virtual int StartDecodeFile(CCodec_Jbig2Job* job, IZR_FileRead* file, uint32_t* width,
                              uint32_t* height, uint32_t* pitch, uint8_t** pixels,
                              IZR_Pause* pause, void* unused) = 0;
  virtual int StartDecode(CCodec_Jbig2Job* job, uint32_t width, uint32_t height,
                          const uint8_t* src, uint32_t srcSize, const uint8_t* globals,
                          uint32_t globalsSize, uint8_t* dest, uint32_t pitch,
                          IZR_Pause* pause, void* extra) = 0;
  virtual int ContinueDecode(CCodec_Jbig2Job* job, IZR_Pause* pause) = 0;
  // After a start that finished in one call: the segment without page
  // association and all segments, as copies the caller frees with
  // ZR_MemFree. 1 when the all-segments copy was made.
  virtual int GetSegmentData(CCodec_Jbig2Job* job, uint8_t** pageless, uint32_t* pagelessSize,
                             uint8_t** all, uint32_t* allSize) = 0;
  virtual void DestroyContext(CCodec_Jbig2Job* job) = 0;
};

// Colour-space codes of ICodec_IccModule.
enum : int {
  ZR_ICC_SPACE_UNKNOWN = 0,
  ZR_ICC_SPACE_XYZ = 1,
  ZR_ICC_SPACE_LAB = 2,
  ZR_ICC_SPACE_LUV = 3,
  ZR_ICC_SPACE_YCBCR = 4,
  ZR_ICC_SPACE_YXY = 5,
  ZR_ICC_SPACE_HSV = 6,
  ZR_ICC_SPACE_HLS = 7,
  ZR_ICC_SPACE_GRAY = 8,
  ZR_ICC_SPACE_RGB = 9,
  ZR_ICC_SPACE_CMYK = 10,
  ZR_ICC_SPACE_CMY = 11,
};

class ICodec_IccModule : public CZR_Object {
 public:
  virtual ~ICodec_IccModule() = default;
  virtual int GetProfileColourSpaceFromStream(IZR_FileRead* stream) = 0;
  virtual int GetProfileColourSpace(const uint8_t* profile, uint32_t size) = 0;
  // A handle owned by the module (reused for the same profiles and
  // settings), or null when no transform can be made.
  virtual CCodec_IccTransform* CreateCachedTransform(const CCodec_IccProfileParams* source,
                                                     const CCodec_IccProfileParams* dest,
                                                     const CCodec_IccProfileParams* proof,
                                                     uint32_t intent, uint32_t flags,
                                                     uint32_t proofIntent,
                                                     uint32_t proofFlags) = 0;
  // New handles that the caller gives back through ReleaseTransform.
  virtual CCodec_IccTransform* CreateTransformToSrgb(const uint8_t* profile, uint32_t size,
                                                     int components, int intent,
                                                     uint32_t sourceFlags) = 0;
  virtual CCodec_IccTransform* CreateTransformToCmykProfile(
      const uint8_t* sourceProfile, uint32_t sourceSize, int sourceComponents,
      const uint8_t* destProfile, uint32_t destSize, int intent, uint32_t sourceFlags,
      uint32_t destFlags) = 0;
  virtual void ReleaseTransform(CCodec_IccTransform* transform) = 0;
  // One colour, components in 0..1 (Lab sources: L, a, b). False, writing
  // nothing, when the transform's output is not 8-bit with 1, 3 or 4
  // channels or its input cannot be built from floats.
  virtual bool TranslateColour(CCodec_IccTransform* transform, const float* in,
                               float* out) = 0;
  // pixelCount pixels of src into dest, in the transform's own formats.
  virtual void ConvertRow(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src,
                          int pixelCount) = 0;
};

class ICodec_FlateModule : public CZR_Object {
 public:
  virtual ~ICodec_FlateModule() = default;
  virtual ICodec_ScanlineDecoder* CreateDecoder(const uint8_t* src, uint32_t size, int width,
                                                int height, int components, int bpc,
                                                int predictor, int colours,
                                                int predictorBpc, int columns) = 0;
  virtual int32_t DecodeFlateOrLzw(int lzw, const uint8_t* src, uint32_t size,
                                   int earlyChange, int predictor, int colours, int bpc,
                                   int columns, uint32_t estimatedSize, uint8_t*& dest,
                                   uint32_t& destSize) = 0;
  virtual int Encode(const uint8_t* src, uint32_t size, uint8_t*& dest, uint32_t& destSize) = 0;
  virtual int EncodeWithPredictor(const uint8_t* src, uint32_t size, int predictor, int colours,
                                  int bpc, int columns, uint8_t*& dest,
                                  uint32_t& destSize) = 0;
  virtual CCodec_FlateCompressStream* CreateCompressStream() = 0;
  virtual void SetCompressInput(CCodec_FlateCompressStream* stream, const uint8_t* data,
                                uint32_t size) = 0;
  virtual int CompressStep(CCodec_FlateCompressStream* stream, uint8_t* output,
                           uint32_t& size, int finish) = 0;
  virtual uint32_t GetCompressOutputLeft(CCodec_FlateCompressStream* stream) = 0;
  virtual void DestroyCompressStream(CCodec_FlateCompressStream* stream) = 0;
};

// The sequential PNG decoder: create, Set* requests, ApplyTransforms once,
// the Get* queries, then ReadScanline per row or DecodeWholeImage.
class ICodec_PngDecoder : public CZR_Object {
 public:
  virtual ~ICodec_PngDecoder() = default;
  virtual int ReadScanline(int pass, int row, uint8_t* buffer) = 0;
  // The whole image (owned by the decoder), or null.
  virtual uint8_t* DecodeWholeImage() = 0;
  virtual int GetPassCount() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual int GetChannelCount() = 0;
  virtual int GetBitDepth() = 0;
  virtual int GetRowBytes() = 0;
  virtual int GetColourType() = 0;
  virtual void SetGamma(double screenGamma) = 0;
  virtual void SetStrip16() = 0;
  virtual void SetStripAlpha() = 0;
  virtual void SetExpandGray() = 0;
  virtual void SetPaletteToRgb() = 0;
  virtual void SetExpandToRgb() = 0;
  virtual void SetBgrOrder() = 0;
  virtual void SetSwapAlpha() = 0;
  virtual void SetSwapBytes() = 0;
  // location: 0 before, 1 after the colour samples.
  virtual void SetFiller(int location, uint32_t filler) = 0;
  virtual void SetTrnsToAlpha() = 0;
  // 0xBBGGRRYY: blue, green, red and grey bytes.
  virtual void SetBackgroundColour(uint32_t colour) = 0;
  virtual int ApplyTransforms() = 0;
};

class ICodec_PngModule : public CZR_Object {
 public:
  // Progressive decoding callbacks, set by the client before it starts.
  // Header: (client, width, height, bit depth, passes, in/out colour type,
  // in/out screen gamma) -> nonzero to go on.
  typedef int (*HeaderCallback)(void* client, int width, int height, int bitDepth, int passes,
                                int* colourType, double* gamma);
  // Row buffer: (client, row, out buffer or null to skip) -> nonzero to go on.
  typedef int (*RowBufferCallback)(void* client, int row, uint8_t** buffer);
  typedef void (*RowDoneCallback)(void* client, int pass, int row);

  virtual ~ICodec_PngModule() = default;
  virtual ICodec_PngDecoder* CreateDecoderFromStream(IZR_FileRead* stream, int ownsStream,
                                                     CCodec_ImageAttribute* attributes) = 0;
  virtual ICodec_PngDecoder* CreateDecoderFromMemory(const uint8_t* data, uint32_t size,
                                                     CCodec_ImageAttribute* attributes) = 0;
  virtual ICodec_PngDecoder* CreateDecoderFromFileW(const char16_t* path,
                                                    CCodec_ImageAttribute* attributes) = 0;
  virtual ICodec_PngDecoder* CreateDecoderFromFile(const char* path,
                                                   CCodec_ImageAttribute* attributes) = 0;
  virtual int EncodeToStream(const CZR_DIBSource* bitmap, IZR_FileWrite* stream, int interlace,
                             int releaseStream, CCodec_ImageAttribute* attributes) = 0;
  virtual int EncodeToMemory(const CZR_DIBSource* bitmap, uint8_t*& dest, uint32_t& destSize,
                             int interlace, CCodec_ImageAttribute* attributes) = 0;
  virtual int EncodeToFileW(const CZR_DIBSource* bitmap, const char16_t* path, int interlace,
                            CCodec_ImageAttribute* attributes) = 0;
  virtual int EncodeToFile(const CZR_DIBSource* bitmap, const char* path, int interlace,
                           CCodec_ImageAttribute* attributes) = 0;
  virtual const char* GetLastErrorText() = 0;
  virtual CCodec_PngProgressiveContext* StartProgressive(void* client) = 0;
  virtual void FinishProgressive(CCodec_PngProgressiveContext* context) = 0;
  virtual int FeedInput(CCodec_PngProgressiveContext* context, const uint8_t* data,
                        uint32_t size, CCodec_ImageAttribute* attributes) = 0;

  void SetProgressiveCallbacks(HeaderCallback header, RowBufferCallback rowBuffer,
                               RowDoneCallback rowDone) {
    m_pHeaderCallback = header;
    m_pRowBufferCallback = rowBuffer;
    m_pRowDoneCallback = rowDone;
  }

 protected:
  HeaderCallback m_pHeaderCallback = nullptr;
  RowBufferCallback m_pRowBufferCallback = nullptr;
  RowDoneCallback m_pRowDoneCallback = nullptr;
};

class ICodec_GifModule : public CZR_Object {
 public:
  // Progressive decoding callbacks, set by the client before it starts.
  // Position: (client, out position) -> the stream offset of the first byte
  // of the client's current input.
  typedef void (*PositionCallback)(void* client, uint32_t* position);
  // Palette buffer: (client, frame, byte size) -> a buffer for the frame's
  // local palette, allocated with ZR_MemAlloc and taken over by the decoder,
  // or null to skip the palette.
  typedef uint8_t* (*PaletteBufferCallback)(void* client, int frame, int size);
  // Frame start: (client, position of the frame's image data, rectangle,
  // local palette entries, local palette (3 bytes an entry) or null, delay,
  // user-input flag, transparent index or -1, disposal method, interlaced
  // flag) -> nonzero when the client will feed its input from the position.
  typedef int (*FrameStartCallback)(void* client, uint32_t position, const ZR_IntRect& rect,
                                    int paletteEntries, const uint8_t* palette, int delay,
                                    int userInput, int transparentIndex, int disposal,
                                    int interlaced);
  // Row: (client, row number within the frame, one palette index a pixel).
  typedef void (*RowCallback)(void* client, int row, const uint8_t* data);

  virtual ~ICodec_GifModule() = default;
  virtual const char* GetLastErrorText() = 0;
  virtual CCodec_GifContext* StartProgressive(void* client) = 0;
  virtual void FinishProgressive(CCodec_GifContext* context) = 0;
  virtual uint32_t GetRemainingInput(CCodec_GifContext* context, const uint8_t** remaining) = 0;
  virtual void FeedInput(CCodec_GifContext* context, const uint8_t* data, uint32_t size) = 0;
  virtual int ReadHeader(CCodec_GifContext* context, int* width, int* height,
                         int* paletteEntries, void** palette, int* backgroundIndex) = 0;
  virtual int LoadFrameCount(CCodec_GifContext* context, int* count) = 0;
  virtual int LoadFrame(CCodec_GifContext* context, int frame,
                        CCodec_ImageAttribute* attributes) = 0;
  // 1, 0 or -1.
  virtual int IsFrameTransparent(CCodec_GifContext* context, int frame) = 0;

  void SetProgressiveCallbacks(PositionCallback position, PaletteBufferCallback paletteBuffer,
                               FrameStartCallback frameStart, RowCallback row) {
    m_pPositionCallback = position;
    m_pPaletteBufferCallback = paletteBuffer;
    m_pFrameStartCallback = frameStart;
    m_pRowCallback = row;
  }

 protected:
  PositionCallback m_pPositionCallback = nullptr;
  PaletteBufferCallback m_pPaletteBufferCallback = nullptr;
  FrameStartCallback m_pFrameStartCallback = nullptr;
  RowCallback m_pRowCallback = nullptr;
};

class ICodec_BmpModule : public CZR_Object {
 public:
  // Progressive decoding callbacks, set by the client before it starts.
  // Reposition: (client, stream offset) -> nonzero when the client will feed
  // its input from that offset.
  typedef int (*RepositionCallback)(void* client, uint32_t offset);
  // Row: (client, row number top down, row). 1-, 4- and 8-bit images give one
  // index per byte; 16- and 24-bit images B, G, R; 32-bit images B, G, R and
  // a fourth byte (0 for bit fields).
  typedef void (*RowCallback)(void* client, int row, const uint8_t* data);

  virtual ~ICodec_BmpModule() = default;
  virtual const char* GetLastErrorText() = 0;
  virtual CCodec_BmpContext* StartProgressive(void* client) = 0;
  virtual void FinishProgressive(CCodec_BmpContext* context) = 0;
  virtual uint32_t GetRemainingInput(CCodec_BmpContext* context, const uint8_t** remaining) = 0;
  virtual void FeedInput(CCodec_BmpContext* context, const uint8_t* data, uint32_t size) = 0;
  virtual int ReadHeader(CCodec_BmpContext* context, int* width, int* height, int* topDown,
                         int* components, int* paletteEntries, uint32_t** palette,
                         CCodec_ImageAttribute* attributes) = 0;
  virtual int LoadImage(CCodec_BmpContext* context) = 0;

  void SetProgressiveCallbacks(RepositionCallback reposition, RowCallback row) {
    m_pRepositionCallback = reposition;
    m_pRowCallback = row;
  }

 protected:
  RepositionCallback m_pRepositionCallback = nullptr;
  RowCallback m_pRowCallback = nullptr;
};

class ICodec_TiffModule : public CZR_Object {
 public:
  virtual ~ICodec_TiffModule() = default;
  virtual CCodec_TiffContext* CreateDecoder(IZR_FileStream* stream) = 0;
  virtual int GetFrameCount(CCodec_TiffContext* context, int& count) = 0;
  // The raw strips or tiles of a frame, in order, in one new buffer
  // (ZR_MemAlloc, the caller frees it); size (0 on entry) receives its length.
  virtual int ReadRawFrameData(CCodec_TiffContext* context, int frame, uint8_t*& buffer,
                               uint32_t& size) = 0;
  // The count, offsets and byte counts of a frame's strips or tiles; arrays
  // held in offsets and sizes are freed and replaced by new ones (ZR_MemAlloc,
  // the caller frees them).
  virtual int GetRawDataSizes(CCodec_TiffContext* context, int frame, int& count,
                              uint32_t*& offsets, uint32_t*& sizes) = 0;
  virtual int LoadFrameInfo(CCodec_TiffContext* context, int frame, uint32_t& width,
                            uint32_t& height, uint32_t& components, uint32_t& bpc,
                            CCodec_ImageAttribute* attributes) = 0;
  virtual int Decode(CCodec_TiffContext* context, CZR_DIBitmap* bitmap) = 0;
  virtual void DestroyDecoder(CCodec_TiffContext* context) = 0;
  virtual int EncodeFrames(IZR_FileStream* stream, CZR_DIBSource** bitmaps, int count,
                           CCodec_ImageAttribute** attributes) = 0;
  virtual CCodec_TiffContext* CreateEncoder(IZR_FileStream* stream, int frameCount) = 0;
  virtual int EncodeFrame(CCodec_TiffContext* context, CZR_DIBSource* bitmap,
                          CCodec_ImageAttribute* attributes) = 0;
  virtual void DestroyEncoder(CCodec_TiffContext* context) = 0;
  virtual int GetTagValue(CCodec_TiffContext* context, int frame, uint16_t tag,
                          void* value) = 0;
  // After the operations above, which keep their order: why every one of
  // them fails when libtiff cannot be loaded ("TIFF library missing
  // (libtiff.so.6)"), telling that apart from a file libtiff refuses; null
  // while libtiff loads.
  virtual const char* GetLibraryError() = 0;
};

// Owner of the codec modules. Each pointer is null when its module failed to
// allocate or does not exist yet in this build.
class CCodec_ModuleHost : public CZR_Object {
 public:
  // A new host with every module it can create, or null.
  static CCodec_ModuleHost* Create();
  // Deletes the modules and the host; null is ignored.
  static void Destroy(CCodec_ModuleHost* host);

  ICodec_BasicModule* GetBasicModule() const { return m_pBasicModule; }
  ICodec_FaxModule* GetFaxModule() const { return m_pFaxModule; }
  ICodec_JpegModule* GetJpegModule() const { return m_pJpegModule; }
  ICodec_JpxModule* GetJpxModule() const { return m_pJpxModule; }
  ICodec_Jbig2Module* GetJbig2Module() const { return m_pJbig2Module; }
  ICodec_IccModule* GetIccModule() const { return m_pIccModule; }
  ICodec_FlateModule* GetFlateModule() const { return m_pFlateModule; }
  ICodec_PngModule* GetPngModule() const { return m_pPngModule; }
  ICodec_GifModule* GetGifModule() const { return m_pGifModule; }
  ICodec_BmpModule* GetBmpModule() const { return m_pBmpModule; }
  ICodec_TiffModule* GetTiffModule() const { return m_pTiffModule; }

  ICodec_BasicModule* m_pBasicModule = nullptr;
  ICodec_FaxModule* m_pFaxModule = nullptr;
  ICodec_JpegModule* m_pJpegModule = nullptr;
  ICodec_JpxModule* m_pJpxModule = nullptr;
  ICodec_Jbig2Module* m_pJbig2Module = nullptr;
  ICodec_IccModule* m_pIccModule = nullptr;
  ICodec_FlateModule* m_pFlateModule = nullptr;
  ICodec_PngModule* m_pPngModule = nullptr;
  ICodec_GifModule* m_pGifModule = nullptr;
  ICodec_BmpModule* m_pBmpModule = nullptr;
  ICodec_TiffModule* m_pTiffModule = nullptr;
  int32_t m_nFlag = 0;

 private:
  CCodec_ModuleHost();
  ~CCodec_ModuleHost();
  CCodec_ModuleHost(const CCodec_ModuleHost&) = delete;
  CCodec_ModuleHost& operator=(const CCodec_ModuleHost&) = delete;
};
