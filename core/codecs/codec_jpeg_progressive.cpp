// Push decoding: the caller feeds the data piece by piece. libjpeg runs with
// a suspending source: when it wants bytes that have not arrived, the
// operation reports that more input is needed and the caller feeds the
// unread rest (GetRemainingInput) followed by new data, then retries.
#include <cstring>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_jpeg_p.h"

class CCodec_JpegProgressiveContext {
 public:
  // The context is zeroed raw memory, so its members must stay plain data without constructors.
  jmp_buf m_JumpBuffer;
  jpeg_decompress_struct m_Cinfo;
  CCodec_JpegErrorManager m_ErrorManager;
  jpeg_source_mgr m_Source;
  // Bytes a skip asked for beyond what had arrived; the next feeds drop them.
  size_t m_nSkipCount;
  void* (*m_AllocFunc)(size_t);
  void (*m_FreeFunc)(void*);
  // A library error left the structure unusable: every later step fails.
  bool m_bFailed;
};

namespace {

void* ContextAlloc(size_t size) { return ZR_MemAlloc(size, 1, ZR_MEM_QUIET); }
void ContextFree(void* p) { ZR_MemFree(p, 0); }

// After a library error the structure is released to its start state and
// the context refuses further work.
void MarkFailed(CCodec_JpegProgressiveContext* context) {
  context->m_bFailed = true;
  // Abort releases the image's working memory but keeps the structure itself, so FinishProgressive
  // can still destroy it in the usual way.
  jpeg_abort_decompress(&context->m_Cinfo);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
// There is nothing to wait for here: FALSE makes libjpeg suspend, and the step that was running
// can be retried after the next feed.
boolean FillInputBuffer(j_decompress_ptr) { return FALSE; }
boolean ResyncToRestart(j_decompress_ptr, int) { return FALSE; }

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* context = static_cast<CCodec_JpegProgressiveContext*>(cinfo->client_data);
  jpeg_source_mgr* source = cinfo->src;
  const size_t n = static_cast<size_t>(count);
  if (n > source->bytes_in_buffer) {
    // The part of the skip that has not arrived is remembered. Skipping 500 with 200 bytes in the
    // buffer uses up those 200 and leaves 300 for FeedInput to drop.
    context->m_nSkipCount = n - source->bytes_in_buffer;
    source->next_input_byte += source->bytes_in_buffer;
    source->bytes_in_buffer = 0;
  } else {
    source->next_input_byte += n;
    source->bytes_in_buffer -= n;
  }
}

}  // namespace

CCodec_JpegProgressiveContext* CCodec_JpegModule::StartProgressive() {
  if (m_pProvider) return m_pProvider->StartProgressive();
  auto* context = static_cast<CCodec_JpegProgressiveContext*>(
      ContextAlloc(sizeof(CCodec_JpegProgressiveContext)));
  if (!context) return nullptr;
  std::memset(context, 0, sizeof(*context));
  context->m_AllocFunc = ContextAlloc;
  context->m_FreeFunc = ContextFree;
  Codec_JpegInitErrorManager(&context->m_ErrorManager, &context->m_JumpBuffer);
  context->m_Cinfo.err = &context->m_ErrorManager.pub;
  context->m_Source.init_source = InitSource;
  context->m_Source.fill_input_buffer = FillInputBuffer;
  context->m_Source.skip_input_data = SkipInputData;
  context->m_Source.resync_to_restart = ResyncToRestart;
  context->m_Source.term_source = TermSource;
  // Set before the structure is created, since creation itself can raise a library error. In that
  // case there is only the context to free.
  if (setjmp(context->m_JumpBuffer) == -1) {
    context->m_FreeFunc(context);
    return nullptr;
  }
  jpeg_create_decompress(&context->m_Cinfo);
  // src and client_data are set after creation because jpeg_create_decompress clears src.
  // SkipInputData reaches the context through client_data.
  context->m_Cinfo.src = &context->m_Source;
  context->m_Cinfo.client_data = context;
  context->m_nSkipCount = 0;
  return context;
}

void CCodec_JpegModule::FinishProgressive(CCodec_JpegProgressiveContext* context) {
  if (m_pProvider) {
    m_pProvider->FinishProgressive(context);
    return;
  }
  if (!context) return;
  // The structure lies inside the context, so it goes first. This also holds for a context marked
  // as failed.
  jpeg_destroy_decompress(&context->m_Cinfo);
  context->m_FreeFunc(context);
}

void CCodec_JpegModule::FeedInput(CCodec_JpegProgressiveContext* context, const uint8_t* data,
                                  uint32_t size) {
  if (m_pProvider) {
    m_pProvider->FeedInput(context, data, size);
    return;
  }
  if (context->m_nSkipCount) {
    // With 300 bytes still to skip, a feed of 100 is swallowed whole and leaves 200. A following
    // feed of 250 drops 200 and gives libjpeg the last 50.
    if (context->m_nSkipCount > size) {
      context->m_nSkipCount -= size;
      context->m_Source.next_input_byte = nullptr;
      context->m_Source.bytes_in_buffer = 0;
      return;
    }
    data += context->m_nSkipCount;
    size -= static_cast<uint32_t>(context->m_nSkipCount);
    context->m_nSkipCount = 0;
  }
  // The data is not copied, so it must stay in place while libjpeg may read it. The new block
  // replaces the old one, so unread bytes are lost unless the caller put them in front.
  context->m_Source.next_input_byte = data;
  context->m_Source.bytes_in_buffer = size;
}

int CCodec_JpegModule::ReadProgressiveHeader(CCodec_JpegProgressiveContext* context, int& width,
                                             int& height, int& components,
                                             CCodec_ImageAttribute* attributes) {
  if (m_pProvider)
    return m_pProvider->ReadProgressiveHeader(context, width, height, components, attributes);
  // The results are 0 for a header read, 1 for failure and 2 when more input is needed.
  if (context->m_bFailed) return 1;
  // Every step sets the jump buffer anew, because one left by an earlier call refers to a function
  // that has already returned.
  if (setjmp(context->m_JumpBuffer) == -1) {
    MarkFailed(context);
    return 1;
  }
  jpeg_decompress_struct& cinfo = context->m_Cinfo;
  // Markers are kept only if requested before libjpeg passes them, so attributes should be given
  // from the first attempt on. Repeating the request on a retry does no harm.
  if (attributes) {
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 3, 0xFFFF);
  }
  const int result = jpeg_read_header(&cinfo, TRUE);
  // libjpeg keeps its place when it suspends. The next call carries on from there once the caller
  // has fed more, and the outputs are untouched until then.
  if (result == JPEG_SUSPENDED) return 2;
  if (result != JPEG_HEADER_OK) return 1;
  width = static_cast<int>(cinfo.image_width);
  height = static_cast<int>(cinfo.image_height);
  components = cinfo.num_components;
  Codec_JpegReadAttributes(&cinfo, attributes);
  Codec_JpegReadAuthorTime(cinfo.marker_list, attributes);
  return 0;
}

int CCodec_JpegModule::StartProgressiveScanlines(CCodec_JpegProgressiveContext* context,
                                                 int scaleDenominator) {
  if (m_pProvider) return m_pProvider->StartProgressiveScanlines(context, scaleDenominator);
  if (context->m_bFailed) return 0;
  if (setjmp(context->m_JumpBuffer) == -1) {
    MarkFailed(context);
    return 0;
  }
  // jpeg_start_decompress works out the output size from this, so it has to be set first.
  context->m_Cinfo.scale_denom = static_cast<unsigned>(scaleDenominator);
  // 0 stands for both suspension and failure. A multi-scan file is read in full during this call,
  // so it can suspend many times before it gives 1.
  return jpeg_start_decompress(&context->m_Cinfo) ? 1 : 0;
}

int CCodec_JpegModule::ReadProgressiveScanline(CCodec_JpegProgressiveContext* context,
                                               uint8_t* row) {
  if (m_pProvider) return m_pProvider->ReadProgressiveScanline(context, row);
  if (context->m_bFailed) return 0;
  if (setjmp(context->m_JumpBuffer) == -1) {
    MarkFailed(context);
    return 0;
  }
  JSAMPROW rows = row;
  // 0 means that no row was delivered, through lack of input or an error. After a suspension the
  // same row is asked for again. The buffer must hold one full row at the chosen scale.
  return jpeg_read_scanlines(&context->m_Cinfo, &rows, 1) == 1 ? 1 : 0;
}

uint32_t CCodec_JpegModule::GetRemainingInput(CCodec_JpegProgressiveContext* context,
                                              const uint8_t** remaining) {
  if (m_pProvider) return m_pProvider->GetRemainingInput(context, remaining);
  const size_t left = context->m_Source.bytes_in_buffer;
  // Points into the block last fed, not at a copy, so the caller must save these bytes before
  // reusing that memory.
  if (remaining) *remaining = left ? context->m_Source.next_input_byte : nullptr;
  return static_cast<uint32_t>(left);
}
