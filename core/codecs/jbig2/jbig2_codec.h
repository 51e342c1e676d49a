// The JBIG2 codec module: whole and progressive decodes of JBIG2 files and
// embedded streams through the stream decoder, which allocates through the
// module's own memory interface.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"
#include "core/codecs/jbig2/jbig2_module.h"

class Jbig2StreamDecoder;
class Jbig2Bitmap;

// One progressive decode.
class CCodec_Jbig2Job : public CZR_Object {
 public:
  uint32_t m_nReserved = 0;
  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  uint8_t* m_pSrc = nullptr;  // in file mode the job's copy of the file
  uint32_t m_nSrcSize = 0;
  const uint8_t* m_pGlobal = nullptr;
  uint32_t m_nGlobalSize = 0;
  uint8_t* m_pDest = nullptr;
  uint32_t m_nPitch = 0;
  void* m_pExtra = nullptr;
  int32_t m_bFileMode = 0;
  IZR_Pause* m_pPause = nullptr;
  Jbig2StreamDecoder* m_pDecoder = nullptr;
  Jbig2Bitmap* m_pBitmap = nullptr;
  // File mode: where the page goes when it is complete.
  uint32_t* m_pOutWidth = nullptr;
  uint32_t* m_pOutHeight = nullptr;
  uint32_t* m_pOutPitch = nullptr;
  uint8_t** m_pOutPixels = nullptr;
};

class CCodec_Jbig2Module : public ICodec_Jbig2Module, public CPDF_Jbig2Interface {
 public:
  ~CCodec_Jbig2Module() override = default;

  int DecodeFile(IZR_FileRead* file, uint32_t* width, uint32_t* height, uint32_t* pitch,
                 uint8_t** pixels, void* unused) override;
  int Decode(uint32_t width, uint32_t height, const uint8_t* src, uint32_t srcSize,
             const uint8_t* globals, uint32_t globalsSize, uint8_t* dest, uint32_t pitch,
             void* unused) override;
  CCodec_Jbig2Job* CreateContext() override;
  int StartDecodeFile(CCodec_Jbig2Job* job, IZR_FileRead* file, uint32_t* width,
                      uint32_t* height, uint32_t* pitch, uint8_t** pixels, IZR_Pause* pause,
                      void* unused) override;
  int StartDecode(CCodec_Jbig2Job* job, uint32_t width, uint32_t height, const uint8_t* src,
                  uint32_t srcSize, const uint8_t* globals, uint32_t globalsSize, uint8_t* dest,
                  uint32_t pitch, IZR_Pause* pause, void* extra) override;
  int ContinueDecode(CCodec_Jbig2Job* job, IZR_Pause* pause) override;
  int GetSegmentData(CCodec_Jbig2Job* job, uint8_t** pageless, uint32_t* pagelessSize,
                     uint8_t** all, uint32_t* allSize) override;
  void DestroyContext(CCodec_Jbig2Job* job) override;

  // What each decode may hold (bytes of bitmaps and arrays) and do (units
  // of work); the defaults are 1 GiB and 2^32.
  void SetDecodeLimits(uint64_t memoryBytes, uint64_t workUnits) {
    m_nMemoryLimit = memoryBytes;
    m_nWorkLimit = workUnits;
  }

 private:
  Jbig2StreamDecoder* CreateDecoder(const uint8_t* globals, uint32_t globalsSize,
                                    const uint8_t* src, uint32_t srcSize, int mode,
                                    IZR_Pause* pause);
  uint8_t* ReadFile(IZR_FileRead* file, uint32_t* size, int* status);
  void WritePage(CCodec_Jbig2Job* job, bool handOver);
  static void Invert(uint8_t* dest, uint32_t height, uint32_t pitch);

  uint64_t m_nMemoryLimit = uint64_t(1) << 30;
  uint64_t m_nWorkLimit = uint64_t(1) << 32;
};
