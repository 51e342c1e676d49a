/*
 * Supplies the hooks libpng runs through: error and warning handlers, stream reading and writing,
 * allocation, plus the reading of attributes and gamma. Each hook finds its state in a pointer
 * stored in the png structure, so the io pointer must be a CCodec_PngReadState for reading and an
 * IZR_FileWrite for writing. A hook that fails raises png_error, which ZR_PngError, once
 * installed, turns into a jump to the setjmp of the running operation.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"
#include "core/foundation/zr_memory.h"

// The text needs room for 256 bytes. strncpy adds no terminator to a message of 255 or more
// characters, so the last byte is set by hand.
void ZR_PngError(png_structp png, png_const_charp message) {
  char* text = static_cast<char*>(png_get_error_ptr(png));
  if (text) {
    std::strncpy(text, message ? message : "", 255);
    text[255] = 0;
  }
  png_longjmp(png, 1);
}

void ZR_PngWarning(png_structp, png_const_charp) {}

void ZR_PngReadFn(png_structp png, png_bytep data, size_t length) {
  CCodec_PngReadState* state = static_cast<CCodec_PngReadState*>(png_get_io_ptr(png));
  // The position is 32-bit: a read that would carry it past 2 GiB fails.
  if (!state || !state->pStream || state->nPosition < 0 ||
      length > static_cast<size_t>(0x7FFFFFFF - state->nPosition) ||
      !state->pStream->ReadBlock(data, state->nPosition, length))
    png_error(png, "Read Error, Not Enough Buffer");
  state->nPosition += static_cast<int32_t>(length);
}

void ZR_PngWriteFn(png_structp png, png_bytep data, size_t length) {
  IZR_FileWrite* stream = static_cast<IZR_FileWrite*>(png_get_io_ptr(png));
  if (!stream || !stream->WriteBlock(data, length)) png_error(png, "Write Error, Not Enough Buffer");
}

void ZR_PngFlushFn(png_structp png) {
  IZR_FileWrite* stream = static_cast<IZR_FileWrite*>(png_get_io_ptr(png));
  if (!stream || !stream->Flush()) png_error(png, "Flush Error");
}

namespace {
bool KeywordIs(const char* key, const char* name) {
  const size_t len = std::strlen(key), n = std::strlen(name);
  return std::strncmp(key, name, len < n ? len : n) == 0;
}
}  // namespace

void ZR_PngReadAttributes(png_structp png, png_infop info, CCodec_ImageAttribute* attributes) {
  if (!attributes) return;
  attributes->m_nXResolution = static_cast<int32_t>(png_get_x_pixels_per_meter(png, info));
  attributes->m_nYResolution = static_cast<int32_t>(png_get_y_pixels_per_meter(png, info));
  png_uint_32 resX, resY;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)
    attributes->m_wResolutionUnit = 3;
  else
    attributes->m_wResolutionUnit = 0;
  png_timep time = nullptr;
  const bool hasTime = png_get_tIME(png, info, &time) && time;
  if (hasTime) {
    char text[64];
    // The fields are padded with spaces, not zeros: 5 March 2024, 09:07:01 becomes "2024: 3: 5  9:
    // 7: 1".
    std::snprintf(text, sizeof(text), "%4d:%2d:%2d %2d:%2d:%2d", time->year, time->month,
                  time->day, time->hour, time->minute, time->second);
    std::memset(attributes->m_szTime, 0, sizeof(attributes->m_szTime));
    std::memcpy(attributes->m_szTime, text,
                std::min(std::strlen(text), sizeof(attributes->m_szTime) - 1));
  }
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count && texts; ++i) {
    const png_text& t = texts[i];
    if (!t.key) continue;
    // libpng keeps the length of iTXt entries (compression above 0) in a field of its own; tEXt
    // and zTXt entries use text_length.
    const size_t length = t.compression > 0 ? t.itxt_length : t.text_length;
    if (KeywordIs(t.key, "Time")) {
      // A tIME chunk takes precedence over a "Time" text.
      if (!hasTime && t.text) {
        std::memset(attributes->m_szTime, 0, sizeof(attributes->m_szTime));
        // The field keeps its terminator.
        const size_t n = length < sizeof(attributes->m_szTime) - 1 ? length
                                                                   : sizeof(attributes->m_szTime) - 1;
        std::memcpy(attributes->m_szTime, t.text, n);
      }
    } else if (KeywordIs(t.key, "Author") && t.text) {
      attributes->m_sAuthor = CZR_ByteString(t.text, static_cast<int32_t>(length > 0x7FFFFFF ? 0 : length));
    }
  }
}

double ZR_PngFileGamma(png_structp png, png_infop info) {
  int intent;
  double gamma = 0;
  // 0.45455 is 1/2.2. It stands in when the file gives no gamma, and an sRGB chunk overrides gAMA.
  if (png_get_sRGB(png, info, &intent) || !png_get_gAMA(png, info, &gamma)) return 0.45455;
  return gamma;
}

CCodec_PngModule::CCodec_PngModule() { std::memset(m_szLastError, 0, sizeof(m_szLastError)); }

void CCodec_PngModule::SetLastError(const char* text) {
  std::strncpy(m_szLastError, text, 255);
  m_szLastError[255] = 0;
}

namespace {

png_voidp ZR_PngMalloc(png_structp png, png_alloc_size_t size) {
  // The memory pointer holds the limit itself as a number, not an address, so it must not be
  // dereferenced.
  const size_t limit = reinterpret_cast<size_t>(png_get_mem_ptr(png));
  if (size == 0 || size > limit) return nullptr;
  return ZR_MemAllocBytes(size, ZR_MEM_QUIET);
}

void ZR_PngFree(png_structp, png_voidp block) { ZR_MemFree(block, 0); }

}  // namespace

png_structp ZR_PngCreateReadStruct(uint64_t streamSize) {
  // A 10 MiB stream gets the 64 MiB floor, a 200 MiB stream a limit of 200 MiB. The progressive
  // reader passes 0 and so gets the floor.
  const size_t limit = streamSize > ZR_PNG_ALLOC_FLOOR ? static_cast<size_t>(streamSize)
                                                       : ZR_PNG_ALLOC_FLOOR;
  return png_create_read_struct_2(ZR_PNG_VERSION, nullptr, nullptr, nullptr,
                                  reinterpret_cast<png_voidp>(limit), ZR_PngMalloc, ZR_PngFree);
}
