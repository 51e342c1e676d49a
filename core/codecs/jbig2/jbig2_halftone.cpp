/*
 * Decodes pattern dictionaries and the halftone regions drawn from them. A dictionary is coded as
 * one wide bitmap, which Cut slices into patterns of equal size. A region first decodes a grid of
 * pattern indices from Gray-coded bit planes, then stamps the chosen pattern at each grid
 * position, row by row. The arithmetic and MMR entry points differ in how the bitmaps are read and
 * share the remaining steps. Bytes are held in the optional meter before the allocation they stand
 * for, and a returned result stays counted there for its new owner to drop.
 */
#include "core/codecs/jbig2/jbig2_halftone.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Without a meter, Hold and Charge grant any request, so the decoders below need no null checks of
// their own.
bool Hold(Jbig2WorkMeter* meter, uint64_t bytes) { return !meter || meter->Hold(bytes); }
void Drop(Jbig2WorkMeter* meter, uint64_t bytes) {
  if (meter) meter->Drop(bytes);
}
bool Charge(Jbig2WorkMeter* meter, uint64_t units) { return !meter || meter->Charge(units); }

}  // namespace

// ---------------------------------------------------------------------------

Jbig2PatternSet::Jbig2PatternSet(CJBig2_Module* module, uint32_t count) : m_pModule(module) {
  // At least one slot is requested: an empty array might come back as null, which IsValid would
  // report as a failed allocation.
  m_ppPatterns = static_cast<Jbig2Bitmap**>(
      module->AllocArray(std::max<uint32_t>(count, 1), sizeof(Jbig2Bitmap*)));
  if (!m_ppPatterns) return;
  // Slots start out null so that PatternBytes and the destructor can work on a set that Cut filled
  // only in part.
  memset(m_ppPatterns, 0, size_t(std::max<uint32_t>(count, 1)) * sizeof(Jbig2Bitmap*));
  m_nCount = count;
}

Jbig2PatternSet::~Jbig2PatternSet() {
  if (!m_ppPatterns) return;
  for (uint32_t i = 0; i < m_nCount; ++i) Jbig2Delete(m_ppPatterns[i]);
  m_pModule->Free(m_ppPatterns);
}

uint64_t Jbig2PatternSet::PatternBytes() const {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < m_nCount; ++i)
    if (m_ppPatterns[i]) bytes += m_ppPatterns[i]->ByteSize();
  return bytes;
}

// ---------------------------------------------------------------------------

Jbig2PatternSet* Jbig2PatternSetDecoder::Cut(Jbig2Bitmap* collective, uint64_t heldBytes) {
  // Cut takes over collective and the heldBytes counted for it. Both are released whether or not
  // the cut succeeds, so callers return its result directly and must not touch either again.
  const uint32_t count = GRAYMAX + 1;
  Jbig2PatternSet* set = nullptr;
  bool ok = collective != nullptr && collective->HasPixels();
  if (ok) {
    set = Jbig2New<Jbig2PatternSet>(m_pModule, count);
    ok = set && set->IsValid();
  }
  const uint64_t patternBytes = Jbig2Bitmap::BytesFor(HDPW, HDPH);
  for (uint32_t i = 0; ok && i < count; ++i) {
    if (!Hold(m_pMeter, patternBytes) || !Charge(m_pMeter, 64 + uint64_t(HDPW) * HDPH)) {
      ok = false;
      break;
    }
    // Patterns lie side by side: with HDPW 8, pattern 3 covers columns 24 to 31.
    Jbig2Bitmap* pattern = collective->SubBitmap(int32_t(i * HDPW), 0, HDPW, HDPH);
    if (!pattern || !pattern->HasPixels()) {
      // This pattern is not in the set yet, so PatternBytes will not count it and its bytes are
      // dropped here.
      Jbig2Delete(pattern);
      Drop(m_pMeter, patternBytes);
      ok = false;
      break;
    }
    set->m_ppPatterns[i] = pattern;
  }
  Jbig2Delete(collective);
  Drop(m_pMeter, heldBytes);
  if (!ok) {
    if (set) Drop(m_pMeter, set->PatternBytes());
    Jbig2Delete(set);
    return nullptr;
  }
  return set;
}

Jbig2PatternSet* Jbig2PatternSetDecoder::DecodeArith(Jbig2MqDecoder* decoder,
                                                     Jbig2MqState* contexts, IZR_Pause*) {
  // Computed in 64 bits, as 255 times a 32-bit count does not fit in 32.
  const uint64_t width = uint64_t(HDPW) * (uint64_t(GRAYMAX) + 1);
  const uint64_t bytes = Jbig2Bitmap::BytesFor(int64_t(width), HDPH);
  if (!Hold(m_pMeter, bytes)) return nullptr;
  Jbig2GenericDecoder gen(m_pModule);
  gen.MMR = 0;
  // Clamped rather than truncated: a wrapped width would decode a bitmap narrower than the
  // patterns to be cut from it.
  gen.GBW = uint32_t(std::min<uint64_t>(width, UINT32_MAX));
  gen.GBH = HDPH;
  gen.GBTEMPLATE = HDTEMPLATE;
  gen.TPGDON = 0;
  gen.USESKIP = 0;
  // The first AT pixel lies one pattern to the left; held as int, so
  // every pattern width up to 255 is exact.
  gen.GBAT[0] = -int32_t(HDPW);
  gen.GBAT[1] = 0;
  // Only template 0 has four adaptive pixels; the others use just the first x, y pair.
  if (HDTEMPLATE == 0) {
    const int32_t rest[6] = {-3, -1, 2, -2, -2, -2};
    for (int i = 0; i < 6; ++i) gen.GBAT[2 + i] = rest[i];
  }
  gen.m_pMeter = m_pMeter;
  Jbig2Bitmap* collective = gen.DecodeWhole(decoder, contexts);
  return Cut(collective, bytes);
}

Jbig2PatternSet* Jbig2PatternSetDecoder::DecodeMmr(Jbig2BitReader* reader, IZR_Pause*) {
  const uint64_t width = uint64_t(HDPW) * (uint64_t(GRAYMAX) + 1);
  const uint64_t bytes = Jbig2Bitmap::BytesFor(int64_t(width), HDPH);
  if (!Hold(m_pMeter, bytes)) return nullptr;
  Jbig2GenericDecoder gen(m_pModule);
  gen.MMR = 1;
  gen.GBW = uint32_t(std::min<uint64_t>(width, UINT32_MAX));
  gen.GBH = HDPH;
  gen.m_pMeter = m_pMeter;
  Jbig2Bitmap* collective = nullptr;
  // The status can be ignored: on failure the pointer is left null, and Cut turns that into a null
  // result while still dropping the held bytes.
  gen.DecodeMmr(&collective, reader, nullptr);
  return Cut(collective, bytes);
}

// ---------------------------------------------------------------------------

uint32_t* Jbig2GrayImageDecoder::DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* contexts,
                                             IZR_Pause*) {
  return Decode(decoder, contexts, nullptr);
}

uint32_t* Jbig2GrayImageDecoder::DecodeMmr(Jbig2BitReader* reader, IZR_Pause*) {
  return Decode(nullptr, nullptr, reader);
}

uint32_t* Jbig2GrayImageDecoder::Decode(Jbig2MqDecoder* decoder, Jbig2MqState* contexts,
                                        Jbig2BitReader* reader) {
  // Plane j lands in bit j of a uint32_t, hence at most 32 planes.
  if (GSBPP == 0 || GSBPP > 32 || GSW == 0 || GSH == 0) return nullptr;
  const uint64_t planeBytes = Jbig2Bitmap::BytesFor(GSW, GSH);
  if (!planeBytes) {
    m_pModule->ReportError("gray-scale image of %u x %u is beyond the limits.", GSW, GSH);
    return nullptr;
  }
  // Two planes are held at a time: the one decoded and the one above it.
  const uint64_t held = ValueBytes() + 2 * planeBytes;
  if (!Hold(m_pMeter, held)) return nullptr;
  uint32_t* values = static_cast<uint32_t*>(m_pModule->AllocArray2D(GSW, GSH, sizeof(uint32_t)));
  if (!values) {
    Drop(m_pMeter, held);
    return nullptr;
  }
  // The planes are ORed in below, so the values must start at zero.
  memset(values, 0, size_t(GSW) * GSH * sizeof(uint32_t));
  Jbig2GenericDecoder gen(m_pModule);
  gen.MMR = GSMMR;
  gen.GBW = GSW;
  gen.GBH = GSH;
  gen.GBTEMPLATE = GSTEMPLATE;
  gen.TPGDON = 0;
  gen.USESKIP = GSMMR ? 0 : GSUSESKIP;
  gen.SKIP = GSKIP;
  gen.GBAT[0] = GSTEMPLATE <= 1 ? 3 : 2;
  gen.GBAT[1] = -1;
  if (GSTEMPLATE == 0) {
    const int32_t rest[6] = {-3, -1, 2, -2, -2, -2};
    for (int i = 0; i < 6; ++i) gen.GBAT[2 + i] = rest[i];
  }
  gen.m_pMeter = m_pMeter;
  // The planes follow each other in one stream, and the arithmetic decoder and contexts carry
  // their state from one to the next, so this must be called once per plane, in order.
  auto decodePlane = [&]() -> Jbig2Bitmap* {
    if (!GSMMR) return gen.DecodeWhole(decoder, contexts);
    Jbig2Bitmap* plane = nullptr;
    gen.DecodeMmr(&plane, reader, nullptr);
    // Past the plane's end-of-block code.
    reader->Align();
    // The code is three bytes long; the position is capped at the size for data that ends early.
    reader->SetByteIndex(
        uint32_t(std::min<uint64_t>(uint64_t(reader->GetByteIndex()) + 3, reader->GetSize())));
    return plane;
  };
  // Plane J is decoded, XORed with plane J + 1 and added to the values;
  // only the plane above is kept for the next.
  Jbig2Bitmap* above = nullptr;
  bool ok = true;
  // Planes come highest bit first. For the Gray code 111, plane 2 gives 1, plane 1 gives 1 XOR 1 =
  // 0 and plane 0 gives 1 XOR 0 = 1, so the value is 101, or 5.
  for (int j = GSBPP - 1; j >= 0 && ok; --j) {
    Jbig2Bitmap* plane = decodePlane();
    if (!plane) {
      ok = false;
      break;
    }
    // The plane above has already been through its own XOR, so it holds plain binary bits. The XOR
    // has to come before this plane's bits are read out.
    if (above) plane->ComposeFrom(0, 0, above, JBIG2_COMBINE_XOR);
    ok = Charge(m_pMeter, uint64_t(GSW) * GSH);
    for (uint32_t y = 0; ok && y < GSH; ++y) {
      const uint8_t* row = plane->Row(int32_t(y));
      uint32_t* out = values + uint64_t(y) * GSW;
      // Pixels are packed with the leftmost in the high bit: x = 10 is in byte 1, shifted down by
      // 5.
      for (uint32_t x = 0; x < GSW; ++x) out[x] |= uint32_t((row[x >> 3] >> (7 - (x & 7))) & 1) << j;
    }
    Jbig2Delete(above);
    above = plane;
  }
  Jbig2Delete(above);
  // Only the planes' share is dropped. On success the values' bytes stay held until the caller
  // frees them and drops ValueBytes().
  Drop(m_pMeter, 2 * planeBytes);
  if (!ok) {
    m_pModule->Free(values);
    Drop(m_pMeter, ValueBytes());
    return nullptr;
  }
  return values;
}

// ---------------------------------------------------------------------------

Jbig2Bitmap* Jbig2HalftoneDecoder::DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* contexts,
                                               IZR_Pause*) {
  return Decode(decoder, contexts, nullptr);
}

Jbig2Bitmap* Jbig2HalftoneDecoder::DecodeMmr(Jbig2BitReader* reader, IZR_Pause*) {
  return Decode(nullptr, nullptr, reader);
}

Jbig2Bitmap* Jbig2HalftoneDecoder::Decode(Jbig2MqDecoder* decoder, Jbig2MqState* contexts,
                                          Jbig2BitReader* reader) {
  // At least one pattern is needed, as the index clamp below uses HNUMPATS - 1.
  if (HNUMPATS == 0 || !HPATS) return nullptr;
  const uint64_t regionBytes = Jbig2Bitmap::BytesFor(HBW, HBH);
  if (!regionBytes) {
    m_pModule->ReportError("halftone region decoding procedure: Create Image Failed with "
                           "width = %d, height = %d\n",
                           int(HBW), int(HBH));
    return nullptr;
  }
  if (!Hold(m_pMeter, regionBytes)) return nullptr;
  Jbig2Bitmap* region = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(HBW), int32_t(HBH));
  Jbig2Bitmap* skip = nullptr;
  uint64_t skipBytes = 0;
  // Captures by reference, so it releases whatever exists when it is called; skip and skipBytes
  // must therefore match what is really held.
  auto fail = [&]() -> Jbig2Bitmap* {
    Jbig2Delete(region);
    Drop(m_pMeter, regionBytes);
    Jbig2Delete(skip);
    Drop(m_pMeter, skipBytes);
    return nullptr;
  };
  if (!region || !region->HasPixels()) return fail();
  region->Fill(HDEFPIXEL);
  const bool useSkip = !HMMR && HENABLESKIP;
  if (useSkip) {
    skipBytes = Jbig2Bitmap::BytesFor(HGW, HGH);
    if (!skipBytes || !Hold(m_pMeter, skipBytes)) {
      // Nothing was held for the skip bitmap, so fail() must not drop its size.
      skipBytes = 0;
      return fail();
    }
    skip = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(HGW), int32_t(HGH));
    if (!skip || !skip->HasPixels() || !Charge(m_pMeter, uint64_t(HGW) * HGH)) return fail();
    skip->Fill(0);
    for (uint32_t mg = 0; mg < HGH; ++mg) {
      for (uint32_t ng = 0; ng < HGW; ++ng) {
        int64_t x, y;
        CellPosition(mg, ng, &x, &y);
        // A cell is skipped only when its pattern would lie wholly outside the region. With HPW 8,
        // x = -8 is skipped, while x = -7 still shows one column.
        if (x + HPW <= 0 || x >= int64_t(HBW) || y + HPH <= 0 || y >= int64_t(HBH))
          skip->SetPixel(int32_t(ng), int32_t(mg), 1);
      }
    }
  }
  // The smallest bit count that can number the patterns, but at least 1: 4 patterns need 2 bits, 5
  // need 3. The shift is done in 64 bits so that large counts compare correctly.
  uint8_t bpp = 1;
  while (bpp < 32 && (uint64_t(1) << bpp) < HNUMPATS) ++bpp;
  Jbig2GrayImageDecoder gray(m_pModule);
  gray.GSMMR = HMMR;
  gray.GSUSESKIP = useSkip ? 1 : 0;
  gray.GSKIP = skip;
  gray.GSBPP = bpp;
  gray.GSW = HGW;
  gray.GSH = HGH;
  gray.GSTEMPLATE = HTEMPLATE;
  gray.m_pMeter = m_pMeter;
  uint32_t* values = HMMR ? gray.DecodeMmr(reader, nullptr) : gray.DecodeArith(decoder, contexts, nullptr);
  if (!values) return fail();
  bool ok = true;
  // Row order matters where cells overlap, since each pattern is combined with what earlier cells
  // have drawn.
  for (uint32_t mg = 0; mg < HGH && ok; ++mg) {
    for (uint32_t ng = 0; ng < HGW; ++ng) {
      int64_t x, y;
      CellPosition(mg, ng, &x, &y);
      // The planes can code more indices than there are patterns: with 5 patterns and 3 bits, 5 to
      // 7 become 4.
      const uint32_t index = std::min(values[uint64_t(mg) * HGW + ng], HNUMPATS - 1);
      const Jbig2Bitmap* pattern = HPATS[index];
      // The constant part gives even the smallest pattern a cost, so a huge grid of tiny cells
      // still uses up the meter.
      if (!Charge(m_pMeter, 64 + uint64_t(HPW) * HPH)) {
        ok = false;
        break;
      }
      // A cell outside the region or beyond the composition range is
      // left out.
      if (pattern) region->ComposeFrom(x, y, pattern, HCOMBOP);
    }
  }
  m_pModule->Free(values);
  Drop(m_pMeter, gray.ValueBytes());
  Jbig2Delete(skip);
  Drop(m_pMeter, skipBytes);
  // Cleared because fail() may still run below and would otherwise release the skip bitmap a
  // second time.
  skip = nullptr;
  skipBytes = 0;
  if (!ok) return fail();
  return region;
}
