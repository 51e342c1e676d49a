/*
 * Reads and writes TIFF images over a caller's file stream, with libtiff doing the format work
 * through the function table that Codec_Tiff returns. Open ties a context to the stream and a TIFF
 * handle, and libtiff's calls come back through client functions that keep their own position in
 * the stream. For reading, LoadFrameInfo selects a directory and prepares its colour transform;
 * Decode then works on whichever directory is current, so it has to follow. For writing,
 * WriteFrame appends one directory per frame. Raw strip or tile data and single tags can be
 * fetched without decoding pixels.
 */
#include "core/codecs/codec_tiff.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_libs.h"
#include "core/foundation/zr_map.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"

// libtiff's platform memory functions, through the memory manager. The
// program exports them (see this folder's CMakeLists.txt), so they come
// before libtiff's own in the dynamic linker's lookup and libtiff's calls
// bind to them, whether libtiff was loaded on first use or linked. libtiff
// also takes some blocks straight from calloc (codec states among them) and
// gives them back through _TIFFfree or _TIFFrealloc; the manager's back end
// is the C runtime's heap, which takes them back too.
//
// As libtiff's own: a size of 0 gives null; a reallocation to 0 releases
// the block and gives null.
extern "C" {

void* _TIFFmalloc(tmsize_t size) {
  return size ? ZR_MemAllocBytes(static_cast<size_t>(size), 0) : nullptr;
}

void* _TIFFrealloc(void* p, tmsize_t size) {
  return ZR_MemReallocBytes(p, static_cast<size_t>(size), 0);
}

void _TIFFfree(void* p) { ZR_MemFree(p, 0); }

void _TIFFmemset(void* p, int value, tmsize_t size) {
  ZR_MemSet(p, value, static_cast<size_t>(size));
}

void _TIFFmemcpy(void* dest, const void* src, tmsize_t size) {
  ZR_MemCopy(dest, src, static_cast<size_t>(size));
}

// libtiff only tells equal from different; the sign is the foundation's.
int _TIFFmemcmp(const void* a, const void* b, tmsize_t size) {
  return ZR_MemCompare(a, b, static_cast<size_t>(size));
}

}  // extern "C"

// One open TIFF.
class CCodec_TiffContext : public CZR_Object {
 public:
  // The stream has to outlive the context, because closing a handle opened for writing can still
  // flush through WriteProc.
  IZR_FileStream* m_pStream = nullptr;  // not owned
  // Stream offset of libtiff's next read or write.
  int64_t m_nPosition = 0;
  // The handle's current directory is shared state: a call that selects a frame also changes what
  // a later Decode reads.
  TIFF* m_pTiff = nullptr;
  // CMYK to sRGB from the frame's embedded profile, made by LoadFrameInfo
  // through m_pIccModule.
  CCodec_IccTransform* m_pTransform = nullptr;
  // Set by CreateEncoder; decides whether WriteFrame marks a single image or numbered pages.
  int32_t m_nTotalFrames = 0;
  // Advanced after a directory was written successfully, so the page number of the frame in
  // progress is this value plus one.
  int32_t m_nFramesWritten = 0;
  // Nonzero makes WriteFrame refuse the context.
  int32_t m_bReadMode = 0;
  // Kept so that the transform goes back to the module that made it; null again when LoadFrameInfo
  // could not make a transform.
  ICodec_IccModule* m_pIccModule = nullptr;
};

namespace {

// libtiff's functions: every TIFF handle comes from Open, which loads it.
const CCodec_TiffApi& Tiff() { return *Codec_Tiff(); }

// libtiff's client functions over the context's stream.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  // All or nothing: a failed block read reports 0 bytes and leaves the position where it was,
  // which libtiff takes as a short read.
  auto* context = static_cast<CCodec_TiffContext*>(handle);
  if (size <= 0) return 0;
  if (!context->m_pStream->ReadBlock(buffer, context->m_nPosition, static_cast<size_t>(size)))
    return 0;
  context->m_nPosition += size;
  return size;
}

// Like ReadProc, moves the position only once the whole block went through.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* context = static_cast<CCodec_TiffContext*>(handle);
  if (size <= 0) return 0;
  if (!context->m_pStream->WriteBlock(buffer, context->m_nPosition, static_cast<size_t>(size)))
    return 0;
  context->m_nPosition += size;
  return size;
}

// Seeking only changes m_nPosition, which the next ReadProc or WriteProc passes to the stream. A
// position beyond the end is therefore accepted here and shows up as a failure, if at all, in the
// transfer that follows.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* context = static_cast<CCodec_TiffContext*>(handle);
  // libtiff passes negative offsets as their two's complement.
  const int64_t delta = static_cast<int64_t>(offset);
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = context->m_nPosition; break;
    case SEEK_END: base = context->m_pStream->GetSize(); break;
    default: return static_cast<toff_t>(-1);
  }
  // Refuses a sum that would overflow or land before the start, with the position unchanged. From
  // base 100, a delta of -8 gives 92, while -101 would give -1 and fails.
  if ((delta > 0 && base > INT64_MAX - delta) || base + delta < 0)
    return static_cast<toff_t>(-1);
  context->m_nPosition = base + delta;
  return static_cast<toff_t>(context->m_nPosition);
}

// The stream belongs to the caller, so closing the TIFF leaves it open.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  const int64_t size = static_cast<CCodec_TiffContext*>(handle)->m_pStream->GetSize();
  // A negative size would turn into a huge unsigned one, so it is reported as 0.
  return size > 0 ? static_cast<toff_t>(size) : 0;
}

// Reporting failure makes libtiff fall back from memory mapping to ReadProc and SeekProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }

void UnmapProc(thandle_t, void*, toff_t) {}

CCodec_TiffContext* Open(IZR_FileStream* stream, const char* mode, int readMode) {
  if (!stream || !Codec_Tiff()) return nullptr;
  auto* context = new CCodec_TiffContext;
  if (!context) return nullptr;
  // The stream has to be in place before TIFFClientOpen, which already calls the client functions
  // to read or write the header.
  context->m_pStream = stream;
  context->m_bReadMode = readMode;
  context->m_pTiff = Tiff().TIFFClientOpen("Tiff Image", mode, context, ReadProc, WriteProc,
                                           SeekProc, CloseProc, SizeProc, MapProc, UnmapProc);
  if (!context->m_pTiff) {
    delete context;
    return nullptr;
  }
  Tiff().TIFFSetClientdata(context->m_pTiff, context);
  return context;
}

// Clears both pointers, so a repeated call does nothing. LoadFrameInfo calls it before looking at
// another frame, Close before the context goes.
void ReleaseTransform(CCodec_TiffContext* context) {
  if (context->m_pTransform && context->m_pIccModule)
    context->m_pIccModule->ReleaseTransform(context->m_pTransform);
  context->m_pTransform = nullptr;
  context->m_pIccModule = nullptr;
}

void Close(CCodec_TiffContext* context) {
  if (!context) return;
  ReleaseTransform(context);
  // TIFFClose may flush pending data through the client functions, which reach the stream through
  // the context; the context is therefore deleted last.
  if (context->m_pTiff) Tiff().TIFFClose(context->m_pTiff);
  delete context;
}

// Follows the chain from graphics module to codec host to ICC module and gives null when a link is
// absent. LoadFrameInfo then goes on without a transform.
ICodec_IccModule* IccModule() {
  CZR_GraphicsModule* graphics = CZR_GraphicsModule::Get();
  CCodec_ModuleHost* host = graphics ? graphics->GetCodecModuleManager() : nullptr;
  return host ? host->GetIccModule() : nullptr;
}

// Frames are directory indexes counted from 0. On success the directory stays current for the
// calls that follow; an index past the last directory makes libtiff fail.
bool SetFrame(CCodec_TiffContext* context, int frame) {
  return context && context->m_pTiff && frame >= 0 &&
         Tiff().TIFFSetDirectory(context->m_pTiff, static_cast<tdir_t>(frame));
}

// The map is keyed by pointers, so the tag number is widened to pointer size and used as a plain
// number: tag 274 becomes key 274, not an address to read from.
void* KeyOf(uint16_t tag) { return reinterpret_cast<void*>(static_cast<uintptr_t>(tag)); }

// Stores a heap copy, because the caller's value is a local variable or a string that libtiff
// drops when another directory is read. When memory runs out the tag is left out without an error.
void StoreValue(CCodec_ExifTagStore* store, uint16_t tag, const void* value, size_t size) {
  if (!store->m_pTagValues) return;  // a store made without memory for its map
  void* copy = ZR_MemAlloc(size, 1, 0);
  if (!copy) return;
  ZR_MemCopy(copy, value, size);
  void* old = nullptr;
  if (store->m_pTagValues->Lookup(KeyOf(tag), old)) ZR_MemFree(old, 0);
  if (!store->m_pTagValues->SetAt(KeyOf(tag), copy)) ZR_MemFree(copy, 0);
}

// The size includes the terminating zero, so a reader of the store gets a complete C string: "abc"
// is stored as 4 bytes.
void StoreString(CCodec_ExifTagStore* store, TIFF* tiff, uint16_t tag) {
  char* text = nullptr;
  if (Tiff().TIFFGetField(tiff, tag, &text) && text) StoreValue(store, tag, text, strlen(text) + 1);
}

// Rounds halves up and clamps the result to 0 .. INT32_MAX: 71.5 gives 72, 72.4 gives 72 and -3
// gives 0.
int32_t RoundResolution(float value) {
  const double rounded = static_cast<double>(value) + 0.5;
  // Written as a negated comparison so that NaN, which fails every ordering test, also ends up as
  // 0 instead of reaching the integer cast.
  if (!(rounded > 0)) return 0;
  return rounded >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(rounded);
}

void ReadAttributes(TIFF* tiff, uint16_t compression, CCodec_ImageAttribute* attributes) {
  attributes->m_wTiffCompression = static_cast<int16_t>(compression);
  // Stays 0 for compressions other than Group 3 and Group 4 fax, and when the options tag is
  // absent.
  uint32_t options = 0;
  if (compression == COMPRESSION_CCITTFAX3)
    Tiff().TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &options);
  if (compression == COMPRESSION_CCITTFAX4)
    Tiff().TIFFGetField(tiff, TIFFTAG_GROUP4OPTIONS, &options);
  attributes->m_nTiffT4T6Options = static_cast<int32_t>(options);
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
  attributes->m_nTiffFillOrder = fillOrder == FILLORDER_MSB2LSB ? 1 : 2;
  uint16_t unit = 0;
  // The attribute is one below the TIFF code: inch (2) becomes 1 and centimetre (3) becomes 2. An
  // absent tag counts as inch. WriteResolution adds the one back.
  attributes->m_wResolutionUnit =
      Tiff().TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) ? static_cast<int16_t>(unit - 1) : 1;

  // An absent resolution tag leaves 0 here. The value is then kept out of the store, while the
  // attribute itself is set to 0.
  float x = 0, y = 0;
  Tiff().TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
  Tiff().TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
  if (CCodec_ExifTagStore* store = attributes->m_pExifStore) {
    store->Reset();
    uint16_t orientation = 0;
    if (Tiff().TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation)
      StoreValue(store, TIFFTAG_ORIENTATION, &orientation, sizeof(orientation));
    // Stored as the unrounded float, the type WriteResolution reads back under the same tag; the
    // integer attributes below lose the fraction.
    if (x != 0) StoreValue(store, TIFFTAG_XRESOLUTION, &x, sizeof(x));
    if (y != 0) StoreValue(store, TIFFTAG_YRESOLUTION, &y, sizeof(y));
    StoreString(store, tiff, TIFFTAG_IMAGEDESCRIPTION);
    StoreString(store, tiff, TIFFTAG_MAKE);
    StoreString(store, tiff, TIFFTAG_MODEL);
  }
  attributes->m_nXResolution = RoundResolution(x);
  attributes->m_nYResolution = RoundResolution(y);
}

// Separated frames the module converts itself: 8-bit contiguous CMYK.
bool IsOwnCmyk(TIFF* tiff) {
  uint16_t photometric = 0, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG,
           inkSet = INKSET_CMYK;
  // libtiff has no default for the photometric tag, so a frame without it is not taken for CMYK.
  // The tags below do have defaults, and an absent one is judged by its default.
  if (!Tiff().TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      photometric != PHOTOMETRIC_SEPARATED)
    return false;
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
  // Other separated frames, such as those with 16-bit samples or one plane per ink, are left to
  // libtiff's RGBA reading.
  return samples == 4 && bits == 8 && planar == PLANARCONFIG_CONTIG && inkSet == INKSET_CMYK;
}

// Converts CMYK rows into B, G, R, 255 pixels.
class CmykRows {
 public:
  // The transform delivers 3 bytes per pixel and the bitmap takes 4, so a row passes through this
  // buffer. It holds width pixels, the most that one Convert call is given by DecodeCmyk. Without
  // a transform no buffer is needed.
  CmykRows(CCodec_TiffContext* context, int width) : m_pContext(context) {
    if (context->m_pTransform && context->m_pIccModule)
      m_pBgr = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(width), 3, 0));
  }
  ~CmykRows() { ZR_MemFree(m_pBgr, 0); }
  CmykRows(const CmykRows&) = delete;
  CmykRows& operator=(const CmykRows&) = delete;

  // False when there is a transform but no row buffer for it. DecodeCmyk has to ask before
  // converting, since Convert chooses by the buffer alone and would use the plain formula instead
  // of the embedded profile.
  bool Ready() const { return !m_pContext->m_pTransform || m_pBgr; }

  void Convert(uint8_t* dest, const uint8_t* cmyk, int pixels) {
    if (m_pBgr) {
      m_pContext->m_pIccModule->ConvertRow(m_pContext->m_pTransform, m_pBgr, cmyk, pixels);
      const uint8_t* bgr = m_pBgr;
      // The transform's output is already in blue, green, red order, so the bytes are copied
      // straight and only the opaque alpha is added.
      for (int i = 0; i < pixels; ++i, dest += 4, bgr += 3) {
        dest[0] = bgr[0];
        dest[1] = bgr[1];
        dest[2] = bgr[2];
        dest[3] = 255;
      }
      return;
    }
    // Without a profile each pixel goes through the fixed formula, which returns red, green and
    // blue separately; they are stored in reverse order to match the bitmap.
    for (int i = 0; i < pixels; ++i, dest += 4, cmyk += 4) {
      uint8_t r, g, b;
      Codec_CmykToSrgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], r, g, b);
      dest[0] = b;
      dest[1] = g;
      dest[2] = r;
      dest[3] = 255;
    }
  }

 private:
  CCodec_TiffContext* m_pContext;
  uint8_t* m_pBgr = nullptr;
};

// The frame's CMYK samples, strip by strip or tile by tile, through the
// context's conversion into a 32-bpp bitmap, rows as stored: the geometry of
// libtiff's RGBA reading asked for the frame's own orientation.
bool DecodeCmyk(CCodec_TiffContext* context, CZR_DIBitmap* bitmap, uint32_t width,
                uint32_t height) {
  TIFF* tiff = context->m_pTiff;
  CmykRows rows(context, static_cast<int>(width));
  if (!rows.Ready()) return false;
  auto destRow = [&](uint32_t y) { return bitmap->ScanlineAt(static_cast<int>(y)); };

  const bool tiled = Tiff().TIFFIsTiled(tiff) != 0;
  const tmsize_t blockSize = tiled ? Tiff().TIFFTileSize(tiff) : Tiff().TIFFStripSize(tiff);
  if (blockSize <= 0) return false;
  auto* block = static_cast<uint8_t*>(ZR_MemAllocBytes(static_cast<size_t>(blockSize), 0));
  if (!block) return false;
  bool ok = true;
  if (tiled) {
    uint32_t tileWidth = 0, tileHeight = 0;
    Tiff().TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    Tiff().TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const uint64_t tileRow = static_cast<uint64_t>(tileWidth) * 4;
    // The tile dimensions are tags from the file, while the buffer has the size libtiff computed.
    // The check keeps the row arithmetic below inside the buffer: a 256 by 256 tile needs 1024 *
    // 256 = 262144 bytes.
    ok = tileWidth && tileHeight &&
         tileRow * tileHeight <= static_cast<uint64_t>(blockSize);
    // The step is capped at what is left, so the counter ends exactly on the height and cannot
    // wrap around. With 256-row tiles and a height of 300 it steps by 256, then by 44.
    for (uint32_t ty = 0; ok && ty < height; ty += std::min(tileHeight, height - ty)) {
      for (uint32_t tx = 0; ok && tx < width; tx += std::min(tileWidth, width - tx)) {
        if (Tiff().TIFFReadEncodedTile(tiff, Tiff().TIFFComputeTile(tiff, tx, ty, 0, 0), block,
                                       blockSize) < 0) {
          ok = false;
          break;
        }
        // Tiles on the right and bottom edges are stored at full size. Only the part inside the
        // image is converted, while the source still advances by a whole tile row.
        const uint32_t w = std::min(tileWidth, width - tx);
        const uint32_t h = std::min(tileHeight, height - ty);
        for (uint32_t y = 0; y < h; ++y)
          rows.Convert(destRow(ty + y) + static_cast<size_t>(tx) * 4, block + y * tileRow,
                       static_cast<int>(w));
      }
    }
  } else {
    uint32_t rowsPerStrip = height;
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // libtiff's default for an absent tag is the largest 32-bit value, meaning a single strip.
    // Clamping to 1 .. height handles that, and also a value of 0, with which the loop below would
    // not advance.
    rowsPerStrip = std::min(std::max(rowsPerStrip, 1u), height);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    for (uint32_t y0 = 0, strip = 0; ok && y0 < height; y0 += rowsPerStrip, ++strip) {
      const uint32_t h = std::min(rowsPerStrip, height - y0);
      const tmsize_t got = Tiff().TIFFReadEncodedStrip(tiff, strip, block, blockSize);
      // A strip that decodes to fewer bytes than its rows need fails the frame, so old buffer
      // contents do not end up as pixels. The last strip is held to its own rows: with a height of
      // 100 and 64 rows per strip, the two must supply 64 and 36 rows.
      if (got < 0 || static_cast<uint64_t>(got) < rowBytes * h) {
        ok = false;
        break;
      }
      for (uint32_t y = 0; y < h; ++y)
        rows.Convert(destRow(y0 + y), block + y * rowBytes, static_cast<int>(width));
    }
  }
  ZR_MemFree(block, 0);
  return ok;
}

// libtiff's RGBA pixels are R | G << 8 | B << 16 | A << 24; the bitmap's
// bytes are B, G, R, A: the first and third byte of each word swap.
inline uint32_t SwapRedBlue(uint32_t p) {
  // Alpha and green stay in place. For example, 0xFF102030 keeps 0xFF002000, gains 0x10 at the
  // bottom and 0x30 in the third byte, and becomes 0xFF302010.
  return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

// libtiff's RGBA reading with its put routine wrapped: each block of pixels
// it stores (h rows of w, `skew` further after each row) has red and blue
// swapped while still in cache, instead of a second pass over the raster.
struct RgbaReading {
  TIFFRGBAImage image;  // first: the put routines receive its address
  // The routine libtiff chose, which the wrapper forwards to. At most one of the two is set, by
  // whether the frame's samples are contiguous.
  tileContigRoutine contig = nullptr;
  tileSeparateRoutine separate = nullptr;
};

void SwapBlock(uint32_t* cp, uint32_t w, uint32_t h, int32_t skew) {
  // The skew is signed. With w of 100 and a skew of 0 the next row lies 100 pixels on; with -200
  // the step is -100 and the rows run upwards through the raster.
  const ptrdiff_t step = static_cast<ptrdiff_t>(w) + skew;
  for (uint32_t y = 0; y < h; ++y, cp += step) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    // Four pixels at a time with the same masks as SwapRedBlue. Loads and stores are unaligned
    // because a block may begin at any column. The plain loop after this takes the 0 to 3 pixels
    // left over, or the whole row without SSE2.
    for (; x + 4 <= w; x += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(cp + x);
      const __m128i v = _mm_loadu_si128(p);
      const __m128i r = _mm_slli_epi32(_mm_and_si128(v, low), 16);
      const __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), low);
      _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(r, b)));
    }
#endif
    for (; x < w; ++x) cp[x] = SwapRedBlue(cp[x]);
  }
}

// The wrapped routine runs first, and the swap then covers the same block. cp is passed by value,
// so here it still points at the block's first pixel, however far the wrapped routine moved its
// own copy.
void PutContig(TIFFRGBAImage* image, uint32_t* cp, uint32_t x, uint32_t y, uint32_t w,
               uint32_t h, int32_t fromskew, int32_t toskew, unsigned char* pp) {
  reinterpret_cast<RgbaReading*>(image)->contig(image, cp, x, y, w, h, fromskew, toskew, pp);
  SwapBlock(cp, w, h, toskew);
}

// The counterpart of PutContig for frames that keep each sample in its own plane; the stored
// pixels have the same layout, so the same swap applies.
void PutSeparate(TIFFRGBAImage* image, uint32_t* cp, uint32_t x, uint32_t y, uint32_t w,
                 uint32_t h, int32_t fromskew, int32_t toskew, unsigned char* r,
                 unsigned char* g, unsigned char* b, unsigned char* a) {
  reinterpret_cast<RgbaReading*>(image)->separate(image, cp, x, y, w, h, fromskew, toskew, r, g,
                                                   b, a);
  SwapBlock(cp, w, h, toskew);
}

// What TIFFReadRGBAImageOriented does (stopping at the first error), with
// the wrapped put routine. Asked for the frame's own orientation, libtiff
// stores rows as they are stored, without flips.
bool ReadRgbaSwapped(TIFF* tiff, uint32_t width, uint32_t height, uint32_t* raster,
                     uint16_t orientation) {
  char message[1024] = "";
  RgbaReading reading;
  if (!Tiff().TIFFRGBAImageOK(tiff, message) ||
      !Tiff().TIFFRGBAImageBegin(&reading.image, tiff, 1, message)) {
    // The message was filled in by whichever of the two calls failed. Nothing has to be ended
    // here, since no reading was begun successfully.
    Tiff().TIFFErrorExtR(tiff, Tiff().TIFFFileName(tiff), "%s", message);
    return false;
  }
  // Has to follow TIFFRGBAImageBegin, which puts its own default orientation into this field.
  reading.image.req_orientation = orientation;
  // Grey frames come out with red, green and blue equal: nothing to swap.
  const bool grey = reading.image.photometric == PHOTOMETRIC_MINISWHITE ||
                    reading.image.photometric == PHOTOMETRIC_MINISBLACK;
  if (!grey && reading.image.isContig) {
    reading.contig = reading.image.put.contig;
    if (reading.contig) reading.image.put.contig = PutContig;
  } else if (!grey) {
    reading.separate = reading.image.put.separate;
    if (reading.separate) reading.image.put.separate = PutSeparate;
  }
  bool ok = false;
  // The raster was sized from width and height, so nothing is read when libtiff's view of the
  // frame differs from them. TIFFRGBAImageEnd still runs, to release what the begin call set up.
  if (reading.image.width == width && reading.image.height == height)
    ok = Tiff().TIFFRGBAImageGet(&reading.image, raster, width, height) != 0;
  Tiff().TIFFRGBAImageEnd(&reading.image);
  return ok;
}

bool DecodeRgba(CCodec_TiffContext* context, CZR_DIBitmap* bitmap, uint32_t width,
                uint32_t height) {
  TIFF* tiff = context->m_pTiff;
  if (IsOwnCmyk(tiff)) return DecodeCmyk(context, bitmap, width, height);
  uint16_t orientation = ORIENTATION_TOPLEFT;
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // When the rows have no padding, libtiff writes straight into the bitmap's buffer. Otherwise it
  // fills a separate raster that is copied row by row: a width of 10 needs 40 bytes, so a pitch of
  // 40 is direct and a pitch of 64 is not.
  const bool direct = static_cast<size_t>(bitmap->GetPitch()) == rowBytes;
  auto* raster = direct ? reinterpret_cast<uint32_t*>(bitmap->GetBuffer())
                        : static_cast<uint32_t*>(ZR_MemAlloc(rowBytes, height, 0));
  if (!raster) return false;
  const bool ok = ReadRgbaSwapped(tiff, width, height, raster, orientation);
  if (ok && !direct) {
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(bitmap->ScanlineAt(static_cast<int>(y)),
                  reinterpret_cast<const uint8_t*>(raster) + y * rowBytes, rowBytes);
  }
  if (!direct) ZR_MemFree(raster, 0);
  return ok;
}

// The palette of a 1-, 4- or 8-bit frame: its colour map, else a grey ramp;
// entries past the frame's count are opaque black.
void FramePalette(TIFF* tiff, int bits, uint16_t photometric, uint32_t palette[256]) {
  const int count = 1 << bits;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (Tiff().TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
    // Colour map entries have 16 bits, of which the high byte is kept: 0x80FF becomes 0x80.
    for (int i = 0; i < count; ++i)
      palette[i] = 0xFF000000u | static_cast<uint32_t>(red[i] >> 8) << 16 |
                   static_cast<uint32_t>(green[i] >> 8) << 8 | (blue[i] >> 8);
  } else {
    // The step spreads the indices over 0 .. 255: 255 for 1 bit, 17 for 4 bits, 1 for 8 bits.
    // Index 5 of a 4-bit frame gives 85, or 170 when zero means white. The bit count has to be 1,
    // 4 or 8, which DecodeScanlines checks before calling.
    const int step = 255 / (count - 1);
    for (int i = 0; i < count; ++i) {
      const uint32_t v = photometric == PHOTOMETRIC_MINISWHITE ? 255 - i * step : i * step;
      palette[i] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  }
  for (int i = count; i < 256; ++i) palette[i] = 0xFF000000u;
}

// Rows through TIFFReadScanline. A 1-, 8- or 24-bpp bitmap takes the frames
// whose samples fit it; a 32-bpp bitmap (when libtiff's RGBA reading gave up)
// takes the path the frame's bits per pixel choose, with the indices looked
// up in the palette and every pixel opaque.
bool DecodeScanlines(TIFF* tiff, CZR_DIBitmap* bitmap, uint32_t width, uint32_t height) {
  uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  // libtiff's scanline interface does not read tiled frames, and without a photometric tag the
  // samples cannot be interpreted.
  if (Tiff().TIFFIsTiled(tiff) || !Tiff().TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return false;
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (planar == PLANARCONFIG_SEPARATE) return false;
  const bool argb = bitmap->GetBPP() == 32;
  int path = bitmap->GetBPP();  // the bitmap the rows are read for
  if (argb) {
    const uint32_t frameBits = static_cast<uint32_t>(samples) * bits;
    // A 4-bit palette frame takes path 8, and a frame with three 8-bit samples takes path 24. Four
    // 8-bit samples make 32 bits and give 0, which matches none of the cases below and so fails.
    path = frameBits == 1 ? 1 : frameBits <= 8 ? 8 : frameBits <= 24 ? 24 : 0;
  }
  const bool greyOrPalette = photometric == PHOTOMETRIC_MINISWHITE ||
                             photometric == PHOTOMETRIC_MINISBLACK ||
                             photometric == PHOTOMETRIC_PALETTE;
  // For a width of 13 this is 2 bytes at 1 bit, 7 at 4 bits, 13 at 8 bits and 39 for RGB.
  // Combinations of path, samples and bits not listed are refused.
  uint64_t rowBytes;  // what one scanline of the frame holds
  if (path == 1 && samples == 1 && bits == 1)
    rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
  else if (path == 8 && samples == 1 && (bits == 4 || bits == 8) && greyOrPalette)
    rowBytes = bits == 4 ? (static_cast<uint64_t>(width) + 1) / 2 : width;
  else if (path == 24 && samples == 3 && bits == 8 && photometric == PHOTOMETRIC_RGB)
    rowBytes = static_cast<uint64_t>(width) * 3;
  else
    return false;
  // Scanline reading starts from a freshly read directory: after strips were
  // decoded by number (an earlier decode or a failed RGBA reading), libtiff
  // cannot go back to row 0.
  if (!Tiff().TIFFSetDirectory(tiff, Tiff().TIFFCurrentDirectory(tiff))) return false;
  const tmsize_t scanline = Tiff().TIFFScanlineSize(tiff);
  // TIFFReadScanline stores a whole scanline by libtiff's own reckoning, so one longer than the
  // buffer allocated below must be refused.
  if (scanline <= 0 || static_cast<uint64_t>(scanline) > rowBytes) return false;
  uint32_t palette[256];
  // An indexed bitmap is given the palette and keeps the raw indices; for a 32-bpp bitmap the
  // palette serves only the lookup below.
  if (path != 24) {
    FramePalette(tiff, bits, photometric, palette);
    if (!argb) bitmap->AssignPalette(palette, 256);
  }

  auto* buffer = static_cast<uint8_t*>(ZR_MemAllocBytes(static_cast<size_t>(rowBytes), 0));
  if (!buffer) {
    Tiff().TIFFErrorExtR(tiff, Tiff().TIFFFileName(tiff), "No space for scanline buffer");
    return false;
  }
  // libtiff's scanline may be shorter than rowBytes; the bytes it does not reach are then 0
  // instead of leftover memory.
  ZR_MemSet(buffer, 0, static_cast<size_t>(rowBytes));
  bool ok = true;
  for (uint32_t y = 0; y < height; ++y) {
    if (Tiff().TIFFReadScanline(tiff, buffer, y, 0) < 0) {
      ok = false;
      break;
    }
    uint8_t* dest = bitmap->ScanlineAt(static_cast<int>(y));
    if (path == 24) {
      const int step = argb ? 4 : 3;
      // The file's red, green, blue order is reversed on the way into the bitmap, pixel by pixel.
      for (uint32_t x = 0; x < width; ++x, dest += step) {
        dest[0] = buffer[x * 3 + 2];
        dest[1] = buffer[x * 3 + 1];
        dest[2] = buffer[x * 3];
        if (argb) dest[3] = 0xFF;
      }
    } else if (argb) {
      auto* pixel = reinterpret_cast<uint32_t*>(dest);
      for (uint32_t x = 0; x < width; ++x) {
        // Pixels are packed from the high end of each byte. At 1 bit, pixel 10 is bit 5 of byte 1;
        // at 4 bits, an even pixel is the high half of its byte and an odd one the low half.
        const int index = bits == 1   ? (buffer[x / 8] >> (7 - x % 8)) & 1
                          : bits == 4 ? (x % 2 ? buffer[x / 2] & 0x0F : buffer[x / 2] >> 4)
                                      : buffer[x];
        const uint32_t c = palette[index];
        std::memcpy(pixel + x, &c, 4);  // B, G, R, A in memory
      }
    } else if (bits == 4) {
      // An 8-bpp bitmap needs one index per byte, so the halves are spread out: the byte 0x3A
      // becomes 3 and 10.
      for (uint32_t x = 0; x < width; ++x)
        dest[x] = x % 2 ? buffer[x / 2] & 0x0F : buffer[x / 2] >> 4;
    } else {
      // Here the frame's row already has the bitmap's layout; padding after rowBytes is left
      // untouched.
      ZR_MemCopy(dest, buffer, static_cast<size_t>(rowBytes));
    }
  }
  ZR_MemFree(buffer, 0);
  return ok;
}

// The strip or tile byte counts of the current frame, checked to fit 32 bits.
bool StrileCount(TIFF* tiff, uint32_t& count) {
  count =
      Tiff().TIFFIsTiled(tiff) ? Tiff().TIFFNumberOfTiles(tiff) : Tiff().TIFFNumberOfStrips(tiff);
  // A frame without strips or tiles counts as a failure, and so does a number too large for the
  // int that GetRawDataSizes returns.
  return count > 0 && count <= INT_MAX;
}

}  // namespace

// In mode "r" libtiff reads the header and the first directory while opening, so a stream that is
// not a TIFF already gives null here.
CCodec_TiffContext* CCodec_TiffModule::CreateDecoder(IZR_FileStream* stream) {
  return Open(stream, "r", 1);
}

const char* CCodec_TiffModule::GetLibraryError() {
  return Codec_Tiff() ? nullptr : "TIFF library missing (libtiff.so.6)";
}

// The count is also the return value, so 0 covers both a missing context and a file without
// directories.
int CCodec_TiffModule::GetFrameCount(CCodec_TiffContext* context, int& count) {
  count = 0;
  if (!context || !context->m_pTiff) return 0;
  const tdir_t n = Tiff().TIFFNumberOfDirectories(context->m_pTiff);
  count = n > static_cast<tdir_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  return count;
}

int CCodec_TiffModule::LoadFrameInfo(CCodec_TiffContext* context, int frame, uint32_t& width,
                                     uint32_t& height, uint32_t& components, uint32_t& bpc,
                                     CCodec_ImageAttribute* attributes) {
  width = height = components = bpc = 0;
  if (!context) return 0;
  // The transform belongs to the frame loaded before. It goes first, so that even a failed call
  // leaves no stale profile for the next Decode.
  ReleaseTransform(context);
  if (!SetFrame(context, frame)) return 0;
  TIFF* tiff = context->m_pTiff;
  uint32_t w = 0, h = 0, rowsPerStrip = 0, iccSize = 0;
  uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
  void* icc = nullptr;
  // An absent width or height tag leaves 0, and the call still succeeds; Decode later rejects such
  // a frame.
  Tiff().TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  Tiff().TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (!Tiff().TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc)) iccSize = 0;
  if (attributes) ReadAttributes(tiff, compression, attributes);
  bpc = bits;
  width = w;
  height = h;
  components = samples;
  // A profile is used for frames of four samples only, the case DecodeCmyk converts. If no
  // transform comes of it, the module pointer is cleared too, so the context holds both or
  // neither, and CMYK falls back to the fixed formula.
  if (icc && iccSize && samples == 4) {
    context->m_pIccModule = IccModule();
    if (context->m_pIccModule)
      context->m_pTransform = context->m_pIccModule->CreateTransformToSrgb(
          static_cast<const uint8_t*>(icc), iccSize, 4, 0, 0);
    if (!context->m_pTransform) context->m_pIccModule = nullptr;
  }
  // Trims a strip height beyond the image: 4294967295 in a frame of 100 rows becomes 100. This
  // changes the directory in memory, not the file being read.
  if (h > 0 && rowsPerStrip > h) Tiff().TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
  return 1;
}

int CCodec_TiffModule::Decode(CCodec_TiffContext* context, CZR_DIBitmap* bitmap) {
  if (!context || !context->m_pTiff || !bitmap || !bitmap->GetBuffer()) return 0;
  TIFF* tiff = context->m_pTiff;
  uint32_t width = 0, height = 0;
  Tiff().TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  Tiff().TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // The caller has to supply a bitmap of exactly the frame's size. Comparing in 64 bits keeps a
  // width above INT_MAX from matching a negative one.
  if (width == 0 || height == 0 || static_cast<int64_t>(width) != bitmap->GetWidth() ||
      static_cast<int64_t>(height) != bitmap->GetHeight())
    return 0;
  // A failed RGBA reading may have left part of the bitmap filled. The scanline path then starts
  // again from row 0, for the frames it supports.
  if (bitmap->GetBPP() == 32 && DecodeRgba(context, bitmap, width, height)) return 1;
  return DecodeScanlines(tiff, bitmap, width, height) ? 1 : 0;
}

// Joins the frame's strips or tiles, still compressed, in index order in one new block that passes
// to the caller. On failure buffer is null and size keeps the value it came in with.
int CCodec_TiffModule::ReadRawFrameData(CCodec_TiffContext* context, int frame,
                                        uint8_t*& buffer, uint32_t& size) {
  buffer = nullptr;
  if (!SetFrame(context, frame)) return 0;
  TIFF* tiff = context->m_pTiff;
  const bool tiled = Tiff().TIFFIsTiled(tiff) != 0;
  uint32_t count;
  if (!StrileCount(tiff, count)) return 0;
  uint64_t total = 0;
  const uint64_t streamSize = static_cast<uint64_t>(std::max<int64_t>(context->m_pStream->GetSize(), 0));
  for (uint32_t i = 0; i < count; ++i) {
    int err = 0;
    total += Tiff().TIFFGetStrileByteCountWithErr(tiff, i, &err);
    // The running sum is compared with the stream's length before memory is reserved, so byte
    // counts that add up to more than the file holds end the call early.
    if (err || total > streamSize) return 0;
  }
  // size is also an input: that many extra bytes are reserved after the data and counted in the
  // result. Strips of 1000 and 500 bytes with size 16 give a block of 1516.
  total += size;
  if (total == 0 || total > UINT32_MAX) return 0;
  auto* data = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(total), 1, 0));
  if (!data) return 0;
  uint64_t filled = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t byteCount = Tiff().TIFFGetStrileByteCount(tiff, i);
    const tmsize_t room = static_cast<tmsize_t>(std::min<uint64_t>(byteCount, total - filled));
    const tmsize_t got = room == 0 ? 0
                         : tiled   ? Tiff().TIFFReadRawTile(tiff, i, data + filled, room)
                                   : Tiff().TIFFReadRawStrip(tiff, i, data + filled, room);
    // A strip or tile must arrive complete; after a short read the whole block is given up,
    // because the pieces that follow would sit at the wrong offsets.
    if (got < 0 || static_cast<uint64_t>(got) != byteCount) {
      ZR_MemFree(data, 0);
      return 0;
    }
    filled += static_cast<uint64_t>(got);
  }
  buffer = data;
  size = static_cast<uint32_t>(total);
  return 1;
}

int CCodec_TiffModule::GetRawDataSizes(CCodec_TiffContext* context, int frame, int& count,
                                       uint32_t*& offsets, uint32_t*& sizes) {
  count = 0;
  if (!SetFrame(context, frame)) return 0;
  TIFF* tiff = context->m_pTiff;
  // Arrays from an earlier call are released here, so the pointers must be null or come from the
  // memory manager. When the frame cannot be selected they are left as they were.
  ZR_MemFree(offsets, 0);
  ZR_MemFree(sizes, 0);
  offsets = sizes = nullptr;
  uint32_t n;
  if (!StrileCount(tiff, n)) return 0;
  offsets = static_cast<uint32_t*>(ZR_MemAlloc(n, sizeof(uint32_t), 0));
  sizes = offsets ? static_cast<uint32_t*>(ZR_MemAlloc(n, sizeof(uint32_t), 0)) : nullptr;
  bool ok = sizes != nullptr;
  for (uint32_t i = 0; ok && i < n; ++i) {
    int offsetErr = 0, sizeErr = 0;
    const uint64_t offset = Tiff().TIFFGetStrileOffsetWithErr(tiff, i, &offsetErr);
    const uint64_t byteCount = Tiff().TIFFGetStrileByteCountWithErr(tiff, i, &sizeErr);
    // The result arrays have 32-bit entries, so a single offset or byte count above UINT32_MAX
    // fails the whole call instead of being cut off.
    ok = !offsetErr && !sizeErr && offset <= UINT32_MAX && byteCount <= UINT32_MAX;
    if (ok) {
      offsets[i] = static_cast<uint32_t>(offset);
      sizes[i] = static_cast<uint32_t>(byteCount);
    }
  }
  if (!ok) {
    ZR_MemFree(offsets, 0);
    ZR_MemFree(sizes, 0);
    offsets = sizes = nullptr;
    return 0;
  }
  count = static_cast<int>(n);
  return 1;
}

// value must point to a variable of the type libtiff uses for the tag, such as uint32_t for the
// width, uint16_t for the orientation, float for a resolution or char* for a text. Texts stay
// libtiff's property and go away when another directory is read. The call also makes the frame
// current.
int CCodec_TiffModule::GetTagValue(CCodec_TiffContext* context, int frame, uint16_t tag,
                                   void* value) {
  if (!value || !SetFrame(context, frame)) return 0;
  // The listed tags each return one value through one pointer. A tag such as the colour map needs
  // several output pointers, and this call could not supply them.
  switch (tag) {
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_FILLORDER:
    case TIFFTAG_DOCUMENTNAME:
    case TIFFTAG_IMAGEDESCRIPTION:
    case TIFFTAG_MAKE:
    case TIFFTAG_MODEL:
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_PAGENAME:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_SOFTWARE:
    case TIFFTAG_DATETIME:
    case TIFFTAG_ARTIST:
    case TIFFTAG_HOSTCOMPUTER:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_COPYRIGHT:
      return Tiff().TIFFGetField(context->m_pTiff, tag, value) ? 1 : 0;
    default:
      return 0;
  }
}

void CCodec_TiffModule::DestroyDecoder(CCodec_TiffContext* context) { Close(context); }

// Mode "a" adds new directories after those already in the stream. frameCount announces how many
// EncodeFrame calls are to follow and controls the page tags.
CCodec_TiffContext* CCodec_TiffModule::CreateEncoder(IZR_FileStream* stream, int frameCount) {
  CCodec_TiffContext* context = Open(stream, "a", 0);
  if (context) context->m_nTotalFrames = frameCount;
  return context;
}

namespace {

void WriteResolution(TIFF* tiff, const CCodec_ImageAttribute* attributes) {
  uint16_t unit;
  float x, y;
  // A -1 in either attribute means the resolution is not set there. The values then come from the
  // tag store, and whatever is absent from it stays at 72 per inch.
  if (attributes->m_nXResolution == -1 || attributes->m_nYResolution == -1) {
    unit = RESUNIT_INCH;
    x = y = 72;
    CCodec_ExifTagStore* store = attributes->m_pExifStore;
    if (store && store->m_pTagValues) {
      void* value = nullptr;
      if (store->m_pTagValues->Lookup(KeyOf(TIFFTAG_RESOLUTIONUNIT), value) && value)
        unit = static_cast<uint16_t>(*static_cast<const int16_t*>(value) + 1);
      if (store->m_pTagValues->Lookup(KeyOf(TIFFTAG_XRESOLUTION), value) && value)
        x = *static_cast<const float*>(value);
      if (store->m_pTagValues->Lookup(KeyOf(TIFFTAG_YRESOLUTION), value) && value)
        y = *static_cast<const float*>(value);
    }
  } else {
    x = static_cast<float>(attributes->m_nXResolution);
    y = static_cast<float>(attributes->m_nYResolution);
    // For instance, 11811 per metre is written as 118.11 per centimetre. The other units are one
    // below the TIFF code, so 1 becomes inch and 2 becomes centimetre.
    if (attributes->m_wResolutionUnit == 3) {  // per metre: written per centimetre
      unit = RESUNIT_CENTIMETER;
      x /= 100;
      y /= 100;
    } else {
      unit = static_cast<uint16_t>(attributes->m_wResolutionUnit + 1);
    }
  }
  Tiff().TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
  // TIFFSetField takes variable arguments, where a floating-point value travels as a double.
  Tiff().TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(x));
  Tiff().TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(y));
}

// Sets all tags of a new directory, writes the rows and closes the directory. It leaves the
// context open on failure, so that each caller decides when to close it.
bool WriteFrame(CCodec_TiffContext* context, const CZR_DIBSource* bitmap,
                const CCodec_ImageAttribute* attributes) {
  if (!context || !context->m_pTiff || context->m_bReadMode || !bitmap) return false;
  const int bpp = bitmap->GetBPP();
  if (bitmap->IsMaskFormat() || (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32)) return false;
  const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (width <= 0 || height <= 0) return false;
  TIFF* tiff = context->m_pTiff;
  // Gives 1 sample for 1 and 8 bpp, 3 for 24 and 4 for 32.
  const int bits = bpp == 1 ? 1 : 8;
  const int samples = bpp / bits;
  const uint32_t* palette = bpp <= 8 ? bitmap->GetPalette() : nullptr;
  int photometric = PHOTOMETRIC_RGB;
  if (bpp <= 8) photometric = palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK;

  Tiff().TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  Tiff().TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  Tiff().TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  Tiff().TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  Tiff().TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  if (bitmap->GetFormat() == ZR_DIB_ARGB) {
    const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
    Tiff().TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  Tiff().TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  Tiff().TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (bpp == 1) {
    Tiff().TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  } else {
    Tiff().TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor tag belongs to the LZW codec, so libtiff accepts it only after the compression
    // has been set.
    Tiff().TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  // The -1 lets libtiff choose the strip height. It works from the length of a scanline, so the
  // size and sample tags have to be set before this.
  Tiff().TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                      Tiff().TIFFDefaultStripSize(tiff, static_cast<uint32_t>(-1)));
  if (attributes) {
    WriteResolution(tiff, attributes);
    if (!attributes->m_sAuthor.IsEmpty())
      Tiff().TIFFSetField(tiff, TIFFTAG_SOFTWARE, attributes->m_sAuthor.c_str());
    // The attribute's time field may fill its array without a terminating zero. The copy is one
    // byte longer and starts zeroed, so it ends properly in any case.
    char time[sizeof(attributes->m_szTime) + 1] = {};
    ZR_MemCopy(time, attributes->m_szTime, sizeof(attributes->m_szTime));
    if (time[0]) Tiff().TIFFSetField(tiff, TIFFTAG_DATETIME, time);
  }
  if (palette) {
    uint16_t red[256], green[256], blue[256];
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
      // Widens 8 bits to the colour map's 16 by shifting, 0x80 to 0x8000; FramePalette takes the
      // high byte, so the colours survive a round trip.
      red[i] = static_cast<uint16_t>(((palette[i] >> 16) & 0xFF) << 8);
      green[i] = static_cast<uint16_t>(((palette[i] >> 8) & 0xFF) << 8);
      blue[i] = static_cast<uint16_t>((palette[i] & 0xFF) << 8);
    }
    Tiff().TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue);
  }
  // With three frames announced, the pages are numbered 1, 2 and 3 of 3. Frames beyond the
  // announced number get neither tag.
  if (context->m_nTotalFrames == 1) {
    Tiff().TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  } else if (context->m_nFramesWritten < context->m_nTotalFrames) {
    Tiff().TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    Tiff().TIFFSetField(tiff, TIFFTAG_PAGENUMBER, context->m_nFramesWritten + 1,
                        context->m_nTotalFrames);
  }

  const size_t pitch = static_cast<size_t>(bitmap->GetPitch());
  const size_t rowBytes = (static_cast<size_t>(width) * bpp + 7) / 8;
  // A row of width 10 needs 2 bytes at 1 bpp and 30 at 24 bpp. libtiff reads that much from the
  // row buffer, which is only pitch bytes long.
  if (pitch < rowBytes) return false;
  auto* row = static_cast<uint8_t*>(ZR_MemAllocBytes(pitch, 0));
  if (!row) return false;
  bool ok = true;
  const int step = bpp / 8;
  for (int y = 0; ok && y < height; ++y) {
    const uint8_t* src = bitmap->ScanlineAt(y);
    if (!src) {
      ok = false;
      break;
    }
    // The row is copied because red and blue are swapped in place and the caller's bitmap must
    // stay as it is.
    ZR_MemCopy(row, src, pitch);
    if (bpp >= 24)
      for (int x = 0; x < width; ++x) std::swap(row[x * step], row[x * step + 2]);
    ok = Tiff().TIFFWriteScanline(tiff, row, static_cast<uint32_t>(y), 0) != -1;
  }
  ZR_MemFree(row, 0);
  // Ends this frame and leaves libtiff with an empty directory, which is why each call sets every
  // tag anew.
  if (!ok || !Tiff().TIFFWriteDirectory(tiff)) return false;
  ++context->m_nFramesWritten;
  return true;
}

}  // namespace

// After a result of 0 the context has been closed and deleted, so the caller must neither use it
// again nor pass it to DestroyEncoder. After 1 it stays open for the next frame.
int CCodec_TiffModule::EncodeFrame(CCodec_TiffContext* context, CZR_DIBSource* bitmap,
                                   CCodec_ImageAttribute* attributes) {
  if (WriteFrame(context, bitmap, attributes)) return 1;
  Close(context);
  return 0;
}

int CCodec_TiffModule::EncodeFrames(IZR_FileStream* stream, CZR_DIBSource** bitmaps, int count,
                                    CCodec_ImageAttribute** attributes) {
  if (!bitmaps || count <= 0) return 0;
  CCodec_TiffContext* context = CreateEncoder(stream, count);
  if (!context) return 0;
  bool ok = true;
  // Calls WriteFrame directly, since EncodeFrame would close the context on failure and the Close
  // below would then do so a second time. The first failure stops the loop; frames written before
  // it stay in the stream.
  for (int i = 0; ok && i < count; ++i)
    ok = WriteFrame(context, bitmaps[i], attributes ? attributes[i] : nullptr);
  Close(context);
  return ok ? 1 : 0;
}

void CCodec_TiffModule::DestroyEncoder(CCodec_TiffContext* context) { Close(context); }
