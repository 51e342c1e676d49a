// GIF decoding: header and global palette, a scan of the block structure
// that records every frame, and frame decoding through the LZW decoder with
// interlace passes, pushed in pieces by the client.
#include "core/codecs/codec_gif.h"

#include <csetjmp>
#include <cstring>

namespace {

// The scan and the decoder share these: kImageData means data blocks being skipped before the
// trailer is seen, and a frame being decoded after it.
enum Status : int32_t {
  kIntroducer = 1,
  kDone = 2,
  kExtensionLabel = 3,
  kComment = 5,
  kGraphicControl = 6,
  kPlainText = 7,
  kOtherExtension = 8,
  kImageDescriptor = 9,
  kImageData = 10,
};

constexpr int kTableSize = 4096;

// Interlace passes: first row and step.
constexpr int kPassStart[4] = {0, 4, 2, 1};
// With these, an interlaced frame of height 5 is delivered as rows 0, 4, 2, 1, 3.
constexpr int kPassStep[4] = {8, 8, 4, 2};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// State of one image's LZW stream, kept between calls so that decoding can stop at a full row or
// at the end of the input and resume there. A string in the table is stored as the code of its
// prefix plus one last byte.
struct CCodec_GifLzwDecoder {
  int32_t nCodeSize;
  int32_t nClear;
  int32_t nEnd;
  int32_t nNext;
  int32_t nWidth;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint16_t length[kTableSize];  // of each code's string (below the next code)
  // A string that did not fit the rest of the row: its bytes from nPendingAt
  // to nPendingEnd are output first.
  uint8_t pending[kTableSize];
  int32_t nPendingAt;
  int32_t nPendingEnd;
  int32_t nPrevious;  // -1: none since the last reset
  uint8_t nFirstByte;  // first byte of the last string
  uint32_t nBits;
  int32_t nBitCount;
  const uint8_t* pInput;
  uint32_t nInputLeft;
  char* pErrorText;
};

// Bit 0 of nFlags makes nTransparentIndex valid; bit 1 and bits 2 to 4 go to the frame start
// callback as separate values.
struct CCodec_GifGraphicControl {
  uint8_t nBlockSize;
  uint8_t nFlags;
  uint16_t nDelay;
  uint8_t nTransparentIndex;
};

struct CCodec_GifFrame {
  CCodec_GifGraphicControl* pGraphicControl;  // owned, or null
  uint8_t* pLocalPalette;                     // from the client, owned, or null
  uint16_t nLeft, nTop, nWidth, nHeight;
  uint8_t nFlags;
  uint8_t nCodeSize;
  uint32_t nDataPosition;
  uint8_t* pRowBuffer;  // owned while decoding
  int32_t nCurrentRow;
};

struct CCodec_GifPlainText {
  CCodec_GifGraphicControl* pGraphicControl;
  uint8_t header[13];
  uint8_t* pText;
  uint32_t nTextSize;
};

struct CCodec_GifDecoderState {
  // Set anew by each method that can fail, as a jump into a method that has already returned is
  // undefined.
  jmp_buf jump;
  char* pErrorText;
  CCodec_GifContext* pContext;
  int32_t bHeaderRead;
  int32_t nScreenWidth;
  int32_t nScreenHeight;
  uint8_t* pGlobalPalette;
  int32_t nGlobalEntries;
  int32_t nSortFlag;
  int32_t nColourResolution;
  int32_t nBackgroundIndex;
  uint8_t nPixelAspect;
  CCodec_GifLzwDecoder* pLzw;
  // Decoding position in the current frame.
  uint32_t nRowFilled;
  int32_t nPass;
  int32_t bFrameComplete;  // every row delivered: later rows are dropped
  int32_t nDecodingFrame;
  CCodec_GifFrame** pFrames;
  int32_t nFrameCount;
  int32_t bCounted;
  const uint8_t* pFed;  // start of the client's current input
  const uint8_t* pBase;
  uint32_t nAvailable;
  uint32_t nPosition;
  int32_t nStatus;
  int32_t bInSubBlocks;  // a comment or plain text's sub-blocks have begun
  ICodec_GifModule::PositionCallback pPosition;
  ICodec_GifModule::PaletteBufferCallback pPaletteBuffer;
  ICodec_GifModule::FrameStartCallback pFrameStart;
  ICodec_GifModule::RowCallback pRow;
  uint8_t* pComment;
  uint32_t nCommentSize;
  // The last graphic control read, waiting for the image or plain text it applies to, which then
  // takes over its ownership.
  CCodec_GifGraphicControl* pPendingControl;
  CCodec_GifPlainText** pPlainTexts;
  int32_t nPlainTextCount;
};

class CCodec_GifContext {
 public:
  CCodec_GifDecoderState* pState;
  CCodec_GifModule* pModule;
  void* pClient;
  void* (*pAlloc)(size_t count, size_t unit, int flags);
  void (*pFree)(void* p, int flags);
};

namespace {

using State = CCodec_GifDecoderState;
using Lzw = CCodec_GifLzwDecoder;
using Frame = CCodec_GifFrame;

// longjmp runs no clean-up on its way, so a caller first frees what the state does not hold yet.
// The text buffer must have room for 256 bytes.
[[noreturn]] void Fail(State* s, const char* text) {
  std::strncpy(s->pErrorText, text, 255);
  s->pErrorText[255] = 0;
  longjmp(s->jump, 1);
}

// Consumes n bytes or none: null means the input is too short and the position is unchanged. The
// sum is taken in 64 bits so that a large n cannot wrap.
const uint8_t* Take(State* s, uint32_t n) {
  if (uint64_t(s->nPosition) + n > s->nAvailable) return nullptr;
  const uint8_t* p = s->pBase + s->nPosition;
  s->nPosition += n;
  return p;
}

// Makes the bytes taken so far final. Called after a complete step, so that a step short of input
// can be repeated from its start.
void Commit(State* s) {
  s->pBase += s->nPosition;
  s->nAvailable -= s->nPosition;
  s->nPosition = 0;
}

// Undoes the takes since the last Commit and reports 2. The client then feeds the unconsumed bytes
// again, followed by more.
int NeedInput(State* s) {
  s->nPosition = 0;
  return 2;
}

void* AllocOrFail(State* s, size_t size) {
  void* p = ZR_MemAlloc(size ? size : 1, 1, ZR_MEM_QUIET);
  if (!p) Fail(s, "Out Of Memory");
  return p;
}

// Appends n bytes to a growing buffer.
void Append(State* s, uint8_t*& buffer, uint32_t& size, const uint8_t* data, uint32_t n) {
  if (!n) return;
  uint8_t* grown = static_cast<uint8_t*>(ZR_MemRealloc(buffer, size_t(size) + n, 1, ZR_MEM_QUIET));
  if (!grown) Fail(s, "Out Of Memory");
  std::memcpy(grown + size, data, n);
  // Buffer and size change only after the allocation succeeded, so that the state still describes
  // the old buffer when Fail is called.
  buffer = grown;
  size += n;
}

// One data sub-block: -1 when the input lacks it (nothing consumed), else
// its size, with the bytes in `data`.
int TakeSubBlock(State* s, const uint8_t** data) {
  const uint8_t* size = Take(s, 1);
  if (!size) return -1;
  const uint8_t* bytes = Take(s, *size);
  if (!bytes) {
    // The size byte goes back as well, else the next try would take a data byte for a size.
    s->nPosition = 0;
    return -1;
  }
  *data = bytes;
  return *size;
}

void LzwReset(Lzw* l) {
  // For a code size of 2 the clear code is 4, the end code 5, the next code 6, and codes start at
  // 3 bits.
  l->nWidth = l->nCodeSize + 1;
  l->nNext = l->nEnd + 1;
  l->nPrevious = -1;
  // The entries from the next code on keep what they held: none is read
  // before it is set again.
}

void LzwInit(Lzw* l, int codeSize) {
  l->nCodeSize = codeSize;
  l->nClear = 1 << codeSize;
  l->nEnd = l->nClear + 1;
  for (int c = 0; c < l->nClear; ++c) l->length[c] = 1;
  l->nPendingAt = l->nPendingEnd = 0;
  l->nBits = 0;
  l->nBitCount = 0;
  l->pInput = nullptr;
  l->nInputLeft = 0;
  LzwReset(l);
}

// Decodes into out (room bytes). 0 error, 1 end code, 2 input used up,
// 3 out full; *written bytes were stored.
int LzwDecode(Lzw* l, uint8_t* out, uint32_t room, uint32_t* written) {
  uint32_t n = 0;
  for (;;) {
    while (l->nPendingAt < l->nPendingEnd && n < room) out[n++] = l->pending[l->nPendingAt++];
    *written = n;
    if (n == room) return 3;
    // Nothing is pending from here on, and the row has room.
    while (l->nBitCount < l->nWidth && l->nInputLeft) {
      // New bytes go above the bits still held, as GIF packs codes from the low bit up. With codes
      // of at most 12 bits, no more than 11 are held when a byte is added, so 32 bits are enough.
      l->nBits |= uint32_t(*l->pInput++) << l->nBitCount;
      l->nBitCount += 8;
      --l->nInputLeft;
    }
    if (l->nBitCount < l->nWidth) return 2;
    if (l->nWidth > 12) {
      std::strncpy(l->pErrorText, "Code Length Out Of Range", 255);
      return 0;
    }
    const int code = int(l->nBits & ((1u << l->nWidth) - 1));
    l->nBits >>= l->nWidth;
    l->nBitCount -= l->nWidth;
    if (code == l->nClear) {
      LzwReset(l);
      continue;
    }
    if (code == l->nEnd) return 1;
    if (l->nPrevious < 0) {
      // The first code after a reset is a byte of its own.
      if (code > l->nClear) return 0;
      out[n++] = uint8_t(code);
      l->nFirstByte = uint8_t(code);
      // No table entry is made here, since an entry needs a previous string.
      l->nPrevious = code;
      continue;
    }
    // A code past the next one has no string.
    if (code > l->nNext) return 0;
    // The code's string (for the next code, not in the table yet: the
    // previous string and its own first byte), written from its end:
    // straight into the row when it fits there, else into `pending`. Each
    // code's string is one longer than that of a code below it, so that none
    // is longer than the table.
    const bool next = code == l->nNext;
    int c = next ? l->nPrevious : code;
    const uint32_t length = uint32_t(l->length[c]) + next;
    const bool fits = length <= room - n;
    uint8_t* end = (fits ? out + n : l->pending) + length - 1;
    if (next) *end-- = l->nFirstByte;
    while (c > l->nEnd) {
      *end-- = l->suffix[c];
      c = l->prefix[c];
    }
    if (c >= l->nClear) return 0;
    *end = uint8_t(c);
    if (fits) {
      n += length;
    } else {
      // The top of the loop then copies what fits: with 3 bytes of room and a string of 5, three
      // go out now and the other two open the next row.
      l->nPendingAt = 0;
      l->nPendingEnd = int32_t(length);
    }
    // The new entry is the previous string plus the first byte of this one, which the walk above
    // left in c. A full table takes no more entries, and the width stays at 12 until a clear code.
    if (l->nNext < kTableSize) {
      l->prefix[l->nNext] = uint16_t(l->nPrevious);
      l->suffix[l->nNext] = uint8_t(c);
      l->length[l->nNext] = uint16_t(l->length[l->nPrevious] + 1);
      ++l->nNext;
      // The width grows as soon as the next code needs it: when nNext reaches 8, codes change from
      // 3 to 4 bits.
      if (l->nNext == (1 << l->nWidth) && l->nWidth < 12) ++l->nWidth;
    }
    l->nFirstByte = uint8_t(c);
    l->nPrevious = code;
  }
}

// At least 1: with no room LzwDecode would return 3 without using any input, and LoadFrame would
// loop for ever.
uint32_t RowWidth(const Frame* f) { return f->nWidth ? f->nWidth : 1; }

// Hands the row buffer out as the current row and moves to the next row of
// the frame (in pass order when interlaced). Rows after the last are dropped.
void DeliverRow(State* s, Frame* f) {
  if (s->bFrameComplete) return;
  if (s->pRow) s->pRow(s->pContext->pClient, f->nCurrentRow, f->pRowBuffer);
  if (f->nFlags & 0x40) {
    f->nCurrentRow += kPassStep[s->nPass];
    // A loop, because a low frame can have passes without rows: at height 2, after row 0 the
    // starts 4 and 2 are skipped and row 1 follows.
    while (f->nCurrentRow >= f->nHeight && s->nPass < 4) {
      if (++s->nPass < 4) f->nCurrentRow = kPassStart[s->nPass];
    }
    if (s->nPass >= 4) s->bFrameComplete = 1;
  } else if (++f->nCurrentRow >= f->nHeight) {
    s->bFrameComplete = 1;
  }
}

void FreeRowBuffer(Frame* f) {
  ZR_MemFree(f->pRowBuffer, 0);
  f->pRowBuffer = nullptr;
}

void FreeFrame(Frame* f) {
  ZR_MemFree(f->pGraphicControl, 0);
  // The client's palette buffer is freed here, so the palette callback has to return memory from
  // the memory manager.
  ZR_MemFree(f->pLocalPalette, 0);
  ZR_MemFree(f->pRowBuffer, 0);
  ZR_MemFree(f, 0);
}

void FillAttributes(State* s, const Frame* f, CCodec_ImageAttribute* attributes) {
  if (!attributes) return;
  attributes->m_nGifLeft = f->nLeft;
  attributes->m_nGifTop = f->nTop;
  attributes->m_fAspectRatio = float(s->nPixelAspect);
  // Author and time from the last comment: a length byte and the author,
  // then 20 and the 20 bytes of the time.
  const uint32_t size = s->nCommentSize;
  if (size <= 21) return;
  const uint8_t* text = s->pComment;
  uint32_t n = text[0];
  // Leaves room for the length byte, the 20 and the time: of 30 bytes the author gets at most 8,
  // the marker is then at 9 and the time fills 10 to 29.
  if (n > size - 22) n = size - 22;
  if (n == 0)
    attributes->m_sAuthor = CZR_ByteString();
  else
    attributes->m_sAuthor = CZR_ByteString(reinterpret_cast<const char*>(text + 1), int(n));
  if (text[1 + n] == 20) std::memcpy(attributes->m_szTime, text + 2 + n, 20);
}

// One step of the block scan; false when the input lacks it.
bool ScanStep(State* s) {
  switch (s->nStatus) {
    case kIntroducer: {
      const uint8_t* p = Take(s, 1);
      if (!p) return false;
      if (*p == '!') s->nStatus = kExtensionLabel;
      if (*p == ',') s->nStatus = kImageDescriptor;
      if (*p == ';') {
        s->nStatus = kDone;
        // Only the trailer completes the count, and LoadFrame returns 0 before it.
        s->bCounted = 1;
      }
      return true;
    }
    case kExtensionLabel: {
      const uint8_t* p = Take(s, 1);
      if (!p) return false;
      s->nStatus = *p == 0x01 ? kPlainText : *p == 0xF9 ? kGraphicControl
                                         : *p == 0xFE ? kComment : kOtherExtension;
      return true;
    }
    case kGraphicControl: {
      const uint8_t* p = Take(s, 6);
      if (!p) return false;
      if (!s->pPendingControl)
        s->pPendingControl = static_cast<CCodec_GifGraphicControl*>(
            AllocOrFail(s, sizeof(CCodec_GifGraphicControl)));
      *s->pPendingControl = {p[0], p[1], Le16(p + 2), p[4]};
      s->nStatus = kIntroducer;
      return true;
    }
    case kPlainText:
      if (!s->bInSubBlocks) {
        const uint8_t* p = Take(s, 13);
        if (!p) return false;
        auto* record = static_cast<CCodec_GifPlainText*>(AllocOrFail(s, sizeof(CCodec_GifPlainText)));
        std::memset(record, 0, sizeof(*record));
        std::memcpy(record->header, p, 13);
        auto** grown = static_cast<CCodec_GifPlainText**>(ZR_MemRealloc(
            s->pPlainTexts, size_t(s->nPlainTextCount) + 1, sizeof(void*), ZR_MEM_QUIET));
        if (!grown) {
          ZR_MemFree(record, 0);
          Fail(s, "Out Of Memory");
        }
        s->pPlainTexts = grown;
        s->pPlainTexts[s->nPlainTextCount++] = record;
        record->pGraphicControl = s->pPendingControl;
        s->pPendingControl = nullptr;
        // Set once the record is in the list: from now on sub-blocks are appended to the last
        // entry, and the 13 header bytes are not taken again.
        s->bInSubBlocks = 1;
        return true;
      }
      [[fallthrough]];
    case kComment:
    case kOtherExtension:
    case kImageData: {
      if (s->nStatus == kComment && !s->bInSubBlocks) {
        s->nCommentSize = 0;
        s->bInSubBlocks = 1;
      }
      // Data of images and of other extensions is walked over without being kept; LoadFrame needs
      // the image data fed again.
      const uint8_t* data = nullptr;
      const int n = TakeSubBlock(s, &data);
      if (n < 0) return false;
      if (n == 0) {
        s->nStatus = kIntroducer;
        s->bInSubBlocks = 0;
      } else if (s->nStatus == kComment) {
        Append(s, s->pComment, s->nCommentSize, data, uint32_t(n));
      } else if (s->nStatus == kPlainText) {
        CCodec_GifPlainText* record = s->pPlainTexts[s->nPlainTextCount - 1];
        Append(s, record->pText, record->nTextSize, data, uint32_t(n));
      }
      return true;
    }
    case kImageDescriptor: {
      if (!s->bHeaderRead) Fail(s, "No Image Header Info");
      const uint8_t* d = Take(s, 9);
      if (!d) return false;
      const int left = Le16(d), top = Le16(d + 2), width = Le16(d + 4), height = Le16(d + 6);
      const uint8_t flags = d[8];
      if (left + width > s->nScreenWidth || top + height > s->nScreenHeight) {
        // Not recorded: the scan goes on after the descriptor.
        s->nStatus = kIntroducer;
        return true;
      }
      const uint32_t paletteSize = (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
      const uint8_t* palette = Take(s, paletteSize);
      const uint8_t* codeSize = palette ? Take(s, 1) : nullptr;
      // Palette and code size must both be there before the callbacks below run, or a repeated
      // step would ask the client for a second palette.
      if (!codeSize) return false;
      uint8_t* local = nullptr;
      if (paletteSize && s->pPaletteBuffer) {
        local = s->pPaletteBuffer(s->pContext->pClient, s->nFrameCount, int(paletteSize));
        if (local) std::memcpy(local, palette, paletteSize);
      }
      uint32_t clientPosition = 0;
      if (s->pPosition) s->pPosition(s->pContext->pClient, &clientPosition);
      Frame* f = static_cast<Frame*>(ZR_MemAlloc(1, sizeof(Frame), ZR_MEM_QUIET));
      auto** grown = f ? static_cast<Frame**>(ZR_MemRealloc(
                             s->pFrames, size_t(s->nFrameCount) + 1, sizeof(void*), ZR_MEM_QUIET))
                       : nullptr;
      if (!grown) {
        ZR_MemFree(f, 0);
        ZR_MemFree(local, 0);
        Fail(s, "Out Of Memory");
      }
      std::memset(f, 0, sizeof(Frame));
      f->pLocalPalette = local;
      f->nLeft = uint16_t(left), f->nTop = uint16_t(top);
      f->nWidth = uint16_t(width), f->nHeight = uint16_t(height);
      f->nFlags = flags;
      f->nCodeSize = *codeSize;
      // The position from the client is taken as that of pFed. With 1000 from the client, 40 bytes
      // committed and 10 taken in this step, the data starts at 1050.
      f->nDataPosition =
          clientPosition + uint32_t(s->pBase - s->pFed) + s->nPosition;
      f->pGraphicControl = s->pPendingControl;
      s->pPendingControl = nullptr;
      s->pFrames = grown;
      s->pFrames[s->nFrameCount++] = f;
      s->nStatus = kImageData;
      return true;
    }
    default:
      s->nStatus = kIntroducer;
      return true;
  }
}

}  // namespace

CCodec_GifModule::CCodec_GifModule() { std::memset(m_szLastError, 0, sizeof(m_szLastError)); }

CCodec_GifContext* CCodec_GifModule::StartProgressive(void* client) {
  CCodec_GifContext* ctx =
      static_cast<CCodec_GifContext*>(ZR_MemAlloc(1, sizeof(CCodec_GifContext), ZR_MEM_QUIET));
  State* s = static_cast<State*>(ZR_MemAlloc(1, sizeof(State), ZR_MEM_QUIET));
  if (!ctx || !s) {
    ZR_MemFree(ctx, 0);
    ZR_MemFree(s, 0);
    return nullptr;
  }
  std::memset(s, 0, sizeof(State));
  // Errors are written into the module's own text, so the module must outlive the context, and its
  // contexts share one text.
  s->pErrorText = m_szLastError;
  s->pContext = ctx;
  s->nStatus = kIntroducer;
  s->nDecodingFrame = -1;
  s->pPosition = m_pPositionCallback;
  s->pPaletteBuffer = m_pPaletteBufferCallback;
  s->pFrameStart = m_pFrameStartCallback;
  s->pRow = m_pRowCallback;
  ctx->pState = s;
  ctx->pModule = this;
  ctx->pClient = client;
  ctx->pAlloc = ZR_MemAlloc;
  ctx->pFree = ZR_MemFree;
  return ctx;
}

void CCodec_GifModule::FinishProgressive(CCodec_GifContext* context) {
  if (!context) return;
  if (State* s = context->pState) {
    ZR_MemFree(s->pGlobalPalette, 0);
    ZR_MemFree(s->pLzw, 0);
    for (int i = 0; i < s->nFrameCount; ++i) FreeFrame(s->pFrames[i]);
    ZR_MemFree(s->pFrames, 0);
    ZR_MemFree(s->pComment, 0);
    ZR_MemFree(s->pPendingControl, 0);
    for (int i = 0; i < s->nPlainTextCount; ++i) {
      ZR_MemFree(s->pPlainTexts[i]->pGraphicControl, 0);
      ZR_MemFree(s->pPlainTexts[i]->pText, 0);
      ZR_MemFree(s->pPlainTexts[i], 0);
    }
    ZR_MemFree(s->pPlainTexts, 0);
    ZR_MemFree(s, 0);
  }
  context->pFree(context, 0);
}

// Gives the bytes not consumed yet, still in the client's buffer; after a result of 2 they have to
// come first in the next FeedInput.
uint32_t CCodec_GifModule::GetRemainingInput(CCodec_GifContext* context,
                                             const uint8_t** remaining) {
  if (!context) return 0;
  const State* s = context->pState;
  const uint32_t left = s->nAvailable - s->nPosition;
  if (remaining) *remaining = left ? s->pBase + s->nPosition : nullptr;
  return left;
}

void CCodec_GifModule::FeedInput(CCodec_GifContext* context, const uint8_t* data,
                                 uint32_t size) {
  if (!context) return;
  State* s = context->pState;
  // Replaces the old input rather than adding to it, and keeps only the pointer: the buffer has to
  // stay until the calls that read it are through.
  s->pFed = s->pBase = data;
  s->nAvailable = data ? size : 0;
  s->nPosition = 0;
}

int CCodec_GifModule::ReadHeader(CCodec_GifContext* context, int* width, int* height,
                                 int* paletteEntries, void** palette, int* backgroundIndex) {
  if (!context) return 0;
  State* s = context->pState;
  // Fail comes back here with 1. The position is reset, so the bytes of the failed step count as
  // unconsumed.
  if (setjmp(s->jump)) {
    s->nPosition = 0;
    return 0;
  }
  if (!s->bHeaderRead) {
    // Nothing is committed until the whole header with its palette is there, so after a 2 reading
    // starts over at the signature.
    const uint8_t* h = Take(s, 6);
    if (!h) return NeedInput(s);
    if (h[0] != 'G' || h[1] != 'I' || h[2] != 'F' || h[3] != '8' || h[5] != 'a')
      Fail(s, "Not A Gif Image");
    const uint8_t* d = Take(s, 7);
    if (!d) return NeedInput(s);
    const uint8_t flags = d[4];
    const uint32_t entries = (flags & 0x80) ? 2u << (flags & 7) : 0;
    const uint8_t* table = Take(s, 3 * entries);
    if (!table) return NeedInput(s);
    if (entries) {
      s->pGlobalPalette = static_cast<uint8_t*>(AllocOrFail(s, 3 * entries));
      std::memcpy(s->pGlobalPalette, table, 3 * entries);
    }
    s->nScreenWidth = Le16(d);
    s->nScreenHeight = Le16(d + 2);
    s->nGlobalEntries = int32_t(entries);
    s->nSortFlag = (flags >> 3) & 1;
    s->nColourResolution = (flags >> 4) & 7;
    s->nBackgroundIndex = d[5];
    s->nPixelAspect = d[6];
    s->bHeaderRead = 1;
    Commit(s);
  }
  if (width) *width = s->nScreenWidth;
  if (height) *height = s->nScreenHeight;
  if (paletteEntries) *paletteEntries = s->nGlobalEntries;
  if (palette) *palette = s->pGlobalPalette;
  if (backgroundIndex) *backgroundIndex = s->nBackgroundIndex;
  return 1;
}

int CCodec_GifModule::LoadFrameCount(CCodec_GifContext* context, int* count) {
  if (!context) return 0;
  State* s = context->pState;
  if (setjmp(s->jump)) {
    s->nPosition = 0;
    return 0;
  }
  // Can be called again after a 2: the scan goes on where the last Commit left off, and the count
  // is given only once it is complete.
  while (!s->bCounted) {
    if (!ScanStep(s)) return NeedInput(s);
    Commit(s);
  }
  if (count) *count = s->nFrameCount;
  return 1;
}

int CCodec_GifModule::LoadFrame(CCodec_GifContext* context, int index,
                                CCodec_ImageAttribute* attributes) {
  if (!context) return 0;
  State* s = context->pState;
  if (setjmp(s->jump)) {
    s->nPosition = 0;
    return 0;
  }
  if (!s->bCounted || index < 0 || index >= s->nFrameCount) return 0;
  Frame* f = s->pFrames[index];
  // The code size comes from the file. Above 8, a single-byte code would no longer fit the output
  // byte it is stored in.
  if (f->nCodeSize < 2 || f->nCodeSize > 8) return 0;
  if (s->nStatus == kImageData && s->nDecodingFrame != index) {
    // Another frame was being decoded: it starts over when asked again.
    FreeRowBuffer(s->pFrames[s->nDecodingFrame]);
    s->nStatus = kDone;
  }
  // kDone means that no frame is open, so this call opens one; after a 2 the status is kImageData
  // and the frame goes on below.
  if (s->nStatus == kDone) {
    f->pRowBuffer = static_cast<uint8_t*>(AllocOrFail(s, RowWidth(f)));
    const int entries = (f->nFlags & 0x80) ? 2 << (f->nFlags & 7) : 0;
    // Cleared before the callback, so that input fed by the callback is kept; without any, the
    // first sub-block gives 2.
    s->pBase = s->pFed = nullptr;
    s->nAvailable = s->nPosition = 0;
    // Without a graphic control the callback gets delay 0, no transparent index (-1) and zeros for
    // the two flag values.
    const CCodec_GifGraphicControl* gc = f->pGraphicControl;
    ZR_IntRect rect;
    rect.left = f->nLeft;
    rect.top = f->nTop;
    rect.right = f->nLeft + f->nWidth;
    rect.bottom = f->nTop + f->nHeight;
    if (!s->pFrameStart ||
        !s->pFrameStart(context->pClient, f->nDataPosition, rect, entries, f->pLocalPalette,
                        gc ? gc->nDelay : 0, gc ? (gc->nFlags >> 1) & 1 : 0,
                        gc && (gc->nFlags & 1) ? gc->nTransparentIndex : -1,
                        gc ? (gc->nFlags >> 2) & 7 : 0, (f->nFlags >> 6) & 1)) {
      // The status is still kDone, so the next call would allocate a new buffer over this one.
      FreeRowBuffer(f);
      Fail(s, "Error Read Record Position Data");
    }
    if (!s->pLzw) {
      s->pLzw = static_cast<Lzw*>(ZR_MemAlloc(1, sizeof(Lzw), ZR_MEM_QUIET));
      if (!s->pLzw) {
        FreeRowBuffer(f);
        Fail(s, "Out Of Memory");
      }
      s->pLzw->pErrorText = s->pErrorText;
    }
    LzwInit(s->pLzw, f->nCodeSize);
    s->nRowFilled = 0;
    s->nPass = 0;
    f->nCurrentRow = 0;
    // An empty frame starts as complete: its data is still decoded, but no row goes out.
    s->bFrameComplete = f->nWidth == 0 || f->nHeight == 0;
    s->nDecodingFrame = index;
    s->nStatus = kImageData;
  }
  if (s->nStatus != kImageData) Fail(s, "Decode Image Data Error");
  const uint32_t width = RowWidth(f);
  for (;;) {
    uint32_t written = 0;
    // Decodes up to the end of the row, over as many sub-blocks as that takes; nRowFilled carries
    // the partial row.
    const int result =
        LzwDecode(s->pLzw, f->pRowBuffer + s->nRowFilled, width - s->nRowFilled, &written);
    s->nRowFilled += written;
    if (result == 3) {
      DeliverRow(s, f);
      s->nRowFilled = 0;
      continue;
    }
    if (result == 0) {
      FreeRowBuffer(f);
      s->nStatus = kDone;
      Fail(s, "Decode Image Data Error");
    }
    if (result == 2) {
      const uint8_t* data = nullptr;
      const int n = TakeSubBlock(s, &data);
      // The row buffer, the decoder and the row position stay as they are; calling again with the
      // same index and more input continues.
      if (n < 0) return NeedInput(s);
      Commit(s);
      if (n > 0) {
        // The decoder has used up its last input before it asks for more, so no byte of an earlier
        // sub-block is lost.
        s->pLzw->pInput = data;
        s->pLzw->nInputLeft = uint32_t(n);
        continue;
      }
      // The terminator ended the data early: zero rows for every row not
      // yet delivered.
      std::memset(f->pRowBuffer + s->nRowFilled, 0, width - s->nRowFilled);
      DeliverRow(s, f);
      std::memset(f->pRowBuffer, 0, width);
      while (!s->bFrameComplete) DeliverRow(s, f);
    } else {
      // The end code: the current row goes out, its undecoded rest zero.
      std::memset(f->pRowBuffer + s->nRowFilled, 0, width - s->nRowFilled);
      // After the last row bFrameComplete is set and this does nothing, so a full frame gets no
      // extra row.
      DeliverRow(s, f);
    }
    FreeRowBuffer(f);
    s->nStatus = kDone;
    FillAttributes(s, f, attributes);
    return 1;
  }
}

int CCodec_GifModule::IsFrameTransparent(CCodec_GifContext* context, int frame) {
  if (!context) return -1;
  const State* s = context->pState;
  if (frame < 0 || frame >= s->nFrameCount) return -1;
  const CCodec_GifGraphicControl* gc = s->pFrames[frame]->pGraphicControl;
  // A frame without a graphic control counts as opaque, while -1 above means there is no such
  // frame or context.
  return gc ? gc->nFlags & 1 : 0;
}
