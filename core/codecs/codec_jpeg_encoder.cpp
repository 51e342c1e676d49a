// The JPEG module's baseline encoder: a bitmap into a growing memory buffer,
// with the ICC profile in APP2, the Exif block in APP1 and the author and
// time in APP3.
#include <cstring>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_jpeg_p.h"
#include "core/graphics/zr_dib.h"

namespace {

// 65519 bytes, the 14-byte chunk header and the 2-byte length field make 65535, the most a
// marker's length can state.
const uint32_t kIccChunk = 65519;   // profile bytes per full APP2 marker
// 65527 bytes and the 6-byte signature make 65533, the largest payload a marker can carry.
const uint32_t kExifChunk = 0xFFF7;  // Exif bytes per APP1 marker
const size_t kGrowBy = 0x100000;

// Everything one Encode call owns, so that a library error can release it.
struct EncodeJob {
  // The job is raw zeroed memory and no constructor runs, so members must stay plain data. The
  // zeros also tell FreeJob what was never acquired.
  jmp_buf jump;
  jpeg_compress_struct cinfo;
  CCodec_JpegErrorManager errors;
  jpeg_destination_mgr dest;
  bool created;
  uint8_t* buffer;
  size_t bufferSize;
  uint8_t* workRow;
  uint8_t* marker;
  CZR_DIBitmap* converted;
  // The call's arguments.
  const CZR_DIBSource* source;
  int components;
  int quality;
  const uint8_t* iccProfile;
  uint32_t iccSize;
  const CCodec_ImageAttribute* attributes;
};

void InitDestination(j_compress_ptr) {}
void TermDestination(j_compress_ptr) {}

// libjpeg cannot suspend while it writes markers or finishes, so a full
// buffer grows instead of refusing the bytes.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* job = static_cast<EncodeJob*>(cinfo->client_data);
  const size_t used = job->bufferSize - job->dest.free_in_buffer;
  auto* grown = static_cast<uint8_t*>(ZR_MemRealloc(job->buffer, job->bufferSize + kGrowBy, 1,
                                                    ZR_MEM_QUIET));
  // error_exit jumps back to Compress, so the lines below run only with a grown block.
  if (!grown) cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  job->buffer = grown;
  job->bufferSize += kGrowBy;
  job->dest.next_output_byte = grown + used;
  job->dest.free_in_buffer = job->bufferSize - used;
  return TRUE;
}

// Works on a job at any stage of setup. The library structure lies inside the job, so it is
// destroyed before the job's own memory is freed.
void FreeJob(EncodeJob* job) {
  if (job->created) jpeg_destroy_compress(&job->cinfo);
  ZR_MemFree(job->buffer, 0);
  ZR_MemFree(job->workRow, 0);
  ZR_MemFree(job->marker, 0);
  delete job->converted;
  ZR_MemFree(job, 0);
}

void WriteIcc(EncodeJob* job, const uint8_t* profile, uint32_t size) {
  if (!profile || !size) return;
  const uint32_t full = size / kIccChunk;
  // Chunk numbers are single bytes, so at most 255 chunks can be written. A larger profile is left
  // out and the encode goes on without it.
  if (full > 254) return;
  // The last chunk takes the remainder: 100000 bytes give full 1 and count 2, with chunks of 65519
  // and 34481. An exact multiple ends with an empty chunk, which Codec_JpegAssembleIcc accepts.
  const uint32_t count = full + 1;
  uint8_t* data = job->marker;
  // The 11 letters and the terminating zero make up the 12-byte signature.
  std::memcpy(data, "ICC_PROFILE", 12);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = i < full ? kIccChunk : size % kIccChunk;
    data[12] = static_cast<uint8_t>(i + 1);
    data[13] = static_cast<uint8_t>(count);
    std::memcpy(data + 14, profile + static_cast<size_t>(i) * kIccChunk, length);
    jpeg_write_marker(&job->cinfo, JPEG_APP0 + 2, data, length + 14);
  }
}

void WriteExif(EncodeJob* job, const CCodec_ExifTagStore* store) {
  if (!store || !store->m_pRawData || store->m_nRawSize <= 0) return;
  uint8_t* data = job->marker;
  std::memcpy(data, "Exif\0\0", 6);
  const uint32_t size = static_cast<uint32_t>(store->m_nRawSize);
  // A block of 70000 bytes goes out as 65527 and then 4473, each behind its own signature so that
  // the reader recognises both parts.
  for (uint32_t offset = 0; offset < size; offset += kExifChunk) {
    const uint32_t length = size - offset < kExifChunk ? size - offset : kExifChunk;
    std::memcpy(data + 6, store->m_pRawData + offset, length);
    jpeg_write_marker(&job->cinfo, JPEG_APP0 + 1, data, length + 6);
  }
}

// byte 0 the author's length n, n bytes of the author (at most 255, so that
// the reader finds the time where it was put), the byte 20, the 20 time
// bytes.
void WriteAuthorTime(EncodeJob* job, const CCodec_ImageAttribute* attributes) {
  const int32_t length = attributes->m_sAuthor.GetLength();
  // The length has to fit in one byte, so a longer author is cut to 255 bytes.
  const uint32_t n = length < 255 ? static_cast<uint32_t>(length) : 255;
  uint8_t* data = job->marker;
  std::memset(data, 0, n + 22);
  data[0] = static_cast<uint8_t>(n);
  std::memcpy(data + 1, attributes->m_sAuthor.c_str(), n);
  data[n + 1] = 20;
  std::memcpy(data + n + 2, attributes->m_szTime, 20);
  jpeg_write_marker(&job->cinfo, JPEG_APP0 + 3, data, n + 22);
}

void Run(EncodeJob* job);

// Runs the library under the job's jump buffer: false after a library error.
bool Compress(EncodeJob* job) {
  Codec_JpegInitErrorManager(&job->errors, &job->jump);
  job->cinfo.err = &job->errors.pub;
  // jpeg_create_compress clears the structure but keeps err and client_data, so both may be set
  // ahead of it. EmptyOutputBuffer finds the job through client_data.
  job->cinfo.client_data = job;
  // The jump returns here with -1. State needed afterwards is kept in the job, as the locals of
  // Run are gone by then.
  if (setjmp(job->jump) == -1) return false;
  Run(job);
  return true;
}

// The library calls of one encode; errors long-jump out to Compress.
void Run(EncodeJob* job) {
  const CZR_DIBSource* source = job->source;
  const int width = source->GetWidth(), height = source->GetHeight();
  const int components = job->components;
  const CCodec_ImageAttribute* attributes = job->attributes;
  jpeg_create_compress(&job->cinfo);
  // Set only once creation has succeeded; until then FreeJob must not destroy the structure.
  job->created = true;
  job->dest.init_destination = InitDestination;
  job->dest.empty_output_buffer = EmptyOutputBuffer;
  job->dest.term_destination = TermDestination;
  job->dest.next_output_byte = job->buffer;
  job->dest.free_in_buffer = job->bufferSize;
  jpeg_compress_struct& cinfo = job->cinfo;
  cinfo.dest = &job->dest;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // Derives its defaults from in_color_space, so that is set first. It also resets density,
  // sampling and quality, so the caller's choices have to follow.
  jpeg_set_defaults(&cinfo);
  if (attributes) {
    cinfo.X_density = static_cast<UINT16>(attributes->m_nXResolution);
    cinfo.Y_density = static_cast<UINT16>(attributes->m_nYResolution);
    cinfo.density_unit = static_cast<UINT8>(attributes->m_wResolutionUnit);
  }
  // For colour images the default samples the first component at 2x2, which halves the chroma in
  // both directions. A factor of 1 keeps every component at full resolution.
  cinfo.comp_info[0].h_samp_factor = 1;
  cinfo.comp_info[0].v_samp_factor = 1;
  // jpeg_set_defaults has already set quality 75.
  if (job->quality != 75) jpeg_set_quality(&cinfo, job->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline.
  WriteIcc(job, job->iccProfile, job->iccSize);
  if (attributes) {
    WriteExif(job, attributes->m_pExifStore);
    WriteAuthorTime(job, attributes);
  }

  const int step = source->GetBPP() / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(y);
    JSAMPROW row = job->workRow;
    if (components == 3) {
      uint8_t* out = job->workRow;
      // The source holds blue, green, red and libjpeg wants the reverse. Stepping by the source's
      // pixel size skips the fourth byte at 32 bpp.
      for (int x = 0; x < width; ++x, src += step, out += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
      }
    } else if (components == 4) {
      const int pitch = source->GetPitch();
      // CMYK samples are stored inverted, as is customary in files with an Adobe marker. The loop
      // covers the whole pitch, padding included, which is why workRow has room for it.
      for (int i = 0; i < pitch; ++i) job->workRow[i] = static_cast<uint8_t>(~src[i]);
    } else {
      // libjpeg only reads the row, so the bitmap's own memory can be passed without a copy.
      row = const_cast<uint8_t*>(src);
    }
    if (jpeg_write_scanlines(&cinfo, &row, 1) != 1)
      cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  jpeg_finish_compress(&cinfo);
}

}  // namespace

int CCodec_JpegModule::Encode(const CZR_DIBSource* bitmap, uint8_t*& dest, uint32_t& destSize,
                              int quality, const uint8_t* iccProfile, uint32_t iccSize,
                              CCodec_ImageAttribute* attributes) {
  if (m_pProvider)
    return m_pProvider->Encode(bitmap, dest, destSize, quality, iccProfile, iccSize, attributes);
  if (!bitmap || bitmap->GetBPP() < 8 || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
    return 0;
  if (bitmap->GetPalette() && (bitmap->GetBPP() != 8 || bitmap->GetAlphaFlag() != 0)) return 0;

  auto* job = static_cast<EncodeJob*>(ZR_MemAlloc(sizeof(EncodeJob), 1, ZR_MEM_QUIET));
  if (!job) return 0;
  // Must precede the first FreeJob call, which reads every owned pointer.
  std::memset(job, 0, sizeof(*job));
  const CZR_DIBSource* source = bitmap;
  if (bitmap->GetPalette()) {
    // The copy belongs to the job, which deletes it after the encode.
    job->converted = bitmap->CopyAsFormat(0x018);
    if (!job->converted) {
      FreeJob(job);
      return 0;
    }
    source = job->converted;
  }
  const int bpp = source->GetBPP();
  const int width = source->GetWidth(), height = source->GetHeight();
  const int components = bpp / 8 < 3 ? 1 : source->IsCmyk() ? 4 : 3;

  // A first buffer of about the raw size; smaller ones when memory is short.
  uint64_t want = static_cast<uint64_t>(width) * height * components +
                  (iccProfile && iccSize ? iccSize + 5614ull : 1024ull);
  if (want > 0x7FFFFFFF) want = 0x7FFFFFFF;
  // Halves the request until an allocation succeeds or it drops below 1024. A 4000 by 3000 RGB
  // bitmap without a profile asks for 36001024 bytes, then 18000512. EmptyOutputBuffer enlarges a
  // buffer that proves too small.
  while (want >= 1024 && !job->buffer) {
    job->buffer = static_cast<uint8_t*>(ZR_MemAlloc(want, 1, ZR_MEM_QUIET));
    if (job->buffer) job->bufferSize = want;
    else want /= 2;
  }
  job->workRow = static_cast<uint8_t*>(
      ZR_MemAlloc(static_cast<size_t>(width) * components + source->GetPitch(), 1, ZR_MEM_QUIET));
  // Holds the largest marker payload written above, 65533 bytes.
  job->marker = static_cast<uint8_t*>(ZR_MemAlloc(65536, 1, ZR_MEM_QUIET));
  if (!job->buffer || !job->workRow || !job->marker) {
    FreeJob(job);
    return 0;
  }
  std::memset(job->buffer, 0, job->bufferSize);

  job->source = source;
  job->components = components;
  job->quality = quality;
  job->iccProfile = iccProfile;
  job->iccSize = iccSize;
  job->attributes = attributes;
  // On failure dest and destSize keep the values the caller passed in.
  if (!Compress(job)) {
    FreeJob(job);
    return 0;
  }
  destSize = static_cast<uint32_t>(job->bufferSize - job->dest.free_in_buffer);
  dest = job->buffer;
  // The caller owns the buffer now, so FreeJob must not find it.
  job->buffer = nullptr;
  FreeJob(job);
  return 1;
}
