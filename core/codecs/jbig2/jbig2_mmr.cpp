#include "core/codecs/jbig2/jbig2_mmr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "core/codecs/codec_fax_p.h"

namespace {

constexpr int kShortBits = 9;  // most run codes
constexpr int kLongBits = 13;  // the longest run code
constexpr int kModeBits = 7;   // the longest mode code

struct RunEntry {
  uint16_t value;  // run or mode
  uint8_t bits;    // 0: no code of at most the table's bits starts here
};

struct MmrTables {
  RunEntry whiteShort[1 << kShortBits];
  RunEntry blackShort[1 << kShortBits];
  RunEntry white[1 << kLongBits];
  RunEntry black[1 << kLongBits];
  RunEntry modes[1 << kModeBits];
};

template <size_t N>
void Fill(RunEntry* table, int indexBits, const FaxCode (&codes)[N]) {
  for (const FaxCode& c : codes) {
    if (c.bits > indexBits) continue;
    const int shift = indexBits - c.bits;
    for (int i = 0; i < (1 << shift); ++i)
      table[(c.code << shift) | i] = {c.run, c.bits};
  }
}

const MmrTables* BuildTables() {
  static MmrTables t;
  for (int bits : {kShortBits, kLongBits}) {
    RunEntry* white = bits == kShortBits ? t.whiteShort : t.white;
    RunEntry* black = bits == kShortBits ? t.blackShort : t.black;
    Fill(white, bits, fax::kWhiteTerminating);
    Fill(white, bits, fax::kWhiteMakeup);
    Fill(white, bits, fax::kExtendedMakeup);
    Fill(black, bits, fax::kBlackTerminating);
    Fill(black, bits, fax::kBlackMakeup);
    Fill(black, bits, fax::kExtendedMakeup);
  }
  Fill(t.modes, kModeBits, fax::kModeCodes);
  t.modes[0] = {kFaxEndOfLine, kModeBits};  // seven zero bits
  return &t;
}

const MmrTables& Tables() {
  static const MmrTables* tables = BuildTables();
  return *tables;
}

// Most significant bit first, zeros past the end of the data; the 64 bits
// from a byte boundary at or before the position are kept in a register.
struct MmrReader {
  const uint8_t* data = nullptr;
  int64_t size = 0;  // bytes
  int64_t end = 0;   // bits
  int64_t pos = 0;
  uint64_t word = 0;
  int64_t wordPos = 0;

  void Load() {
    const int64_t byte = pos >> 3;
    wordPos = byte << 3;
    if (byte + 8 <= size) {
      memcpy(&word, data + byte, 8);
      word = __builtin_bswap64(word);
    } else {
      word = 0;
      for (int64_t i = byte; i < byte + 8; ++i) word = (word << 8) | (i < size ? data[i] : 0u);
    }
  }
  // The 32 bits from the position.
  uint32_t Peek() {
    int64_t offset = pos - wordPos;
    if (offset < 0 || offset > 32) {
      Load();
      offset = pos - wordPos;
    }
    return static_cast<uint32_t>((word << offset) >> 32);
  }
};

constexpr int kOutOfData = -2;
constexpr int kBadCode = -1;

// A run: make-up codes ended by a terminating code. The sum stops growing
// at the line width.
inline int ReadRun(MmrReader& r, const RunEntry* shortTable, const RunEntry* longTable,
                   int width) {
  int64_t total = 0;
  for (;;) {
    if (r.pos >= r.end) return kOutOfData;
    const uint32_t bits = r.Peek();
    RunEntry e = shortTable[bits >> (32 - kShortBits)];
    if (!e.bits) e = longTable[bits >> (32 - kLongBits)];
    if (!e.bits) return kBadCode;
    if (r.pos + e.bits > r.end) return kOutOfData;
    r.pos += e.bits;
    total = std::min<int64_t>(total + e.value, width);
    if (e.value < 64) return static_cast<int>(total);
  }
}

// Pixels [a, b) of a row set to black; 0 <= a < b.
inline void SetBlack(uint8_t* row, int64_t a, int64_t b) {
  const int64_t first = a >> 3, last = (b - 1) >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (a & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((b - 1) & 7)));
  if (first == last) {
    row[first] |= static_cast<uint8_t>(head & tail);
    return;
  }
  row[first] |= head;
  if (last - first > 1) memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
  row[last] |= tail;
}

// A line being painted, and its changing elements (positions where the
// colour changes, from white) while the black spans come in order.
struct LineOut {
  uint8_t* row;
  int width;
  int32_t* changes;
  int count = 0;
  bool ordered = true;

  void Paint(int64_t a, int64_t b) {
    a = std::max<int64_t>(a, 0);
    b = std::min<int64_t>(b, width);
    if (a >= b) return;
    SetBlack(row, a, b);
    if (!ordered) return;
    if (count == 0 || a > changes[count - 1]) {
      changes[count++] = static_cast<int32_t>(a);
      changes[count++] = static_cast<int32_t>(b);
    } else if (a == changes[count - 1]) {
      changes[count - 1] = static_cast<int32_t>(b);  // continues the span before
    } else {
      ordered = false;  // overlaps a span before it: scanned afterwards
    }
  }
};

// The changing elements of a painted row (1 black).
int ScanChanges(const uint8_t* row, int width, int32_t* changes) {
  int n = 0;
  uint32_t colour = 0;
  for (int x = 0; x < width;) {
    const uint8_t byte = row[x >> 3];
    if ((x & 7) == 0 && byte == (colour ? 0xFF : 0x00)) {
      x += 8;
      continue;
    }
    if (((byte >> (7 - (x & 7))) & 1u) != colour) {
      changes[n++] = x;
      colour ^= 1;
    }
    ++x;
  }
  return n;
}

// The codes of a line for FaxDecode2DLine.
struct LineCodes {
  MmrReader& r;
  const MmrTables& t;
  int width;
  int64_t& Pos() { return r.pos; }
  int64_t End() const { return r.end; }
  const RunEntry& Mode() { return t.modes[r.Peek() >> (32 - kModeBits)]; }
  int Run(int black) {
    return black ? ReadRun(r, t.blackShort, t.black, width)
                 : ReadRun(r, t.whiteShort, t.white, width);
  }
};

// One two-dimensional line against the reference line's changing elements
// (followed by three sentinels at the width).
void DecodeLine(MmrReader& r, const MmrTables& t, LineOut& out, const int32_t* ref) {
  LineCodes in{r, t, out.width};
  FaxDecode2DLine(in, out.width, ref, [&](int64_t a, int64_t b) { out.Paint(a, b); });
}

}  // namespace

int64_t Jbig2DecodeMmr(CJBig2_Module* module, const uint8_t* data, uint32_t size, int64_t bitPos,
                       uint8_t* dest, int32_t width, int32_t rows, int32_t pitch) {
  if (!dest || width <= 0 || rows <= 0 || bitPos < 0 || pitch < (int64_t(width) + 7) / 8)
    return -1;
  // Each line's changes are strictly increasing positions up to the width,
  // followed by three sentinels.
  const uint32_t slots = uint32_t(width) + 4;
  auto* work = static_cast<int32_t*>(module->AllocArray2D(2, slots, sizeof(int32_t)));
  if (!work) return -1;
  int32_t* ref = work;
  int32_t* cur = work + slots;
  ref[0] = ref[1] = ref[2] = width;
  const MmrTables& t = Tables();
  // Bit positions are ints to the callers: data past 2^31 bits is not
  // reached.
  MmrReader r;
  r.data = data;
  r.size = data ? std::min<uint32_t>(size, INT_MAX / 8) : 0;
  r.end = r.size * 8;
  r.pos = bitPos;
  r.Load();
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = dest + int64_t(y) * pitch;
    memset(row, 0, size_t(pitch));
    LineOut out{row, width, cur};
    DecodeLine(r, t, out, ref);
    int n = out.count;
    if (!out.ordered)
      n = ScanChanges(row, width, cur);
    else if (n > 0 && cur[n - 1] == width)
      --n;  // a span reaching the end changes nothing there
    cur[n] = cur[n + 1] = cur[n + 2] = width;
    std::swap(ref, cur);
  }
  module->Free(work);
  return std::min<int64_t>(r.pos, INT_MAX);
}
