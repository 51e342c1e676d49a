/*
 * Decodes a JBIG2 stream segment by segment into one page bitmap. Resume uses m_nStep and the
 * stream's mode to choose between reading header and data in turn, reading all headers first, and
 * working through the data of headers already read. HandleSegment sends a segment to its reader,
 * which draws on the page or leaves a result on the segment record for later segments to find by
 * number. A pause keeps the step, the current segment and the generic region state for the next
 * Resume. Memory is counted in a budget shared with the globals decoder, so bytes held must later
 * be dropped.
 */
#include "core/codecs/jbig2/jbig2_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/codecs/jbig2/jbig2_halftone.h"
#include "core/codecs/jbig2/jbig2_symbols.h"
#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_memory.h"

namespace {

constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
// A data length of this value means the end is known only after decoding. The next segment is then
// taken to start four bytes after the point where the handler stopped reading.
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

// Segments of these types need an open page, and HandleSegment refuses them without one.
bool IsRegionType(int type) {
  switch (type) {
    case 4: case 6: case 7: case 20: case 22: case 23:
    case 36: case 38: case 39: case 40: case 42: case 43:
      return true;
    default:
      return false;
  }
}

// The sum is taken in 64 bits so a huge length cannot wrap: 0xFFFFFFF0 + 0x20 with a limit of 1000
// gives 1000, where 32-bit arithmetic would give 16.
uint32_t ClampedSum(uint64_t a, uint64_t b, uint32_t limit) {
  return uint32_t(std::min<uint64_t>(a + b, limit));
}

}  // namespace

// ---------------------------------------------------------------------------

Jbig2PtrList::Jbig2PtrList(CJBig2_Module* module, uint32_t capacity)
    : m_pModule(module), m_nCapacity(capacity ? capacity : 1) {
  m_pItems = static_cast<void**>(module->AllocArray(m_nCapacity, sizeof(void*)));
  // With a capacity of 0 the list is still usable: the next Append tries the allocation again.
  if (!m_pItems) m_nCapacity = 0;
}

Jbig2PtrList::~Jbig2PtrList() { m_pModule->Free(m_pItems); }

// Grows by eight slots when full, so a list made for 1 item goes to 9 and then 17. On failure the
// list is unchanged and the item still belongs to the caller, who has to delete it.
bool Jbig2PtrList::Append(void* item) {
  if (m_nCount == m_nCapacity) {
    // Keeps the byte count in 32 bits: with 8-byte pointers the largest request is 0x10000007
    // slots, or 0x80000038 bytes.
    if (m_nCapacity > 0x0FFFFFFFu) return false;
    const uint32_t capacity = m_nCapacity + 8;
    void* grown = m_pItems ? m_pModule->Realloc(m_pItems, capacity * uint32_t(sizeof(void*)))
                           : m_pModule->AllocArray(capacity, sizeof(void*));
    if (!grown) return false;
    m_pItems = static_cast<void**>(grown);
    m_nCapacity = capacity;
  }
  m_pItems[m_nCount++] = item;
  return true;
}

// ---------------------------------------------------------------------------

void Jbig2SegmentRecord::Release() {
  m_pModule->Free(m_pReferred);
  m_pReferred = nullptr;
  if (m_pResult) {
    // The result is an untyped pointer, so m_nResultKind has to match what was stored for the
    // right type to be deleted.
    switch (m_nResultKind) {
      case JBIG2_RESULT_BITMAP:
        Jbig2Delete(static_cast<Jbig2Bitmap*>(m_pResult));
        break;
      case JBIG2_RESULT_TABLE:
        Jbig2Delete(static_cast<Jbig2CodeTable*>(m_pResult));
        break;
      case JBIG2_RESULT_SYMBOLS:
        Jbig2Delete(static_cast<Jbig2SymbolSet*>(m_pResult));
        break;
      case JBIG2_RESULT_PATTERNS:
        Jbig2Delete(static_cast<Jbig2PatternSet*>(m_pResult));
        break;
      default:
        m_pModule->Free(m_pResult);
        break;
    }
  }
  m_pResult = nullptr;
  if (m_pBudget) m_pBudget->Drop(m_nHeldBytes);
  // Zeroed so that a second Release does not give the same bytes back to the budget again.
  m_nHeldBytes = 0;
}

// The record takes over the result. The caller must already have held heldBytes in the budget,
// since Release drops that amount. An earlier result is not released here, so the record should
// have none.
void Jbig2SegmentRecord::SetResult(int kind, void* result, uint64_t heldBytes) {
  m_nResultKind = kind;
  m_pResult = result;
  m_nHeldBytes = heldBytes;
}

// ---------------------------------------------------------------------------

Jbig2StreamDecoder* Jbig2StreamDecoder::Create(CJBig2_Module* module, const uint8_t* globals,
                                               uint32_t globalsSize, const uint8_t* data,
                                               uint32_t size, int mode, IZR_Pause* pause) {
  Jbig2StreamDecoder* decoder =
      Jbig2New<Jbig2StreamDecoder>(module, data, size, mode, pause, nullptr);
  if (!decoder) return nullptr;
  // The constructor cannot report a failed allocation, so its three members are checked here.
  if (!decoder->m_pReader || !decoder->m_pSegments || !decoder->m_pPages) {
    Destroy(decoder);
    return nullptr;
  }
  if (globals && globalsSize > 0) {
    Jbig2StreamDecoder* global = Jbig2New<Jbig2StreamDecoder>(
        module, globals, globalsSize, int(JBIG2_MODE_EMBEDDED), pause, decoder->m_pBudget);
    // Stored before the check, so that Destroy also deletes a globals decoder that was only half
    // built.
    decoder->m_pGlobal = global;
    if (!global || !global->m_pReader || !global->m_pSegments || !global->m_pPages) {
      Destroy(decoder);
      return nullptr;
    }
  }
  return decoder;
}

void Jbig2StreamDecoder::Destroy(Jbig2StreamDecoder* decoder) { Jbig2Delete(decoder); }

// Without a shared budget the decoder uses its own. A globals decoder points at the budget inside
// the decoder that owns it, so it must be deleted before that decoder is gone.
Jbig2StreamDecoder::Jbig2StreamDecoder(CJBig2_Module* module, const uint8_t* data,
                                       uint32_t size, int mode, IZR_Pause* pause,
                                       Jbig2Budget* sharedBudget)
    : m_pModule(module), m_nMode(mode), m_pPause(pause),
      m_pBudget(sharedBudget ? sharedBudget : &m_OwnBudget) {
  m_pReader = Jbig2New<Jbig2BitReader>(module, data, size);
  m_pSegments = Jbig2New<Jbig2PtrList>(module, 8u);
  m_pPages = Jbig2New<Jbig2PtrList>(module, 1u);
}

// Whatever drops bytes from the budget is deleted in this body, while m_OwnBudget still exists.
// That includes the globals decoder.
Jbig2StreamDecoder::~Jbig2StreamDecoder() {
  FreeGenericState();
  FreeSpareContexts();
  if (m_pGlobal) Jbig2Delete(m_pGlobal);
  if (m_pPages) {
    for (uint32_t i = 0; i < m_pPages->Count(); ++i)
      Jbig2Delete(static_cast<Jbig2PageRecord*>(m_pPages->Get(i)));
    Jbig2Delete(m_pPages);
  }
  SetPage(nullptr);
  Jbig2Delete(m_pReader);
  // The current segment has not been appended to m_pSegments yet, so the loop below does not meet
  // it.
  if (m_pCurrent) Jbig2Delete(m_pCurrent);
  if (m_pSegments) {
    for (uint32_t i = 0; i < m_pSegments->Count(); ++i)
      Jbig2Delete(static_cast<Jbig2SegmentRecord*>(m_pSegments->Get(i)));
    Jbig2Delete(m_pSegments);
  }
}

// Takes ownership of the new page and deletes the old one, returning its bytes. For a page with
// its own pixels the caller must have held the bytes in the budget before.
void Jbig2StreamDecoder::SetPage(Jbig2Bitmap* page) {
  if (m_pPage) {
    Jbig2Delete(m_pPage);
    m_pBudget->Drop(m_nPageBytes);
  }
  m_pPage = page;
  // A page that wraps the caller's buffer counts as 0 bytes, because the decoder did not allocate
  // it.
  m_nPageBytes = page && page->m_bOwnsData ? page->ByteSize() : 0;
}

// Ownership passes to the caller, and the bytes leave the budget because this decoder no longer
// answers for them.
Jbig2Bitmap* Jbig2StreamDecoder::TakePage() {
  Jbig2Bitmap* page = m_pPage;
  m_pPage = nullptr;
  m_pBudget->Drop(m_nPageBytes);
  m_nPageBytes = 0;
  return page;
}

// Ends the current generic region, whether it was drawn, stored or failed. A null m_pGeneric
// afterwards tells ReadGenericRegionSegment to start with a fresh header.
void Jbig2StreamDecoder::FreeGenericState() {
  Jbig2Delete(m_pMq);
  m_pMq = nullptr;
  Jbig2Delete(m_pGeneric);
  m_pGeneric = nullptr;
  if (m_pContexts) {
    // Kept for the next generic region (held meanwhile): a fresh block
    // would be new memory to fault in and clear for every region.
    FreeSpareContexts();
    m_pSpareContexts = m_pContexts;
    m_nSpareContextBytes = m_nContextBytes;
    m_pContexts = nullptr;
    m_nContextBytes = 0;
  }
  // For a region decoded in place this bitmap merely wraps rows of the page, so deleting it leaves
  // the pixels there.
  if (m_pRegion) {
    Jbig2Delete(m_pRegion);
    m_pRegion = nullptr;
  }
  m_bRegionInPage = false;
  m_pBudget->Drop(m_nRegionBytes);
  m_nRegionBytes = 0;
}

void Jbig2StreamDecoder::FreeSpareContexts() {
  if (!m_pSpareContexts) return;
  m_pModule->Free(m_pSpareContexts);
  m_pSpareContexts = nullptr;
  m_pBudget->Drop(m_nSpareContextBytes);
  m_nSpareContextBytes = 0;
}

bool Jbig2StreamDecoder::ShouldPause(IZR_Pause* pause) const {
  return pause && pause->ShouldPause() != 0;
}

bool Jbig2StreamDecoder::Skip(uint32_t length) {
  m_pReader->SetByteIndex(ClampedSum(m_pReader->GetByteIndex(), length, m_pReader->GetSize()));
  return true;
}

// ---------------------------------------------------------------------------

int Jbig2StreamDecoder::DecodeFirstPage(uint8_t* buffer, int32_t width, int32_t height,
                                        int32_t pitch, IZR_Pause* pause) {
  // The globals are read to the end first, because segments of this stream may refer to theirs. An
  // error there ends the decode before any page is set up.
  if (m_pGlobal) {
    const int r = m_pGlobal->ReadSequential();
    if (r != 0) {
      m_nStatus = JBIG2_STATUS_FAILED;
      return r;
    }
  }
  m_nStep = 0;
  m_bHeadersPending = 1;
  SetPage(nullptr);
  Jbig2Bitmap* page = Jbig2New<Jbig2Bitmap>(m_pModule, width, height, pitch, buffer);
  if (!page) {
    m_nStatus = JBIG2_STATUS_FAILED;
    return JBIG2_ERROR_FAILED;
  }
  // A geometry the buffer cannot hold leaves the page without pixels.
  if (!buffer || width < 1 || height < 1 || pitch < 1 || pitch < (int64_t(width) + 7) / 8)
    page->m_pData = nullptr;
  SetPage(page);
  // Tells ReadPageInfo to keep this page instead of allocating one, and GrowPage that it must not
  // be resized.
  m_bPageSupplied = 1;
  m_pPause = pause;
  // A pause requested this early stops before any byte is read. Resume treats step 1 like step 0.
  if (ShouldPause(pause)) {
    m_nStep = 1;
    m_nStatus = JBIG2_STATUS_PAUSED;
    return 0;
  }
  return Resume(pause);
}

int Jbig2StreamDecoder::DecodeFirstPageToBitmap(Jbig2Bitmap** out, IZR_Pause* pause) {
  m_nStep = 0;
  m_bHeadersPending = 1;
  if (m_pGlobal) {
    const int r = m_pGlobal->ReadSequential();
    if (r != 0) {
      m_nStatus = JBIG2_STATUS_FAILED;
      return r;
    }
  }
  m_bPageSupplied = 0;
  const int r = Resume(pause);
  // The pointer is lent: the page stays the decoder's until TakePage, and may still be replaced by
  // a later page information segment.
  if (out) *out = m_pPage;
  return r;
}

int Jbig2StreamDecoder::Resume(IZR_Pause* pause) {
  m_nStatus = JBIG2_STATUS_WORKING;
  m_pPause = pause;
  int r;
  // The function that paused has set the step: 1 before reading began, 2 in sequential reading, 3
  // between headers, 4 in the data that follows the headers.
  switch (m_nStep) {
    case 0:
    case 1:
      switch (m_nMode) {
        case JBIG2_MODE_FILE:
          r = ReadFileHeader();
          break;
        case JBIG2_MODE_SEQUENTIAL:
        case JBIG2_MODE_EMBEDDED:
          r = ReadSequential();
          break;
        case JBIG2_MODE_RANDOM:
          r = ReadAllHeaders();
          break;
        default:
          m_nStatus = JBIG2_STATUS_FAILED;
          return JBIG2_ERROR_MODE;
      }
      break;
    case 2:
      r = ReadSequential();
      break;
    case 3:
      r = ReadAllHeaders();
      break;
    case 4:
      r = ProcessSegments();
      break;
    case 5:
      m_nStatus = JBIG2_STATUS_FINISHED;
      return 0;
    default:
      m_nStatus = JBIG2_STATUS_FAILED;
      return JBIG2_ERROR_FAILED;
  }
  // Leaves before the step is overwritten, so the place chosen by the paused function survives
  // until the next call.
  if (m_nStatus == JBIG2_STATUS_PAUSED) return r;
  m_nStep = 5;
  m_nStatus = r == 0 ? JBIG2_STATUS_FINISHED : JBIG2_STATUS_FAILED;
  return r;
}

int Jbig2StreamDecoder::ReadFileHeader() {
  Jbig2BitReader* rd = m_pReader;
  // The min keeps the unsigned subtraction from wrapping if the index lies beyond the end.
  if (rd->GetSize() - std::min(rd->GetByteIndex(), rd->GetSize()) < 8) {
    m_pModule->ReportError("file header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  if (memcmp(rd->GetData() + rd->GetByteIndex(), kFileId, 8) != 0) {
    m_pModule->ReportError("not jbig2 file");
    return JBIG2_ERROR_NOT_JBIG2;
  }
  rd->SetByteIndex(rd->GetByteIndex() + 8);
  uint8_t flags;
  if (rd->ReadByte(&flags)) {
    m_pModule->ReportError("file header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  // Bit 1 says the page count is unknown, and the four-byte field is then absent. With flags 1 a
  // count follows and the stream is sequential; with flags 2 there is no count and all headers
  // come first.
  if (!(flags & 2)) {
    uint32_t pages;
    if (rd->ReadUint32(&pages)) {
      m_pModule->ReportError("file header too short.");
      return JBIG2_ERROR_TOO_SHORT;
    }
    if (pages) {
      // The count only sizes the list; a hostile count is not allocated.
      Jbig2PtrList* list = Jbig2New<Jbig2PtrList>(m_pModule, std::min<uint32_t>(pages, 64));
      if (!list) return JBIG2_ERROR_FAILED;
      // The old list is given up only once the new one exists, so a failed allocation leaves
      // m_pPages valid for the destructor.
      for (uint32_t i = 0; i < m_pPages->Count(); ++i)
        Jbig2Delete(static_cast<Jbig2PageRecord*>(m_pPages->Get(i)));
      Jbig2Delete(m_pPages);
      m_pPages = list;
    }
  }
  if (flags & 1) {
    // The mode is changed for good, since CollectSegmentBytes later depends on how the stream was
    // laid out.
    m_nMode = JBIG2_MODE_SEQUENTIAL;
    return ReadSequential();
  }
  m_nMode = JBIG2_MODE_RANDOM;
  return ReadAllHeaders();
}

// Reads one header and leaves the reader at the byte after it. On an error the caller deletes the
// record, including a reference array that is only partly filled.
int Jbig2StreamDecoder::ParseSegmentHeader(Jbig2SegmentRecord* segment) {
  Jbig2BitReader* rd = m_pReader;
  auto tooShort = [this]() {
    m_pModule->ReportError("header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  };
  if (rd->ReadUint32(&segment->m_nNumber) || rd->ReadByte(&segment->m_nFlags)) return tooShort();
  uint8_t first;
  if (rd->ReadByte(&first)) return tooShort();
  uint32_t count = first >> 5;
  // The top three bits hold a small count, so 0x45 means 2. The value 7 marks the long form, where
  // the byte is read again as part of a 32-bit word with a 29-bit count: E0 00 00 0A means 10.
  if (count == 7) {
    rd->SetByteIndex(rd->GetByteIndex() - 1);
    uint32_t word;
    if (rd->ReadUint32(&word)) return tooShort();
    count = word & 0x1FFFFFFF;
    if (count > 64) {
      m_pModule->ReportError("Too many referred segments.");
      return JBIG2_ERROR_LIMIT;
    }
    // One bit for each referred segment and one for this segment, rounded up to bytes. For 10
    // references that is (10 + 8) / 8 = 2 bytes, which are skipped unread.
    const uint32_t retention = (count + 8) / 8;
    if (rd->GetSize() - std::min(rd->GetByteIndex(), rd->GetSize()) < retention)
      return tooShort();
    rd->SetByteIndex(rd->GetByteIndex() + retention);
  }
  segment->m_nReferredCount = count;
  if (count) {
    segment->m_pReferred =
        static_cast<uint32_t*>(m_pModule->AllocArray(count, sizeof(uint32_t)));
    if (!segment->m_pReferred) return JBIG2_ERROR_FAILED;
    const uint32_t number = segment->m_nNumber;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t ref;
      // The width of a reference follows from this segment's own number. References must be
      // smaller than it, so up to number 256 one byte is enough, and up to 65536 two bytes are.
      if (number > 65536) {
        if (rd->ReadUint32(&ref)) return tooShort();
      } else if (number > 256) {
        uint16_t v;
        if (rd->ReadUint16(&v)) return tooShort();
        ref = v;
      } else {
        uint8_t v;
        if (rd->ReadByte(&v)) return tooShort();
        ref = v;
      }
      // References point strictly backwards, which rules out a segment referring to itself and any
      // cycle.
      if (ref >= number) {
        m_pModule->ReportError(
            "The referred segment number is greater than this segment number.");
        return tooShort();
      }
      segment->m_pReferred[i] = ref;
    }
  }
  if (segment->m_nFlags & 0x40) {
    if (rd->ReadUint32(&segment->m_nPage)) return tooShort();
  } else {
    uint8_t page;
    if (rd->ReadByte(&page)) return tooShort();
    segment->m_nPage = page;
  }
  if (rd->ReadUint32(&segment->m_nDataLength)) return tooShort();
  segment->m_nState = 1;
  // Right for sequential streams, where the data follows its header. ProcessSegments sets it again
  // when all headers come first.
  segment->m_pDataStart = rd->GetData() + rd->GetByteIndex();
  return 0;
}

// Calls the handler again while it reports a pause and unread bytes remain. A pause inside a
// segment therefore reaches the callers only when the reader is at the end of the stream.
int Jbig2StreamDecoder::HandleSegmentFully(Jbig2SegmentRecord* segment) {
  int r = HandleSegment(segment);
  while (m_nStatus == JBIG2_STATUS_PAUSED && m_pReader->GetByteIndex() < m_pReader->GetSize())
    r = HandleSegment(segment);
  return r;
}

// Reads header and data in turn until an end segment, an error, a pause or too few bytes. The loop
// asks for 11 bytes, the shortest header: 4 for the number, 1 for flags, 1 for the reference
// count, 1 for the page and 4 for the length. A stream with nothing to read returns
// JBIG2_END_OF_FILE, which callers treat as an error.
int Jbig2StreamDecoder::ReadSequential() {
  Jbig2BitReader* rd = m_pReader;
  if (rd->GetByteIndex() >= rd->GetSize() && !m_pCurrent) return JBIG2_END_OF_FILE;
  // A segment paused inside is finished whatever is left of the stream.
  while (m_pCurrent || rd->GetSize() - std::min(rd->GetByteIndex(), rd->GetSize()) >= 11) {
    // After a pause inside a segment m_pCurrent is still set, and its header must not be parsed
    // again.
    if (!m_pCurrent) {
      Jbig2SegmentRecord* segment = Jbig2New<Jbig2SegmentRecord>(m_pModule, m_pBudget);
      if (!segment) return JBIG2_ERROR_FAILED;
      const uint32_t start = rd->GetByteIndex();
      const int r = ParseSegmentHeader(segment);
      if (r != 0) {
        Jbig2Delete(segment);
        return r;
      }
      m_nDataOffset = rd->GetByteIndex();
      segment->m_nHeaderOffset = start;
      segment->m_nHeaderLength = m_nDataOffset - start;
      m_pCurrent = segment;
    }
    const int r = HandleSegmentFully(m_pCurrent);
    if (m_nStatus == JBIG2_STATUS_PAUSED) {
      m_nStep = 2;
      return 0;
    }
    // End segments finish the reading with success and, like failed ones, are not stored in
    // m_pSegments.
    if (r == JBIG2_END_OF_PAGE || r == JBIG2_END_OF_FILE || r != 0) {
      Jbig2Delete(m_pCurrent);
      m_pCurrent = nullptr;
      return (r == JBIG2_END_OF_PAGE || r == JBIG2_END_OF_FILE) ? 0 : r;
    }
    uint32_t next;
    if (m_pCurrent->m_nDataLength == kUnknownLength)
      next = ClampedSum(rd->GetByteIndex(), 4, rd->GetSize());
    else
      next = ClampedSum(m_nDataOffset, m_pCurrent->m_nDataLength, rd->GetSize());
    // The position comes from the header, not from where the handler stopped. With data at 100 and
    // length 50, the next header is read at 150 even if the handler stopped at 130.
    rd->SetByteIndex(next);
    m_pCurrent->m_nDataEnd = next;
    if (!m_pSegments->Append(m_pCurrent)) {
      Jbig2Delete(m_pCurrent);
      m_pCurrent = nullptr;
      return JBIG2_ERROR_FAILED;
    }
    m_pCurrent = nullptr;
    // Pauses between segments need a page and unread data, so a stream that has just been used up
    // is reported as finished.
    if (rd->GetByteIndex() < rd->GetSize() && m_pPage && ShouldPause(m_pPause)) {
      m_nStatus = JBIG2_STATUS_PAUSED;
      m_nStep = 2;
      return 0;
    }
  }
  return 0;
}

int Jbig2StreamDecoder::ReadAllHeaders() {
  Jbig2BitReader* rd = m_pReader;
  while (rd->GetSize() - std::min(rd->GetByteIndex(), rd->GetSize()) > 11) {
    Jbig2SegmentRecord* segment = Jbig2New<Jbig2SegmentRecord>(m_pModule, m_pBudget);
    if (!segment) return JBIG2_ERROR_FAILED;
    const int r = ParseSegmentHeader(segment);
    if (r != 0) {
      Jbig2Delete(segment);
      return r;
    }
    // The end-of-file header closes the list of headers, and the data of the first segment follows
    // directly.
    if (segment->Type() == 51) {
      Jbig2Delete(segment);
      break;
    }
    if (!m_pSegments->Append(segment)) {
      Jbig2Delete(segment);
      return JBIG2_ERROR_FAILED;
    }
    // The segment is already stored, so re-entering at step 3 goes on with the next header.
    if (m_pPage && ShouldPause(m_pPause)) {
      m_nStep = 3;
      m_nStatus = JBIG2_STATUS_PAUSED;
      return 0;
    }
  }
  m_nNextSegment = 0;
  m_nNextDataOffset = rd->GetByteIndex();
  m_bInSegment = false;
  return ProcessSegments();
}

int Jbig2StreamDecoder::ProcessSegments() {
  Jbig2BitReader* rd = m_pReader;
  while (m_nNextSegment < m_pSegments->Count()) {
    Jbig2SegmentRecord* segment =
        static_cast<Jbig2SegmentRecord*>(m_pSegments->Get(m_nNextSegment));
    // The flag stays set across a pause inside a segment, so the reader is not moved back to the
    // start of its data.
    if (!m_bInSegment) {
      // Each segment's data follows the previous segment's data, wherever
      // the previous handler stopped reading.
      const uint32_t start = std::min(m_nNextDataOffset, rd->GetSize());
      rd->SetByteIndex(start);
      segment->m_pDataStart = rd->GetData() + start;
      m_nDataOffset = start;
      m_bInSegment = true;
    }
    const int r = HandleSegmentFully(segment);
    if (m_nStatus == JBIG2_STATUS_PAUSED) {
      m_nStep = 4;
      return 0;
    }
    m_bInSegment = false;
    if (segment->m_nDataLength == kUnknownLength)
      m_nNextDataOffset = ClampedSum(rd->GetByteIndex(), 4, rd->GetSize());
    else
      m_nNextDataOffset = ClampedSum(m_nDataOffset, segment->m_nDataLength, rd->GetSize());
    segment->m_nDataEnd = m_nNextDataOffset;
    if (r == JBIG2_END_OF_PAGE || r == JBIG2_END_OF_FILE) return 0;
    if (r != 0) return r;
    // Advanced before the pause check, so a resumed decode does not handle the same segment twice.
    ++m_nNextSegment;
    if (m_pPage && ShouldPause(m_pPause)) {
      m_nStep = 4;
      m_nStatus = JBIG2_STATUS_PAUSED;
      return 0;
    }
  }
  return 0;
}

int Jbig2StreamDecoder::HandleSegment(Jbig2SegmentRecord* segment) {
  const int type = segment->Type();
  if (IsRegionType(type) && !m_bPageOpen) {
    m_pModule->ReportError("segment syntax error.");
    return JBIG2_ERROR_FAILED;
  }
  switch (type) {
    case 0:
      return ReadSymbolSetSegment(segment, m_pPause);
    case 4:
    case 6:
    case 7:
      return ReadTextRegionSegment(segment);
    case 16:
      return ReadPatternSetSegment(segment, m_pPause);
    case 20:
    case 22:
    case 23:
      return ReadHalftoneSegment(segment, m_pPause);
    case 40:
    case 42:
    case 43:
      return ReadRefinementSegment(segment);
    case 36:
    case 38:
    case 39:
      return ReadGenericRegionSegment(segment, m_pPause);
    case 48:
      return ReadPageInfo(segment);
    case 49:
      // Regions after this point are refused until another page information segment opens a page.
      m_bPageOpen = 0;
      return JBIG2_END_OF_PAGE;
    case 50:
    case 52:
    case 62:
      Skip(segment->m_nDataLength);
      return 0;
    case 51:
      return JBIG2_END_OF_FILE;
    case 53:
      return ReadTableSegment(segment);
    // Other types are passed over without an error. The caller moves on by the data length in the
    // header.
    default:
      return 0;
  }
}

int Jbig2StreamDecoder::ReadPageInfo(Jbig2SegmentRecord*) {
  Jbig2BitReader* rd = m_pReader;
  Jbig2PageRecord* page = Jbig2New<Jbig2PageRecord>(m_pModule);
  if (!page) return JBIG2_ERROR_FAILED;
  uint16_t striping;
  if (rd->ReadUint32(&page->m_nWidth) || rd->ReadUint32(&page->m_nHeight) ||
      rd->ReadUint32(&page->m_nXRes) || rd->ReadUint32(&page->m_nYRes) ||
      rd->ReadByte(&page->m_nFlags) || rd->ReadUint16(&striping)) {
    m_pModule->ReportError("segment data too short.");
    Jbig2Delete(page);
    return JBIG2_ERROR_TOO_SHORT;
  }
  // The top bit is the striped flag and the other 15 bits give the largest stripe height: 0x8040
  // means striped with at most 64 rows.
  page->m_bStriped = striping >> 15;
  page->m_nMaxStripe = striping & 0x7FFF;
  // An unknown height works only if the page can grow, and GrowPage refuses pages that are not
  // striped.
  if (page->m_nHeight == 0xFFFFFFFFu && !page->m_bStriped) {
    m_pModule->ReportWarning("page height = 0xffffffff buf stripe field is 0");
    page->m_bStriped = 1;
  }
  const int defaultPixel = (page->m_nFlags >> 2) & 1;
  if (!m_bPageSupplied) {
    SetPage(nullptr);
    // A page of unknown height starts with one stripe, and GrowPage extends it as regions arrive.
    const uint32_t height =
        page->m_nHeight == 0xFFFFFFFFu ? page->m_nMaxStripe : page->m_nHeight;
    // A page that cannot have pixels fails here instead of coming back
    // empty.
    if (!Jbig2Bitmap::WithinLimits(page->m_nWidth, height)) {
      m_pModule->ReportError("page size %u x %u is beyond the limits.", page->m_nWidth, height);
      Jbig2Delete(page);
      return JBIG2_ERROR_FAILED;
    }
    const uint64_t bytes = uint64_t(Jbig2Bitmap::StrideFor(int32_t(page->m_nWidth))) * height;
    if (!m_pBudget->Hold(bytes)) {
      Jbig2Delete(page);
      return JBIG2_ERROR_LIMIT;
    }
    // The hold above was a trial, made so that a page over the budget is refused before its memory
    // is allocated. The real hold follows once the bitmap exists, and SetPage records the amount
    // to drop later.
    m_pBudget->Drop(bytes);
    Jbig2Bitmap* bitmap =
        Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(page->m_nWidth), int32_t(height));
    if (!bitmap || !bitmap->HasPixels()) {
      Jbig2Delete(bitmap);
      Jbig2Delete(page);
      return JBIG2_ERROR_FAILED;
    }
    m_pBudget->Hold(bitmap->ByteSize());
    SetPage(bitmap);
  }
  if (m_pPage) m_pPage->Fill(defaultPixel);
  // Rows from m_nPageCleanFrom down still have the default pixel. CanDecodeIntoPage relies on
  // this.
  m_nPageCleanFrom = 0;
  m_nPageDefault = defaultPixel;
  // GrowPage and ComposeRegion take the last record in this list as the one for the current page.
  if (!m_pPages->Append(page)) {
    Jbig2Delete(page);
    return JBIG2_ERROR_FAILED;
  }
  m_bPageOpen = 1;
  return 0;
}

int Jbig2StreamDecoder::ReadTableSegment(Jbig2SegmentRecord* segment) {
  Jbig2CodeTable* table = Jbig2New<Jbig2CodeTable>(m_pModule, m_pReader);
  if (!table || !table->IsBuilt()) {
    Jbig2Delete(table);
    return JBIG2_ERROR_FAILED;
  }
  // The budget counts 16 bytes for each table line, so 20 lines hold 320 bytes. The lines are also
  // charged as work.
  const uint64_t bytes = uint64_t(table->m_nLines) * 16;
  if (!m_pBudget->Charge(table->m_nLines) || !m_pBudget->Hold(bytes)) {
    Jbig2Delete(table);
    return JBIG2_ERROR_LIMIT;
  }
  segment->SetResult(JBIG2_RESULT_TABLE, table, bytes);
  m_pReader->Align();
  return 0;
}

int Jbig2StreamDecoder::ReadRegionHeader(Jbig2RegionHeader* header) {
  uint32_t x, y;
  if (m_pReader->ReadUint32(&header->width) || m_pReader->ReadUint32(&header->height) ||
      m_pReader->ReadUint32(&x) || m_pReader->ReadUint32(&y) ||
      m_pReader->ReadByte(&header->flags))
    return JBIG2_ERROR_TOO_SHORT;
  // Positions are signed, so 0xFFFFFFF8 places the region at -8.
  header->x = int32_t(x);
  header->y = int32_t(y);
  return 0;
}

// Extends the decoder's own striped page to the given bottom row. The caller must make sure that
// m_pPage exists and that bottom lies below its current height, since the difference is used as an
// unsigned size. False leaves the page as it was.
bool Jbig2StreamDecoder::GrowPage(int64_t bottom) {
  Jbig2PageRecord* record = static_cast<Jbig2PageRecord*>(m_pPages->Last());
  if (m_bPageSupplied || !record || !record->m_bStriped) return false;
  if (bottom > INT32_MAX || !Jbig2Bitmap::WithinLimits(m_pPage->m_nWidth, bottom)) return false;
  // Only the added rows are held: going from 200 to 300 rows at a stride of 100 holds 10000 bytes.
  // The reallocation comes after the hold, and a failure gives it back.
  const uint64_t grown = uint64_t(m_pPage->m_nStride) * uint64_t(bottom - m_pPage->m_nHeight);
  if (!m_pBudget->Hold(grown)) return false;
  if (!m_pPage->GrowHeight(int32_t(bottom), (record->m_nFlags >> 2) & 1)) {
    m_pBudget->Drop(grown);
    return false;
  }
  // Keeps the recorded size in step, so that SetPage or TakePage later drops the added rows as
  // well.
  m_nPageBytes += grown;
  return true;
}

// Draws the part of the region inside rect, given in the region's own coordinates, so a paused
// decode can draw just its newest rows. Returns 0 when there is no page, it cannot grow or the
// work limit is reached.
int Jbig2StreamDecoder::ComposeRegion(const Jbig2Bitmap* region, const ZR_IntRect& rect) {
  if (!m_pPage || !region) return 0;
  const Jbig2RegionHeader& rh = m_RegionHeader;
  Jbig2PageRecord* record = static_cast<Jbig2PageRecord*>(m_pPages->Last());
  if (!m_bPageSupplied && record && record->m_bStriped) {
    const int64_t bottom = int64_t(rh.y) + int64_t(rh.height);
    if (bottom > m_pPage->m_nHeight && !GrowPage(bottom)) return 0;
  }
  const uint64_t area = uint64_t(std::max(0, rect.right - rect.left)) *
                        uint64_t(std::max(0, rect.bottom - rect.top));
  // The fixed 64 makes even an empty rectangle cost something, so a long run of tiny regions still
  // uses up the work limit.
  if (!m_pBudget->Charge(64 + area)) return 0;
  // A region at row 100 whose rect ends at row 64 moves the mark to 164. It is not moved up again
  // when a later region ends higher.
  m_nPageCleanFrom = std::max(m_nPageCleanFrom, int64_t(rh.y) + rect.bottom);
  return m_pPage->ComposeFrom(int64_t(rh.x) + rect.left, int64_t(rh.y) + rect.top, region,
                              rh.flags & 7, rect);
}

// Decides whether decoding directly into the page gives the same result as composing. On zero
// pixels OR, XOR and REPLACE all yield the source, while AND would yield 0 and XNOR the inverse. A
// true result may have grown the page, so row pointers must be taken afterwards.
bool Jbig2StreamDecoder::CanDecodeIntoPage() {
  const Jbig2RegionHeader& rh = m_RegionHeader;
  const int op = rh.flags & 7;
  if (!m_pPage || !m_pPage->HasPixels() || m_nPageDefault != 0) return false;
  if (op != JBIG2_COMBINE_OR && op != JBIG2_COMBINE_XOR && op != JBIG2_COMBINE_REPLACE)
    return false;
  // The region must span the full page width from column 0, so that its rows coincide with page
  // rows. The clean mark is at least 0, which also rules out a negative y.
  if (rh.x != 0 || rh.width != uint32_t(m_pPage->m_nWidth) || rh.height == 0 ||
      rh.y < m_nPageCleanFrom)
    return false;
  const int64_t bottom = int64_t(rh.y) + int64_t(rh.height);
  return bottom <= m_pPage->m_nHeight || GrowPage(bottom);
}

int Jbig2StreamDecoder::ReadGenericRegionSegment(Jbig2SegmentRecord* segment,
                                                 IZR_Pause* pause) {
  Jbig2BitReader* rd = m_pReader;
  const int type = segment->Type();
  // Type 36 is kept as a result for later segments, the other types are drawn on the page.
  const bool immediate = type != 36;
  auto fail = [this](int code) {
    FreeGenericState();
    // A failed region is no longer paused: the caller must not handle it
    // again.
    if (m_nStatus == JBIG2_STATUS_PAUSED) m_nStatus = JBIG2_STATUS_WORKING;
    // Once the budget is exceeded, that is reported in place of the error it led to.
    return m_pBudget->m_bExceeded ? int(JBIG2_ERROR_LIMIT) : code;
  };
  // State left by a pause means the header was already read, and the call goes straight on to
  // decoding.
  if (!m_pGeneric) {
    Jbig2GenericDecoder* gen = Jbig2New<Jbig2GenericDecoder>(m_pModule);
    if (!gen) return JBIG2_ERROR_FAILED;
    m_pGeneric = gen;
    uint8_t flags;
    if (ReadRegionHeader(&m_RegionHeader) || rd->ReadByte(&flags)) {
      m_pModule->ReportError("generic region segment : data header too short.");
      return fail(JBIG2_ERROR_TOO_SHORT);
    }
    // Width and height are passed on as int32_t below, so the top bit must be clear.
    if ((m_RegionHeader.width | m_RegionHeader.height) & 0x80000000u) {
      m_pModule->ReportError("generic region segment : wrong data.");
      return fail(JBIG2_ERROR_DATA);
    }
    if ((m_RegionHeader.flags & 7) > JBIG2_COMBINE_REPLACE) return fail(JBIG2_ERROR_FAILED);
    gen->GBW = m_RegionHeader.width;
    gen->GBH = m_RegionHeader.height;
    // With flags 0x0C bit 0 gives MMR 0, bits 1 and 2 give template 2, and bit 3 turns TPGDON on.
    gen->MMR = flags & 1;
    gen->GBTEMPLATE = (flags >> 1) & 3;
    gen->TPGDON = (flags >> 3) & 1;
    gen->USESKIP = 0;
    gen->m_pMeter = m_pBudget;
    if (!gen->MMR) {
      // Template 0 carries four signed coordinate pairs, the other templates one pair.
      const int count = gen->GBTEMPLATE == 0 ? 8 : 2;
      for (int i = 0; i < count; ++i) {
        uint8_t v;
        if (rd->ReadByte(&v)) {
          m_pModule->ReportError("generic region segment : data header too short.");
          return fail(JBIG2_ERROR_TOO_SHORT);
        }
        gen->GBAT[i] = int8_t(v);
      }
    }
    segment->m_nResultKind = JBIG2_RESULT_BITMAP;
    if (immediate && CanDecodeIntoPage()) {
      // Page rows that still hold white: the region is decoded in place,
      // which is what composing it there would give.
      m_pRegion = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(gen->GBW), int32_t(gen->GBH),
                                        m_pPage->m_nStride, m_pPage->Row(m_RegionHeader.y));
      if (!m_pRegion) return fail(JBIG2_ERROR_FAILED);
      m_bRegionInPage = true;
      gen->m_bOutputClear = true;
      // The rows are marked as used before decoding starts, so no later region takes them for
      // untouched ones.
      m_nPageCleanFrom = int64_t(m_RegionHeader.y) + gen->GBH;
    } else if (gen->GBW && gen->GBH && Jbig2Bitmap::WithinLimits(gen->GBW, gen->GBH)) {
      // The region bitmap is held in the budget before it exists.
      m_nRegionBytes = uint64_t(Jbig2Bitmap::StrideFor(int32_t(gen->GBW))) * gen->GBH;
      if (!m_pBudget->Hold(m_nRegionBytes)) {
        m_nRegionBytes = 0;
        return fail(JBIG2_ERROR_LIMIT);
      }
    }
    if (gen->MMR) {
      // MMR data is decoded in this one call. The arithmetic decoding further down, with its
      // pauses, does not apply to it.
      gen->DecodeMmr(&m_pRegion, rd, pause);
      if (!m_pRegion) return fail(JBIG2_ERROR_FAILED);
      rd->Align();
    }
  }
  Jbig2GenericDecoder* gen = m_pGeneric;
  if (!gen->MMR) {
    if (!m_pContexts) {
      const uint32_t n = Jbig2GenericDecoder::ContextCount(gen->GBTEMPLATE);
      const uint64_t bytes = uint64_t(n) * sizeof(Jbig2MqState);
      // The spare block is still held in the budget, so reusing it needs no new Hold. It fits only
      // if its size matches the template's.
      if (m_pSpareContexts && m_nSpareContextBytes == bytes) {
        m_pContexts = m_pSpareContexts;
        m_nContextBytes = bytes;
        m_pSpareContexts = nullptr;
        m_nSpareContextBytes = 0;
      } else {
        // The old block goes first, so the two are not counted in the budget together.
        FreeSpareContexts();
        if (!m_pBudget->Hold(bytes)) return fail(JBIG2_ERROR_LIMIT);
        m_pContexts =
            static_cast<Jbig2MqState*>(m_pModule->AllocArray(n, sizeof(Jbig2MqState)));
        if (!m_pContexts) {
          m_pBudget->Drop(bytes);
          return fail(JBIG2_ERROR_FAILED);
        }
        m_nContextBytes = bytes;
      }
      // Each region starts from zeroed states. Values left in a reused block would make the
      // decoder read different pixels.
      memset(m_pContexts, 0, size_t(bytes));
    }
    int r;
    // The arithmetic decoder is created once for a region, after the header bytes were read. If it
    // already exists, this call continues after a pause.
    if (!m_pMq) {
      m_pMq = Jbig2New<Jbig2MqDecoder>(m_pModule);
      if (!m_pMq) return fail(JBIG2_ERROR_FAILED);
      m_pMq->Init(rd);
      r = gen->Start(&m_pRegion, m_pMq, m_pContexts, pause);
    } else {
      r = gen->Continue(pause);
    }
    if (r == JBIG2_GENERIC_PAUSED) {
      m_nStatus = JBIG2_STATUS_PAUSED;
      // Shows the rows finished in this step. A region decoded in place is already on the page.
      if (immediate && !m_bRegionInPage && !ComposeRegion(m_pRegion, gen->m_StepRect))
        return fail(JBIG2_ERROR_FAILED);
      return 0;
    }
    m_nStatus = JBIG2_STATUS_WORKING;
    if (!m_pRegion || r != JBIG2_GENERIC_DONE) return fail(JBIG2_ERROR_FAILED);
    rd->Align();
    // Steps over the two bytes that close arithmetic-coded data. For a segment of unknown length
    // the caller adds its four bytes from this position.
    rd->SetByteIndex(ClampedSum(rd->GetByteIndex(), 2, rd->GetSize()));
  }
  if (immediate) {
    const int ok = m_bRegionInPage ? 1 : ComposeRegion(m_pRegion, gen->m_StepRect);
    FreeGenericState();
    if (!ok) return m_pBudget->m_bExceeded ? int(JBIG2_ERROR_LIMIT) : int(JBIG2_ERROR_FAILED);
    return 0;
  }
  // The bitmap and its held bytes move to the segment. Both members are cleared before
  // FreeGenericState, which would otherwise delete the bitmap and drop the bytes.
  segment->SetResult(JBIG2_RESULT_BITMAP, m_pRegion, m_nRegionBytes);
  m_pRegion = nullptr;
  m_nRegionBytes = 0;
  FreeGenericState();
  return 0;
}

// ---------------------------------------------------------------------------

Jbig2SegmentRecord* Jbig2StreamDecoder::FindSegment(uint32_t number) const {
  // The globals are searched first, so their segment wins if both streams use the same number.
  if (m_pGlobal) {
    if (Jbig2SegmentRecord* found = m_pGlobal->FindSegment(number)) return found;
  }
  for (uint32_t i = 0; i < m_pSegments->Count(); ++i) {
    auto* segment = static_cast<Jbig2SegmentRecord*>(m_pSegments->Get(i));
    if (segment->m_nNumber == number) return segment;
  }
  return nullptr;
}

// Finds the n-th referred segment of a type, counting from 0. If the references have types 0, 53
// and 0, type 0 with n = 1 gives the third. References that lead to no stored segment are not
// counted.
Jbig2SegmentRecord* Jbig2StreamDecoder::FindReferredSegment(const Jbig2SegmentRecord* segment,
                                                            int type, uint32_t n) const {
  uint32_t seen = 0;
  for (uint32_t i = 0; i < segment->m_nReferredCount; ++i) {
    Jbig2SegmentRecord* found = FindSegment(segment->m_pReferred[i]);
    if (found && found->Type() == type) {
      if (seen == n) return found;
      ++seen;
    }
  }
  return nullptr;
}

int Jbig2StreamDecoder::CollectSegmentBytes(uint8_t** pageless, uint32_t* pagelessSize,
                                            uint8_t** all, uint32_t* allSize) {
  *pageless = nullptr;
  *pagelessSize = 0;
  *all = nullptr;
  *allSize = 0;
  // The bytes are copied from the header start to the data end in one run. With all headers first
  // the two lie apart, so that layout is turned away.
  if (m_nStatus != JBIG2_STATUS_FINISHED || m_pSegments->Count() == 0 ||
      m_nMode == JBIG2_MODE_RANDOM)
    return 0;
  const uint8_t* data = m_pReader->GetData();
  const uint32_t size = m_pReader->GetSize();
  CZR_GrowBuffer buffer;
  for (uint32_t i = 0; i < m_pSegments->Count(); ++i) {
    auto* segment = static_cast<Jbig2SegmentRecord*>(m_pSegments->Get(i));
    const uint32_t end = std::min(segment->m_nDataEnd, size);
    const uint32_t start = std::min(segment->m_nHeaderOffset, end);
    const uint32_t length = end - start;
    // Page 0 marks a segment that belongs to no page. There is room to return one of them, so a
    // second one frees the first and ends the call with 0.
    if (segment->m_nPage == 0) {
      if (*pageless) {
        ZR_MemFree(*pageless, 0);
        *pageless = nullptr;
        *pagelessSize = 0;
        return 0;
      }
      *pageless = static_cast<uint8_t*>(ZR_MemAlloc(std::max<uint32_t>(length, 1), 1, 0));
      if (*pageless) {
        memcpy(*pageless, data + start, length);
        *pagelessSize = length;
      }
    }
    if (!buffer.Append(data + start, int(length))) break;
  }
  *allSize = uint32_t(buffer.GetSize());
  *all = buffer.Detach();
  if (!*all) *allSize = 0;
  return *all ? 1 : 0;
}

// ---------------------------------------------------------------------------

Jbig2SymbolCode* Jbig2StreamDecoder::ReadSymbolIdTable(CJBig2_Module* module,
                                                       Jbig2BitReader* reader,
                                                       uint32_t symbolCount) {
  // Reads the code table for symbol IDs in two stages: 35 four-bit lengths define run codes, and
  // these in turn describe the code length of each symbol. The caller owns the returned array and
  // frees it through the module. Null means bad data or a failed allocation.
  int32_t runLengths[35];
  int32_t runCodes[35] = {};
  for (int i = 0; i < 35; ++i) {
    uint32_t v;
    if (reader->BitsLeft() < 4 || reader->ReadBits(4, &v)) return nullptr;
    runLengths[i] = int32_t(v);
  }
  if (!Jbig2AssignPrefixCodes(module, runLengths, runCodes, 35)) return nullptr;
  // At least one slot is requested, so a set without symbols does not ask for a block of size
  // zero.
  const uint32_t slots = std::max<uint32_t>(symbolCount, 1);
  auto* codes = static_cast<Jbig2SymbolCode*>(module->AllocArray(slots, sizeof(Jbig2SymbolCode)));
  auto* lengths = static_cast<int32_t*>(module->AllocArray(slots, sizeof(int32_t)));
  auto* values = static_cast<int32_t*>(module->AllocArray(slots, sizeof(int32_t)));
  auto fail = [&]() -> Jbig2SymbolCode* {
    module->Free(codes);
    module->Free(lengths);
    module->Free(values);
    return nullptr;
  };
  if (!codes || !lengths || !values) return fail();
  memset(lengths, 0, size_t(slots) * sizeof(int32_t));
  memset(values, 0, size_t(slots) * sizeof(int32_t));
  uint32_t i = 0;
  while (i < symbolCount) {
    int32_t code = 0, length = 0, run = -1;
    while (run < 0) {
      uint32_t bit;
      // The run code lengths have four bits and reach 15 at most, so 16 bits without a match
      // cannot become a code.
      if (length >= 16 || reader->ReadBit(&bit)) return fail();
      code = (code << 1) | int32_t(bit);
      ++length;
      for (int j = 0; j < 35; ++j) {
        // The length has to match as well, since 01 and 001 have the same value. Entries of length
        // 0 are unused and cannot match, because at least one bit has been read.
        if (runLengths[j] == length && runCodes[j] == code) {
          run = j;
          break;
        }
      }
    }
    if (run < 32) {
      lengths[i++] = run;
      continue;
    }
    uint32_t extra;
    // Run codes below 32 are lengths themselves. Code 32 repeats the previous length 3 to 6 times,
    // 33 writes 3 to 10 zeros and 34 writes 11 to 138. Code 34 with extra 5 gives 16 zeros.
    const uint32_t bits = run == 32 ? 2 : run == 33 ? 3 : 7;
    if (reader->BitsLeft() < bits || reader->ReadBits(bits, &extra)) return fail();
    const uint32_t repeat = (run == 32 ? 3 : run == 33 ? 3 : 11) + extra;
    const int32_t value = run == 32 && i > 0 ? lengths[i - 1] : 0;
    // Keeps the run inside the array. The remaining room is found by subtraction, which cannot
    // wrap because i is below symbolCount here.
    if (repeat > symbolCount - i) return fail();
    for (uint32_t k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  if (!Jbig2AssignPrefixCodes(module, lengths, values, symbolCount)) return fail();
  for (uint32_t k = 0; k < symbolCount; ++k) codes[k] = {lengths[k], values[k]};
  module->Free(lengths);
  module->Free(values);
  return codes;
}
