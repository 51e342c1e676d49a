// Decoding of CCITT Group 3 and Group 4 data. Runs and mode codes are read
// through lookup tables indexed by the next 13 (runs) or 7 (modes) bits; the
// reference line is kept as its list of changing elements.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/codecs/codec_fax.h"
#include "core/codecs/codec_fax_p.h"

namespace {

// Turns CCITT codes into one-bit rows, a line at a time, with 1 for white. A line starts as all
// ones; the line decoders take codes through FaxReader and the tables and clear the black runs.
// For two-dimensional data BuildChanges then lists the finished row's colour changes, which the
// next line is read against, so lines must be decoded in order. DecodeNextLine keeps that list
// between calls; FaxG4Decode runs the same steps over a caller's buffer.
constexpr int kRunBits = 13;  // the longest run code
constexpr int kModeBits = 7;  // the longest mode code

struct FaxTableEntry {
  uint16_t value;  // run or mode
  uint8_t bits;    // 0: no code starts with these bits
};

struct FaxTables {
  FaxTableEntry white[1 << kRunBits];
  FaxTableEntry black[1 << kRunBits];
  FaxTableEntry modes[1 << kModeBits];
};

template <size_t N>
void Fill(FaxTableEntry* table, int indexBits, const FaxCode (&codes)[N]) {
  for (const FaxCode& c : codes) {
    // A code shorter than the index owns the whole range of indices that begin with it: a 4-bit
    // code in a 13-bit table has shift 9 and fills 512 entries from code << 9.
    int shift = indexBits - c.bits;
    for (int i = 0; i < (1 << shift); ++i)
      table[(c.code << shift) | i] = {c.run, c.bits};
  }
}

FaxTables* BuildTables() {
  // Static storage starts as zeros, so indices that no Fill call reaches keep bits 0, which
  // ReadRun takes for a bad code.
  static FaxTables tables;
  Fill(tables.white, kRunBits, fax::kWhiteTerminating);
  Fill(tables.white, kRunBits, fax::kWhiteMakeup);
  Fill(tables.white, kRunBits, fax::kExtendedMakeup);
  Fill(tables.black, kRunBits, fax::kBlackTerminating);
  Fill(tables.black, kRunBits, fax::kBlackMakeup);
  Fill(tables.black, kRunBits, fax::kExtendedMakeup);
  Fill(tables.modes, kModeBits, fax::kModeCodes);
  tables.modes[0] = {kFaxEndOfLine, kModeBits};
  return &tables;
}

const FaxTables& Tables() {
  static const FaxTables* tables = BuildTables();
  return *tables;
}

// Both are negative because FaxDecode2DLine tests just the sign of a run; Decode1DLine tells them
// apart, since a bad code makes it search for a place to resume.
constexpr int kOutOfData = -2;
constexpr int kBadCode = -1;

// A run: make-up codes ended by a terminating code. The sum stops growing at
// the line width.
int ReadRun(FaxReader& r, const FaxTableEntry* table, int width) {
  int64_t total = 0;
  for (;;) {
    if (r.m_nPos >= r.m_nEnd) return kOutOfData;
    const FaxTableEntry& e = table[r.Peek() >> (32 - kRunBits)];
    if (!e.bits) return kBadCode;
    // Peek supplies zeros past the end, so a truncated code can still match an entry; this rejects
    // it without moving the position.
    if (r.m_nPos + e.bits > r.m_nEnd) return kOutOfData;
    r.m_nPos += e.bits;
    // The clamp keeps a long chain of make-up codes from overflowing. A run of 200 arrives as 192,
    // which continues the loop, then 8, which is below 64 and ends it.
    total = std::min<int64_t>(total + e.value, width);
    if (e.value < 64) return static_cast<int>(total);
  }
}

// Clears the bits from a to b (clamped to the row) for a black run.
void PaintBlack(uint8_t* row, int64_t a, int64_t b, int width) {
  // A left vertical code near the row's start can give a negative a, and a run can pass the width.
  a = std::max<int64_t>(a, 0);
  b = std::min<int64_t>(b, width);
  if (a >= b) return;
  int64_t first = a >> 3, last = (b - 1) >> 3;
  // For a = 3 and b = 13 the masks are 0x1F and 0xF8: pixels 3 to 7 of byte 0 and 8 to 12 of byte
  // 1 are cleared. Within one byte the masks are intersected.
  uint8_t headMask = static_cast<uint8_t>(0xFF >> (a & 7));
  uint8_t tailMask = static_cast<uint8_t>(0xFF << (7 - ((b - 1) & 7)));
  if (first == last) {
    row[first] &= static_cast<uint8_t>(~(headMask & tailMask));
    return;
  }
  row[first] &= static_cast<uint8_t>(~headMask);
  memset(row + first + 1, 0, static_cast<size_t>(last - first - 1));
  row[last] &= static_cast<uint8_t>(~tailMask);
}

// The changing elements of a row (from white), then three sentinels at the
// width; the array holds width + 3 entries or more. Returns the count.
int BuildChanges(const uint8_t* row, int width, int32_t* changes) {
  int n = 0;
  int bit = 1;
  int pos = 0;
  for (;;) {
    pos = Fax_FindBit(row, width, pos, bit ^ 1);
    if (pos >= width) break;
    changes[n++] = pos;
    bit ^= 1;
  }
  // FaxDecode2DLine can stop at the first sentinel, step one further to match the colour and still
  // read the entry after that, hence three.
  changes[n] = changes[n + 1] = changes[n + 2] = width;
  return n;
}

// The codes of a line for FaxDecode2DLine.
struct LineCodes {
  FaxReader& r;
  const FaxTables& t;
  int width;
  int64_t& Pos() { return r.m_nPos; }
  int64_t End() const { return r.m_nEnd; }
  const FaxTableEntry& Mode() const { return t.modes[r.Peek() >> (32 - kModeBits)]; }
  int Run(int black) { return ReadRun(r, black ? t.black : t.white, width); }
};

// One two-dimensional line into row (all ones on entry) against the
// reference line's changing elements.
void Decode2DLine(FaxReader& r, uint8_t* row, int width, const int32_t* ref) {
  LineCodes in{r, Tables(), width};
  FaxDecode2DLine(in, width, ref, [&](int64_t a, int64_t b) { PaintBlack(row, a, b, width); });
}

// One one-dimensional line into row (all ones on entry). An invalid code
// skips past the next 1 bit and ends the line.
void Decode1DLine(FaxReader& r, uint8_t* row, int width) {
  const FaxTables& t = Tables();
  int64_t a0 = 0;
  int black = 0;
  while (a0 < width) {
    int run = ReadRun(r, black ? t.black : t.white, width);
    if (run == kOutOfData) return;
    if (run == kBadCode) {
      // An end-of-line code met too early also lands here: its eleven zeros match no run code, and
      // going past its 1 bit puts the reader at the next line.
      int64_t one = r.NextOne(r.m_nPos);
      r.m_nPos = one < r.m_nEnd ? one + 1 : r.m_nEnd;
      return;
    }
    if (black) PaintBlack(row, a0, a0 + run, width);
    // A run of 0 just switches colour, as when a line starts in black. The loop still ends,
    // because a decoded run takes at least one bit of data.
    a0 += run;
    black ^= 1;
  }
}

// Moves past an end-of-line code: a 1 bit after at least 11 zero bits.
void SkipEndOfLine(FaxReader& r) {
  // From position 40 a 1 bit at 51 is 11 zeros away and moves the reader to 52; with fewer zeros
  // it stays put.
  int64_t one = r.NextOne(r.m_nPos);
  if (one < r.m_nEnd && one - r.m_nPos >= 11) r.m_nPos = one + 1;
}

// The builtin counts over 32 bits, hence the 24: 0x10 gives 27 - 24 = 3. Its result for 0 is
// undefined, so callers test the byte first.
inline int CountLeadingZeros8(uint8_t b) { return __builtin_clz(b) - 24; }

}  // namespace

int Fax_FindBit(const uint8_t* row, int width, int start, int bit) {
  if (start >= width) return width;
  if (start < 0) start = 0;
  const uint8_t flip = bit ? 0 : 0xFF;  // the bits looked for become ones
  const int bytes = static_cast<int>((static_cast<int64_t>(width) + 7) >> 3);
  int i = start >> 3;
  uint8_t b = static_cast<uint8_t>((row[i] ^ flip) & (0xFF >> (start & 7)));
  // The unused bits after the last pixel can match too, so the result is limited to the width.
  if (b) return std::min(width, (i << 3) + CountLeadingZeros8(b));
  ++i;
  const uint64_t flip64 = bit ? 0 : ~UINT64_C(0);
  for (; i + 8 <= bytes; i += 8) {
    uint64_t v;
    memcpy(&v, row + i, 8);
    // The swap puts the first pixel in the top bit on a little-endian machine, so the leading
    // zeros give the pixel's offset within the eight bytes.
    v = __builtin_bswap64(v) ^ flip64;
    if (v) return static_cast<int>(std::min<int64_t>(width, (int64_t{i} << 3) + __builtin_clzll(v)));
  }
  for (; i < bytes; ++i) {
    b = static_cast<uint8_t>(row[i] ^ flip);
    if (b) return static_cast<int>(std::min<int64_t>(width, (int64_t{i} << 3) + CountLeadingZeros8(b)));
  }
  return width;
}

void FaxReader::Init(const uint8_t* data, uint32_t size, int64_t pos) {
  m_pData = data;
  // Null data becomes empty data, so decoding stops at once. The bytes are not copied and must
  // outlive the reader.
  m_nSize = data ? size : 0;
  m_nEnd = int64_t{m_nSize} * 8;
  m_nPos = pos;
  m_nOneFrom = m_nOneAt = -1;
}

uint32_t FaxReader::Peek() const {
  int64_t byte = m_nPos >> 3;
  uint64_t v = 0;
  if (byte + 8 <= m_nSize) {
    memcpy(&v, m_pData + byte, 8);
    v = __builtin_bswap64(v);
  } else {
    for (int i = 0; i < 8; ++i) v = (v << 8) | (byte + i < m_nSize ? m_pData[byte + i] : 0);
  }
  return static_cast<uint32_t>((v << (m_nPos & 7)) >> 32);
}

int64_t FaxReader::NextOne(int64_t pos) {
  // After a search from 100 that found 180, a query from 150 is answered without reading, so a
  // long stretch of zeros is not scanned again for line after line.
  if (pos >= m_nOneFrom && pos <= m_nOneAt) return m_nOneAt;
  int64_t found = m_nEnd;
  if (pos < m_nEnd) {
    int64_t i = pos >> 3;
    uint8_t b = static_cast<uint8_t>(m_pData[i] & (0xFF >> (pos & 7)));
    if (b) {
      found = (i << 3) + CountLeadingZeros8(b);
    } else {
      for (++i; i < m_nSize; ++i) {
        if (m_pData[i]) {
          found = (i << 3) + CountLeadingZeros8(m_pData[i]);
          break;
        }
      }
    }
  }
  m_nOneFrom = pos;
  m_nOneAt = found;
  return found;
}

CCodec_FaxDecoder::CCodec_FaxDecoder() = default;

CCodec_FaxDecoder::~CCodec_FaxDecoder() {
  ZR_MemFree(m_pScanlineBuf, 0);
  ZR_MemFree(m_pRefChanges, 0);
}

bool CCodec_FaxDecoder::Create(const uint8_t* src, uint32_t size, int width, int height, int K,
                               int endOfLine, int byteAlign, int blackIs1, int columns,
                               int rows, int bpc) {
  if (columns) width = columns;
  if (rows) height = rows;
  if (width <= 0 || height < 0 || bpc <= 0) return false;
  int32_t pitch = Codec_RowBytes32(width, 1, bpc);
  if (pitch < 0) return false;
  m_nK = K;
  m_bEndOfLine = endOfLine;
  m_bByteAlign = byteAlign;
  m_bBlackIs1 = blackIs1;
  m_nSourceWidth = m_nOutputWidth = width;
  m_nSourceHeight = m_nOutputHeight = height;
  m_nComponents = 1;
  m_nBitsPerComponent = bpc;
  m_nPitch = pitch;
  m_nScaleFactor = 1;
  m_pScanlineBuf = static_cast<uint8_t*>(ZR_MemAlloc(pitch, 1, 0));
  m_pRefChanges = static_cast<int32_t*>(
      ZR_MemAlloc(static_cast<size_t>(width) + 4, sizeof(int32_t), 0));
  if (!m_pScanlineBuf || !m_pRefChanges) return false;
  m_Reader.Init(src, size, 0);
  Rewind();
  return true;
}

int32_t CCodec_FaxDecoder::GetSourceOffset() {
  // A partly read byte counts as used, so bit 17 gives 3. An extension code can move the position
  // past the end, hence the limit.
  int64_t bytes = std::min<int64_t>(m_Reader.m_nSize, (m_Reader.m_nPos + 7) / 8);
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

int CCodec_FaxDecoder::Rewind() {
  m_Reader.m_nPos = 0;
  m_nRefChanges = 0;
  // Sentinels alone describe an all-white row, the reference for the first line.
  m_pRefChanges[0] = m_pRefChanges[1] = m_pRefChanges[2] = m_nOutputWidth;
  return 1;
}

uint8_t* CCodec_FaxDecoder::DecodeNextLine() {
  FaxReader& r = m_Reader;
  const int width = m_nOutputWidth;
  SkipEndOfLine(r);
  if (r.m_nPos >= r.m_nEnd) return nullptr;
  memset(m_pScanlineBuf, 0xFF, m_nPitch);
  if (m_nK < 0) {
    Decode2DLine(r, m_pScanlineBuf, width, m_pRefChanges);
  } else if (m_nK > 0) {
    int oneDimensional = r.Peek() >> 31;
    ++r.m_nPos;
    if (oneDimensional)
      Decode1DLine(r, m_pScanlineBuf, width);
    else
      Decode2DLine(r, m_pScanlineBuf, width, m_pRefChanges);
  } else {
    Decode1DLine(r, m_pScanlineBuf, width);
  }
  // This must come before the inversion below, since BuildChanges takes 1 as white. Purely
  // one-dimensional data needs no reference.
  if (m_nK) m_nRefChanges = BuildChanges(m_pScanlineBuf, width, m_pRefChanges);
  if (m_bEndOfLine) SkipEndOfLine(r);
  // Bits are skipped just while they are zeros: at position 21 the low three bits of the byte are
  // tested and the reader goes to 24. A 1 among them is taken as data and turns alignment off for
  // the following lines too.
  if (m_bByteAlign && (r.m_nPos & 7)) {
    int64_t byte = r.m_nPos >> 3;
    uint8_t rest = byte < r.m_nSize ? static_cast<uint8_t>(r.m_pData[byte] & (0xFF >> (r.m_nPos & 7))) : 0;
    if (rest)
      m_bByteAlign = 0;
    else
      r.m_nPos = (r.m_nPos + 7) & ~int64_t{7};
  }
  if (m_bBlackIs1) {
    for (int i = 0; i < m_nPitch; ++i) m_pScanlineBuf[i] = static_cast<uint8_t>(~m_pScanlineBuf[i]);
  }
  return m_pScanlineBuf;
}

int FaxG4Decode(void*, const uint8_t* src, uint32_t srcSize, int* bitPos, uint8_t* dest,
                int width, int rows, int pitch) {
  int start = bitPos ? *bitPos : 0;
  int64_t minPitch = (int64_t{width} + 7) / 8;
  if (pitch == 0) pitch = static_cast<int>(std::min<int64_t>(minPitch, INT_MAX));
  // Bad arguments return the start position and leave dest and *bitPos untouched.
  if (!dest || width <= 0 || rows <= 0 || start < 0 || pitch < minPitch) return start;
  auto* changes = static_cast<int32_t*>(
      ZR_MemAlloc(static_cast<size_t>(width) + 4, sizeof(int32_t), 0));
  if (!changes) return start;
  changes[0] = changes[1] = changes[2] = width;
  // Bit positions are ints: data past 2^31 bits is not reached.
  FaxReader r;
  r.Init(src, std::min<uint32_t>(srcSize, INT_MAX / 8), start);
  // Once the data has run out, Decode2DLine returns at once and the remaining rows stay white.
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = dest + static_cast<int64_t>(y) * pitch;
    memset(row, 0xFF, pitch);
    Decode2DLine(r, row, width, changes);
    BuildChanges(row, width, changes);
  }
  ZR_MemFree(changes, 0);
  int end = static_cast<int>(std::min<int64_t>(r.m_nPos, INT_MAX));
  if (bitPos) *bitPos = end;
  return end;
}
