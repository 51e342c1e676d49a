/*
 * Holds the fifteen standard Huffman tables, builds usable code tables from them or from a table
 * coded in the stream, and decodes integers with the result. Both constructors fill parallel
 * arrays of prefix length, range length and range start, then derive the codes from the prefix
 * lengths alone. Decoding reads one bit at a time until a line matches in both length and code,
 * then reads that line's extra bits as an offset from its start. The line order binds these parts
 * together: the lower-range, upper-range and out-of-band lines come last, because the decoder
 * knows them only by position.
 */
#include "core/codecs/jbig2/jbig2_huffman.h"

#include <algorithm>
#include <cstring>

namespace {

// The standard tables B.1 to B.15 of T.88 Annex B as lines {PREFLEN, RANGELEN,
// RANGELOW}: the ordinary lines, the lower-range line, the upper-range line
// and, when HTOOB is 1, the out-of-band line.
const Jbig2TableLine kTableB1[] = {
    {1, 4, 0},
    {2, 8, 16},
    {3, 16, 272},
    {0, 32, -1},
    {3, 32, 65808},
};
// The two 6-bit lines get their codes in line order: 111110 for the upper range, 111111 for
// out-of-band.
const Jbig2TableLine kTableB2[] = {
    {1, 0, 0},
    {2, 0, 1},
    {3, 0, 2},
    {4, 3, 3},
    {5, 6, 11},
    {0, 32, -1},
    {6, 32, 75},
    {6, 0, 0},
};
const Jbig2TableLine kTableB3[] = {
    {8, 8, -256},
    {1, 0, 0},
    {2, 0, 1},
    {3, 0, 2},
    {4, 3, 3},
    {5, 6, 11},
    {8, 32, -257},
    {7, 32, 75},
    {6, 0, 0},
};
// The ranges of kTableB2 moved up by one and without an out-of-band line, which lets the upper
// range use a 5-bit code.
const Jbig2TableLine kTableB4[] = {
    {1, 0, 1},
    {2, 0, 2},
    {3, 0, 3},
    {4, 3, 4},
    {5, 6, 12},
    {0, 32, 0},
    {5, 32, 76},
};
// Likewise kTableB3 moved up by one, without its out-of-band line.
const Jbig2TableLine kTableB5[] = {
    {7, 8, -255},
    {1, 0, 1},
    {2, 0, 2},
    {3, 0, 3},
    {4, 3, 4},
    {5, 6, 12},
    {7, 32, -256},
    {6, 32, 76},
};
// With no out-of-band line, the lower range is the second line from the end; its offset counts
// down from -2049.
const Jbig2TableLine kTableB6[] = {
    {5, 10, -2048},
    {4, 9, -1024},
    {4, 8, -512},
    {4, 7, -256},
    {5, 6, -128},
    {5, 5, -64},
    {4, 5, -32},
    {2, 7, 0},
    {3, 7, 128},
    {3, 8, 256},
    {4, 9, 512},
    {4, 10, 1024},
    {6, 32, -2049},
    {6, 32, 2048},
};
const Jbig2TableLine kTableB7[] = {
    {4, 9, -1024},
    {3, 8, -512},
    {4, 7, -256},
    {5, 6, -128},
    {5, 5, -64},
    {4, 5, -32},
    {4, 5, 0},
    {5, 5, 32},
    {5, 6, 64},
    {4, 7, 128},
    {3, 8, 256},
    {3, 9, 512},
    {3, 10, 1024},
    {5, 32, -1025},
    {5, 32, 2048},
};
// The ordinary lines cover -15 to 1669 without gaps, each starting where the previous one ends:
// {8, 3, -15} takes eight values, so the next starts at -7.
const Jbig2TableLine kTableB8[] = {
    {8, 3, -15},
    {9, 1, -7},
    {8, 1, -5},
    {9, 0, -3},
    {7, 0, -2},
    {4, 0, -1},
    {2, 1, 0},
    {5, 0, 2},
    {6, 0, 3},
    {3, 4, 4},
    {6, 1, 20},
    {4, 4, 22},
    {4, 5, 38},
    {5, 6, 70},
    {5, 7, 134},
    {6, 7, 262},
    {7, 8, 390},
    {6, 10, 646},
    {9, 32, -16},
    {9, 32, 1670},
    {2, 0, 0},
};
const Jbig2TableLine kTableB9[] = {
    {8, 4, -31},
    {9, 2, -15},
    {8, 2, -11},
    {9, 1, -7},
    {7, 1, -5},
    {4, 1, -3},
    {3, 1, -1},
    {3, 1, 1},
    {5, 1, 3},
    {6, 1, 5},
    {3, 5, 7},
    {6, 2, 39},
    {4, 5, 43},
    {4, 6, 75},
    {5, 7, 139},
    {5, 8, 267},
    {6, 8, 523},
    {7, 9, 779},
    {6, 11, 1291},
    {9, 32, -32},
    {9, 32, 3339},
    {2, 0, 0},
};
// Out-of-band shares the shortest length here. The three 2-bit codes are 00 for -2 to 1, 01 for 6
// to 69 and 10 for out-of-band.
const Jbig2TableLine kTableB10[] = {
    {7, 4, -21},
    {8, 0, -5},
    {7, 0, -4},
    {5, 0, -3},
    {2, 2, -2},
    {5, 0, 2},
    {6, 0, 3},
    {7, 0, 4},
    {8, 0, 5},
    {2, 6, 6},
    {5, 5, 70},
    {6, 5, 102},
    {6, 6, 134},
    {6, 7, 198},
    {6, 8, 326},
    {6, 9, 582},
    {6, 10, 1094},
    {7, 11, 2118},
    {8, 32, -22},
    {8, 32, 4166},
    {2, 0, 0},
};
// Values start at 1, so the lower-range line has prefix length 0 and gets no code. It must stay in
// place to keep the positions counted from the end right.
const Jbig2TableLine kTableB11[] = {
    {1, 0, 1},
    {2, 1, 2},
    {4, 0, 4},
    {4, 1, 5},
    {5, 1, 7},
    {5, 2, 9},
    {6, 2, 13},
    {7, 2, 17},
    {7, 3, 21},
    {7, 4, 29},
    {7, 5, 45},
    {7, 6, 77},
    {0, 32, 0},
    {7, 32, 141},
};
const Jbig2TableLine kTableB12[] = {
    {1, 0, 1},
    {2, 0, 2},
    {3, 1, 3},
    {5, 0, 5},
    {5, 1, 6},
    {6, 1, 8},
    {7, 0, 10},
    {7, 1, 11},
    {7, 2, 13},
    {7, 3, 17},
    {7, 4, 25},
    {8, 5, 41},
    {0, 32, 0},
    {8, 32, 73},
};
const Jbig2TableLine kTableB13[] = {
    {1, 0, 1},
    {3, 0, 2},
    {4, 0, 3},
    {5, 0, 4},
    {4, 1, 5},
    {3, 3, 7},
    {6, 1, 15},
    {6, 2, 17},
    {6, 3, 21},
    {6, 4, 29},
    {6, 5, 45},
    {7, 6, 77},
    {0, 32, 0},
    {7, 32, 141},
};
// Neither open-ended range has a code, so only -2 to 2 can be decoded: 0 is the single bit 0, and
// -2, -1, 1 and 2 are 100, 101, 110 and 111.
const Jbig2TableLine kTableB14[] = {
    {3, 0, -2},
    {3, 0, -1},
    {1, 0, 0},
    {3, 0, 1},
    {3, 0, 2},
    {0, 32, -3},
    {0, 32, 3},
};
const Jbig2TableLine kTableB15[] = {
    {7, 4, -24},
    {6, 2, -8},
    {5, 1, -4},
    {4, 0, -2},
    {3, 0, -1},
    {1, 0, 0},
    {3, 0, 1},
    {4, 0, 2},
    {5, 1, 3},
    {6, 2, 5},
    {7, 4, 9},
    {7, 32, -25},
    {7, 32, 25},
};

}  // namespace

// Entry i holds table B.(i + 1) as lines, line count and HTOOB. The count includes the range and
// out-of-band lines and must match the array, as the constructor copies that many.
const Jbig2StandardTable kJbig2StandardTables[15] = {
    {kTableB1, 5, 0},
    {kTableB2, 8, 1},
    {kTableB3, 9, 1},
    {kTableB4, 7, 0},
    {kTableB5, 8, 0},
    {kTableB6, 14, 0},
    {kTableB7, 15, 0},
    {kTableB8, 21, 1},
    {kTableB9, 22, 1},
    {kTableB10, 21, 1},
    {kTableB11, 14, 0},
    {kTableB12, 14, 0},
    {kTableB13, 14, 0},
    {kTableB14, 7, 0},
    {kTableB15, 13, 0},
};

// Assigns canonical prefix codes: shorter codes come first, and lines of equal length are numbered
// in line order. Lengths 1, 2, 3, 0, 3 give first codes 0, 2 and 6, hence 0, 10, 110, none and
// 111. An entry of length 0 is left unwritten, so callers clear codes beforehand. False means that
// the work arrays could not be allocated.
bool Jbig2AssignPrefixCodes(CJBig2_Module* module, const int32_t* lengths, int32_t* codes,
                            uint32_t count) {
  int32_t lenMax = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (lengths[i] > lenMax) lenMax = lengths[i];
  const uint32_t slots = static_cast<uint32_t>(lenMax) + 1;
  auto* lenCount = static_cast<uint32_t*>(module->AllocArray(slots, sizeof(uint32_t)));
  auto* firstCode = static_cast<uint32_t*>(module->AllocArray(slots, sizeof(uint32_t)));
  if (!lenCount || !firstCode) {
    module->Free(lenCount);
    module->Free(firstCode);
    return false;
  }
  std::memset(lenCount, 0, slots * sizeof(uint32_t));
  for (uint32_t i = 0; i < count; ++i)
    if (lengths[i] > 0) ++lenCount[lengths[i]];
  firstCode[0] = 0;
  lenCount[0] = 0;
  for (int32_t l = 1; l <= lenMax; ++l) {
    // Skips past the codes of the previous length, then appends a bit: one 2-bit code starting at
    // 2 makes the 3-bit codes start at (2 + 1) * 2 = 6.
    firstCode[l] = (firstCode[l - 1] + lenCount[l - 1]) * 2;
    uint32_t code = firstCode[l];
    for (uint32_t i = 0; i < count; ++i)
      if (lengths[i] == l) codes[i] = static_cast<int32_t>(code++);
  }
  module->Free(lenCount);
  module->Free(firstCode);
  return true;
}

bool Jbig2CodeTable::Allocate(uint32_t count) {
  CODES = static_cast<int32_t*>(m_pModule->AllocArray(count, sizeof(int32_t)));
  PREFLEN = static_cast<int32_t*>(m_pModule->AllocArray(count, sizeof(int32_t)));
  RANGELEN = static_cast<int32_t*>(m_pModule->AllocArray(count, sizeof(int32_t)));
  RANGELOW = static_cast<int32_t*>(m_pModule->AllocArray(count, sizeof(int32_t)));
  if (!CODES || !PREFLEN || !RANGELEN || !RANGELOW) return false;
  std::memset(CODES, 0, size_t(count) * sizeof(int32_t));
  return true;
}

bool Jbig2CodeTable::Grow(uint32_t count) {
  // Keeps the byte count within 32 bits.
  if (count >= 0x3FFFFFFFu) return false;
  const uint32_t bytes = count * sizeof(int32_t);
  // Each pointer is stored as soon as its array has moved, so a failure part way leaves the
  // members pointing at live arrays. CODES is absent because it is allocated once the line count
  // is final.
  for (int32_t** array : {&PREFLEN, &RANGELEN, &RANGELOW}) {
    auto* grown = static_cast<int32_t*>(m_pModule->Realloc(*array, bytes));
    if (!grown) return false;
    *array = grown;
  }
  return true;
}

Jbig2CodeTable::Jbig2CodeTable(CJBig2_Module* module, const Jbig2TableLine* lines,
                               uint32_t count, int htoob)
    : m_pModule(module), HTOOB(htoob), m_nLines(count) {
  // m_bBuilt is set to 1 only after the codes have been assigned, so it tells a usable table from
  // one abandoned on the way.
  if (!Allocate(count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    PREFLEN[i] = lines[i].PREFLEN;
    RANGELEN[i] = lines[i].RANGELEN;
    RANGELOW[i] = lines[i].RANGELOW;
  }
  m_bBuilt = Jbig2AssignPrefixCodes(module, PREFLEN, CODES, count) ? 1 : 0;
}

Jbig2CodeTable::Jbig2CodeTable(CJBig2_Module* module, Jbig2BitReader* reader)
    : m_pModule(module) {
  uint8_t flags;
  uint32_t low, high;
  if (reader->ReadByte(&flags) || reader->ReadUint32(&low) || reader->ReadUint32(&high)) return;
  HTOOB = flags & 1;
  // Field widths are 1 to 8 bits. Flags 0x42 mean no out-of-band line, 2-bit prefix lengths and
  // 5-bit range lengths.
  const uint32_t HTPS = ((flags >> 1) & 7) + 1;
  const uint32_t HTRS = ((flags >> 4) & 7) + 1;
  const int64_t HTLOW = static_cast<int32_t>(low);
  const int64_t HTHIGH = static_cast<int32_t>(high);
  // A field is read only when all its bits are there.
  auto field = [&](uint32_t bits, int32_t* out) {
    // The position is capped at the end of the data, so the unsigned subtraction yields 0 instead
    // of wrapping.
    const uint64_t left = uint64_t(reader->GetSize()) * 8 -
                          std::min<uint64_t>(uint64_t(reader->GetByteIndex()) * 8 +
                                                 reader->GetBitIndex(),
                                             uint64_t(reader->GetSize()) * 8);
    uint32_t value;
    if (left < bits || reader->ReadBits(bits, &value)) return false;
    *out = static_cast<int32_t>(value);
    return true;
  };
  uint32_t capacity = 16;
  PREFLEN = static_cast<int32_t*>(m_pModule->AllocArray(capacity, sizeof(int32_t)));
  RANGELEN = static_cast<int32_t*>(m_pModule->AllocArray(capacity, sizeof(int32_t)));
  RANGELOW = static_cast<int32_t*>(m_pModule->AllocArray(capacity, sizeof(int32_t)));
  if (!PREFLEN || !RANGELEN || !RANGELOW) return;
  auto room = [&]() {
    if (m_nLines < capacity) return true;
    // Doubling keeps a table of many lines linear in its size to read.
    capacity = capacity < 0x20000000u ? capacity * 2 : 0x3FFFFFFFu;
    return Grow(capacity);
  };
  // Kept in 64 bits, since the last range may run past the 32-bit limit.
  int64_t current = HTLOW;
  // Only lengths are coded; each start follows from the line before. From HTLOW 0, range lengths 4
  // and 8 give starts 0 and 16, and the next is 272. The body runs at least once, even when HTLOW
  // is not below HTHIGH.
  do {
    if (!room() || !field(HTPS, &PREFLEN[m_nLines]) || !field(HTRS, &RANGELEN[m_nLines])) return;
    RANGELOW[m_nLines] = static_cast<int32_t>(current);
    // Range lengths can reach 255, too far to shift. A step of 2^33 already passes any HTHIGH, so
    // larger ones are capped there.
    current += RANGELEN[m_nLines] >= 33 ? (int64_t(1) << 33) : (int64_t(1) << RANGELEN[m_nLines]);
    ++m_nLines;
  } while (current < HTHIGH);
  // Lower range, upper range, then out-of-band.
  for (int i = 0; i < (HTOOB ? 3 : 2); ++i) {
    if (!room() || !field(HTPS, &PREFLEN[m_nLines])) return;
    RANGELEN[m_nLines] = i < 2 ? 32 : 0;
    RANGELOW[m_nLines] = i == 0 ? static_cast<int32_t>(HTLOW - 1) : i == 1 ? static_cast<int32_t>(HTHIGH) : 0;
    // HTLOW - 1 does not fit in 32 bits here, so the start stays at the minimum instead of
    // wrapping to a large positive value.
    if (i == 0 && HTLOW == INT32_MIN) RANGELOW[m_nLines] = INT32_MIN;
    ++m_nLines;
  }
  CODES = static_cast<int32_t*>(m_pModule->AllocArray(m_nLines, sizeof(int32_t)));
  if (!CODES) return;
  std::memset(CODES, 0, size_t(m_nLines) * sizeof(int32_t));
  m_bBuilt = Jbig2AssignPrefixCodes(module, PREFLEN, CODES, m_nLines) ? 1 : 0;
}

void Jbig2CodeTable::Release() {
  m_pModule->Free(CODES);
  m_pModule->Free(PREFLEN);
  m_pModule->Free(RANGELEN);
  m_pModule->Free(RANGELOW);
  CODES = PREFLEN = RANGELEN = RANGELOW = nullptr;
  m_bBuilt = 0;
}

// Returns 0 with *value set, 1 for out-of-band with *value untouched, or -1 when a read fails.
int Jbig2CodeReader::DecodeValue(const Jbig2CodeTable* table, int32_t* value) {
  int32_t bits = 0;
  uint32_t code = 0;
  for (;;) {
    uint32_t bit;
    if (m_pReader->ReadBit(&bit)) return -1;
    code = (code << 1) | bit;
    ++bits;
    for (uint32_t i = 0; i < table->m_nLines; ++i) {
      // The length has to match as well, since 0 and 00 are the same number. Lines of prefix
      // length 0 never match, because bits is at least 1 here.
      if (table->PREFLEN[i] != bits || static_cast<uint32_t>(table->CODES[i]) != code) continue;
      if (table->HTOOB && i == table->m_nLines - 1) return 1;
      uint32_t offset = 0;
      if (m_pReader->ReadBits(static_cast<uint32_t>(table->RANGELEN[i]), &offset)) return -1;
      // The lower-range line is the one before the upper-range line.
      const uint32_t lower = table->m_nLines - (table->HTOOB ? 3 : 2);
      // The lower range counts downwards: in kTableB3 it starts at -257, so an offset of 3 gives
      // -260.
      int64_t result = i == lower ? int64_t(table->RANGELOW[i]) - offset
                                  : int64_t(table->RANGELOW[i]) + offset;
      // A 32-bit offset can carry the sum beyond int32_t, so it is computed in 64 bits and
      // clamped.
      if (result > INT32_MAX) result = INT32_MAX;
      if (result < INT32_MIN) result = INT32_MIN;
      *value = static_cast<int32_t>(result);
      return 0;
    }
  }
}
