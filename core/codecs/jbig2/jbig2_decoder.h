// The JBIG2 stream decoder: reads the file header when there is one and the
// segment headers, keeps the segments, hands each segment's data to the
// handler of its type, composes finished regions onto the first page, and
// steps forward progressively under a pause interface.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_bitmap.h"
#include "core/codecs/jbig2/jbig2_generic.h"
#include "core/codecs/jbig2/jbig2_huffman.h"
#include "core/codecs/jbig2/jbig2_text.h"
#include "core/foundation/zr_pause.h"

class Jbig2SymbolSet;

enum : int {
  JBIG2_MODE_FILE = 0,
  JBIG2_MODE_SEQUENTIAL = 1,
  JBIG2_MODE_RANDOM = 2,
  JBIG2_MODE_EMBEDDED = 3,
};

// Result codes of the decoder and its handlers.
enum : int {
  JBIG2_ERROR_DATA = -1,
  JBIG2_ERROR_TOO_SHORT = -2,
  JBIG2_ERROR_FAILED = -3,
  JBIG2_ERROR_NOT_JBIG2 = -4,
  JBIG2_ERROR_MODE = -5,
  JBIG2_ERROR_LIMIT = -6,
  JBIG2_END_OF_PAGE = 2,
  JBIG2_END_OF_FILE = 3,
};

// Decoder status.
enum : int {
  JBIG2_STATUS_CREATED = 0,
  JBIG2_STATUS_WORKING = 2,
  JBIG2_STATUS_PAUSED = 3,
  JBIG2_STATUS_FINISHED = 4,
  JBIG2_STATUS_FAILED = -1,
};

// What one decode (a stream and its global stream) may hold and do: bytes
// of bitmaps and arrays held at once, and units of work (a pixel decoded,
// copied or composed, a value decoded, 64 per composition).
class Jbig2Budget : public Jbig2WorkMeter {
 public:
  static constexpr uint64_t kDefaultMemory = uint64_t(1) << 30;
  static constexpr uint64_t kDefaultWork = uint64_t(1) << 32;

  bool Charge(uint64_t units) override {
    if (units > m_nWorkLimit - m_nWork) {
      m_nWork = m_nWorkLimit;
      m_bExceeded = true;
      return false;
    }
    m_nWork += units;
    return true;
  }
  bool Hold(uint64_t bytes) override {
    if (bytes > m_nMemoryLimit - m_nMemory) {
      m_bExceeded = true;
      return false;
    }
    m_nMemory += bytes;
    return true;
  }
  void Drop(uint64_t bytes) override { m_nMemory -= bytes < m_nMemory ? bytes : m_nMemory; }

  uint64_t m_nMemoryLimit = kDefaultMemory;
  uint64_t m_nWorkLimit = kDefaultWork;
  uint64_t m_nMemory = 0;
  uint64_t m_nWork = 0;
  bool m_bExceeded = false;
};

// A growable array of pointers, grown 8 entries at a time.
class Jbig2PtrList {
 public:
  Jbig2PtrList(CJBig2_Module* module, uint32_t capacity);
  ~Jbig2PtrList();
  bool Append(void* item);
  void* Get(uint32_t i) const { return m_pItems[i]; }
  void* Last() const { return m_nCount ? m_pItems[m_nCount - 1] : nullptr; }
  uint32_t Count() const { return m_nCount; }
  // Forgets every entry (the owner has released them).
  void Clear() { m_nCount = 0; }

  CJBig2_Module* m_pModule;

 private:
  uint32_t m_nCapacity;
  void** m_pItems;
  uint32_t m_nCount = 0;
};

enum : int {
  JBIG2_RESULT_NONE = 0,
  JBIG2_RESULT_BITMAP = 1,
  JBIG2_RESULT_SYMBOLS = 2,
  JBIG2_RESULT_PATTERNS = 3,
  JBIG2_RESULT_TABLE = 4,
};

class Jbig2SegmentRecord {
 public:
  Jbig2SegmentRecord(CJBig2_Module* module, Jbig2Budget* budget)
      : m_pModule(module), m_pBudget(budget) {}
  ~Jbig2SegmentRecord() { Release(); }
  // Frees the referred-to numbers and the result.
  void Release();
  int Type() const { return m_nFlags & 0x3F; }
  // Takes a result and the bytes it holds in the budget.
  void SetResult(int kind, void* result, uint64_t heldBytes);

  CJBig2_Module* m_pModule;
  uint32_t m_nNumber = 0;
  uint8_t m_nFlags = 0;
  uint32_t m_nReferredCount = 0;
  uint32_t* m_pReferred = nullptr;
  uint32_t m_nPage = 0;
  uint32_t m_nDataLength = 0;
  uint32_t m_nHeaderLength = 0;
  const uint8_t* m_pDataStart = nullptr;
  int32_t m_nState = 0;
  int32_t m_nResultKind = JBIG2_RESULT_NONE;
  void* m_pResult = nullptr;
  // Byte offsets of the header's start and of the data's end in the stream.
  uint32_t m_nHeaderOffset = 0;
  uint32_t m_nDataEnd = 0;
  Jbig2Budget* m_pBudget;
  uint64_t m_nHeldBytes = 0;
};

struct Jbig2PageRecord {
  explicit Jbig2PageRecord(CJBig2_Module* module) : m_pModule(module) {}
  CJBig2_Module* m_pModule;
  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  uint32_t m_nXRes = 0;
  uint32_t m_nYRes = 0;
  uint8_t m_nFlags = 0;
  int32_t m_bStriped = 0;
  uint32_t m_nMaxStripe = 0;
};

struct Jbig2RegionHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint8_t flags = 0;
};

class Jbig2StreamDecoder {
 public:
  // Null when an allocation fails. A global decoder is made over the
  // global bytes when there are any; it shares this decoder's budget.
  static Jbig2StreamDecoder* Create(CJBig2_Module* module, const uint8_t* globals,
                                    uint32_t globalsSize, const uint8_t* data, uint32_t size,
                                    int mode, IZR_Pause* pause);
  static void Destroy(Jbig2StreamDecoder* decoder);

  Jbig2StreamDecoder(CJBig2_Module* module, const uint8_t* data, uint32_t size, int mode,
                     IZR_Pause* pause, Jbig2Budget* sharedBudget);
  ~Jbig2StreamDecoder();
  Jbig2StreamDecoder(const Jbig2StreamDecoder&) = delete;
  Jbig2StreamDecoder& operator=(const Jbig2StreamDecoder&) = delete;

  void SetLimits(uint64_t memoryBytes, uint64_t workUnits) {
    m_pBudget->m_nMemoryLimit = memoryBytes;
    m_pBudget->m_nWorkLimit = workUnits;
  }

  int DecodeFirstPage(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch,
                      IZR_Pause* pause);
  // The page bitmap goes to *out (the caller takes it); null when the
  // stream held no page.
  int DecodeFirstPageToBitmap(Jbig2Bitmap** out, IZR_Pause* pause);
  int Resume(IZR_Pause* pause);
  int GetStatus() const { return m_nStatus; }
  // The page as it stands (file mode, during and after the decode).
  Jbig2Bitmap* GetPage() const { return m_pPage; }
  // Hands the page bitmap over to the caller (file mode, after the decode).
  Jbig2Bitmap* TakePage();
  // The decode was stopped by its budget.
  bool BudgetExceeded() const { return m_pBudget->m_bExceeded; }

  int CollectSegmentBytes(uint8_t** pageless, uint32_t* pagelessSize, uint8_t** all,
                          uint32_t* allSize);

  Jbig2SegmentRecord* FindSegment(uint32_t number) const;
  Jbig2SegmentRecord* FindReferredSegment(const Jbig2SegmentRecord* segment, int type,
                                          uint32_t n) const;
  int ReadRegionHeader(Jbig2RegionHeader* header);

  // The run-length coded symbol ID code of a Huffman text region; null on
  // a read failure or a run passing the symbol count. Freed through the
  // module.
  static Jbig2SymbolCode* ReadSymbolIdTable(CJBig2_Module* module, Jbig2BitReader* reader,
                                            uint32_t symbolCount);

  CJBig2_Module* m_pModule;
  Jbig2StreamDecoder* m_pGlobal = nullptr;
  int32_t m_nMode;
  Jbig2BitReader* m_pReader = nullptr;
  int32_t m_bPageOpen = 0;
  Jbig2PtrList* m_pSegments = nullptr;
  Jbig2PtrList* m_pPages = nullptr;
  Jbig2Bitmap* m_pPage = nullptr;
  int32_t m_bPageSupplied = 0;
  uint32_t m_nNextSegment = 0;
  IZR_Pause* m_pPause;
  int32_t m_nStep = 10;
  int32_t m_nStatus = JBIG2_STATUS_CREATED;
  int32_t m_bHeadersPending = 0;
  Jbig2MqDecoder* m_pMq = nullptr;
  Jbig2GenericDecoder* m_pGeneric = nullptr;
  Jbig2MqState* m_pContexts = nullptr;
  Jbig2SegmentRecord* m_pCurrent = nullptr;
  uint32_t m_nDataOffset = 0;
  Jbig2RegionHeader m_RegionHeader;

 private:
  int ReadFileHeader();
  int ReadSequential();
  int ReadAllHeaders();
  int ProcessSegments();
  int ParseSegmentHeader(Jbig2SegmentRecord* segment);
  // Handles a segment, repeating while a generic region pauses and bytes
  // remain.
  int HandleSegmentFully(Jbig2SegmentRecord* segment);
  int HandleSegment(Jbig2SegmentRecord* segment);
  int ReadPageInfo(Jbig2SegmentRecord* segment);
  int ReadTableSegment(Jbig2SegmentRecord* segment);
  int ReadGenericRegionSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause);
  int ReadRefinementSegment(Jbig2SegmentRecord* segment);
  int ReadSymbolSetSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause);
  int ReadTextRegionSegment(Jbig2SegmentRecord* segment);
  int ReadPatternSetSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause);
  int ReadHalftoneSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause);
  // The exported symbols of the referred-to symbol dictionaries, in order
  // (a new array of shared bitmaps, held in the budget until freed with
  // FreeSymbolList); *source gets the last dictionary. False when the
  // array cannot be had.
  bool GatherSymbols(const Jbig2SegmentRecord* segment, Jbig2Bitmap*** symbols, uint32_t* count,
                     const Jbig2SymbolSet** source);
  void FreeSymbolList(Jbig2Bitmap** symbols, uint32_t count);
  // Composes a finished region bitmap onto the page (immediate regions) or
  // keeps it as the segment's result; the bitmap's bytes are held.
  int FinishRegion(Jbig2SegmentRecord* segment, Jbig2Bitmap* region, bool immediate);
  // code, or the budget's own code when the budget stopped the work.
  int Failed(int code) const {
    return m_pBudget->m_bExceeded ? int(JBIG2_ERROR_LIMIT) : code;
  }
  void FreeGenericState();
  void FreeSpareContexts();
  int ComposeRegion(const Jbig2Bitmap* region, const ZR_IntRect& rect);
  // Grows a striped page (not a supplied one) to bottom rows; false when it
  // cannot (limits, budget, reallocation).
  bool GrowPage(int64_t bottom);
  // True when the immediate generic region of m_RegionHeader can be decoded
  // straight into the page: it spans the page's width, lies on rows no
  // region has touched yet, and its operator leaves the region's pixels
  // as they are on a white page.
  bool CanDecodeIntoPage();
  bool ShouldPause(IZR_Pause* pause) const;
  void SetPage(Jbig2Bitmap* page);
  bool Skip(uint32_t length);

  // The region bitmap of the generic region in progress: the page's own
  // rows when m_bRegionInPage.
  Jbig2Bitmap* m_pRegion = nullptr;
  bool m_bRegionInPage = false;
  // Rows of the page from here down still hold the default pixel, which
  // is m_nPageDefault.
  int64_t m_nPageCleanFrom = INT64_MAX;
  int32_t m_nPageDefault = 0;
  uint64_t m_nRegionBytes = 0;
  // Random-access processing: the segment at the next index has started.
  bool m_bInSegment = false;
  Jbig2Budget m_OwnBudget;
  Jbig2Budget* m_pBudget;
  uint64_t m_nPageBytes = 0;
  uint64_t m_nContextBytes = 0;
  // The contexts of the last generic region, kept for the next one.
  Jbig2MqState* m_pSpareContexts = nullptr;
  uint64_t m_nSpareContextBytes = 0;
  // Random-access organisation: where the next segment's data starts.
  uint32_t m_nNextDataOffset = 0;
};
