// BMP decoding: file header, core / info / larger info headers, palette or
// bit masks, then uncompressed, bit-field, RLE8 and RLE4 pixel data, pushed
// in pieces by the client.
#include "core/codecs/codec_bmp.h"

#include <csetjmp>
#include <cstring>

namespace {

// ReadHeader and LoadImage move through these in the order 1, 2, 3, 4, 0. A header step is left
// only after its bytes were read in full, so the same call can be repeated once more input is fed.
// kFinished alone does not mean success, since some errors set it too; bFinished tells the two
// apart.
enum Status : int32_t {
  kFinished = 0,
  kFileHeader = 1,
  kPaletteOrMasks = 2,
  kHeaderDone = 3,
  kPixelData = 4,
};

enum Compression : int32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

const char kCorrupt[] = "The Bmp File Is Corrupt";

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, because p[3] << 24 on a plain int could run into the sign
// bit.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Allocated as raw memory and zero-filled in StartProgressive, so no constructor runs for it; its
// members have to stay plain data for which all zeros is a valid start.
struct CCodec_BmpDecoderState {
  jmp_buf jump;
  // Points at the module's 256-byte error text, so all contexts of one module share it and the
  // module has to outlive them.
  char* pErrorText;
  CCodec_BmpContext* pContext;
  uint8_t* pFileHeader;  // 14 bytes; its data offset raised to the minimum
  int32_t nWidth;
  int32_t nHeight;
  int32_t nCompression;
  int32_t nComponents;
  uint32_t nSrcRowBytes;
  uint32_t nOutRowBytes;
  uint8_t* pOutRow;
  uint16_t nBitCount;
  uint32_t nColoursUsed;
  int32_t bTopDown;
  int32_t nPaletteEntries;
  int32_t bOs2;
  uint32_t* pPalette;
  uint32_t nFileSize;
  uint32_t nInfoSize;
  int32_t nRowsDelivered;
  int64_t nFilled;  // bytes (RLE8) or pixels (RLE4) of the current row
  int32_t nXPixelsPerMetre;
  int32_t nYPixelsPerMetre;
  uint32_t nMasks[3];  // red, green, blue
  ICodec_BmpModule::RepositionCallback pReposition;
  ICodec_BmpModule::RowCallback pRow;
  // The client's buffer, borrowed and not copied. nPosition counts the bytes taken from it by the
  // current step but not yet committed.
  const uint8_t* pBase;
  uint32_t nAvailable;
  uint32_t nPosition;
  int32_t nStatus;
  int32_t bFinished;
};

class CCodec_BmpContext {
 public:
  CCodec_BmpDecoderState* pState;
  CCodec_BmpModule* pModule;
  void* pClient;
  void* (*pAlloc)(size_t count, size_t unit, int flags);
  void (*pFree)(void* p, int flags);
};

namespace {

using State = CCodec_BmpDecoderState;

// Jumps back to the setjmp in ReadHeader or LoadImage, so it may be called only beneath those two.
// The jump runs no destructors: keep objects that need one out of the functions in between.
[[noreturn]] void Fail(State* s, const char* text) {
  std::strncpy(s->pErrorText, text, 255);
  s->pErrorText[255] = 0;
  longjmp(s->jump, 1);
}

// The next n bytes, or null (nothing consumed) when the input lacks them.
const uint8_t* Take(State* s, uint64_t n) {
  // Summed in 64 bits because n may exceed 32 bits, for instance 14 plus an info size taken
  // straight from the data.
  if (uint64_t(s->nPosition) + n > s->nAvailable) return nullptr;
  const uint8_t* p = s->pBase + s->nPosition;
  s->nPosition += uint32_t(n);
  return p;
}

// Makes the bytes taken so far final by moving the base past them. After this, a NeedInput rewinds
// only to this point and GetRemainingInput no longer reports them.
void Commit(State* s) {
  s->pBase += s->nPosition;
  s->nAvailable -= s->nPosition;
  s->nPosition = 0;
}

// Gives up what a failed step read.
int NeedInput(State* s) {
  s->nPosition = 0;
  return 2;
}

// A bit-field channel: the masked bits brought to 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  // Mask 0x7C00 has low = 10 and span = 5, so a full channel gives v = 31 and the result 31 << 3 =
  // 248, not 255. Masks wider than 8 bits lose their low bits. The zero test comes first because
  // ctz and clz are undefined for 0.
  if (!mask) return 0;
  const int low = __builtin_ctz(mask);
  const int span = 32 - __builtin_clz(mask) - low;
  const uint32_t v = (pixel & mask) >> low;
  return uint8_t(span < 8 ? v << (8 - span) : v >> (span - 8));
}

void DeliverRow(State* s) {
  // Bottom-up data arrives last row first: with nHeight 3 the callback gets rows 2, 1, 0. pOutRow
  // is reused for the next row, so its content holds only during the callback.
  const int k = s->nRowsDelivered++;
  const int row = s->bTopDown ? k : s->nHeight - k - 1;
  if (s->pRow) s->pRow(s->pContext->pClient, row, s->pOutRow);
}

// RLE data may leave pixels unwritten; clearing gives them the value 0 instead of what the
// previous row held there.
void ClearRow(State* s) {
  std::memset(s->pOutRow, 0, s->nOutRowBytes);
  s->nFilled = 0;
}

// Rows of 1 and 4 bits become one palette index per byte, leftmost pixel from the highest bits:
// for 1 bit, x = 10 reads bit 5 of src[1]. Masked pixels are written blue, green, red, the order
// in which 24-bit rows are already stored.
void ConvertRow(State* s, const uint8_t* src) {
  uint8_t* out = s->pOutRow;
  const int w = s->nWidth;
  switch (s->nBitCount) {
    case 1:
      for (int x = 0; x < w; ++x) out[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    case 4:
      for (int x = 0; x < w; ++x) out[x] = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
      break;
    case 16:
      for (int x = 0; x < w; ++x) {
        const uint32_t p = Le16(src + 2 * x);
        out[3 * x] = Channel(p, s->nMasks[2]);
        out[3 * x + 1] = Channel(p, s->nMasks[1]);
        out[3 * x + 2] = Channel(p, s->nMasks[0]);
      }
      break;
    case 32:
      if (s->nCompression == kBitFields) {
        for (int x = 0; x < w; ++x) {
          const uint32_t p = Le32(src + 4 * x);
          out[4 * x] = Channel(p, s->nMasks[2]);
          out[4 * x + 1] = Channel(p, s->nMasks[1]);
          out[4 * x + 2] = Channel(p, s->nMasks[0]);
          out[4 * x + 3] = 0;
        }
        break;
      }
      [[fallthrough]];
    default:  // 8 and 24 bits: the source row as it is
      // The copy fits because at 8, 24 and 32 bits the source and output rows have the same padded
      // size.
      std::memcpy(out, src, s->nSrcRowBytes);
      break;
  }
}

// Commits after each row, so when input runs short only the unfinished row has to be fed again and
// nRowsDelivered marks where to resume. A height of 0 finishes at once without a callback.
int DecodeRows(State* s) {
  while (s->nRowsDelivered < s->nHeight) {
    const uint8_t* src = Take(s, s->nSrcRowBytes);
    if (!src) return NeedInput(s);
    ConvertRow(s, src);
    DeliverRow(s);
    Commit(s);
  }
  s->nStatus = kFinished;
  s->bFinished = 1;
  return 1;
}

// Stores n pixels of the RLE value (RLE4: alternating nibbles) or of the
// absolute bytes at the row's fill position.
void PutRlePixels(State* s, int64_t n, const uint8_t* bytes, int value, bool nibbles) {
  // Nothing is checked against the row's end here; n must already have passed through RlePixels.
  uint8_t* out = s->pOutRow + s->nFilled;
  for (int64_t i = 0; i < n; ++i) {
    if (!nibbles)
      out[i] = bytes ? bytes[i] : uint8_t(value);
    else if (bytes)
      out[i] = (i & 1) ? bytes[i >> 1] & 15 : bytes[i >> 1] >> 4;
    else
      out[i] = (i & 1) ? value & 15 : value >> 4;
  }
  s->nFilled += n;
}

// How many of n pixels of an RLE run or absolute run go into the row.
int64_t RlePixels(State* s, int64_t n) {
  // An RLE8 run that would pass the end of the row is treated as corrupt, not wrapped or cut. Room
  // is the smaller of the two row sizes, less what is already filled.
  if (s->nCompression == kRle8) {
    const int64_t room = int64_t(s->nSrcRowBytes < s->nOutRowBytes ? s->nSrcRowBytes
                                                                   : s->nOutRowBytes) -
                         s->nFilled;
    if (n > room) Fail(s, kCorrupt);
    return n;
  }
  // The source row holds two pixels per byte, so the run and the filled part are halved before
  // comparing: 5 pixels after 4 count as 3 + 2 = 5 bytes.
  if (int64_t(s->nSrcRowBytes) < (n + 1) / 2 + s->nFilled / 2) Fail(s, kCorrupt);
  const int64_t room = int64_t(s->nOutRowBytes) - s->nFilled;
  if (n > room) n = room - 1 > 0 ? room - 1 : 0;
  return n;
}

int DecodeRle(State* s) {
  const bool nibbles = s->nCompression == kRle4;
  for (;;) {
    // Every code is taken whole, with its delta or absolute bytes, before a pixel or row is
    // touched. On short input the code can then be replayed from its first byte without drawing
    // anything twice.
    const uint8_t* code = Take(s, 2);
    if (!code) return NeedInput(s);
    if (code[0]) {
      PutRlePixels(s, RlePixels(s, code[0]), nullptr, code[1], nibbles);
      Commit(s);
      continue;
    }
    switch (code[1]) {
      case 0:  // end of line
        // The last row may end with this code before the end-of-bitmap code; one more is an error,
        // and kFinished without bFinished makes it permanent.
        if (s->nRowsDelivered >= s->nHeight) {
          s->nStatus = kFinished;
          Fail(s, kCorrupt);
        }
        DeliverRow(s);
        ClearRow(s);
        break;
      case 1:  // end of bitmap
        // Sends the row in progress; rows beyond it get no callback.
        if (s->nRowsDelivered < s->nHeight) DeliverRow(s);
        Commit(s);
        s->nStatus = kFinished;
        s->bFinished = 1;
        return 1;
      case 2: {  // delta
        const uint8_t* d = Take(s, 2);
        if (!d) return NeedInput(s);
        const int64_t column = s->nFilled + d[0];
        // Both targets are checked before a row goes out, so a bad delta delivers nothing.
        if (column >= int64_t(s->nOutRowBytes) || int64_t(s->nRowsDelivered) + d[1] >= s->nHeight)
          Fail(s, "The Bmp File Is Corrupt Or Not Supported");
        if (d[1] > 0) {
          // The current row goes out as it stands, the skipped rows cleared.
          DeliverRow(s);
          ClearRow(s);
          // With d[1] = 3, the current row and two cleared rows are delivered, and drawing goes on
          // in the third row below.
          for (int i = 1; i < d[1]; ++i) DeliverRow(s);
        }
        // Set after ClearRow, which resets nFilled to 0; the delta keeps the column reached plus
        // d[0].
        s->nFilled = column;
        break;
      }
      default: {  // absolute run
        const int n = code[1];
        const int bytes = nibbles ? (n + 1) / 2 : n;
        // Absolute runs are padded to an even byte count: 5 RLE4 pixels fill 3 bytes and take 4.
        // Leaving the pad byte would shift every later code.
        const uint8_t* run = Take(s, (bytes + 1) & ~1);
        if (!run) return NeedInput(s);
        PutRlePixels(s, RlePixels(s, n), run, 0, nibbles);
        break;
      }
    }
    Commit(s);
  }
}

// File header and info header.
void ReadFileAndInfoHeader(State* s, const uint8_t* h) {
  std::memcpy(s->pFileHeader, h, 14);
  s->nFileSize = Le32(h + 2);
  const uint8_t* info = h + 14;
  const uint32_t size = s->nInfoSize;
  if (size == 12) {
    s->bOs2 = 1;
    s->nWidth = Le16(info + 4);
    s->nHeight = Le16(info + 6);
    s->nBitCount = Le16(info + 10);
    s->nCompression = kRgb;
  } else {
    s->nWidth = int32_t(Le32(info + 4));
    const int32_t height = int32_t(Le32(info + 8));
    s->nBitCount = Le16(info + 14);
    s->nCompression = int32_t(Le32(info + 16));
    s->nXPixelsPerMetre = int32_t(Le32(info + 24));
    s->nYPixelsPerMetre = int32_t(Le32(info + 28));
    s->nColoursUsed = Le32(info + 32);
    // Tested before the sign is removed, because -INT32_MIN overflows.
    if (height == INT32_MIN) Fail(s, kCorrupt);
    s->bTopDown = height < 0;
    s->nHeight = height < 0 ? -height : height;
    // Headers longer than 40 bytes are accepted only for uncompressed data with one plane and no
    // colour count.
    if (size > 40 && (s->nCompression != kRgb || Le16(info + 12) != 1 || s->nColoursUsed != 0))
      Fail(s, "Unsupported Bmp File");
  }
  switch (s->nBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
      // Keeps the palette within what a pixel can index, for instance 256 entries at 8 bits.
      if (s->nColoursUsed > (uint32_t(1) << s->nBitCount)) Fail(s, kCorrupt);
      break;
    case 32:
      break;
    default:
      Fail(s, kCorrupt);
  }
  // The unsigned cast also turns away negative compression values.
  if (s->nWidth <= 0 || uint32_t(s->nCompression) > kBitFields) Fail(s, kCorrupt);
  const uint64_t width = uint64_t(s->nWidth);
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 * 4 = 32 bytes.
  // The 64-bit width keeps the product from overflowing before the limit check below.
  const uint64_t srcRow = (s->nBitCount * width + 31) / 32 * 4;
  uint64_t outRow;
  if (s->nBitCount <= 8) {
    s->nComponents = 1;
    outRow = (width * 8 + 31) / 32 * 4;
  } else if (s->nBitCount < 32) {
    s->nComponents = 3;
    outRow = (width * 24 + 31) / 32 * 4;
  } else {
    s->nComponents = 4;
    outRow = srcRow;
  }
  if (srcRow > UINT32_MAX || outRow > UINT32_MAX) Fail(s, kCorrupt);
  s->nSrcRowBytes = uint32_t(srcRow);
  s->nOutRowBytes = uint32_t(outRow);
  s->pOutRow = static_cast<uint8_t*>(ZR_MemAlloc(s->nOutRowBytes, 1, ZR_MEM_QUIET));
  if (!s->pOutRow) Fail(s, "Out Of Memory");
  std::memset(s->pOutRow, 0, s->nOutRowBytes);
}

// Palette or bit masks; false when the input lacks them.
bool ReadPaletteOrMasks(State* s) {
  uint64_t minOffset;
  if (s->nCompression != kBitFields) {
    // The smallest possible pixel-data offset: file header and info header, plus the palette if
    // there is one.
    minOffset = 14 + uint64_t(s->nInfoSize);
    if (s->nBitCount == 16) {
      s->nMasks[0] = 0x7C00;
      s->nMasks[1] = 0x3E0;
      s->nMasks[2] = 0x1F;
    } else if (s->nBitCount < 16) {
      // A colour count of 0 means the full palette, such as 16 entries at 4 bits. Entries take 3
      // bytes after a 12-byte header and 4 otherwise.
      const uint32_t entries = s->nColoursUsed ? s->nColoursUsed : 1u << s->nBitCount;
      const uint32_t entrySize = s->bOs2 ? 3 : 4;
      const uint8_t* p = Take(s, uint64_t(entries) * entrySize);
      if (!p) return false;
      s->pPalette = static_cast<uint32_t*>(ZR_MemAlloc(entries, 4, ZR_MEM_QUIET));
      if (!s->pPalette) Fail(s, "Out Of Memory");
      for (uint32_t i = 0; i < entries; ++i, p += entrySize)
        s->pPalette[i] = s->bOs2 ? uint32_t(p[2]) << 16 | p[1] << 8 | p[0] : Le32(p);
      s->nPaletteEntries = int32_t(entries);
      minOffset += uint64_t(entries) * entrySize;
    }
  } else {
    if (s->nBitCount != 16 && s->nBitCount != 32) Fail(s, kCorrupt);
    const uint8_t* p = Take(s, 12);
    if (!p) return false;
    for (int i = 0; i < 3; ++i) s->nMasks[i] = Le32(p + 4 * i);
    const uint32_t* m = s->nMasks;
    // Overlapping masks would put one bit into two channels.
    if ((m[0] & m[1]) || (m[0] & m[2]) || (m[1] & m[2]))
      Fail(s, "The Bitfield Bmp File Is Corrupt");
    minOffset = uint64_t(s->nInfoSize) + 26;
  }
  if (minOffset > UINT32_MAX) Fail(s, kCorrupt);
  // An offset pointing into the headers or palette is raised to the minimum, since LoadImage
  // passes this field to the reposition callback.
  if (Le32(s->pFileHeader + 10) < minOffset) {
    uint8_t* f = s->pFileHeader + 10;
    for (int i = 0; i < 4; ++i) f[i] = uint8_t(minOffset >> (8 * i));
  }
  return true;
}

}  // namespace

CCodec_BmpModule::CCodec_BmpModule() { std::memset(m_szLastError, 0, sizeof(m_szLastError)); }

CCodec_BmpContext* CCodec_BmpModule::StartProgressive(void* client) {
  CCodec_BmpContext* ctx =
      static_cast<CCodec_BmpContext*>(ZR_MemAlloc(1, sizeof(CCodec_BmpContext), ZR_MEM_QUIET));
  if (!ctx) return nullptr;
  State* s = static_cast<State*>(ZR_MemAlloc(1, sizeof(State), ZR_MEM_QUIET));
  uint8_t* header = static_cast<uint8_t*>(ZR_MemAlloc(14, 1, ZR_MEM_QUIET));
  if (!s || !header) {
    ZR_MemFree(s, 0);
    ZR_MemFree(header, 0);
    ZR_MemFree(ctx, 0);
    return nullptr;
  }
  std::memset(s, 0, sizeof(State));
  std::memset(header, 0, 14);
  s->pFileHeader = header;
  s->pErrorText = m_szLastError;
  s->pContext = ctx;
  // The callbacks are copied here, so they must be set on the module before this call; later
  // changes do not reach this context.
  s->pReposition = m_pRepositionCallback;
  s->pRow = m_pRowCallback;
  s->nStatus = kFileHeader;
  ctx->pState = s;
  ctx->pModule = this;
  ctx->pClient = client;
  ctx->pAlloc = ZR_MemAlloc;
  ctx->pFree = ZR_MemFree;
  return ctx;
}

// Also frees the palette that ReadHeader handed out, so the client must not use that pointer
// afterwards.
void CCodec_BmpModule::FinishProgressive(CCodec_BmpContext* context) {
  if (!context) return;
  if (State* s = context->pState) {
    ZR_MemFree(s->pFileHeader, 0);
    ZR_MemFree(s->pPalette, 0);
    ZR_MemFree(s->pOutRow, 0);
    ZR_MemFree(s, 0);
  }
  context->pFree(context, 0);
}

uint32_t CCodec_BmpModule::GetRemainingInput(CCodec_BmpContext* context,
                                             const uint8_t** remaining) {
  if (!context) return 0;
  const State* s = context->pState;
  const uint32_t left = s->nAvailable - s->nPosition;
  if (remaining) *remaining = left ? s->pBase + s->nPosition : nullptr;
  return left;
}

// Replaces the earlier input, including any unread bytes, so call GetRemainingInput first. The
// data must stay valid while the context reads it.
void CCodec_BmpModule::FeedInput(CCodec_BmpContext* context, const uint8_t* data,
                                 uint32_t size) {
  if (!context) return;
  State* s = context->pState;
  s->pBase = data;
  s->nAvailable = data ? size : 0;
  s->nPosition = 0;
}

int CCodec_BmpModule::ReadHeader(CCodec_BmpContext* context, int* width, int* height,
                                 int* topDown, int* components, int* paletteEntries,
                                 uint32_t** palette, CCodec_ImageAttribute* attributes) {
  if (!context) return 0;
  State* s = context->pState;
  // Each entry point sets its own jump target, because a jump into a function that has returned is
  // undefined.
  if (setjmp(s->jump)) {
    s->nPosition = 0;
    return 0;
  }
  if (s->nStatus == kFileHeader) {
    // 18 bytes reach just past the info size field; once the size is known, both headers are taken
    // again from the start.
    const uint8_t* h = Take(s, 18);
    if (!h) return NeedInput(s);
    if (Le16(h) != 0x4D42) Fail(s, "Not A Bmp Image");
    s->nInfoSize = Le32(h + 14);
    if (s->nInfoSize != 12 && s->nInfoSize < 40) Fail(s, "Unsupported Bmp File");
    s->nPosition = 0;
    h = Take(s, 14 + uint64_t(s->nInfoSize));
    if (!h) return NeedInput(s);
    ReadFileAndInfoHeader(s, h);
    Commit(s);
    s->nStatus = kPaletteOrMasks;
  }
  if (s->nStatus == kPaletteOrMasks) {
    if (!ReadPaletteOrMasks(s)) return NeedInput(s);
    Commit(s);
    s->nStatus = kHeaderDone;
  }
  if (s->nStatus == kFinished && !s->bFinished) return 0;
  if (width) *width = s->nWidth;
  if (height) *height = s->nHeight;
  if (topDown) *topDown = s->bTopDown;
  if (components) *components = s->nComponents;
  if (paletteEntries) *paletteEntries = s->nPaletteEntries;
  if (palette) *palette = s->pPalette;
  if (attributes) {
    attributes->m_wResolutionUnit = 3;
    attributes->m_nXResolution = s->nXPixelsPerMetre;
    attributes->m_nYResolution = s->nYPixelsPerMetre;
    attributes->m_nBmpCompressType = s->nCompression;
  }
  return 1;
}

int CCodec_BmpModule::LoadImage(CCodec_BmpContext* context) {
  if (!context) return 0;
  State* s = context->pState;
  if (setjmp(s->jump)) {
    s->nPosition = 0;
    return 0;
  }
  if (s->nStatus == kFinished && s->bFinished) return 1;
  if (s->nStatus == kHeaderDone) {
    // Cleared before the callback, not after, so input that the client feeds from inside it is
    // kept.
    s->pBase = nullptr;
    s->nAvailable = 0;
    s->nPosition = 0;
    if (!s->pReposition || !s->pReposition(context->pClient, Le32(s->pFileHeader + 10))) {
      s->nStatus = kFinished;
      Fail(s, "The Bmp File Is Corrupt, Unexpected Stream Offset");
    }
    s->nRowsDelivered = 0;
    s->nFilled = 0;
    s->nStatus = kPixelData;
  }
  // Reached when the header has not been read in full or an earlier error ended the decoding.
  if (s->nStatus != kPixelData) Fail(s, "Any Uncontrol Error");
  switch (s->nCompression) {
    case kRgb:
    case kBitFields:
      return DecodeRows(s);
    case kRle8:
    case kRle4:
      return DecodeRle(s);
    default:
      Fail(s, "Any Uncontrol Error");
  }
}
