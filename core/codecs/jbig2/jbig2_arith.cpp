/*
 * Turns coded bytes into bits, integers and symbol IDs. Jbig2BitReader keeps a byte and bit
 * position over borrowed data, and Jbig2MqDecoder pulls its bytes through that same reader, so
 * decoding moves the shared position. The integer and symbol-ID decoders own arrays of adaptive
 * contexts that keep learning from one Decode call to the next. Init must run on the MQ decoder,
 * and IsValid must hold, before Decode is called.
 */
#include "core/codecs/jbig2/jbig2_arith.h"

#include <cstring>

#define JBIG2_MQ_ROWS \
  {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0}, \
  {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0}, \
  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, \
  {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0}, \
  {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0}, \
  {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, \
  {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, \
  {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, \
  {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0}, \
  {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0}, \
  {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, \
  {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}, \

const Jbig2MqTableRow kJbig2MqTable[47] = {JBIG2_MQ_ROWS};

namespace {

// A constexpr copy, because BuildStates cannot read a table that is merely const at compile time.
constexpr Jbig2MqTableRow kRows[47] = {JBIG2_MQ_ROWS};

// Context byte s = (I << 1) | MPS.
constexpr Jbig2MqStateTable BuildStates() {
  Jbig2MqStateTable t{};
  for (int s = 0; s < 94; ++s) {
    const Jbig2MqTableRow& r = kRows[s >> 1];
    const int mps = s & 1;
    t.rows[s].Qe = r.Qe;
    t.rows[s].nextMps = static_cast<uint8_t>(r.NMPS << 1 | mps);
    // SWITCH flips the likely value. Byte 0 (I 0, MPS 0) goes to 2 after an MPS and, with SWITCH
    // 1, to 3 after an LPS.
    t.rows[s].nextLps = static_cast<uint8_t>(r.NLPS << 1 | (r.SWITCH ? 1 - mps : mps));
  }
  return t;
}

}  // namespace

#undef JBIG2_MQ_ROWS

const Jbig2MqStateTable kJbig2MqStates = BuildStates();

Jbig2BitReader::Jbig2BitReader(CJBig2_Module* module, const uint8_t* data, uint32_t size)
    : m_pModule(module), m_pData(data), m_nSize(size) {
  if (size > 0x10000000u) {
    m_pData = nullptr;
    m_nSize = 0;
  }
}

int Jbig2BitReader::ReadBits(uint32_t count, uint32_t* out) {
  const uint64_t position = uint64_t(m_nByteIndex) * 8 + m_nBitIndex;
  const uint64_t total = uint64_t(m_nSize) * 8;
  if (position > total) return -1;
  uint64_t n = total - position;
  // A short read is right-aligned and still succeeds: with 3 bits left, a request for 8 yields a
  // value from 0 to 7.
  if (count < n) n = count;
  uint32_t value = 0;
  for (uint64_t i = 0; i < n; ++i) {
    value = (value << 1) | ((m_pData[m_nByteIndex] >> (7 - m_nBitIndex)) & 1);
    if (++m_nBitIndex == 8) {
      m_nBitIndex = 0;
      ++m_nByteIndex;
    }
  }
  *out = value;
  return 0;
}

int Jbig2BitReader::ReadBit(uint32_t* out) {
  if (m_nByteIndex >= m_nSize) return -1;
  *out = (m_pData[m_nByteIndex] >> (7 - m_nBitIndex)) & 1;
  if (++m_nBitIndex == 8) {
    m_nBitIndex = 0;
    ++m_nByteIndex;
  }
  return 0;
}

int Jbig2BitReader::ReadByte(uint8_t* out) {
  if (m_nByteIndex >= m_nSize) return -1;
  *out = m_pData[m_nByteIndex++];
  return 0;
}

int Jbig2BitReader::ReadUint32(uint32_t* out) {
  // The sum is 64-bit so that a large index cannot wrap. The bit index is ignored and left as it
  // is.
  if (uint64_t(m_nByteIndex) + 3 >= m_nSize) return -1;
  const uint8_t* p = m_pData + m_nByteIndex;
  *out = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  m_nByteIndex += 4;
  return 0;
}

int Jbig2BitReader::ReadUint16(uint16_t* out) {
  if (uint64_t(m_nByteIndex) + 1 >= m_nSize) return -1;
  const uint8_t* p = m_pData + m_nByteIndex;
  *out = static_cast<uint16_t>(p[0] << 8 | p[1]);
  m_nByteIndex += 2;
  return 0;
}

void Jbig2MqDecoder::Init(Jbig2BitReader* reader) {
  m_pReader = reader;
  m_B = reader->CurrentByte();
  // The register holds complemented bytes, matching what ByteIn adds. ByteIn sets m_CT to 7 or 8,
  // and the shift by 7 below leaves 0 or 1 before another byte is due.
  m_C = (uint32_t(m_B) ^ 0xFF) << 16;
  m_CT = 0;
  ByteIn();
  m_C <<= 7;
  m_CT -= 7;
  m_A = 0x8000;
}

namespace {

Jbig2MqState* NewContexts(CJBig2_Module* module, uint32_t count) {
  auto* contexts = static_cast<Jbig2MqState*>(module->AllocArray(count, sizeof(Jbig2MqState)));
  if (contexts) std::memset(contexts, 0, size_t(count) * sizeof(Jbig2MqState));
  return contexts;
}

}  // namespace

Jbig2IntDecoder::Jbig2IntDecoder(CJBig2_Module* module)
    : m_pModule(module), m_pContexts(NewContexts(module, 512)) {}

Jbig2IntDecoder::~Jbig2IntDecoder() { m_pModule->Free(m_pContexts); }

int Jbig2IntDecoder::Decode(Jbig2MqDecoder* decoder, int32_t* value) {
  uint32_t prev = 1;
  auto bit = [&]() {
    const int d = decoder->DecodeBit(&m_pContexts[prev]);
    // The context index is the bits so far behind a leading 1. From 256 on, only the low 8 bits
    // are kept, with bit 8 set: 300 and a 1 give 601, then 345, so it stays below 512.
    prev = prev < 256 ? (prev << 1) | d : (((prev << 1) | d) & 511) | 256;
    return d;
  };
  const int sign = bit();
  int bits, offset;
  // Each further 1 selects a range that starts where the previous one ended. Prefix 110 means 6
  // bits and offset 20: payload 5 gives 25, or -25 with the sign set.
  if (!bit()) {
    bits = 2, offset = 0;
  } else if (!bit()) {
    bits = 4, offset = 4;
  } else if (!bit()) {
    bits = 6, offset = 20;
  } else if (!bit()) {
    bits = 8, offset = 84;
  } else if (!bit()) {
    bits = 12, offset = 340;
  } else {
    bits = 32, offset = 4436;
  }
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint32_t>(bit());
  // Value plus offset in 64 bits, held to the signed 32-bit range.
  int64_t result = int64_t(v) + offset;
  if (sign && result > 0) result = -result;
  if (result > INT32_MAX) result = INT32_MAX;
  if (result < INT32_MIN) result = INT32_MIN;
  *value = static_cast<int32_t>(result);
  // A negative zero is the out-of-band mark.
  return sign && result == 0 ? 1 : 0;
}

// A code length of 32 or more gets no contexts, since the shift would be undefined; IsValid is
// then false.
Jbig2SymbolIdDecoder::Jbig2SymbolIdDecoder(CJBig2_Module* module, uint8_t codeLength)
    : m_pModule(module),
      m_pContexts(codeLength < 32 ? NewContexts(module, 1u << codeLength) : nullptr),
      m_nCodeLength(codeLength) {}

Jbig2SymbolIdDecoder::~Jbig2SymbolIdDecoder() { m_pModule->Free(m_pContexts); }

int Jbig2SymbolIdDecoder::Decode(Jbig2MqDecoder* decoder, uint32_t* value) {
  // For length 3 and bits 1, 0, 1, prev runs 1, 3, 6, 13, and removing the leading 1 gives 13 - 8
  // = 5. The contexts used, 1, 3 and 6, stay below 2^3.
  uint32_t prev = 1;
  for (uint32_t i = 0; i < m_nCodeLength; ++i)
    prev = (prev << 1) | static_cast<uint32_t>(decoder->DecodeBit(&m_pContexts[prev]));
  *value = prev - (1u << m_nCodeLength);
  return 0;
}
