/*
 * Supplies the libjpeg callbacks and marker readers that the module's decoders and encoder share.
 * A fatal library error becomes a long jump to the buffer its caller registered, while warnings
 * reach one process-wide handler held in an atomic. The memory source gives libjpeg the whole
 * buffer at once, so its fill callback runs when the data is used up. The marker readers walk
 * libjpeg's saved-marker list, so the caller must request those markers with jpeg_save_markers
 * before it reads the header.
 */
#include <atomic>
#include <cstring>

#include <jerror.h>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_jpeg_p.h"
#include "core/foundation/zr_memory.h"

namespace {

std::atomic<ICodec_JpegWarnings*> g_warnings{nullptr};

void ErrorExit(j_common_ptr cinfo) {
  // The cast holds because pub is the first member of CCodec_JpegErrorManager; it must stay first.
  auto* manager = reinterpret_cast<CCodec_JpegErrorManager*>(cinfo->err);
  // libjpeg requires that error_exit does not return. The function that called setjmp on this
  // buffer must still be running.
  longjmp(*manager->jump, -1);
}

// Level -1 is a warning; the others trace what libjpeg does. A warning is
// counted as libjpeg counts it, and worded by libjpeg's own formatter for
// the handler.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  ICodec_JpegWarnings* handler = g_warnings.load(std::memory_order_acquire);
  if (!handler) return;
  // The formatter is borrowed from a scratch manager, because the manager in use has its
  // format_message replaced by one that writes an empty string.
  static const auto kFormat = [] {
    jpeg_error_mgr library;
    jpeg_std_error(&library);
    return library.format_message;
  }();
  char text[JMSG_LENGTH_MAX];
  kFormat(cinfo, text);
  handler->Warn(text);
}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
void ResetErrorManager(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
boolean ResyncToRestart(j_decompress_ptr, int) { return FALSE; }

// Static storage, since libjpeg goes on reading these bytes after FillInputBuffer has returned.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<CCodec_JpegMemorySource*>(cinfo->src);
  // FALSE tells libjpeg to suspend: its current call returns without having finished.
  if (!source->supplyEnd) return FALSE;
  // Must come before the switch to the supplied marker only in the sense of reporting; it reaches
  // EmitMessage with level -1 and returns.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  source->pub.next_input_byte = kEndOfImage;
  source->pub.bytes_in_buffer = 2;
  source->atEnd = true;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<CCodec_JpegMemorySource*>(cinfo->src);
  // A skip of exactly the bytes left is allowed: with 10 left, skipping 10 empties the buffer and
  // the next read calls FillInputBuffer. Skipping 11 is an error.
  if (static_cast<unsigned long>(count) > source->pub.bytes_in_buffer) {
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    return;
  }
  source->pub.next_input_byte += count;
  source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

// A tag value as an integer, held to the range (NaN gives 0).
int32_t TagToInt(float value) {
  if (!(value == value)) return 0;
  // As a float, INT32_MAX rounds up to 2147483648, so >= catches the first value that does not
  // fit. Casting such a value to int32_t would be undefined.
  if (value >= 2147483647.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

const uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// The 12 signature bytes, then one byte for the chunk's number and one for the number of chunks.
const size_t kIccHeader = 14;

}  // namespace

ICodec_JpegWarnings* Codec_JpegSetWarnings(ICodec_JpegWarnings* handler) {
  return g_warnings.exchange(handler, std::memory_order_acq_rel);
}

void Codec_JpegInitErrorManager(CCodec_JpegErrorManager* manager, jmp_buf* jump) {
  // Must run first: it fills in the message table that the borrowed formatter reads and zeroes the
  // warning count, and it would overwrite the hooks set below.
  jpeg_std_error(&manager->pub);
  manager->pub.error_exit = ErrorExit;
  manager->pub.emit_message = EmitMessage;
  manager->pub.output_message = OutputMessage;
  manager->pub.format_message = FormatMessage;
  manager->pub.reset_error_mgr = ResetErrorManager;
  manager->jump = jump;
}

void Codec_JpegInitMemorySource(CCodec_JpegMemorySource* source, const uint8_t* data,
                                size_t size, bool supplyEnd) {
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInputBuffer;
  source->pub.skip_input_data = SkipInputData;
  source->pub.resync_to_restart = ResyncToRestart;
  source->pub.term_source = TermSource;
  source->pub.next_input_byte = data;
  source->pub.bytes_in_buffer = size;
  source->data = data;
  source->size = size;
  source->supplyEnd = supplyEnd;
  source->atEnd = false;
}

uint32_t Codec_JpegSourceOffset(const CCodec_JpegMemorySource* source) {
  // bytes_in_buffer now counts the supplied marker instead of the caller's data, so the
  // subtraction below would be wrong; all the data has been consumed.
  if (source->atEnd) return static_cast<uint32_t>(source->size);
  return static_cast<uint32_t>(source->size - source->pub.bytes_in_buffer);
}

void Codec_JpegFindStart(const uint8_t*& data, uint32_t& size) {
  if (!data || size < 2) return;
  // Writing the bound as i + 1 < size keeps the two-byte test inside the buffer. For 00 00 FF D8
  // the start moves by 2 and the size drops from 4 to 2.
  for (uint32_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xD8) {
      data += i;
      size -= i;
      return;
    }
  }
}

bool Codec_JpegAssembleIcc(jpeg_saved_marker_ptr markers, uint8_t*& profile, uint32_t& size) {
  profile = nullptr;
  size = 0;
  // Chunk payloads by sequence number (1-based, at most 255).
  const JOCTET* payload[256] = {};
  uint32_t length[256] = {};
  int count = -1, seen = 0;
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < kIccHeader ||
        std::memcmp(m->data, kIccSignature, sizeof(kIccSignature)) != 0)
      continue;
    const int sequence = m->data[12], total = m->data[13];
    if (count < 0) count = total;
    // Rejects a chunk that disagrees with the first one's total, is numbered outside 1..count, or
    // repeats a number.
    if (total != count || sequence == 0 || sequence > count || payload[sequence]) return false;
    payload[sequence] = m->data + kIccHeader;
    length[sequence] = m->data_length - kIccHeader;
    ++seen;
  }
  if (count <= 0) return true;
  // The numbers are distinct and within 1..count, so equal counts mean there is no gap. Chunks 1
  // and 3 of 3 give seen 2 and fail here.
  if (seen != count) return false;
  uint64_t total = 0;
  for (int i = 1; i <= count; ++i) total += length[i];
  if (total == 0) return true;
  auto* buffer = static_cast<uint8_t*>(ZR_MemAlloc(total, 1, ZR_MEM_QUIET));
  if (!buffer) return false;
  uint8_t* out = buffer;
  for (int i = 1; i <= count; ++i) {
    std::memcpy(out, payload[i], length[i]);
    out += length[i];
  }
  profile = buffer;
  size = static_cast<uint32_t>(total);
  return true;
}

void Codec_JpegReadAttributes(j_decompress_ptr cinfo, CCodec_ImageAttribute* attributes) {
  if (!attributes) return;
  attributes->m_nXResolution = cinfo->X_density;
  attributes->m_nYResolution = cinfo->Y_density;
  attributes->m_wResolutionUnit = cinfo->density_unit;
  CCodec_ExifTagStore* store = attributes->m_pExifStore;
  if (!store) return;
  uint8_t* collected = nullptr;
  size_t collectedSize = 0;
  bool any = false;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length <= 6 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0)
      continue;
    // Each block loses its 6-byte signature and the rest is joined in file order, which undoes the
    // split made by WriteExif.
    const size_t add = m->data_length - 6;
    auto* grown = static_cast<uint8_t*>(ZR_MemRealloc(collected, collectedSize + add, 1, ZR_MEM_QUIET));
    if (!grown) break;
    collected = grown;
    std::memcpy(collected + collectedSize, m->data + 6, add);
    collectedSize += add;
    any = true;
  }
  if (any) {
    store->Reset();
    if (collectedSize > 6 && collectedSize <= INT32_MAX) {
      store->m_pRawData = collected;
      store->m_nRawSize = static_cast<int32_t>(collectedSize);
      // The block now belongs to the store; clearing the pointer keeps the ZR_MemFree at the end
      // from releasing it.
      collected = nullptr;
    }
    // Each tag replaces the JFIF value only when the store has it, so a block without resolution
    // tags leaves the values set above.
    float value = 0;
    if (store->GetTagValue(296, value)) attributes->m_wResolutionUnit = static_cast<int16_t>(TagToInt(value));
    if (store->GetTagValue(282, value)) attributes->m_nXResolution = TagToInt(value);
    if (store->GetTagValue(283, value)) attributes->m_nYResolution = TagToInt(value);
  }
  ZR_MemFree(collected, 0);
}

void Codec_JpegReadAuthorTime(jpeg_saved_marker_ptr markers, CCodec_ImageAttribute* attributes) {
  if (!attributes) return;
  attributes->m_sAuthor = CZR_ByteString();
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    // The shortest valid marker has 22 bytes: the length byte, an empty author, the separator and
    // 20 time bytes.
    if (m->marker != JPEG_APP0 + 3 || m->data_length <= 21) continue;
    const unsigned n = m->data[0];
    // Only a marker that holds its author, the separator and the time.
    if (n + 22 > m->data_length) continue;
    if (n) attributes->m_sAuthor = CZR_ByteString(m->data + 1, static_cast<int32_t>(n));
    // The time follows the length byte, n author bytes and the separator. With n = 5 it starts at
    // byte 7 and the marker needs 27 bytes.
    std::memcpy(attributes->m_szTime, m->data + n + 2, sizeof(attributes->m_szTime));
  }
}
