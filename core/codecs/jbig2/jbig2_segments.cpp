// The stream decoder's handlers of dictionaries and of text, refinement
// and halftone regions.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/codecs/jbig2/jbig2_decoder.h"
#include "core/codecs/jbig2/jbig2_halftone.h"
#include "core/codecs/jbig2/jbig2_refinement.h"
#include "core/codecs/jbig2/jbig2_symbols.h"
#include "core/codecs/jbig2/jbig2_text.h"

namespace {

// The sum is formed in 64 bits, so it is clamped before it is narrowed and cannot wrap past the
// limit.
uint32_t ClampedSum(uint64_t a, uint64_t b, uint32_t limit) {
  return uint32_t(std::min<uint64_t>(a + b, limit));
}

// After MQ-coded data: the next byte boundary, then 2 bytes on.
void SkipArithEnd(Jbig2BitReader* reader) {
  reader->Align();
  // Close to the end the index stops at the data size: from byte 99 of 100 it moves to 100, not
  // 101.
  reader->SetByteIndex(ClampedSum(reader->GetByteIndex(), 2, reader->GetSize()));
}

// A context array held in the budget, zero-filled or continued from
// another array of the same size.
class ContextArray {
 public:
  // Takes nothing yet: until Allocate succeeds, Get() is null, Count() is 0 and the destructor has
  // nothing to give back.
  ContextArray(CJBig2_Module* module, Jbig2Budget* budget) : m_pModule(module), m_pBudget(budget) {}
  ~ContextArray() { Release(); }

  // Holds the bytes in the budget first and allocates second; a failed allocation returns the
  // hold, so false leaves the object empty. Call it on an empty object only, since an array
  // already held would be overwritten, not released.
  bool Allocate(uint32_t count, const Jbig2MqState* from = nullptr, uint32_t fromCount = 0) {
    const uint64_t bytes = uint64_t(count) * sizeof(Jbig2MqState);
    if (!m_pBudget->Hold(bytes)) return false;
    m_pContexts = static_cast<Jbig2MqState*>(m_pModule->AllocArray(count, sizeof(Jbig2MqState)));
    if (!m_pContexts) {
      m_pBudget->Drop(bytes);
      return false;
    }
    m_nCount = count;
    // Only an array of exactly this size is continued; the copy never
    // reads beyond it.
    if (from && fromCount == count)
      memcpy(m_pContexts, from, size_t(count) * sizeof(Jbig2MqState));
    else
      memset(m_pContexts, 0, size_t(count) * sizeof(Jbig2MqState));
    return true;
  }
  Jbig2MqState* Get() const { return m_pContexts; }
  uint32_t Count() const { return m_nCount; }
  uint64_t Bytes() const { return uint64_t(m_nCount) * sizeof(Jbig2MqState); }
  // The caller takes the array and the bytes it holds.
  Jbig2MqState* Detach() {
    // The budget is deliberately not touched: the hold passes to the caller along with the array.
    // Count() and Bytes() are 0 from here on, so read them before detaching.
    Jbig2MqState* contexts = m_pContexts;
    m_pContexts = nullptr;
    m_nCount = 0;
    return contexts;
  }
  void Release() {
    if (!m_pContexts) return;
    m_pModule->Free(m_pContexts);
    // Bytes() is computed from m_nCount, so the drop has to come before the count is reset.
    m_pBudget->Drop(Bytes());
    m_pContexts = nullptr;
    m_nCount = 0;
  }

 private:
  CJBig2_Module* m_pModule;
  Jbig2Budget* m_pBudget;
  Jbig2MqState* m_pContexts = nullptr;
  uint32_t m_nCount = 0;
};

// Standard tables built for one segment, each at most once.
class StandardTables {
 public:
  // The object owns the tables, and decoders only borrow the pointers from Get(), so it has to
  // live until decoding has finished.
  explicit StandardTables(CJBig2_Module* module) : m_pModule(module) {}
  ~StandardTables() {
    for (Jbig2CodeTable* t : m_pTables) Jbig2Delete(t);
  }
  // B.n (1 to 15); null when it cannot be built.
  const Jbig2CodeTable* Get(int n) {
    // A reference to the slot, so the assignments below fill the cache itself. A failed build
    // leaves the slot null, and the next call for the same table tries again.
    Jbig2CodeTable*& table = m_pTables[n - 1];
    if (!table) {
      const Jbig2StandardTable& t = kJbig2StandardTables[n - 1];
      table = Jbig2New<Jbig2CodeTable>(m_pModule, t.lines, t.count, t.HTOOB);
      if (table && !table->IsBuilt()) {
        Jbig2Delete(table);
        table = nullptr;
      }
    }
    return table;
  }

 private:
  CJBig2_Module* m_pModule;
  Jbig2CodeTable* m_pTables[15] = {};
};

// Region types whose bitmap is kept for a later segment instead of being composed at once: text
// (4), halftone (20), generic (36) and refinement (40).
bool IsIntermediateRegion(int type) {
  return type == 4 || type == 20 || type == 36 || type == 40;
}

}  // namespace

// ---------------------------------------------------------------------------

bool Jbig2StreamDecoder::GatherSymbols(const Jbig2SegmentRecord* segment, Jbig2Bitmap*** symbols,
                                       uint32_t* count, const Jbig2SymbolSet** source) {
  *symbols = nullptr;
  *count = 0;
  *source = nullptr;
  // Works in two passes over the referred-to segments: the first counts, the second fills. Both
  // must apply the same filter, or the fill would run past the array. Segments that are missing,
  // of another type or without a result are passed over silently. The source ends up as the last
  // dictionary found, even if that one is empty.
  uint64_t total = 0;
  for (uint32_t i = 0; i < segment->m_nReferredCount; ++i) {
    const Jbig2SegmentRecord* found = FindSegment(segment->m_pReferred[i]);
    if (found && found->Type() == 0 && found->m_nResultKind == JBIG2_RESULT_SYMBOLS &&
        found->m_pResult) {
      const auto* set = static_cast<const Jbig2SymbolSet*>(found->m_pResult);
      total += set->m_nCount;
      *source = set;
    }
  }
  // Keeps the byte size within 32 bits: 0x0FFFFFFF pointers of 8 bytes take 0x7FFFFFF8 bytes.
  if (total > 0x0FFFFFFFu) return false;
  // At least one slot, so a segment without input symbols still gets a non-null list with a count
  // of 0.
  const uint32_t slots = std::max<uint32_t>(uint32_t(total), 1);
  if (!m_pBudget->Hold(uint64_t(slots) * sizeof(Jbig2Bitmap*))) return false;
  auto* list = static_cast<Jbig2Bitmap**>(m_pModule->AllocArray(slots, sizeof(Jbig2Bitmap*)));
  if (!list) {
    m_pBudget->Drop(uint64_t(slots) * sizeof(Jbig2Bitmap*));
    return false;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < segment->m_nReferredCount; ++i) {
    const Jbig2SegmentRecord* found = FindSegment(segment->m_pReferred[i]);
    if (found && found->Type() == 0 && found->m_nResultKind == JBIG2_RESULT_SYMBOLS &&
        found->m_pResult) {
      const auto* set = static_cast<const Jbig2SymbolSet*>(found->m_pResult);
      // Only pointers are copied. The bitmaps stay with their dictionaries, which must therefore
      // outlive the list.
      for (uint32_t k = 0; k < set->m_nCount; ++k) list[n++] = set->m_ppSymbols[k];
    }
  }
  *symbols = list;
  *count = n;
  return true;
}

// Frees the pointer array alone, not the bitmaps in it. The count must be the one GatherSymbols
// returned, because the held bytes are worked out from it again; a count of 0 gives back the one
// slot allocated for an empty list.
void Jbig2StreamDecoder::FreeSymbolList(Jbig2Bitmap** symbols, uint32_t count) {
  if (!symbols) return;
  m_pModule->Free(symbols);
  m_pBudget->Drop(uint64_t(std::max<uint32_t>(count, 1)) * sizeof(Jbig2Bitmap*));
}

// Takes over the region in both cases. An intermediate region becomes the segment's result
// together with its byte count; an immediate one is composed, deleted and dropped from the budget,
// whether or not composing worked. The callers here set m_RegionHeader just before.
int Jbig2StreamDecoder::FinishRegion(Jbig2SegmentRecord* segment, Jbig2Bitmap* region,
                                     bool immediate) {
  // Read before the bitmap is deleted, since the drop below still needs the number. A bitmap that
  // does not own its data counts as 0 bytes.
  const uint64_t bytes = region->m_bOwnsData ? region->ByteSize() : 0;
  if (!immediate) {
    segment->SetResult(JBIG2_RESULT_BITMAP, region, bytes);
    return 0;
  }
  ZR_IntRect rect;
  rect.left = 0;
  rect.top = 0;
  rect.right = region->m_nWidth;
  rect.bottom = region->m_nHeight;
  const int ok = ComposeRegion(region, rect);
  Jbig2Delete(region);
  m_pBudget->Drop(bytes);
  // The callers set the kind to bitmap before decoding. The region is gone now, so the segment
  // must not go on announcing one.
  segment->m_nResultKind = JBIG2_RESULT_NONE;
  return ok ? 0 : Failed(JBIG2_ERROR_FAILED);
}

// ---------------------------------------------------------------------------

int Jbig2StreamDecoder::ReadRefinementSegment(Jbig2SegmentRecord* segment) {
  // Reads the header, finds a reference bitmap, decodes the region against it and hands the result
  // to FinishRegion. The reference is either borrowed from another segment or cut out of the page,
  // and only the cut-out is released here.
  Jbig2BitReader* rd = m_pReader;
  const int type = segment->Type();
  Jbig2RegionHeader header;
  uint8_t flags;
  int8_t grat[4] = {0, 0, 0, 0};
  bool complete = ReadRegionHeader(&header) == 0 && rd->ReadByte(&flags) == 0;
  // Only template 0 has adaptive pixels, so the four offset bytes are present just when bit 0 is
  // clear.
  if (complete && (flags & 1) == 0) {
    for (int i = 0; i < 4 && complete; ++i) {
      uint8_t v;
      complete = rd->ReadByte(&v) == 0;
      // The offsets are signed: byte 0xFF means -1.
      grat[i] = int8_t(v);
    }
  }
  if (!complete) {
    m_pModule->ReportError("generic refinement region segment : data header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  const bool immediate = type != 40;
  // The low three bits select how the region is combined with the page. An intermediate region is
  // not composed here, so its operator is not checked.
  if (immediate && (header.flags & 7) > JBIG2_COMBINE_REPLACE) return JBIG2_ERROR_FAILED;
  // The reference: the first referred-to segment's bitmap, or the page
  // under the region.
  const Jbig2Bitmap* reference = nullptr;
  // Stays null when the reference belongs to another segment, which is how releaseCutOut knows
  // there is nothing to free.
  Jbig2Bitmap* cutOut = nullptr;
  uint64_t cutOutBytes = 0;
  if (segment->m_nReferredCount > 0) {
    const Jbig2SegmentRecord* found = FindSegment(segment->m_pReferred[0]);
    if (!found) {
      m_pModule->ReportError("generic refinement region segment : can't find refered to segments");
      return JBIG2_ERROR_FAILED;
    }
    // The kind is tested before the cast below, because m_pResult is untyped and may be a symbol
    // set, a pattern set or a code table in other segments.
    if (!IsIntermediateRegion(found->Type()) || found->m_nResultKind != JBIG2_RESULT_BITMAP ||
        !found->m_pResult) {
      m_pModule->ReportError(
          "generic refinement region segment : can't find refered to intermediate region");
      return JBIG2_ERROR_FAILED;
    }
    reference = static_cast<const Jbig2Bitmap*>(found->m_pResult);
  } else {
    cutOutBytes = Jbig2Bitmap::BytesFor(header.width, header.height);
    if (!m_pPage || !cutOutBytes) return JBIG2_ERROR_FAILED;
    if (!m_pBudget->Hold(cutOutBytes) || !m_pBudget->Charge(cutOutBytes * 8)) {
      m_pBudget->Drop(cutOutBytes);
      return JBIG2_ERROR_LIMIT;
    }
    cutOut = m_pPage->SubBitmap(header.x, header.y, int32_t(header.width), int32_t(header.height));
    if (!cutOut || !cutOut->HasPixels()) {
      Jbig2Delete(cutOut);
      m_pBudget->Drop(cutOutBytes);
      return JBIG2_ERROR_FAILED;
    }
    reference = cutOut;
  }
  // Does nothing on a second call, as the pointer is cleared. It must not run before decoding
  // ends, because GRREFERENCE points at the cut-out.
  auto releaseCutOut = [&]() {
    if (!cutOut) return;
    Jbig2Delete(cutOut);
    m_pBudget->Drop(cutOutBytes);
    cutOut = nullptr;
  };
  Jbig2RefinementDecoder refinement(m_pModule);
  refinement.GRW = header.width;
  refinement.GRH = header.height;
  refinement.GRTEMPLATE = flags & 1;
  refinement.TPGRON = (flags >> 1) & 1;
  refinement.GRREFERENCE = reference;
  // No offsets: the reference lies exactly under the region. A referred-to bitmap of another width
  // is still accepted; the decoder then takes its plain path, where pixels outside the reference
  // read as 0.
  refinement.GRREFERENCEDX = 0;
  refinement.GRREFERENCEDY = 0;
  for (int i = 0; i < 4; ++i) refinement.GRAT[i] = grat[i];
  // The decoder charges the budget for each row, so decoding can end with a null bitmap partway
  // through.
  refinement.m_pMeter = m_pBudget;
  ContextArray contexts(m_pModule, m_pBudget);
  const uint64_t regionBytes = Jbig2Bitmap::BytesFor(header.width, header.height);
  // The context array cleans up after itself on return; the cut-out has no such guard and is
  // released by hand.
  if (!contexts.Allocate(Jbig2RefinementDecoder::ContextCount(refinement.GRTEMPLATE)) ||
      !m_pBudget->Hold(regionBytes)) {
    releaseCutOut();
    return Failed(JBIG2_ERROR_FAILED);
  }
  // Set before any result exists, so the kind alone does not prove there is a bitmap. The lookup
  // above tests m_pResult as well.
  segment->m_nResultKind = JBIG2_RESULT_BITMAP;
  Jbig2MqDecoder mq(m_pModule);
  mq.Init(rd);
  Jbig2Bitmap* region = refinement.Decode(&mq, contexts.Get());
  // The reference and the contexts are given back before the result is examined, so the failure
  // and the success path share this cleanup.
  releaseCutOut();
  contexts.Release();
  if (!region) {
    m_pBudget->Drop(regionBytes);
    return Failed(JBIG2_ERROR_FAILED);
  }
  SkipArithEnd(rd);
  // Replaced only after a successful decode, so a failed region leaves the previous header in
  // place.
  m_RegionHeader = header;
  return FinishRegion(segment, region, immediate);
}

// ---------------------------------------------------------------------------

int Jbig2StreamDecoder::ReadSymbolSetSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause) {
  // Reads the header, collects the input symbols, chooses code tables or contexts, then decodes
  // the new set into the segment. Local guards own the temporary memory, so the returns on the way
  // need no cleanup of their own.
  Jbig2BitReader* rd = m_pReader;
  uint16_t flags;
  uint32_t numExported = 0, numNew = 0;
  int8_t sdat[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int8_t sdrat[4] = {0, 0, 0, 0};
  bool complete = rd->ReadUint16(&flags) == 0;
  const int SDHUFF = flags & 1, SDREFAGG = (flags >> 1) & 1;
  const uint8_t SDTEMPLATE = (flags >> 10) & 3;
  const uint32_t SDRTEMPLATE = ((flags >> 12) & 3) ? 1 : 0;
  if (complete && !SDHUFF) {
    // Template 0 has four adaptive pixels of two bytes each, the other templates one. Bytes that
    // are not read stay 0. Huffman dictionaries carry none of these.
    for (int i = 0; i < (SDTEMPLATE == 0 ? 8 : 2) && complete; ++i) {
      uint8_t v;
      complete = rd->ReadByte(&v) == 0;
      sdat[i] = int8_t(v);
    }
  }
  if (complete && SDREFAGG && SDRTEMPLATE == 0) {
    for (int i = 0; i < 4 && complete; ++i) {
      uint8_t v;
      complete = rd->ReadByte(&v) == 0;
      sdrat[i] = int8_t(v);
    }
  }
  complete = complete && rd->ReadUint32(&numExported) == 0 && rd->ReadUint32(&numNew) == 0;
  if (!complete) {
    m_pModule->ReportError("symbol dictionary segment : data header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  if (numExported > 0xFFFF || numNew > 0xFFFF) {
    m_pModule->ReportError("symbol dictionary segment : too many export/new symbols.");
    return JBIG2_ERROR_LIMIT;
  }
  // A single unresolved reference rejects the segment, even one that is neither a dictionary nor a
  // table. Nothing has been allocated yet at this point.
  for (uint32_t i = 0; i < segment->m_nReferredCount; ++i) {
    if (!FindSegment(segment->m_pReferred[i])) {
      m_pModule->ReportError("symbol dictionary segment : can't find refered to segments");
      return JBIG2_ERROR_FAILED;
    }
  }
  Jbig2Bitmap** inputs;
  uint32_t numInputs;
  const Jbig2SymbolSet* source;
  if (!GatherSymbols(segment, &inputs, &numInputs, &source)) return Failed(JBIG2_ERROR_FAILED);
  // Returns the list on each way out. It is declared ahead of the decoder that borrows the list,
  // so it is destroyed after it.
  struct InputList {
    Jbig2StreamDecoder* decoder;
    Jbig2Bitmap** list;
    uint32_t count;
    ~InputList() { decoder->FreeSymbolList(list, count); }
  } inputList{this, inputs, numInputs};

  // Declared before the decoder, which keeps pointers to these tables and is therefore destroyed
  // first.
  StandardTables standard(m_pModule);
  Jbig2SymbolSetDecoder sd(m_pModule);
  if (SDHUFF) {
    const int dh = (flags >> 2) & 3, dw = (flags >> 4) & 3;
    const int bmsize = (flags >> 6) & 1, agginst = (flags >> 7) & 1;
    // These selectors know 0 and 1 for standard tables and 3 for a user table. Without this test,
    // pick would treat 2 like 1.
    if (dh == 2 || dw == 2) {
      m_pModule->ReportError("symbol dictionary segment : SDHUFFDH=2 or SDHUFFDW=2 is not permitted.");
      return JBIG2_ERROR_FAILED;
    }
    // Counts the user tables taken so far, so the order of the pick calls decides which segment
    // serves which field. With dh 3, dw 0 and bmsize 1, the height table is the first tables
    // segment and the size table the second.
    uint32_t user = 0;
    // Selector `userValue` takes the next referred-to tables segment.
    auto pick = [&](int selector, int userValue, int first, int second, const char* name,
                    const Jbig2CodeTable** out) {
      if (selector == userValue) {
        const Jbig2SegmentRecord* table = FindReferredSegment(segment, 53, user++);
        if (!table || !table->m_pResult) {
          m_pModule->ReportError("symbol dictionary segment : %s can't find user supplied table.",
                                 name);
          return false;
        }
        *out = static_cast<const Jbig2CodeTable*>(table->m_pResult);
        return true;
      }
      *out = standard.Get(selector == 0 ? first : second);
      return *out != nullptr;
    };
    // Heights use B.4 or B.5, widths B.2 or B.3, and the two single-bit selectors B.1 or a user
    // table. The aggregate selector counts only when SDREFAGG is set; otherwise it takes no tables
    // segment.
    if (!pick(dh, 3, 4, 5, "SDHUFFDH", &sd.SDHUFFDH) || !pick(dw, 3, 2, 3, "SDHUFFDW", &sd.SDHUFFDW) ||
        !pick(bmsize, 1, 1, 1, "SDHUFFBMSIZE", &sd.SDHUFFBMSIZE) ||
        (SDREFAGG && !pick(agginst, 1, 1, 1, "SDHUFFAGGINST", &sd.SDHUFFAGGINST)))
      return JBIG2_ERROR_FAILED;
  }
  // Contexts, continued from the last input dictionary when asked and
  // when it kept an array of the size needed here.
  const bool reuse = ((flags >> 8) & 1) && source && source->m_bContextsKept;
  // Each array stays empty when its coding is not used, and Get() then passes null to the decoder.
  ContextArray generic(m_pModule, m_pBudget), refine(m_pModule, m_pBudget);
  // Kept contexts are copied, so the input dictionary can be continued by several others. If it
  // used a template with a different context count, the array starts from zero instead of failing.
  if (!SDHUFF &&
      !generic.Allocate(Jbig2GenericDecoder::ContextCount(SDTEMPLATE),
                        reuse ? source->m_pGenericContexts : nullptr,
                        reuse ? source->m_nGenericContexts : 0))
    return Failed(JBIG2_ERROR_FAILED);
  if (SDREFAGG && !refine.Allocate(Jbig2RefinementDecoder::ContextCount(int(SDRTEMPLATE)),
                                   reuse ? source->m_pRefineContexts : nullptr,
                                   reuse ? source->m_nRefineContexts : 0))
    return Failed(JBIG2_ERROR_FAILED);

  sd.SDHUFF = SDHUFF;
  sd.SDREFAGG = SDREFAGG;
  sd.SDNUMINSYMS = numInputs;
  sd.SDINSYMS = inputs;
  sd.SDNUMNEWSYMS = numNew;
  sd.SDNUMEXSYMS = numExported;
  sd.SDTEMPLATE = SDTEMPLATE;
  memcpy(sd.SDAT, sdat, sizeof(sdat));
  sd.SDRTEMPLATE = SDRTEMPLATE;
  memcpy(sd.SDRAT, sdrat, sizeof(sdrat));
  sd.m_pMeter = m_pBudget;
  // Set ahead of the result, which is why GatherSymbols checks m_pResult besides the kind.
  segment->m_nResultKind = JBIG2_RESULT_SYMBOLS;
  Jbig2SymbolSet* set;
  if (SDHUFF) {
    set = sd.DecodeHuffman(rd, generic.Get(), refine.Get(), pause);
    // Huffman data ends within a byte and needs only alignment, while the arithmetic branch also
    // steps over two closing bytes.
    if (set) rd->Align();
  } else {
    Jbig2MqDecoder mq(m_pModule);
    mq.Init(rd);
    set = sd.DecodeArith(&mq, generic.Get(), refine.Get());
    if (set) SkipArithEnd(rd);
  }
  if (!set) return Failed(JBIG2_ERROR_FAILED);
  // Everything the segment will own from now on: the symbols, plus the context arrays if they are
  // kept.
  uint64_t held = set->SymbolBytes();
  // Bit 9 keeps the adapted contexts for a later dictionary. Counts and bytes are read before
  // Detach, which zeroes them. Afterwards the local guards are empty and drop nothing, so the hold
  // lives on in the segment's total.
  if ((flags >> 9) & 1) {
    set->m_bContextsKept = 1;
    set->m_nGenericContexts = generic.Count();
    set->m_nRefineContexts = refine.Count();
    held += generic.Bytes() + refine.Bytes();
    set->m_pGenericContexts = generic.Detach();
    set->m_pRefineContexts = refine.Detach();
  }
  segment->SetResult(JBIG2_RESULT_SYMBOLS, set, held);
  return 0;
}

// ---------------------------------------------------------------------------

int Jbig2StreamDecoder::ReadTextRegionSegment(Jbig2SegmentRecord* segment) {
  // Same course as the symbol dictionary: header, input symbols, tables or contexts, decoding. The
  // outcome is a region, so it ends in FinishRegion. Symbol bitmaps are borrowed from the
  // dictionaries throughout.
  Jbig2BitReader* rd = m_pReader;
  const int type = segment->Type();
  Jbig2RegionHeader header;
  // Zeroed because bits are taken from both words even when reading them failed or was skipped.
  uint16_t flags = 0, hflags = 0;
  int8_t sbrat[4] = {0, 0, 0, 0};
  uint32_t numInstances = 0;
  bool complete = ReadRegionHeader(&header) == 0 && rd->ReadUint16(&flags) == 0;
  const int SBHUFF = flags & 1, SBREFINE = (flags >> 1) & 1;
  const uint8_t SBRTEMPLATE = (flags >> 15) & 1;
  // The second flag word exists only with Huffman coding and comes before the refinement offsets,
  // so this order of reads follows the data.
  if (complete && SBHUFF) complete = rd->ReadUint16(&hflags) == 0;
  if (complete && SBREFINE && SBRTEMPLATE == 0) {
    for (int i = 0; i < 4 && complete; ++i) {
      uint8_t v;
      complete = rd->ReadByte(&v) == 0;
      sbrat[i] = int8_t(v);
    }
  }
  complete = complete && rd->ReadUint32(&numInstances) == 0;
  if (!complete) {
    m_pModule->ReportError("text region segment : data header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  const bool immediate = type != 4;
  if (immediate && (header.flags & 7) > JBIG2_COMBINE_REPLACE) return JBIG2_ERROR_FAILED;
  for (uint32_t i = 0; i < segment->m_nReferredCount; ++i) {
    if (!FindSegment(segment->m_pReferred[i])) {
      m_pModule->ReportError("text region segment : can't find refered to segments");
      return JBIG2_ERROR_FAILED;
    }
  }
  Jbig2Bitmap** symbols;
  uint32_t numSymbols;
  const Jbig2SymbolSet* source;
  if (!GatherSymbols(segment, &symbols, &numSymbols, &source)) return Failed(JBIG2_ERROR_FAILED);
  // Gives the list back at each return below, including those before any decoding.
  struct SymbolList {
    Jbig2StreamDecoder* decoder;
    Jbig2Bitmap** list;
    uint32_t count;
    ~SymbolList() { decoder->FreeSymbolList(list, count); }
  } symbolList{this, symbols, numSymbols};

  Jbig2TextDecoder text(m_pModule);
  text.SBHUFF = SBHUFF;
  text.SBREFINE = SBREFINE;
  text.SBW = header.width;
  text.SBH = header.height;
  text.SBNUMINSTANCES = numInstances;
  // The field is a power of two: 0 to 3 give strips of 1, 2, 4 or 8.
  text.SBSTRIPS = 1u << ((flags >> 2) & 3);
  text.REFCORNER = (flags >> 4) & 3;
  text.TRANSPOSED = (flags >> 6) & 1;
  // Two bits reach only operators 0 to 3, so this value needs no range check, unlike the one in
  // the region header.
  text.SBCOMBOP = (flags >> 7) & 3;
  text.SBDEFPIXEL = (flags >> 9) & 1;
  // A 5-bit two's-complement field.
  const int offset = (flags >> 10) & 0x1F;
  // 15 stays 15, 16 becomes -16 and 31 becomes -1, so the result fits in int8_t.
  text.SBDSOFFSET = int8_t(offset >= 16 ? offset - 32 : offset);
  text.SBRTEMPLATE = SBRTEMPLATE;
  memcpy(text.SBRAT, sbrat, sizeof(sbrat));
  text.SBNUMSYMS = numSymbols;
  text.SBSYMS = symbols;
  text.m_pMeter = m_pBudget;

  Jbig2SymbolCode* codes = nullptr;
  uint64_t codeBytes = 0;
  // Holds the addresses of the two variables, so it sees what they contain at the time of return.
  // With arithmetic coding it runs with a null pointer and 0 bytes, which the module's Free has to
  // accept.
  struct Codes {
    CJBig2_Module* module;
    Jbig2Budget* budget;
    Jbig2SymbolCode** codes;
    uint64_t* bytes;
    ~Codes() {
      module->Free(*codes);
      budget->Drop(*bytes);
    }
  } codesGuard{m_pModule, m_pBudget, &codes, &codeBytes};
  StandardTables standard(m_pModule);
  if (SBHUFF) {
    // The code and the two work arrays of reading it.
    const uint64_t bytes = uint64_t(std::max<uint32_t>(numSymbols, 1)) * 16;
    if (!m_pBudget->Hold(bytes)) return JBIG2_ERROR_LIMIT;
    // Assigned only after the hold succeeded. On the return above it is still 0, so the guard
    // drops nothing that was not held.
    codeBytes = bytes;
    codes = ReadSymbolIdTable(m_pModule, rd, numSymbols);
    if (!codes) {
      m_pModule->ReportError("text region segment: symbol ID huffman table decode failure!");
      return JBIG2_ERROR_FAILED;
    }
    // The symbol ID table may end within a byte; the instance data is read from the next byte
    // boundary.
    rd->Align();
    text.SBSYMCODES = codes;
    const int fs = hflags & 3, ds = (hflags >> 2) & 3, dt = (hflags >> 4) & 3;
    const int rdw = (hflags >> 6) & 3, rdh = (hflags >> 8) & 3, rdx = (hflags >> 10) & 3;
    const int rdy = (hflags >> 12) & 3, rsize = (hflags >> 14) & 1;
    // The test also keeps pick within its arrays: the lists for these five fields have two
    // entries, so selector 2 would index past them. The ds and dt lists have three, and 2 is valid
    // there.
    if (fs == 2 || rdw == 2 || rdh == 2 || rdx == 2 || rdy == 2) {
      m_pModule->ReportError(
          "text region segment : SBHUFFFS=2 or SBHUFFRDW=2 or SBHUFFRDH=2 or SBHUFFRDX=2 or "
          "SBHUFFRDY=2 is not permitted");
      return JBIG2_ERROR_FAILED;
    }
    // As in the symbol dictionary, user tables are handed out in the order of the pick calls,
    // whichever fields ask for them.
    uint32_t user = 0;
    auto pick = [&](int selector, int userValue, const int* standards, const char* name,
                    const Jbig2CodeTable** out) {
      if (selector == userValue) {
        const Jbig2SegmentRecord* table = FindReferredSegment(segment, 53, user++);
        if (!table || !table->m_pResult) {
          m_pModule->ReportError("text region segment : %s can't find user supplied table", name);
          return false;
        }
        *out = static_cast<const Jbig2CodeTable*>(table->m_pResult);
        return true;
      }
      *out = standard.Get(standards[selector]);
      return *out != nullptr;
    };
    // Numbers of standard tables, indexed by selector: fs 1 gives B.7, dt 2 gives B.13.
    static const int kFs[] = {6, 7}, kDs[] = {8, 9, 10}, kDt[] = {11, 12, 13}, kRd[] = {14, 15},
                     kRsize[] = {1};
    // The refinement tables are chosen even when SBREFINE is clear, so a user selector among them
    // still takes a tables segment and fails if there is none.
    if (!pick(fs, 3, kFs, "SBHUFFFS", &text.SBHUFFFS) ||
        !pick(ds, 3, kDs, "SBHUFFDS", &text.SBHUFFDS) ||
        !pick(dt, 3, kDt, "SBHUFFDT", &text.SBHUFFDT) ||
        !pick(rdw, 3, kRd, "SBHUFFRDW", &text.SBHUFFRDW) ||
        !pick(rdh, 3, kRd, "SBHUFFRDH", &text.SBHUFFRDH) ||
        !pick(rdx, 3, kRd, "SBHUFFRDX", &text.SBHUFFRDX) ||
        !pick(rdy, 3, kRd, "SBHUFFRDY", &text.SBHUFFRDY) ||
        !pick(rsize, 1, kRsize, "SBHUFFRSIZE", &text.SBHUFFRSIZE))
      return JBIG2_ERROR_FAILED;
  } else {
    text.SBSYMCODELEN = Jbig2CodeLengthFor(numSymbols);
    if (Jbig2CodeLengthFor(numSymbols) > 30) return JBIG2_ERROR_FAILED;
  }
  // Text regions start their refinement contexts from zero; nothing is continued from a
  // dictionary. Without SBREFINE the array stays empty and null is passed on.
  ContextArray refine(m_pModule, m_pBudget);
  if (SBREFINE && !refine.Allocate(Jbig2RefinementDecoder::ContextCount(SBRTEMPLATE)))
    return Failed(JBIG2_ERROR_FAILED);
  segment->m_nResultKind = JBIG2_RESULT_BITMAP;
  Jbig2Bitmap* region;
  if (SBHUFF) {
    region = text.DecodeHuffman(rd, refine.Get());
    if (region) rd->Align();
  } else {
    Jbig2MqDecoder mq(m_pModule);
    mq.Init(rd);
    region = text.DecodeArith(&mq, refine.Get(), nullptr);
    if (region) SkipArithEnd(rd);
  }
  if (!region) return Failed(JBIG2_ERROR_FAILED);
  m_RegionHeader = header;
  return FinishRegion(segment, region, immediate);
}

// ---------------------------------------------------------------------------

int Jbig2StreamDecoder::ReadPatternSetSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause) {
  // Reads a short fixed header, then decodes the patterns with MMR or arithmetic coding. The
  // finished set belongs to the segment and serves halftone regions later.
  Jbig2BitReader* rd = m_pReader;
  uint8_t flags, width, height;
  uint32_t grayMax;
  if (rd->ReadByte(&flags) || rd->ReadByte(&width) || rd->ReadByte(&height) ||
      rd->ReadUint32(&grayMax)) {
    m_pModule->ReportError("pattern dictionary segment : data header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  // GRAYMAX is the highest pattern index, one less than the number of patterns, so at most 65536
  // are accepted.
  if (grayMax >= 0x10000) {
    m_pModule->ReportError("pattern dictionary segment : too max gray max.");
    return JBIG2_ERROR_LIMIT;
  }
  Jbig2PatternSetDecoder pd(m_pModule);
  pd.HDMMR = flags & 1;
  pd.HDTEMPLATE = (flags >> 1) & 3;
  pd.HDPW = width;
  pd.HDPH = height;
  pd.GRAYMAX = grayMax;
  pd.m_pMeter = m_pBudget;
  segment->m_nResultKind = JBIG2_RESULT_PATTERNS;
  Jbig2PatternSet* set;
  if (pd.HDMMR) {
    set = pd.DecodeMmr(rd, pause);
    if (set) rd->Align();
  } else {
    // The contexts live only inside this branch: they are released before the result is stored and
    // never handed on to another segment.
    ContextArray contexts(m_pModule, m_pBudget);
    if (!contexts.Allocate(Jbig2GenericDecoder::ContextCount(pd.HDTEMPLATE)))
      return Failed(JBIG2_ERROR_FAILED);
    Jbig2MqDecoder mq(m_pModule);
    mq.Init(rd);
    set = pd.DecodeArith(&mq, contexts.Get(), pause);
    if (set) SkipArithEnd(rd);
  }
  if (!set) return Failed(JBIG2_ERROR_FAILED);
  // The byte count goes along with the set, so the segment knows what it holds in the budget.
  segment->SetResult(JBIG2_RESULT_PATTERNS, set, set->PatternBytes());
  return 0;
}

// Checks the header and the single pattern dictionary it refers to, configures the decoder,
// decodes and passes the region to FinishRegion. The patterns are borrowed, so the dictionary's
// segment has to stay alive during decoding.
int Jbig2StreamDecoder::ReadHalftoneSegment(Jbig2SegmentRecord* segment, IZR_Pause* pause) {
  Jbig2BitReader* rd = m_pReader;
  const int type = segment->Type();
  Jbig2RegionHeader header;
  uint8_t flags;
  uint32_t gw, gh, gx, gy;
  uint16_t rx, ry;
  // Each read returns non-zero on failure and the chain stops there, so the order of the operands
  // is the order of the fields in the data.
  if (ReadRegionHeader(&header) || rd->ReadByte(&flags) || rd->ReadUint32(&gw) ||
      rd->ReadUint32(&gh) || rd->ReadUint32(&gx) || rd->ReadUint32(&gy) || rd->ReadUint16(&rx) ||
      rd->ReadUint16(&ry)) {
    m_pModule->ReportError("halftone region segment : data header too short.");
    return JBIG2_ERROR_TOO_SHORT;
  }
  const bool immediate = type != 20;
  if (immediate && (header.flags & 7) > JBIG2_COMBINE_REPLACE) return JBIG2_ERROR_FAILED;
  if (segment->m_nReferredCount != 1) {
    m_pModule->ReportError("halftone region segment : refered to segment count not equals 1");
    return JBIG2_ERROR_FAILED;
  }
  const Jbig2SegmentRecord* found = FindSegment(segment->m_pReferred[0]);
  if (!found || found->Type() != 16) {
    m_pModule->ReportError("halftone region segment : refered to segment is not pattern dict");
    return JBIG2_ERROR_FAILED;
  }
  // The segment type does not guarantee a result of that kind, so the kind decides whether the
  // cast is made.
  const auto* patterns = found->m_nResultKind == JBIG2_RESULT_PATTERNS
                             ? static_cast<const Jbig2PatternSet*>(found->m_pResult)
                             : nullptr;
  // The first pattern must exist because its size is taken for the whole grid below.
  if (!patterns || patterns->m_nCount == 0 || !patterns->m_ppPatterns[0]) {
    m_pModule->ReportError("halftone region segment : has no patterns input");
    return JBIG2_ERROR_FAILED;
  }
  Jbig2HalftoneDecoder hd(m_pModule);
  hd.HBW = header.width;
  hd.HBH = header.height;
  hd.HMMR = flags & 1;
  hd.HTEMPLATE = (flags >> 1) & 3;
  hd.HENABLESKIP = (flags >> 3) & 1;
  // How patterns combine inside the region, separate from the operator in the region header that
  // places the region on the page.
  hd.HCOMBOP = (flags >> 4) & 7;
  hd.HDEFPIXEL = (flags >> 7) & 1;
  hd.HGW = gw;
  hd.HGH = gh;
  // The grid origin is read as unsigned but is a signed value: 0xFFFFFF00 means -256.
  hd.HGX = int32_t(gx);
  hd.HGY = int32_t(gy);
  hd.HRX = rx;
  hd.HRY = ry;
  hd.HNUMPATS = patterns->m_nCount;
  hd.HPATS = patterns->m_ppPatterns;
  // The narrowing loses nothing: the dictionary header gives the pattern width and height in one
  // byte each.
  hd.HPW = uint8_t(patterns->m_ppPatterns[0]->m_nWidth);
  hd.HPH = uint8_t(patterns->m_ppPatterns[0]->m_nHeight);
  hd.m_pMeter = m_pBudget;
  // Operators 5 to 7 name no combination.
  if (hd.HCOMBOP > JBIG2_COMBINE_REPLACE) return JBIG2_ERROR_FAILED;
  segment->m_nResultKind = JBIG2_RESULT_BITMAP;
  Jbig2Bitmap* region;
  // MMR data needs no contexts, so only the other branch allocates them, sized by HTEMPLATE.
  if (hd.HMMR) {
    region = hd.DecodeMmr(rd, pause);
    if (region) rd->Align();
  } else {
    ContextArray contexts(m_pModule, m_pBudget);
    if (!contexts.Allocate(Jbig2GenericDecoder::ContextCount(hd.HTEMPLATE)))
      return Failed(JBIG2_ERROR_FAILED);
    Jbig2MqDecoder mq(m_pModule);
    mq.Init(rd);
    region = hd.DecodeArith(&mq, contexts.Get(), pause);
    if (region) SkipArithEnd(rd);
  }
  if (!region) return Failed(JBIG2_ERROR_FAILED);
  m_RegionHeader = header;
  return FinishRegion(segment, region, immediate);
}
