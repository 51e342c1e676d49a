/*
 * Runs whole and progressive JBIG2 decodes on top of the stream decoder. The one-shot calls create
 * a decoder, decode the first page and destroy the decoder before returning. The progressive calls
 * keep it in a job: a start call may report a pause, ContinueDecode then carries on until it
 * reports finished or failed, and DestroyContext releases what the job still holds. Embedded
 * streams are decoded straight into the caller's buffer and inverted once at the end, while file
 * decodes hand over pixels that the decoder allocated.
 */
#include "core/codecs/jbig2/jbig2_codec.h"

#include <cstring>

#include "core/codecs/jbig2/jbig2_decoder.h"
#include "core/foundation/zr_memory.h"

namespace {

enum : int {
  kPaused = 3,
  kFinished = 4,
  kFailed = -1,
  kNoMemory = 5,
  kNoJob = 10,
};

}  // namespace

Jbig2StreamDecoder* CCodec_Jbig2Module::CreateDecoder(const uint8_t* globals,
                                                      uint32_t globalsSize, const uint8_t* src,
                                                      uint32_t srcSize, int mode,
                                                      IZR_Pause* pause) {
  Jbig2StreamDecoder* decoder =
      Jbig2StreamDecoder::Create(this, globals, globalsSize, src, srcSize, mode, pause);
  // The decoder for the globals is created with this decoder's budget, so the two streams draw on
  // one allowance.
  if (decoder) decoder->SetLimits(m_nMemoryLimit, m_nWorkLimit);
  return decoder;
}

// JBIG2 stores black as 1 and the caller gets black as 0, so 0xF0 becomes 0x0F. Padding bits are
// flipped too. The product is taken in 64 bits because 70000 rows of 70000 bytes would already
// wrap a 32-bit count.
void CCodec_Jbig2Module::Invert(uint8_t* dest, uint32_t height, uint32_t pitch) {
  const uint64_t bytes = uint64_t(height) * pitch;
  for (uint64_t i = 0; i < bytes; ++i) dest[i] = uint8_t(~dest[i]);
}

uint8_t* CCodec_Jbig2Module::ReadFile(IZR_FileRead* file, uint32_t* size, int* status) {
  *size = 0;
  *status = kFailed;
  if (!file) return nullptr;
  const int64_t total = file->GetSize();
  if (total < 0) return nullptr;
  const uint32_t n = uint32_t(uint64_t(total) & 0xFFFFFFFFu);
  // An empty file still gets a one-byte block, so a null return means failure and nothing else.
  uint8_t* buffer = static_cast<uint8_t*>(ZR_MemAlloc(n ? n : 1, 1, ZR_MEM_QUIET));
  if (!buffer) {
    *status = kNoMemory;
    return nullptr;
  }
  if (n && !file->ReadBlock(buffer, 0, n)) {
    ZR_MemFree(buffer, 0);
    return nullptr;
  }
  *size = n;
  *status = 0;
  return buffer;
}

int CCodec_Jbig2Module::DecodeFile(IZR_FileRead* file, uint32_t* width, uint32_t* height,
                                   uint32_t* pitch, uint8_t** pixels, void*) {
  uint32_t size;
  int status;
  uint8_t* buffer = ReadFile(file, &size, &status);
  if (!buffer) return 0;
  Jbig2StreamDecoder* decoder =
      CreateDecoder(nullptr, 0, buffer, size, JBIG2_MODE_FILE, nullptr);
  int ok = 0;
  if (decoder) {
    const int r = decoder->DecodeFirstPageToBitmap(nullptr, nullptr);
    // Taking the page out of the decoder keeps Destroy below from deleting it.
    Jbig2Bitmap* page = r == 0 ? decoder->TakePage() : nullptr;
    if (page && page->HasPixels()) {
      *width = uint32_t(page->m_nWidth);
      *height = uint32_t(page->m_nHeight);
      *pitch = uint32_t(page->m_nStride);
      *pixels = page->m_pData;
      // The pixel pointer has just been given to the caller. Without ownership, deleting the
      // bitmap record leaves those pixels alone.
      page->m_bOwnsData = 0;
      ok = 1;
    }
    Jbig2Delete(page);
    Jbig2StreamDecoder::Destroy(decoder);
  }
  ZR_MemFree(buffer, 0);
  return ok;
}

int CCodec_Jbig2Module::Decode(uint32_t width, uint32_t height, const uint8_t* src,
                               uint32_t srcSize, const uint8_t* globals, uint32_t globalsSize,
                               uint8_t* dest, uint32_t pitch, void*) {
  if (!dest) return 0;
  // Zero is white until the final inversion, so areas that no segment draws come out white.
  memset(dest, 0, size_t(uint64_t(height) * pitch));
  Jbig2StreamDecoder* decoder =
      CreateDecoder(globals, globalsSize, src, srcSize, JBIG2_MODE_EMBEDDED, nullptr);
  if (!decoder) return 0;
  const int r = decoder->DecodeFirstPage(dest, int32_t(width), int32_t(height), int32_t(pitch),
                                         nullptr);
  const int status = decoder->GetStatus();
  Jbig2StreamDecoder::Destroy(decoder);
  // A failed decode leaves the buffer as the decoder left it, not inverted.
  if (r != 0 || status != JBIG2_STATUS_FINISHED) return 0;
  Invert(dest, height, pitch);
  return 1;
}

CCodec_Jbig2Job* CCodec_Jbig2Module::CreateContext() { return new CCodec_Jbig2Job; }

// With handOver false the outputs describe a page the decoder still owns. They are written again
// at each pause because a striped page may be reallocated as it grows. With handOver true the page
// leaves the decoder. Without usable pixels the outputs become zero and null.
void CCodec_Jbig2Module::WritePage(CCodec_Jbig2Job* job, bool handOver) {
  Jbig2Bitmap* page = handOver ? job->m_pDecoder->TakePage() : job->m_pDecoder->GetPage();
  const bool has = page && page->HasPixels();
  if (job->m_pOutWidth) *job->m_pOutWidth = has ? uint32_t(page->m_nWidth) : 0;
  if (job->m_pOutHeight) *job->m_pOutHeight = has ? uint32_t(page->m_nHeight) : 0;
  if (job->m_pOutPitch) *job->m_pOutPitch = has ? uint32_t(page->m_nStride) : 0;
  if (job->m_pOutPixels) *job->m_pOutPixels = has ? page->m_pData : nullptr;
  if (handOver && page) {
    // The pixels are the caller's from here on; the record goes.
    if (job->m_pOutPixels) page->m_bOwnsData = 0;
    Jbig2Delete(page);
  }
}

int CCodec_Jbig2Module::StartDecodeFile(CCodec_Jbig2Job* job, IZR_FileRead* file,
                                        uint32_t* width, uint32_t* height, uint32_t* pitch,
                                        uint8_t** pixels, IZR_Pause* pause, void*) {
  if (!job) return kNoJob;
  job->m_pBitmap = nullptr;
  job->m_bFileMode = 1;
  job->m_pPause = pause;
  job->m_pOutWidth = width;
  job->m_pOutHeight = height;
  job->m_pOutPitch = pitch;
  job->m_pOutPixels = pixels;
  int status;
  job->m_pSrc = ReadFile(file, &job->m_nSrcSize, &status);
  if (!job->m_pSrc) return status;
  job->m_pDecoder = CreateDecoder(nullptr, 0, job->m_pSrc, job->m_nSrcSize,
                                  JBIG2_MODE_FILE, pause);
  if (!job->m_pDecoder) {
    ZR_MemFree(job->m_pSrc, 0);
    job->m_pSrc = nullptr;
    return kFailed;
  }
  const int r = job->m_pDecoder->DecodeFirstPageToBitmap(&job->m_pBitmap, pause);
  const int s = job->m_pDecoder->GetStatus();
  if (s == JBIG2_STATUS_PAUSED && r == 0) {
    WritePage(job, false);
    return kPaused;
  }
  // A stream can finish without having produced a page, for example when it holds no page
  // information segment. That counts as a failure in file mode.
  if (r != 0 || s != JBIG2_STATUS_FINISHED || !job->m_pDecoder->GetPage() ||
      !job->m_pDecoder->GetPage()->HasPixels()) {
    Jbig2StreamDecoder::Destroy(job->m_pDecoder);
    job->m_pDecoder = nullptr;
    job->m_pBitmap = nullptr;
    ZR_MemFree(job->m_pSrc, 0);
    job->m_pSrc = nullptr;
    return kFailed;
  }
  // The decoder and the file copy stay with the job, so GetSegmentData can still read the segments
  // until DestroyContext.
  WritePage(job, true);
  job->m_pBitmap = nullptr;
  return kFinished;
}

int CCodec_Jbig2Module::StartDecode(CCodec_Jbig2Job* job, uint32_t width, uint32_t height,
                                    const uint8_t* src, uint32_t srcSize,
                                    const uint8_t* globals, uint32_t globalsSize,
                                    uint8_t* dest, uint32_t pitch, IZR_Pause* pause,
                                    void* extra) {
  if (!job) return kNoJob;
  job->m_nWidth = width;
  job->m_nHeight = height;
  // The field is not const because file mode frees it. Here the data stays the caller's, and
  // m_bFileMode set to 0 keeps DestroyContext from freeing it.
  job->m_pSrc = const_cast<uint8_t*>(src);
  job->m_nSrcSize = srcSize;
  job->m_pGlobal = globals;
  job->m_nGlobalSize = globalsSize;
  job->m_pDest = dest;
  job->m_nPitch = pitch;
  job->m_pPause = pause;
  job->m_pExtra = extra;
  job->m_bFileMode = 0;
  if (!dest) return kFailed;
  memset(dest, 0, size_t(uint64_t(height) * pitch));
  job->m_pDecoder =
      CreateDecoder(globals, globalsSize, src, srcSize, JBIG2_MODE_EMBEDDED, pause);
  if (!job->m_pDecoder) return kFailed;
  const int r = job->m_pDecoder->DecodeFirstPage(dest, int32_t(width), int32_t(height),
                                                 int32_t(pitch), pause);
  const int s = job->m_pDecoder->GetStatus();
  if (r != 0 || (s != JBIG2_STATUS_FINISHED && s != JBIG2_STATUS_PAUSED)) {
    Jbig2StreamDecoder::Destroy(job->m_pDecoder);
    job->m_pDecoder = nullptr;
    return kFailed;
  }
  // Inversion waits for the last step. Resumed regions are combined with rows already on the page,
  // which must still hold 1 for black.
  if (s == JBIG2_STATUS_FINISHED) {
    Invert(dest, height, pitch);
    return kFinished;
  }
  return kPaused;
}

int CCodec_Jbig2Module::ContinueDecode(CCodec_Jbig2Job* job, IZR_Pause* pause) {
  if (!job) return kNoJob;
  if (!job->m_pDecoder) return kFailed;
  job->m_pPause = pause;
  const int r = job->m_pDecoder->Resume(pause);
  const int s = job->m_pDecoder->GetStatus();
  if (s == JBIG2_STATUS_PAUSED && r == 0) {
    if (job->m_bFileMode) WritePage(job, false);
    return kPaused;
  }
  bool ok = r == 0 && s == JBIG2_STATUS_FINISHED;
  if (job->m_bFileMode) {
    ok = ok && job->m_pDecoder->GetPage() && job->m_pDecoder->GetPage()->HasPixels();
    if (ok) WritePage(job, true);
    // This pointer was only borrowed from the decoder. The page now belongs to the caller or goes
    // with the decoder below.
    job->m_pBitmap = nullptr;
  } else if (ok) {
    Invert(job->m_pDest, job->m_nHeight, job->m_nPitch);
  }
  // Once this has run, GetSegmentData returns 0 for the job and a further ContinueDecode returns
  // kFailed.
  Jbig2StreamDecoder::Destroy(job->m_pDecoder);
  job->m_pDecoder = nullptr;
  // After a success the file copy stays until DestroyContext. Clearing the pointer here keeps it
  // from being freed twice.
  if (!ok && job->m_bFileMode) {
    ZR_MemFree(job->m_pSrc, 0);
    job->m_pSrc = nullptr;
  }
  return ok ? kFinished : kFailed;
}

int CCodec_Jbig2Module::GetSegmentData(CCodec_Jbig2Job* job, uint8_t** pageless,
                                       uint32_t* pagelessSize, uint8_t** all,
                                       uint32_t* allSize) {
  *pageless = nullptr;
  *pagelessSize = 0;
  *all = nullptr;
  *allSize = 0;
  if (!job || !job->m_pDecoder) return 0;
  return job->m_pDecoder->CollectSegmentBytes(pageless, pagelessSize, all, allSize) ? 1 : 0;
}

void CCodec_Jbig2Module::DestroyContext(CCodec_Jbig2Job* job) {
  if (!job) return;
  Jbig2StreamDecoder::Destroy(job->m_pDecoder);
  // Embedded jobs only borrow their source, so just the file copy is freed, after the decoder that
  // was created over it.
  if (job->m_bFileMode) ZR_MemFree(job->m_pSrc, 0);
  delete job;
}
