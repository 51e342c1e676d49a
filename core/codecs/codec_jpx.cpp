// JPEG 2000 module over the engine.
#include "core/codecs/codec_jpx.h"

#include <cstring>
#include <new>

#include "core/jpeg2000/jp2/jp2_family.h"
#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"

using rvu_core::rvu_coords;
using rvu_core::rvu_dims;
using rvu_core::RVU_MEMORY_EXCEPTION;

class CCodec_JpxContext {
 public:
  CCodec_JpxContext() = default;
  ~CCodec_JpxContext();
  CCodec_JpxContext(const CCodec_JpxContext&) = delete;
  CCodec_JpxContext& operator=(const CCodec_JpxContext&) = delete;

  bool Open(const uint8_t* data, uint32_t size);
  // The source the code-stream is read from: the JP2 source once its
  // header is read, else the memory source.
  rvu_core::rvu_compressed_source* Source();
  // Creates the code-stream over the memory source or the JP2 source; one
  // whose tile-part length indices are refused is created again in
  // sequence (CreateInSequence).  Engine errors and memory failures leave
  // it as exceptions.
  void CreateCodestream();
  // The code-stream created again from its start through a source that
  // cannot seek, which leaves its indices unused.  Once per context.
  void CreateInSequence();
  // Configures the mapping and starts the decompressor on the whole image;
  // false when it cannot start.  Engine errors and memory failures (the
  // decompressor's among them) leave it as exceptions.
  bool StartRegion();
  // After a failure of the rendering that the code-stream's length
  // indices caused (reading the first tile checks the tile-parts that TLM
  // segments list, and packets are read where PLT segments place them and
  // checked against them): the code-stream is read again in sequence
  // (CreateInSequence), and the region started again.  False when it
  // cannot be done (a memory failure among it is recorded).
  bool ReadAgainInSequence();

  rvu_supp::rvu_region_decompressor m_Decompressor;
  rvu_supp::rvu_channel_mapping m_Mapping;
  uint8_t* m_pOutput = nullptr;
  uint8_t** m_pChannels = nullptr;
  int m_nChannels = 0;
  int m_nPitch = 0;
  rvu_dims m_NewRegion;
  rvu_dims m_IncompleteRegion;
  rvu_simple_mem_source* m_pSource = nullptr;
  rvu_supp::jp2_family_src m_FamilySource;
  rvu_supp::jp2_source m_Jp2Source;
  bool m_bHeaderRead = false;
  rvu_core::rvu_codestream m_Codestream;
  rvu_dims m_Canvas;
  int m_bRawComponents = 0;
  // Between a successful StartDecode and the ContinueDecode that ends it:
  // the region decompressor reads the mapping's palettes and converter.
  bool m_bDecoding = false;
  // Open, or a reading again in sequence, failed for want of memory.
  bool m_bOutOfMemory = false;
  // The code-stream is being read in sequence (ReadAgainInSequence).
  rvu_core::rvu_sequential_source* m_pSequential = nullptr;
  // The length indices refused before it was (RVU_TLM_INDEX, RVU_PLT_INDEX).
  int m_nRefusedIndices = 0;
};

namespace {

const uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                   0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

// Whether the last call of the module on this thread that can fail failed
// for want of memory (ICodec_JpxModule::FailedForMemory).
thread_local bool t_failedForMemory = false;

}  // namespace

bool ICodec_JpxModule::FailedForMemory() const { return t_failedForMemory; }

int ICodec_JpxModule::RefusedLengthIndices(const CCodec_JpxContext* context) const {
  return context != nullptr ? context->m_nRefusedIndices : 0;
}

bool CCodec_JpxContext::Open(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size <= 11) return false;
  if (size > uint32_t(INT32_MAX)) return false;
  try {
    m_pSource = new rvu_simple_mem_source(data, int(size));
    if (std::memcmp(data, kJp2Signature, 12) == 0) {
      m_FamilySource.open(m_pSource);
      if (!m_Jp2Source.open(&m_FamilySource, rvu_supp::jp2_locator(0, -1, 0))) return false;
      if (!m_Jp2Source.read_header()) return false;
      m_bHeaderRead = true;
    }
    CreateCodestream();
    // The image is rendered on component 0's grid: a sub-sampled first
    // component makes it smaller than the canvas.
    m_Codestream.get_dims(0, m_Canvas);
    return true;
  } catch (const std::bad_alloc&) {
    m_bOutOfMemory = true;
    return false;
  } catch (...) {
    return false;
  }
}

rvu_core::rvu_compressed_source* CCodec_JpxContext::Source() {
  if (m_bHeaderRead) return &m_Jp2Source;
  return m_pSource;
}

void CCodec_JpxContext::CreateCodestream() {
  try {
    m_Codestream.create(Source());
  } catch (int) {
    if (m_pSequential != nullptr || !m_Codestream.needs_reading_without_seeking()) throw;
    CreateInSequence();
  }
}

void CCodec_JpxContext::CreateInSequence() {
  if (m_Codestream.exists()) {
    m_nRefusedIndices |= m_Codestream.refused_length_indices();
    m_Codestream.destroy();
  }
  // Both sources start the code-stream at their position 0.
  if (!Source()->seek(0)) throw 1;
  m_pSequential = new rvu_core::rvu_sequential_source(Source());
  m_Codestream.create(m_pSequential);
}

bool CCodec_JpxContext::StartRegion() {
  rvu_supp::rvu_channel_mapping& mapping = m_Mapping;
  if (m_bRawComponents) {
    mapping.clear();
    const int n = m_Codestream.get_component_count();
    mapping.resize_channels(n);
    for (int c = 0; c < n; c++) mapping.source_components[c] = c;
    mapping.num_colour_channels = 0;
  } else if (m_bHeaderRead) {
    mapping.configure_for_jp2_source(m_Jp2Source);
  } else {
    mapping.configure_for_codestream(m_Codestream);
  }
  if (mapping.num_channels < 1) return false;
  // A mapping whose first channel reads another component renders on that
  // component's grid; only what also lies in the buffer is drawn.
  rvu_dims region = m_Decompressor.get_rendered_image_dims(m_Codestream, &mapping, -1, 0,
                                                           rvu_coords(1, 1), rvu_coords(1, 1));
  region.intersect(m_Canvas);
  if (!m_Decompressor.start(m_Codestream, &mapping, -1, 0, 0x7FFFFFFF, region, rvu_coords(1, 1),
                            rvu_coords(1, 1), false, 0, false)) {
    if (m_Decompressor.get_start_failure() == RVU_MEMORY_EXCEPTION) throw std::bad_alloc();
    return false;
  }
  m_IncompleteRegion = region;
  return true;
}

bool CCodec_JpxContext::ReadAgainInSequence() {
  if (m_pSequential != nullptr || !m_Codestream.exists() ||
      !m_Codestream.needs_reading_without_seeking())
    return false;
  try {
    m_Decompressor.finish();
    CreateInSequence();
    return rv_core_local::rv_retry_after_release([this] { return StartRegion(); });
  } catch (const std::bad_alloc&) {
    m_bOutOfMemory = true;
    return false;
  } catch (...) {
    return false;
  }
}

CCodec_JpxContext::~CCodec_JpxContext() {
  try {
    m_Decompressor.finish();
  } catch (...) {
  }
  if (m_pChannels != nullptr) ZR_MemFree(m_pChannels, 0);
  try {
    if (m_Codestream.exists()) m_Codestream.destroy();
  } catch (...) {
  }
  try {
    m_Jp2Source.close();
    m_FamilySource.close();
  } catch (...) {
  }
  delete m_pSequential;
  delete m_pSource;
}

CCodec_JpxContext* CCodec_JpxModule::CreateDecoder(const uint8_t* src, uint32_t size,
                                                   int rawComponents) {
  t_failedForMemory = false;
  // What the engine keeps for later goes back to the system, and the
  // decoder is made once more, when memory ran out while it was made.
  for (int attempt = 0; attempt < 2; attempt++) {
    CCodec_JpxContext* context = rv_core_local::rv_retry_null_after_release(
        [] { return new (std::nothrow) CCodec_JpxContext; });
    if (context == nullptr) {
      t_failedForMemory = true;
      return nullptr;
    }
    context->m_bRawComponents = rawComponents;
    if (context->Open(src, size)) return context;
    t_failedForMemory = context->m_bOutOfMemory;
    DestroyDecoder(context);
    if (!t_failedForMemory || rv_core_local::rv_sample_release_kept() == 0) break;
  }
  return nullptr;
}

void CCodec_JpxModule::GetImageInfo(CCodec_JpxContext* context, uint32_t& width,
                                    uint32_t& height, uint32_t& components,
                                    uint32_t& colourChannels,
                                    CCodec_ImageAttribute* attributes) {
  width = height = components = colourChannels = 0;
  if (context == nullptr) return;
  try {
    components = uint32_t(context->m_Codestream.get_component_count());
    if (context->m_bHeaderRead)
      colourChannels = uint32_t(context->m_Jp2Source.get_channels().get_colour_count());
    if (attributes != nullptr && context->m_bHeaderRead)
      attributes->m_fAspectRatio =
          context->m_Jp2Source.get_resolution().get_vertical_resolution(true);
  } catch (...) {
    components = 0;
  }
  width = uint32_t(context->m_Canvas.size.x);
  height = uint32_t(context->m_Canvas.size.y);
}

int CCodec_JpxModule::StartDecode(CCodec_JpxContext* context, uint8_t* output, int pitch,
                                  int reserved, const uint8_t* channelOffsets) {
  (void)reserved;
  t_failedForMemory = false;
  if (context == nullptr || output == nullptr) return 0;
  // A decode in progress cannot be started again (the decompressor refuses
  // a second start); its mapping is left as it is, since it still reads it.
  if (context->m_bDecoding) return 0;
  try {
    // The mapping is made again when memory ran out while it was made and
    // the engine's kept blocks could be given back.
    if (!rv_core_local::rv_retry_after_release([context] { return context->StartRegion(); }))
      return 0;
    const int channels = context->m_Mapping.num_channels;
    context->m_pOutput = output;
    context->m_nPitch = pitch;
    if (context->m_pChannels != nullptr) ZR_MemFree(context->m_pChannels, 0);
    context->m_pChannels = static_cast<uint8_t**>(rv_core_local::rv_retry_null_after_release(
        [channels] { return ZR_MemAlloc(size_t(channels), sizeof(uint8_t*), 0); }));
    if (context->m_pChannels == nullptr) {
      context->m_Decompressor.finish();
      t_failedForMemory = true;
      return 0;
    }
    context->m_nChannels = channels;
    for (int i = 0; i < channels; i++)
      context->m_pChannels[i] = output + (channelOffsets != nullptr ? channelOffsets[i] : i);
    context->m_bDecoding = true;
    return 1;
  } catch (const std::bad_alloc&) {
    t_failedForMemory = true;
    return 0;
  } catch (...) {
    return 0;
  }
}

namespace {

// The processing loop of ContinueDecode.
int ContinueRegion(CCodec_JpxContext* context, IZR_Pause* pause) {
  for (;;) {
    bool more = false;
    try {
      more = context->m_Decompressor.process(
          context->m_pChannels, false, context->m_nChannels, context->m_Canvas.pos,
          context->m_nPitch, 100000, 0, context->m_IncompleteRegion, context->m_NewRegion, 8,
          false);
    } catch (...) {
      more = false;
    }
    if (!more || context->m_IncompleteRegion.area() <= 0) {
      int code = 0;
      bool finished = false;
      try {
        finished = context->m_Decompressor.finish(&code);
      } catch (...) {
      }
      // A region that came out complete is not a failure.
      if (finished && context->m_IncompleteRegion.area() <= 0) return 5;
      // Length indices refused (TLM segments that disagree with the
      // code-stream, PLT segments that cannot place its packets): it is
      // read again in sequence, and the whole region rendered again.
      if (!more && context->ReadAgainInSequence()) continue;
      std::memset(context->m_pOutput, 255,
                  size_t(context->m_Canvas.size.y) * size_t(context->m_nPitch));
      t_failedForMemory = code == RVU_MEMORY_EXCEPTION || context->m_bOutOfMemory;
      return 4;
    }
    if (pause != nullptr && pause->ShouldPause()) return 1;
  }
}

}  // namespace

int CCodec_JpxModule::ContinueDecode(CCodec_JpxContext* context, IZR_Pause* pause) {
  t_failedForMemory = false;
  if (context == nullptr || context->m_pChannels == nullptr) return 4;
  const int status = ContinueRegion(context, pause);
  if (status != 1) context->m_bDecoding = false;
  return status;
}

int CCodec_JpxModule::Decode(CCodec_JpxContext* context, uint8_t* output, int pitch,
                             int reserved, const uint8_t* channelOffsets) {
  if (!StartDecode(context, output, pitch, reserved, channelOffsets)) return 0;
  return ContinueDecode(context, nullptr) == 5 ? 1 : 0;
}

void CCodec_JpxModule::DestroyDecoder(CCodec_JpxContext* context) { delete context; }
