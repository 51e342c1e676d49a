/*
 * Decodes a JBIG2 symbol dictionary, arithmetic or Huffman coded, into a set of bitmaps that the
 * returned object owns. Both decoding methods drive the same Work object: Init lays out the input
 * symbols followed by empty slots for new ones, the decoding loop fills those slots height class
 * by height class, and ReadExportFlags and then Export choose what leaves. A new symbol may refine
 * or combine symbols before it, so slots fill strictly in order. Memory is booked on an optional
 * meter before a bitmap is made, and the booking travels with the bitmap. Any failure returns
 * null, and Work's destructor releases whatever was decoded so far.
 */
#include "core/codecs/jbig2/jbig2_symbols.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/codecs/jbig2/jbig2_refinement.h"
#include "core/codecs/jbig2/jbig2_text.h"

namespace {

constexpr const char kArith[] = "symbol dictionary decoding procedure (arith): ";
constexpr const char kHuffman[] = "symbol dictionary decoding procedure (huffman): ";

}  // namespace

// ---------------------------------------------------------------------------

Jbig2SymbolSet::Jbig2SymbolSet(CJBig2_Module* module, uint32_t capacity) : m_pModule(module) {
  // At least one slot is allocated, so a null array signals a failed allocation even when the
  // capacity is zero.
  const uint32_t slots = std::max<uint32_t>(capacity, 1);
  m_ppSymbols = static_cast<Jbig2Bitmap**>(module->AllocArray(slots, sizeof(Jbig2Bitmap*)));
  // Zeroed slots stand for empty symbols. m_nCount is not raised here; whoever fills a slot raises
  // it, and only slots below it are read or deleted.
  if (m_ppSymbols) memset(m_ppSymbols, 0, size_t(slots) * sizeof(Jbig2Bitmap*));
}

// The set owns its bitmaps, so callers must not keep pointers to them beyond its life. The
// destructor does not return bytes to a meter; whoever discards a metered set has to drop
// SymbolBytes() first, as Export does on failure.
Jbig2SymbolSet::~Jbig2SymbolSet() {
  if (m_ppSymbols) {
    for (uint32_t i = 0; i < m_nCount; ++i) Jbig2Delete(m_ppSymbols[i]);
    m_pModule->Free(m_ppSymbols);
  }
  // The two context arrays are freed only when the set was marked as keeping them; otherwise they
  // are left alone.
  if (m_bContextsKept) {
    m_pModule->Free(m_pGenericContexts);
    m_pModule->Free(m_pRefineContexts);
  }
}

// Sums only bitmaps that own their pixels, the same condition Work::Release uses, so the amount
// dropped matches what was held. Null entries count as nothing.
uint64_t Jbig2SymbolSet::SymbolBytes() const {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < m_nCount; ++i)
    if (m_ppSymbols[i] && m_ppSymbols[i]->m_bOwnsData) bytes += m_ppSymbols[i]->ByteSize();
  return bytes;
}

// ---------------------------------------------------------------------------

// The state of one decode: every symbol a new symbol may refer to (the
// input symbols followed by the new ones so far), the bytes held for the
// new symbols, and the export step shared by both forms.
class Jbig2SymbolSetDecoder::Work {
 public:
  explicit Work(const Jbig2SymbolSetDecoder* params)
      : p(params), m_pModule(params->m_pModule), m_pMeter(params->m_pMeter) {}
  // Only the new symbols are released: the first SDNUMINSYMS entries are borrowed from the caller.
  // Export clears the slot of each new symbol it hands over, which keeps it from being deleted
  // here as well.
  ~Work() {
    if (m_ppAll) {
      for (uint32_t i = 0; i < m_nNew; ++i) Release(m_ppAll[p->SDNUMINSYMS + i]);
      m_pModule->Free(m_ppAll);
    }
    m_pModule->Free(m_pExport);
    if (m_pMeter) m_pMeter->Drop(m_nArrayBytes);
  }

  // Must succeed before any other member is used. With 3 input and 2 new symbols it makes 5 slots,
  // the inputs at 0 to 2 and the new ones at 3 and 4.
  bool Init() {
    // The sum is taken in 64 bits because two 32-bit counts could wrap around; the limit then lets
    // every later index fit in 32 bits.
    const uint64_t total = uint64_t(p->SDNUMINSYMS) + p->SDNUMNEWSYMS;
    if (total >= 0x10000000u) return false;
    m_nTotal = uint32_t(total);
    const uint32_t slots = std::max<uint32_t>(m_nTotal, 1);
    // Covers both arrays: one pointer and one export byte per slot. With 8-byte pointers, 5 slots
    // are booked as 45 bytes.
    m_nArrayBytes = uint64_t(slots) * (sizeof(Jbig2Bitmap*) + 1);
    if (m_pMeter && !m_pMeter->Hold(m_nArrayBytes)) {
      // Nothing was booked, so the amount is cleared to stop the destructor from dropping bytes
      // that were never held.
      m_nArrayBytes = 0;
      return false;
    }
    m_ppAll = static_cast<Jbig2Bitmap**>(m_pModule->AllocArray(slots, sizeof(Jbig2Bitmap*)));
    m_pExport = static_cast<uint8_t*>(m_pModule->AllocArray(slots, 1));
    // Returning before the arrays are cleared is harmless to the destructor, since m_nNew is still
    // zero and it reads no slot.
    if (!m_ppAll || !m_pExport) return false;
    memset(m_ppAll, 0, size_t(slots) * sizeof(Jbig2Bitmap*));
    memset(m_pExport, 0, slots);
    for (uint32_t i = 0; i < p->SDNUMINSYMS; ++i) m_ppAll[i] = p->SDINSYMS[i];
    return true;
  }

  bool Charge(uint64_t units) { return !m_pMeter || m_pMeter->Charge(units); }
  bool Hold(uint64_t bytes) { return !m_pMeter || m_pMeter->Hold(bytes); }
  void Drop(uint64_t bytes) {
    if (m_pMeter) m_pMeter->Drop(bytes);
  }
  // Undoes both halves of a symbol's cost, its booking and its memory. The size must be read
  // before the bitmap is deleted.
  void Release(Jbig2Bitmap* symbol) {
    if (!symbol) return;
    if (symbol->m_bOwnsData) Drop(symbol->ByteSize());
    Jbig2Delete(symbol);
  }

  // Number of symbols a new symbol may refer to.
  uint32_t Known() const { return p->SDNUMINSYMS + m_nNew; }
  // Takes ownership of the symbol. Null is allowed and still uses up a number, so later symbol ids
  // stay aligned with the coded data. There is no bounds check: callers test m_nNew against
  // SDNUMNEWSYMS first.
  void Add(Jbig2Bitmap* symbol) { m_ppAll[p->SDNUMINSYMS + m_nNew++] = symbol; }
  Jbig2Bitmap* New(uint32_t i) const { return m_ppAll[p->SDNUMINSYMS + i]; }
  // Overwrites the slot without releasing its old content, so it suits only slots that Add filled
  // with null.
  void SetNew(uint32_t i, Jbig2Bitmap* symbol) { m_ppAll[p->SDNUMINSYMS + i] = symbol; }

  // A generic-region symbol, its bytes held.
  Jbig2Bitmap* DecodeGeneric(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, uint32_t width,
                             uint32_t height) {
    const uint64_t bytes = Jbig2Bitmap::BytesFor(width, height);
    // Booking comes before decoding, so an oversized symbol is refused before its bitmap exists.
    // On success the booking stays with the symbol until Release; on failure it is dropped below.
    if (!Hold(bytes)) return nullptr;
    Jbig2GenericDecoder gen(m_pModule);
    gen.MMR = 0;
    gen.GBW = width;
    gen.GBH = height;
    gen.GBTEMPLATE = p->SDTEMPLATE;
    for (int i = 0; i < 8; ++i) gen.GBAT[i] = p->SDAT[i];
    gen.TPGDON = 0;
    gen.USESKIP = 0;
    gen.m_pMeter = m_pMeter;
    // The caller's contexts are used for every symbol of the dictionary, so the adaptive
    // statistics carry over from one symbol to the next.
    Jbig2Bitmap* symbol = gen.DecodeWhole(decoder, contexts);
    if (!symbol) Drop(bytes);
    return symbol;
  }

  // A symbol refined from a known one, its bytes held.
  Jbig2Bitmap* Refine(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, const Jbig2Bitmap* ref,
                      uint32_t width, uint32_t height, int32_t rdx, int32_t rdy) {
    const uint64_t bytes = Jbig2Bitmap::BytesFor(width, height);
    if (!Hold(bytes)) return nullptr;
    Jbig2RefinementDecoder refinement(m_pModule);
    refinement.GRW = width;
    refinement.GRH = height;
    refinement.GRTEMPLATE = p->SDRTEMPLATE ? 1 : 0;
    // The reference is only borrowed and stays in its slot, so it can serve further refinements.
    refinement.GRREFERENCE = ref;
    refinement.GRREFERENCEDX = rdx;
    refinement.GRREFERENCEDY = rdy;
    refinement.TPGRON = 0;
    for (int i = 0; i < 4; ++i) refinement.GRAT[i] = p->SDRAT[i];
    refinement.m_pMeter = m_pMeter;
    Jbig2Bitmap* symbol = refinement.Decode(decoder, contexts);
    if (!symbol) Drop(bytes);
    return symbol;
  }

  // The aggregate parameters of a text region over the known symbols.
  void SetUpAggregate(Jbig2TextDecoder* text, uint32_t width, uint32_t height,
                      uint32_t instances) const {
    text->SBREFINE = 1;
    text->SBW = width;
    text->SBH = height;
    text->SBNUMINSTANCES = instances;
    text->SBSTRIPS = 1;
    // The count is a snapshot that grows with each Add, so the region has to be set up afresh for
    // every aggregate symbol. The array itself is shared, not copied.
    text->SBNUMSYMS = Known();
    text->SBSYMS = m_ppAll;
    text->SBDEFPIXEL = 0;
    text->SBCOMBOP = JBIG2_COMBINE_OR;
    text->TRANSPOSED = 0;
    text->REFCORNER = JBIG2_CORNER_TOPLEFT;
    text->SBDSOFFSET = 0;
    text->SBRTEMPLATE = p->SDRTEMPLATE ? 1 : 0;
    for (int i = 0; i < 4; ++i) text->SBRAT[i] = p->SDRAT[i];
    text->m_pMeter = m_pMeter;
  }

  // Export runs: `next` gives each run length (0, or -1 when it cannot).
  template <typename NextRun>
  bool ReadExportFlags(NextRun next) {
    uint32_t index = 0;
    uint8_t flag = 0;
    while (index < m_nTotal) {
      int32_t run;
      // Each run is charged, even one of length zero, which does not advance the index; with a
      // meter the budget therefore ends an endless row of zero runs.
      if (!Charge(kJbig2ValueWork) || next(&run) != 0) return false;
      // Comparing with the remaining count avoids the overflow that adding the run to the index
      // could cause. The subtraction cannot wrap because index is below m_nTotal here.
      if (run < 0 || uint32_t(run) > m_nTotal - index) {
        m_pModule->ReportError("%sInvalid EXRUNLENGTH value.", kArith);
        return false;
      }
      if (flag) memset(m_pExport + index, 1, uint32_t(run));
      index += uint32_t(run);
      flag ^= 1;
    }
    return true;
  }

  // The output set: flagged input symbols copied, flagged new symbols
  // handed over, the rest released.
  Jbig2SymbolSet* Export() {
    // Input symbols are copied because the caller keeps the originals, while new symbols are
    // moved. Order is preserved, and a flagged empty symbol is exported as null so that it keeps
    // its number.
    Jbig2SymbolSet* set = Jbig2New<Jbig2SymbolSet>(m_pModule, p->SDNUMEXSYMS);
    if (!set || !set->IsValid()) {
      Jbig2Delete(set);
      return nullptr;
    }
    bool ok = true;
    for (uint32_t i = 0; i < m_nTotal && ok; ++i) {
      const bool input = i < p->SDNUMINSYMS;
      // Flagged symbols beyond SDNUMEXSYMS are passed over, since the array has no slot for them;
      // new ones among them remain with Work.
      if (m_pExport[i] && set->m_nCount < p->SDNUMEXSYMS) {
        Jbig2Bitmap* symbol = m_ppAll[i];
        if (input && symbol) {
          const uint64_t bytes = symbol->ByteSize();
          if (!Hold(bytes)) {
            ok = false;
            break;
          }
          symbol = Jbig2New<Jbig2Bitmap>(m_pModule, *m_ppAll[i]);
          // A copy that lost its pixels means the allocation failed. Comparing the two states
          // still accepts a source that had none.
          if (!symbol || symbol->HasPixels() != m_ppAll[i]->HasPixels()) {
            Jbig2Delete(symbol);
            Drop(bytes);
            ok = false;
            break;
          }
        }
        // Ownership moves to the set here. Leaving the pointer in place would have both the set
        // and Work delete the same bitmap.
        if (!input) m_ppAll[i] = nullptr;
        set->m_ppSymbols[set->m_nCount++] = symbol;
      }
    }
    if (!ok) {
      // The set may already hold copies and moved symbols; their bookings are returned together
      // before it is deleted.
      Drop(set->SymbolBytes());
      Jbig2Delete(set);
      return nullptr;
    }
    return set;  // unexported new symbols are released with the work
  }

  const Jbig2SymbolSetDecoder* p;
  CJBig2_Module* m_pModule;
  Jbig2WorkMeter* m_pMeter;
  // Entries below SDNUMINSYMS are borrowed, those from there on are owned. Slots at or above
  // Known() are still null.
  Jbig2Bitmap** m_ppAll = nullptr;
  uint8_t* m_pExport = nullptr;
  uint32_t m_nTotal = 0;
  uint32_t m_nNew = 0;
  uint64_t m_nArrayBytes = 0;
};

// ---------------------------------------------------------------------------

Jbig2SymbolSet* Jbig2SymbolSetDecoder::DecodeArith(Jbig2MqDecoder* decoder,
                                                   Jbig2MqState* genericContexts,
                                                   Jbig2MqState* refineContexts) {
  Work work(this);
  if (!work.Init()) return nullptr;
  Jbig2TextIntDecoders text;
  Jbig2IntDecoder* IADH = Jbig2New<Jbig2IntDecoder>(m_pModule);
  Jbig2IntDecoder* IADW = Jbig2New<Jbig2IntDecoder>(m_pModule);
  Jbig2IntDecoder* IAAI = Jbig2New<Jbig2IntDecoder>(m_pModule);
  Jbig2IntDecoder* IAEX = Jbig2New<Jbig2IntDecoder>(m_pModule);
  // The struct stores addresses of the pointers and runs on each return path, so early exits need
  // no cleanup of their own.
  struct Cleanup {
    Jbig2TextIntDecoders* text;
    Jbig2IntDecoder** own[4];
    ~Cleanup() {
      text->Destroy();
      for (Jbig2IntDecoder** d : own) Jbig2Delete(*d);
    }
  } cleanup{&text, {&IADH, &IADW, &IAAI, &IAEX}};
  for (Jbig2IntDecoder* d : {IADH, IADW, IAAI, IAEX})
    if (!d || !d->IsValid()) return nullptr;
  // The id code length follows from the final total and stays fixed for the whole dictionary. An
  // id can therefore name a symbol not decoded yet, which is why ids are checked against Known()
  // later.
  if (!text.Create(m_pModule, Jbig2CodeLengthFor(work.m_nTotal), m_pMeter)) return nullptr;
  // Returns 0 with a value, 1 for out-of-band and negative on failure; a spent budget counts as
  // failure. All values come from one arithmetic stream, so the order of these calls is part of
  // the format.
  auto value = [&](Jbig2IntDecoder* d, int32_t* v) {
    if (!work.Charge(kJbig2ValueWork)) return -1;
    return d->Decode(decoder, v);
  };
  int64_t hcheight = 0;
  while (work.m_nNew < SDNUMNEWSYMS) {
    int32_t hcdh;
    if (value(IADH, &hcdh) < 0) return nullptr;
    // Heights are coded as differences from the previous class: 10 then 3 gives classes of height
    // 10 and 13. The 64-bit sum cannot overflow before the range check.
    hcheight += hcdh;
    if (hcheight < 0 || hcheight > 0xFFFF) {
      m_pModule->ReportError("%sinvalid HCHEIGHT value.", kArith);
      return nullptr;
    }
    // Width restarts at zero in each height class, and its differences may be negative: 8, 2, -1
    // gives widths 8, 10 and 9.
    int64_t symwidth = 0;
    for (;;) {
      int32_t dw;
      const int r = value(IADW, &dw);
      if (r < 0) return nullptr;
      // Out-of-band closes the height class. It is tested before the symbol count because the
      // closing value still follows the last new symbol.
      if (r == 1) break;
      if (work.m_nNew >= SDNUMNEWSYMS) {
        m_pModule->ReportError("%sNSYMSDECODED >= SDNUMNEWSYMS.", kArith);
        return nullptr;
      }
      symwidth += dw;
      if (symwidth < 0 || symwidth > 0xFFFF) {
        m_pModule->ReportError("%sinvalid SYMWIDTH value.", kArith);
        return nullptr;
      }
      Jbig2Bitmap* symbol = nullptr;
      // A symbol with no area has no bitmap data in the stream, not even an aggregate count, so
      // nothing may be read for it. It stays null and is still added.
      if (hcheight != 0 && symwidth != 0) {
        if (!SDREFAGG) {
          symbol = work.DecodeGeneric(decoder, genericContexts, uint32_t(symwidth),
                                      uint32_t(hcheight));
          if (!symbol) return nullptr;
        } else {
          int32_t aggregate;
          if (value(IAAI, &aggregate) < 0) return nullptr;
          // A single instance is coded in short form, as an id and an offset followed by the
          // refinement; other nonzero counts are decoded as a small text region.
          if (aggregate == 1) {
            uint32_t id;
            int32_t rdx, rdy;
            if (!work.Charge(kJbig2ValueWork)) return nullptr;
            text.IAID->Decode(decoder, &id);
            if (value(text.IARDX, &rdx) < 0 || value(text.IARDY, &rdy) < 0) return nullptr;
            if (id >= work.Known()) {
              m_pModule->ReportError("%srefinement references unknown symbol %d", kArith, int(id));
              return nullptr;
            }
            const Jbig2Bitmap* ref = work.m_ppAll[id];
            // Empty symbols have valid ids but no bitmap to refine.
            if (!ref) return nullptr;
            symbol = work.Refine(decoder, refineContexts, ref, uint32_t(symwidth),
                                 uint32_t(hcheight), rdx, rdy);
            if (!symbol) return nullptr;
          } else if (aggregate != 0) {
            Jbig2TextDecoder region(m_pModule);
            region.SBHUFF = 0;
            work.SetUpAggregate(&region, uint32_t(symwidth), uint32_t(hcheight),
                                uint32_t(aggregate));
            region.SBSYMCODELEN = Jbig2CodeLengthFor(work.m_nTotal);
            // The same integer decoders serve the single refinements above and all text regions
            // here, so their adaptive state runs on through the dictionary.
            symbol = region.DecodeArith(decoder, refineContexts, &text);
            if (!symbol) return nullptr;
          }
        }
      }
      work.Add(symbol);
    }
  }
  // ReadExportFlags does the charging, so this bypasses the value helper. Out-of-band is not a
  // valid run length and is turned into a failure.
  if (!work.ReadExportFlags([&](int32_t* run) { return IAEX->Decode(decoder, run) == 0 ? 0 : -1; }))
    return nullptr;
  return work.Export();
}

Jbig2SymbolSet* Jbig2SymbolSetDecoder::DecodeHuffman(Jbig2BitReader* reader,
                                                     Jbig2MqState* /*genericContexts*/,
                                                     Jbig2MqState* refineContexts,
                                                     IZR_Pause* /*pause*/) {
  Work work(this);
  if (!work.Init()) return nullptr;
  Jbig2CodeReader codes(m_pModule, reader);
  uint32_t* widths = nullptr;
  // The standard tables of single refinements and aggregates: B.1, B.6,
  // B.8, B.11 and B.15.
  Jbig2CodeTable* standard[15] = {};
  struct Cleanup {
    CJBig2_Module* module;
    uint32_t** widths;
    Jbig2CodeTable** tables;
    ~Cleanup() {
      module->Free(*widths);
      for (int i = 0; i < 15; ++i) Jbig2Delete(tables[i]);
    }
  } cleanup{m_pModule, &widths, standard};
  // Without refinement, widths are read first and the pixels come later in one bitmap per height
  // class, so each width has to be remembered.
  if (!SDREFAGG) {
    widths = static_cast<uint32_t*>(
        m_pModule->AllocArray(std::max<uint32_t>(SDNUMNEWSYMS, 1), sizeof(uint32_t)));
    if (!widths) return nullptr;
    memset(widths, 0, size_t(std::max<uint32_t>(SDNUMNEWSYMS, 1)) * sizeof(uint32_t));
  }
  for (int b : {1, 6, 8, 11, 15}) {
    // Table B.1 is needed in both modes because the export runs use it; the other four serve only
    // refinement and aggregation.
    if (!SDREFAGG && b != 1) continue;
    const Jbig2StandardTable& t = kJbig2StandardTables[b - 1];
    standard[b - 1] = Jbig2New<Jbig2CodeTable>(m_pModule, t.lines, t.count, t.HTOOB);
    if (!standard[b - 1] || !standard[b - 1]->IsBuilt()) return nullptr;
  }
  auto tooShort = [&]() -> Jbig2SymbolSet* {
    m_pModule->ReportError("%stoo short.", kHuffman);
    return nullptr;
  };
  // 0 with a value, 1 out-of-band, -1 data exhausted, -2 budget spent.
  auto value = [&](const Jbig2CodeTable* table, int32_t* v) {
    if (!work.Charge(kJbig2ValueWork)) return -2;
    return codes.DecodeValue(table, v);
  };
  int64_t hcheight = 0;
  while (work.m_nNew < SDNUMNEWSYMS) {
    int32_t hcdh;
    int r = value(SDHUFFDH, &hcdh);
    if (r == -2) return nullptr;
    if (r != 0) return tooShort();
    hcheight += hcdh;
    if (hcheight < 0 || hcheight > 0xFFFF) {
      m_pModule->ReportError("%sinvalid HCHEIGHT value.", kHuffman);
      return nullptr;
    }
    // Marks where this height class begins, so the cutting step below can revisit exactly its
    // symbols.
    const uint32_t firstSymbol = work.m_nNew;
    int64_t symwidth = 0, totwidth = 0;
    for (;;) {
      int32_t dw;
      r = value(SDHUFFDW, &dw);
      if (r == -2) return nullptr;
      if (r == 1) break;
      if (r != 0) return tooShort();
      if (work.m_nNew >= SDNUMNEWSYMS) {
        m_pModule->ReportError("%sNSYMSDECODED >= SDNUMNEWSYMS.", kHuffman);
        return nullptr;
      }
      symwidth += dw;
      if (symwidth < 0 || symwidth > 0xFFFF) {
        m_pModule->ReportError("%sinvalid SYMWIDTH value.", kHuffman);
        return nullptr;
      }
      // The symbols of a class lie side by side, so the collective width is the sum: 8, 10 and 9
      // give 27. Many wide symbols can exceed 32 bits, hence the 64-bit total.
      totwidth += symwidth;
      Jbig2Bitmap* symbol = nullptr;
      if (!SDREFAGG) {
        widths[work.m_nNew] = uint32_t(symwidth);
      } else if (hcheight != 0 && symwidth != 0) {
        int32_t aggregate;
        r = value(SDHUFFAGGINST, &aggregate);
        if (r == -2) return nullptr;
        if (r != 0) return tooShort();
        if (aggregate == 1) {
          const uint8_t codeLength = std::max<uint8_t>(1, Jbig2CodeLengthFor(work.m_nTotal));
          uint32_t id;
          int32_t rdx, rdy, bmsize;
          if (reader->BitsLeft() < codeLength || reader->ReadBits(codeLength, &id))
            return tooShort();
          // The order is fixed by the stream: horizontal offset, vertical offset, then the byte
          // size of the refinement data.
          for (auto [table, out] : {std::pair{standard[14], &rdx}, std::pair{standard[14], &rdy},
                                    std::pair{standard[0], &bmsize}}) {
            r = value(table, out);
            if (r == -2) return nullptr;
            if (r != 0) return tooShort();
          }
          if (id >= work.Known() || !work.m_ppAll[id]) return nullptr;
          // Refinement data starts on a byte boundary. The start is noted after aligning, so
          // padding bits are not counted in the size.
          reader->Align();
          const uint32_t start = reader->GetByteIndex();
          Jbig2MqDecoder mq(m_pModule);
          mq.Init(reader);
          symbol = work.Refine(&mq, refineContexts, work.m_ppAll[id], uint32_t(symwidth),
                               uint32_t(hcheight), rdx, rdy);
          if (!symbol) return nullptr;
          reader->Align();
          // The position moves two bytes past where the arithmetic decoder left the reader, capped
          // at the end of the data. With start 100, a reader left at 118 ends at 120 and matches a
          // coded size of 20.
          reader->SetByteIndex(uint32_t(
              std::min<uint64_t>(uint64_t(reader->GetByteIndex()) + 2, reader->GetSize())));
          if (int64_t(reader->GetByteIndex()) - start != bmsize) {
            m_pModule->ReportError(
                "%sbytes processed by generic refinement region decoding procedure doesn't "
                "equal SBHUFFRSIZE.",
                "symbol dictionary decoding procedure (huffman):");
            // The symbol is not in Work's array yet, so the destructor would miss it; it must be
            // released here along with its booking.
            work.Release(symbol);
            return nullptr;
          }
        } else if (aggregate != 0) {
          Jbig2TextDecoder region(m_pModule);
          region.SBHUFF = 1;
          work.SetUpAggregate(&region, uint32_t(symwidth), uint32_t(hcheight),
                              uint32_t(aggregate));
          region.SBSYMCODES = nullptr;  // fixed-length codes
          region.SBSYMCODELEN = std::max<uint8_t>(1, Jbig2CodeLengthFor(work.Known()));
          region.SBHUFFFS = standard[5];
          region.SBHUFFDS = standard[7];
          region.SBHUFFDT = standard[10];
          region.SBHUFFRDW = region.SBHUFFRDH = region.SBHUFFRDX = region.SBHUFFRDY = standard[14];
          region.SBHUFFRSIZE = standard[0];
          symbol = region.DecodeHuffman(reader, refineContexts);
          if (!symbol) return nullptr;
        }
      }
      // In the non-refinement mode this adds a null placeholder, which the cutting step replaces
      // once the class's bitmap has been read.
      work.Add(symbol);
    }
    // Refined and aggregate symbols already have their own bitmaps, so their height classes carry
    // no collective one.
    if (SDREFAGG) continue;
    // The height class's collective bitmap, cut into its symbols.
    int32_t bmsize;
    r = value(SDHUFFBMSIZE, &bmsize);
    if (r == -2) return nullptr;
    if (r != 0) return tooShort();
    reader->Align();
    // The size field and the alignment are consumed even for an empty class; skipping them would
    // leave the reader out of step for the next one.
    if (totwidth == 0 || hcheight == 0) continue;
    const uint64_t bytes = Jbig2Bitmap::BytesFor(totwidth, hcheight);
    if (!bytes) {
      m_pModule->ReportError("%scollective bitmap of %lld x %lld is beyond the limits.", kHuffman,
                             (long long)totwidth, (long long)hcheight);
      return nullptr;
    }
    // This booking is temporary and comes on top of those for the cut symbols, so the meter sees
    // the peak while both exist.
    if (!work.Hold(bytes)) return nullptr;
    Jbig2Bitmap* collective = nullptr;
    // A size of zero marks uncompressed rows, each padded to whole bytes. A class 27 wide and 10
    // high takes 4 bytes per row, 40 in all.
    if (bmsize == 0) {
      const uint64_t rowBytes = (uint64_t(totwidth) + 7) / 8;
      // The position is capped at the size so that the unsigned subtraction cannot wrap.
      if (uint64_t(reader->GetSize()) - std::min(reader->GetByteIndex(), reader->GetSize()) <
          rowBytes * uint64_t(hcheight)) {
        work.Drop(bytes);
        return tooShort();
      }
      collective = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(totwidth), int32_t(hcheight));
      if (collective && collective->HasPixels()) {
        const uint8_t* src = reader->GetData() + reader->GetByteIndex();
        for (int32_t y = 0; y < int32_t(hcheight); ++y) {
          // The bitmap's stride can be larger than the coded row, so the whole row is cleared to
          // give the bytes past the copied data a known value.
          memset(collective->Row(y), 0, size_t(collective->m_nStride));
          memcpy(collective->Row(y), src + uint64_t(y) * rowBytes, size_t(rowBytes));
        }
        reader->SetByteIndex(reader->GetByteIndex() + uint32_t(rowBytes * uint64_t(hcheight)));
      }
    } else {
      Jbig2GenericDecoder gen(m_pModule);
      gen.MMR = 1;
      gen.GBW = uint32_t(totwidth);
      gen.GBH = uint32_t(hcheight);
      gen.m_pMeter = m_pMeter;
      gen.DecodeMmr(&collective, reader, nullptr);
      reader->Align();
    }
    // Both the raw and the MMR branch report failure through the bitmap itself, so one test covers
    // them.
    if (!collective || !collective->HasPixels()) {
      Jbig2Delete(collective);
      work.Drop(bytes);
      return nullptr;
    }
    bool ok = true;
    int32_t x = 0;
    for (uint32_t i = firstSymbol; i < work.m_nNew && ok; ++i) {
      const int32_t w = int32_t(widths[i]);
      // Zero-width symbols occupy no columns and keep their null slot. With widths 8, 10 and 9 the
      // cuts start at x = 0, 8 and 18.
      if (w == 0) continue;
      const uint64_t symbolBytes = Jbig2Bitmap::BytesFor(w, hcheight);
      Jbig2Bitmap* symbol = nullptr;
      if (work.Hold(symbolBytes)) {
        symbol = collective->SubBitmap(x, 0, w, int32_t(hcheight));
        if (!symbol || !symbol->HasPixels()) {
          Jbig2Delete(symbol);
          symbol = nullptr;
          work.Drop(symbolBytes);
        }
      }
      // The symbol is stored even when the charge fails, so that Work's destructor can release it
      // and its booking.
      ok = symbol != nullptr && work.Charge(uint64_t(w) * uint64_t(hcheight));
      work.SetNew(i, symbol);
      x += w;
    }
    // The collective bitmap and its booking go on success and failure alike, before the result of
    // the cutting is acted on.
    Jbig2Delete(collective);
    work.Drop(bytes);
    if (!ok) return nullptr;
  }
  if (!work.ReadExportFlags([&](int32_t* run) {
        // Export runs follow the last height class directly and use table B.1 whatever tables the
        // dictionary chose for its other values.
        const int r = codes.DecodeValue(standard[0], run);
        if (r != 0) m_pModule->ReportError("%stoo short.", kHuffman);
        return r == 0 ? 0 : -1;
      }))
    return nullptr;
  return work.Export();
}
