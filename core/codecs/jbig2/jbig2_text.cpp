/*
 * Rebuilds a text region by reading symbol instances from the coded stream and composing their
 * bitmaps onto a region filled with the default pixel. DecodeArith and DecodeHuffman share one
 * scheme: a step to the next strip in T, then for an instance a step in S, an offset inside the
 * strip, a symbol id and an optional refinement, after which Place draws it and moves the S
 * cursor. With a meter set, memory is held before it is allocated and dropped on release, so
 * failure paths must run the matching release. A returned region is still held, and the caller
 * takes over both.
 */
#include "core/codecs/jbig2/jbig2_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "core/codecs/jbig2/jbig2_refinement.h"

namespace {

// Strip and placement coordinates are kept in 64 bits and held within
// +-2^40: anything that far lies outside every region.
constexpr int64_t kCoordLimit = int64_t(1) << 40;

// Applied after each coordinate sum, so a running position cannot grow from one instance to the
// next until 64 bits overflow.
int64_t Clamp(int64_t v) { return std::min(std::max(v, -kCoordLimit), kCoordLimit); }

// Finds the symbol whose code length and code equal the bits read: the
// codes sorted by length, code and symbol index, searched for each length
// as the bits arrive.
class SymbolIdLookup {
 public:
  // The index is the position in the caller's code array, which is the symbol id that Read hands
  // back.
  struct Entry {
    uint32_t length;
    uint32_t code;
    uint32_t index;
  };

  SymbolIdLookup(CJBig2_Module* module, Jbig2WorkMeter* meter)
      : m_pModule(module), m_pMeter(meter) {}
  // Runs on whichever path DecodeHuffman leaves by, so its failure paths need not release the
  // table themselves.
  ~SymbolIdLookup() {
    m_pModule->Free(m_pEntries);
    if (m_pMeter) m_pMeter->Drop(m_nHeld);
  }

  // Counts the usable codes first, so that the hold and the allocation are exact, then fills,
  // sorts and indexes them. Call it once per object: a second call would overwrite the array
  // pointer and the held size.
  bool Build(const Jbig2SymbolCode* codes, uint32_t count) {
    uint32_t n = 0;
    // Entries with a length outside 1 to 32 take no part in matching. The filling loop below must
    // apply the same test, or it would write past the array.
    for (uint32_t i = 0; i < count; ++i)
      if (codes[i].codeLength > 0 && codes[i].codeLength <= 32) ++n;
    // Room for at least one entry avoids a zero-sized request, so a null array can be treated as a
    // failed allocation even when no symbol has a code.
    m_nHeld = uint64_t(std::max<uint32_t>(n, 1)) * sizeof(Entry);
    if (m_pMeter && !m_pMeter->Hold(m_nHeld)) {
      // Nothing was held, so the destructor must have nothing to drop.
      m_nHeld = 0;
      return false;
    }
    m_pEntries = static_cast<Entry*>(m_pModule->AllocArray(std::max<uint32_t>(n, 1), sizeof(Entry)));
    if (!m_pEntries) return false;
    n = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t len = codes[i].codeLength;
      if (len > 0 && len <= 32) m_pEntries[n++] = {uint32_t(len), uint32_t(codes[i].code), i};
    }
    // Index is the last sort key, so if two symbols share a length and code, the lower index comes
    // first and is the one Read finds.
    std::sort(m_pEntries, m_pEntries + n, [](const Entry& a, const Entry& b) {
      if (a.length != b.length) return a.length < b.length;
      if (a.code != b.code) return a.code < b.code;
      return a.index < b.index;
    });
    m_nCount = n;
    // Each slot gets the position of the first entry at least that long. With lengths 2, 2, 3 the
    // slots 0 to 2 hold 0, slot 3 holds 2 and slots 4 to 33 hold 3. Slot 33 closes the range of
    // length 32.
    for (uint32_t len = 0; len <= 33; ++len) {
      m_nStart[len] = uint32_t(std::lower_bound(m_pEntries, m_pEntries + n, len,
                                                [](const Entry& e, uint32_t l) {
                                                  return e.length < l;
                                                }) -
                               m_pEntries);
    }
    return true;
  }

  // 0 with the symbol index, -1 when the data ends or no code can match.
  int Read(Jbig2BitReader* reader, uint32_t* index) const {
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 32; ++len) {
      // Also covers an empty table: both sides are 0 at length 1, so it returns without consuming
      // a bit.
      if (m_nStart[len] == m_nCount) return -1;  // no longer codes
      uint32_t bit;
      if (reader->ReadBit(&bit)) return -1;
      // Bits arrive most significant first. With codes 0 (one bit) and 10 (two bits), the input 1,
      // 0 gives code 1 at length 1, which has no match, then code 2 at length 2, which does.
      code = (code << 1) | bit;
      const Entry* first = m_pEntries + m_nStart[len];
      const Entry* last = m_pEntries + m_nStart[len + 1];
      // The entries of one length are sorted by code, so a binary search of that slice is enough.
      const Entry* found = std::lower_bound(
          first, last, code, [](const Entry& e, uint32_t c) { return e.code < c; });
      if (found != last && found->code == code) {
        *index = found->index;
        return 0;
      }
    }
    return -1;
  }

 private:
  CJBig2_Module* m_pModule;
  Jbig2WorkMeter* m_pMeter;
  Entry* m_pEntries = nullptr;
  uint32_t m_nCount = 0;
  // Entries of length len occupy m_nStart[len] up to, but not including, m_nStart[len + 1].
  uint32_t m_nStart[34] = {};
  uint64_t m_nHeld = 0;
};

}  // namespace

// Counts up until the power of two covers the count: 5 gives 3, since 4 is too small and 8 is
// enough. The bound of 64 keeps the shift inside the width of the type.
uint8_t Jbig2CodeLengthFor(uint64_t count) {
  uint8_t n = 0;
  while (n < 64 && (uint64_t(1) << n) < count) ++n;
  return n;
}

bool Jbig2TextIntDecoders::Create(CJBig2_Module* module, uint8_t codeLength,
                                  Jbig2WorkMeter* meter) {
  // 2^n contexts: beyond 2^30 the procedure fails instead.
  if (codeLength > 30) return false;
  // 2^codeLength contexts for the symbol id decoder and 512 for each of the nine integer decoders.
  // A code length of 3 gives 8 + 4608 = 4616 contexts.
  const uint64_t bytes = ((uint64_t(1) << codeLength) + 9 * 512) * sizeof(Jbig2MqState);
  if (meter) {
    if (!meter->Hold(bytes)) return false;
    // Recorded before any decoder is created, so Destroy returns the whole hold even if creation
    // stops halfway.
    m_pMeter = meter;
    m_nHeld = bytes;
  }
  Jbig2IntDecoder** all[] = {&IADT, &IAFS, &IADS, &IAIT, &IARI, &IARDW, &IARDH, &IARDX, &IARDY};
  for (Jbig2IntDecoder** d : all) {
    *d = Jbig2New<Jbig2IntDecoder>(module);
    if (!*d || !(*d)->IsValid()) return false;
  }
  IAID = Jbig2New<Jbig2SymbolIdDecoder>(module, codeLength);
  return IAID && IAID->IsValid();
}

// Clears the meter, the held size and the pointers as it goes, so a repeated call does not drop
// the bytes twice. DecodeArith also calls it on an unused set when the decoders are shared.
void Jbig2TextIntDecoders::Destroy() {
  if (m_pMeter) m_pMeter->Drop(m_nHeld);
  m_pMeter = nullptr;
  m_nHeld = 0;
  for (Jbig2IntDecoder** d : {&IADT, &IAFS, &IADS, &IAIT, &IARI, &IARDW, &IARDH, &IARDX, &IARDY}) {
    Jbig2Delete(*d);
    *d = nullptr;
  }
  Jbig2Delete(IAID);
  IAID = nullptr;
}

// Holds the bytes before allocating and gives them back if the allocation fails. On success the
// hold stays with the bitmap.
Jbig2Bitmap* Jbig2TextDecoder::NewRegion() {
  if (SBW == 0 || SBH == 0 || !Jbig2Bitmap::WithinLimits(SBW, SBH)) {
    m_pModule->ReportError("text region decoding procedure: Create Image Failed with width = %d, "
                           "height = %d\n",
                           int(SBW), int(SBH));
    return nullptr;
  }
  const uint64_t bytes = Jbig2Bitmap::BytesFor(SBW, SBH);
  if (m_pMeter && !m_pMeter->Hold(bytes)) return nullptr;
  Jbig2Bitmap* region = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(SBW), int32_t(SBH));
  if (!region || !region->HasPixels()) {
    Jbig2Delete(region);
    if (m_pMeter) m_pMeter->Drop(bytes);
    return nullptr;
  }
  // Instances are combined with what is already in the region, so the default pixel has to be in
  // place before the first one.
  region->Fill(SBDEFPIXEL);
  return region;
}

// Accepts null because the fail helpers also run when no region was created.
void Jbig2TextDecoder::ReleaseRegion(Jbig2Bitmap* region) {
  if (!region) return;
  if (m_pMeter) m_pMeter->Drop(region->ByteSize());
  Jbig2Delete(region);
}

// The caller must pass a non-null symbol and have checked that neither refined dimension is
// negative, since both are converted to unsigned below.
Jbig2Bitmap* Jbig2TextDecoder::Refine(Jbig2MqDecoder* decoder, Jbig2MqState* contexts,
                                      const Jbig2Bitmap* symbol, int32_t rdw, int32_t rdh,
                                      int32_t rdx, int32_t rdy) {
  const int64_t width = int64_t(symbol->m_nWidth) + rdw;
  const int64_t height = int64_t(symbol->m_nHeight) + rdh;
  // Half the size change, rounded down, is added to the coded offset. A width change of 3 with rdx
  // -2 gives 1 - 2 = -1, and a change of -3 contributes -2.
  const int64_t dx = int64_t(rdw >> 1) + rdx, dy = int64_t(rdh >> 1) + rdy;
  if (width > INT32_MAX || height > INT32_MAX) return nullptr;
  const uint64_t bytes = Jbig2Bitmap::BytesFor(width, height);
  if (m_pMeter && !m_pMeter->Hold(bytes)) return nullptr;
  Jbig2RefinementDecoder refinement(m_pModule);
  refinement.GRW = uint32_t(width);
  refinement.GRH = uint32_t(height);
  refinement.GRTEMPLATE = SBRTEMPLATE;
  refinement.GRREFERENCE = symbol;
  // Offsets beyond 32 bits leave the reference behind; held to the range.
  refinement.GRREFERENCEDX = int32_t(std::min<int64_t>(std::max<int64_t>(dx, -INT32_MAX), INT32_MAX));
  refinement.GRREFERENCEDY = int32_t(std::min<int64_t>(std::max<int64_t>(dy, -INT32_MAX), INT32_MAX));
  refinement.TPGRON = 0;
  for (int i = 0; i < 4; ++i) refinement.GRAT[i] = SBRAT[i];
  refinement.m_pMeter = m_pMeter;
  Jbig2Bitmap* refined = refinement.Decode(decoder, contexts);
  // On success the hold is kept until ReleaseRefined drops it.
  if (!refined && m_pMeter) m_pMeter->Drop(bytes);
  return refined;
}

// Recomputes the size from the bitmap's dimensions, so the drop matches the hold only while these
// equal the ones Refine asked for.
void Jbig2TextDecoder::ReleaseRefined(Jbig2Bitmap* refined) {
  if (!refined) return;
  if (m_pMeter) m_pMeter->Drop(Jbig2Bitmap::BytesFor(refined->m_nWidth, refined->m_nHeight));
  Jbig2Delete(refined);
}

// The cursor moves by the instance's extent less one along S: width normally, height when
// transposed. The move comes before drawing if the reference corner is at the far end of that
// extent, otherwise after it. With the cursor at 10 and a width of 8, a right corner moves it to
// 17 and draws from x = 17 - 8 + 1 = 10; a left corner draws at 10 and then moves to 17.
bool Jbig2TextDecoder::Place(Jbig2Bitmap* region, const Jbig2Bitmap* instance, int64_t ti,
                             int64_t* curs) {
  // The flat 64 units make even an empty instance cost something, so a long run of them still uses
  // up the budget.
  if (!Charge(64 + uint64_t(instance->m_nWidth) * uint64_t(instance->m_nHeight))) return false;
  const int64_t wi = instance->m_nWidth, hi = instance->m_nHeight;
  const bool right = REFCORNER == JBIG2_CORNER_TOPRIGHT || REFCORNER == JBIG2_CORNER_BOTTOMRIGHT;
  const bool bottom =
      REFCORNER == JBIG2_CORNER_BOTTOMLEFT || REFCORNER == JBIG2_CORNER_BOTTOMRIGHT;
  if (!TRANSPOSED && right) *curs = Clamp(*curs + wi - 1);
  if (TRANSPOSED && bottom) *curs = Clamp(*curs + hi - 1);
  const int64_t si = *curs;
  int64_t x, y;
  if (!TRANSPOSED) {
    x = right ? si - wi + 1 : si;
    // With a bottom corner ti names the last row: ti 20 and height 5 cover rows 16 to 20.
    y = bottom ? ti - hi + 1 : ti;
  } else {
    x = right ? ti - wi + 1 : ti;
    y = bottom ? si - hi + 1 : si;
  }
  // An instance outside the region, or beyond the composition range, is
  // left out.
  if (instance->HasPixels()) region->ComposeFrom(x, y, instance, SBCOMBOP);
  // Runs even when nothing was drawn. A zero-width instance therefore moves the cursor back by
  // one.
  if (!TRANSPOSED && !right) *curs = Clamp(*curs + wi - 1);
  if (TRANSPOSED && !bottom) *curs = Clamp(*curs + hi - 1);
  return true;
}

// With shared decoders the adaptive state carries on from the caller's earlier use and the caller
// keeps ownership. With null, a private set is created and destroyed within this call.
Jbig2Bitmap* Jbig2TextDecoder::DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* refContexts,
                                           Jbig2TextIntDecoders* shared) {
  Jbig2TextIntDecoders own;
  Jbig2TextIntDecoders* d = shared;
  if (!d) {
    if (!own.Create(m_pModule, SBSYMCODELEN, m_pMeter)) {
      own.Destroy();
      return nullptr;
    }
    d = &own;
  }
  Jbig2Bitmap* region = NewRegion();
  auto fail = [&]() -> Jbig2Bitmap* {
    ReleaseRegion(region);
    own.Destroy();
    return nullptr;
  };
  if (!region) return fail();
  // A spent budget gives -1, so callers treat it like a failed decode.
  auto value = [&](Jbig2IntDecoder* dec, int32_t* v) {
    if (!Charge(kJbig2ValueWork)) return -1;
    return dec->Decode(decoder, v);
  };
  int32_t v;
  if (value(d->IADT, &v) < 0) return fail();
  // The first value is negated, and the first strip's own step is then added. With strips of 4,
  // values -1 and 2 give 4 and then 4 + 8 = 12.
  int64_t stript = -int64_t(v) * SBSTRIPS;
  int64_t firsts = 0;
  uint32_t ninstances = 0;
  while (ninstances < SBNUMINSTANCES) {
    if (value(d->IADT, &v) < 0) return fail();
    stript = Clamp(stript + int64_t(v) * SBSTRIPS);
    int64_t curs = 0;
    bool first = true;
    for (;;) {
      if (first) {
        if (value(d->IAFS, &v) < 0) return fail();
        // Strip starts are coded relative to the previous strip's start, not to where its last
        // instance ended, so firsts lives outside the strip loop.
        firsts = Clamp(firsts + v);
        curs = firsts;
        first = false;
      } else {
        const int r = value(d->IADS, &v);
        if (r < 0) return fail();
        if (r == 1) break;  // end of the strip
        curs = Clamp(curs + v + SBDSOFFSET);
      }
      // Checked after the S step is read, so after the last instance the decoder still consumes
      // the value that normally ends the strip.
      if (ninstances >= SBNUMINSTANCES) break;
      int32_t curt = 0;
      // Strips one row high carry no offset, and reading one would put the decoder out of step
      // with the data.
      if (SBSTRIPS != 1 && value(d->IAIT, &curt) < 0) return fail();
      const int64_t ti = Clamp(stript + curt);
      uint32_t id;
      if (!Charge(kJbig2ValueWork)) return fail();
      d->IAID->Decode(decoder, &id);
      // The id indexes SBSYMS below, so it must be checked first.
      if (id >= SBNUMSYMS) {
        m_pModule->ReportError("text region decoding procedure (arith): symbol id out of range.(%d/%d)",
                               int(id), int(SBNUMSYMS));
        return fail();
      }
      int32_t ri = 0;
      if (SBREFINE && value(d->IARI, &ri) < 0) return fail();
      const Jbig2Bitmap* symbol = SBSYMS[id];
      // A null symbol fails the whole region here, while DecodeHuffman passes over it when it is
      // not refined.
      if (!symbol) return fail();
      Jbig2Bitmap* refined = nullptr;
      if (ri) {
        int32_t rdw, rdh, rdx, rdy;
        if (value(d->IARDW, &rdw) < 0 || value(d->IARDH, &rdh) < 0 ||
            value(d->IARDX, &rdx) < 0 || value(d->IARDY, &rdy) < 0)
          return fail();
        // Summed in 64 bits so that a large change cannot wrap. A result of exactly 0 is let
        // through.
        if (int64_t(symbol->m_nWidth) + rdw < 0 || int64_t(symbol->m_nHeight) + rdh < 0) {
          m_pModule->ReportError("text region decoding procedure (arith): Invalid RDWI or RDHI value.");
          return fail();
        }
        refined = Refine(decoder, refContexts, symbol, rdw, rdh, rdx, rdy);
        if (!refined) return fail();
      }
      const bool placed = Place(region, refined ? refined : symbol, ti, &curs);
      // Released before the result is tested, so both outcomes drop the refined copy.
      ReleaseRefined(refined);
      if (!placed) return fail();
      ++ninstances;
    }
  }
  own.Destroy();
  return region;
}

// Values come from code tables, while strip offsets, refinement flags and fixed-length ids are raw
// bits from the same reader. Each refined instance is an embedded, byte-aligned arithmetic-coded
// run.
Jbig2Bitmap* Jbig2TextDecoder::DecodeHuffman(Jbig2BitReader* reader, Jbig2MqState* refContexts) {
  Jbig2CodeReader codes(m_pModule, reader);
  SymbolIdLookup lookup(m_pModule, m_pMeter);
  Jbig2Bitmap* region = NewRegion();
  auto fail = [&]() -> Jbig2Bitmap* {
    ReleaseRegion(region);
    return nullptr;
  };
  auto tooShort = [&]() -> Jbig2Bitmap* {
    m_pModule->ReportError("text region decoding procedure (huffman): too short.");
    return fail();
  };
  if (!region) return nullptr;
  if (SBSYMCODES && !lookup.Build(SBSYMCODES, SBNUMSYMS)) return fail();
  // A value that is not there (out-of-band included) ends the procedure.
  auto value = [&](const Jbig2CodeTable* table, int32_t* v) {
    // -2 sets a spent budget apart from missing data, so callers can fail without the too-short
    // message.
    if (!Charge(kJbig2ValueWork)) return -2;
    return codes.DecodeValue(table, v);
  };
  int32_t v;
  int r = value(SBHUFFDT, &v);
  if (r == -2) return fail();
  if (r != 0) return tooShort();
  int64_t stript = -int64_t(v) * SBSTRIPS;
  int64_t firsts = 0;
  uint32_t ninstances = 0;
  if (SBNUMINSTANCES == 0) return region;
  // Number of raw bits for an offset inside a strip: strips of 4 rows need 2 bits, giving offsets
  // 0 to 3.
  uint32_t logStrips = 0;
  while ((1u << logStrips) < SBSTRIPS) ++logStrips;
  for (;;) {
    r = value(SBHUFFDT, &v);
    if (r == -2) return fail();
    if (r != 0) return tooShort();
    stript = Clamp(stript + int64_t(v) * SBSTRIPS);
    int64_t curs = 0;
    bool first = true;
    for (;;) {
      if (first) {
        r = value(SBHUFFFS, &v);
        if (r == -2) return fail();
        if (r != 0) return tooShort();
        firsts = Clamp(firsts + v);
        curs = firsts;
        first = false;
      } else {
        r = value(SBHUFFDS, &v);
        if (r == -2) return fail();
        if (r < 0) return tooShort();
        // The S step is the one value for which out-of-band is expected; elsewhere it counts as
        // missing data.
        if (r == 1) break;  // end of the strip
        curs = Clamp(curs + SBDSOFFSET + v);
      }
      uint32_t curt = 0;
      if (SBSTRIPS != 1) {
        if (reader->BitsLeft() < logStrips || reader->ReadBits(logStrips, &curt)) return tooShort();
      }
      const int64_t ti = Clamp(stript + curt);
      uint32_t id;
      if (SBSYMCODES) {
        if (lookup.Read(reader, &id)) return tooShort();
      } else {
        if (reader->BitsLeft() < SBSYMCODELEN || reader->ReadBits(SBSYMCODELEN, &id))
          return tooShort();
      }
      if (id >= SBNUMSYMS) return fail();
      uint32_t ri = 0;
      if (SBREFINE && reader->ReadBit(&ri)) return tooShort();
      const Jbig2Bitmap* symbol = SBSYMS[id];
      Jbig2Bitmap* refined = nullptr;
      if (ri) {
        int32_t rdw, rdh, rdx, rdy, rsize;
        // The order of the pairs is the order in the stream, with the byte size of the refinement
        // data last.
        for (auto [table, out] : {std::pair{SBHUFFRDW, &rdw}, std::pair{SBHUFFRDH, &rdh},
                                  std::pair{SBHUFFRDX, &rdx}, std::pair{SBHUFFRDY, &rdy},
                                  std::pair{SBHUFFRSIZE, &rsize}}) {
          r = value(table, out);
          if (r == -2) return fail();
          if (r != 0) return tooShort();
        }
        reader->Align();
        // Taken after the alignment, so the padding bits are not counted in the size checked
        // below.
        const uint32_t start = reader->GetByteIndex();
        if (!symbol) return fail();
        if (int64_t(symbol->m_nWidth) + rdw < 0 || int64_t(symbol->m_nHeight) + rdh < 0) {
          m_pModule->ReportError("text region decoding procedure (huffman): Invalid RDWI or RDHI value.");
          return fail();
        }
        // The arithmetic decoder starts afresh for each refined instance, but refContexts is
        // passed on, so adapted statistics carry over.
        Jbig2MqDecoder mq(m_pModule);
        mq.Init(reader);
        refined = Refine(&mq, refContexts, symbol, rdw, rdh, rdx, rdy);
        if (!refined) return fail();
        reader->Align();
        // The position is moved on two bytes, capped at the end of the data, before it is compared
        // with the coded size. Starting at 100 and left at 110, it becomes 112, so the coded size
        // must be 12.
        reader->SetByteIndex(
            uint32_t(std::min<uint64_t>(uint64_t(reader->GetByteIndex()) + 2, reader->GetSize())));
        if (int64_t(reader->GetByteIndex()) - start != rsize) {
          m_pModule->ReportError(
              "text region decoding procedure (huffman):bytes processed by generic refinement "
              "region decoding procedure doesn't equal SBHUFFRSIZE.");
          ReleaseRefined(refined);
          return fail();
        }
      } else if (!symbol) {
        continue;  // an empty symbol places nothing
      }
      const bool placed = Place(region, refined ? refined : symbol, ti, &curs);
      ReleaseRefined(refined);
      if (!placed) return fail();
      ++ninstances;
    }
    // The instance count is tested only between strips; within a strip, the out-of-band value
    // decides the end.
    if (ninstances >= SBNUMINSTANCES) break;
  }
  return region;
}
