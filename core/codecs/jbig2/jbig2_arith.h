// Reading JBIG2 data: the bit reader every segment reads through, the MQ
// arithmetic decoder on top of it, and its two integer decoders (the IAx
// procedures and the IAID symbol-ID procedure).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/codecs/jbig2/jbig2_module.h"

// The MQ decoder's bit decoding is inlined into the loops that call it once
// a pixel (GCC and Clang otherwise keep it out of line).
#if defined(__GNUC__)
#define JBIG2_MQ_INLINE inline __attribute__((always_inline))
#else
#define JBIG2_MQ_INLINE inline
#endif

// Big-endian integers, bits and bytes of one stream. Reads return 0, or -1
// when the data is exhausted. The reader does not own the data; a stream
// above 256 MB reads as empty.
class Jbig2BitReader {
 public:
  Jbig2BitReader(CJBig2_Module* module, const uint8_t* data, uint32_t size);

  // min(count, bits left) bits, most significant first; -1 only when the
  // position already lies beyond the end.
  int ReadBits(uint32_t count, uint32_t* out);
  int ReadBit(uint32_t* out);
  int ReadByte(uint8_t* out);
  int ReadUint32(uint32_t* out);
  int ReadUint16(uint16_t* out);
  // The byte after the current one; 0xFF beyond the data.
  uint8_t PeekNextByte() const {
    return m_nByteIndex + 1 < m_nSize ? m_pData[m_nByteIndex + 1] : 0xFF;
  }
  void Align() {
    if (m_nBitIndex) {
      ++m_nByteIndex;
      m_nBitIndex = 0;
    }
  }
  // The MQ decoder's byte: the current one, 0xFF beyond the data.
  uint8_t CurrentByte() const { return m_nByteIndex < m_nSize ? m_pData[m_nByteIndex] : 0xFF; }
  void Advance() {
    if (m_nByteIndex < m_nSize) ++m_nByteIndex;
  }
  uint32_t GetByteIndex() const { return m_nByteIndex; }
  void SetByteIndex(uint32_t index) {
    m_nByteIndex = index;
    m_nBitIndex = 0;
  }
  uint32_t GetBitIndex() const { return m_nBitIndex; }
  void SetPosition(uint32_t byteIndex, uint32_t bitIndex) {
    m_nByteIndex = byteIndex;
    m_nBitIndex = bitIndex & 7;
  }
  // Bits left from the current position (0 beyond the end).
  uint64_t BitsLeft() const {
    const uint64_t p = uint64_t(m_nByteIndex) * 8 + m_nBitIndex;
    return p < uint64_t(m_nSize) * 8 ? uint64_t(m_nSize) * 8 - p : 0;
  }
  const uint8_t* GetData() const { return m_pData; }
  uint32_t GetSize() const { return m_nSize; }

  CJBig2_Module* m_pModule;

 private:
  const uint8_t* m_pData;
  uint32_t m_nSize;
  uint32_t m_nByteIndex = 0;
  uint32_t m_nBitIndex = 0;
};

// The probability estimation table (Qe, NMPS, NLPS, SWITCH), shared with
// the JPEG 2000 block decoder's coder.
struct Jbig2MqTableRow {
  uint16_t Qe;
  uint8_t NMPS;
  uint8_t NLPS;
  uint8_t SWITCH;
};
extern const Jbig2MqTableRow kJbig2MqTable[47];

// One adaptive context in one byte, (I << 1) | MPS; all-zero is the
// initial state. A template 0 region's 65536 contexts take 64 KB, which
// stays in cache.
struct Jbig2MqState {
  uint8_t MPS : 1;  // 0 or 1
  uint8_t I : 7;    // 0 to 46
};
static_assert(sizeof(Jbig2MqState) == 1, "a context is one byte");

// The table by whole context byte: Qe, and the context byte after an MPS
// and after an LPS decision (the SWITCH applied).
struct Jbig2MqStateRow {
  uint16_t Qe;
  uint8_t nextMps;
  uint8_t nextLps;
};
struct Jbig2MqStateTable {
  Jbig2MqStateRow rows[94];
};
extern const Jbig2MqStateTable kJbig2MqStates;

// The software-convention MQ decoder. Beyond the data it reads 0xFF bytes,
// so it never fails.
class Jbig2MqDecoder {
 public:
  explicit Jbig2MqDecoder(CJBig2_Module* module) : m_pModule(module) {}
  void Init(Jbig2BitReader* reader);
  // Inline: called once a pixel. A caller decoding many bits may work on a
  // local copy of the decoder, which the compiler keeps in registers, and
  // copy it back.
  JBIG2_MQ_INLINE int DecodeBit(Jbig2MqState* context);
  // n decisions of one context at once, when each would give its likely
  // value without renormalising (the interval stays at least 0x8000 and
  // above the code register): what n DecodeBit calls would do. False, with
  // nothing done, otherwise.
  JBIG2_MQ_INLINE bool DecodeMpsRun(const Jbig2MqState* context, uint32_t n) {
    uint8_t state;
    memcpy(&state, context, 1);
    const uint32_t span = uint32_t(kJbig2MqStates.rows[state].Qe) * n;
    if (m_A < span) return false;
    const uint32_t a = m_A - span;
    if (a < 0x8000 || (m_C >> 16) >= a) return false;
    m_A = a;
    return true;
  }

  CJBig2_Module* m_pModule;

 private:
  JBIG2_MQ_INLINE void ByteIn();

  uint8_t m_B = 0;
  uint32_t m_C = 0;
  uint32_t m_A = 0;
  int32_t m_CT = 0;
  Jbig2BitReader* m_pReader = nullptr;
};

// One IAx procedure: 512 contexts.
class Jbig2IntDecoder {
 public:
  explicit Jbig2IntDecoder(CJBig2_Module* module);
  ~Jbig2IntDecoder();
  bool IsValid() const { return m_pContexts != nullptr; }
  // 0 with a value, 1 for out-of-band (the value is written in both cases).
  int Decode(Jbig2MqDecoder* decoder, int32_t* value);

  CJBig2_Module* m_pModule;

 private:
  Jbig2MqState* m_pContexts;
};

// The IAID procedure: 2^n contexts for n-bit symbol IDs.
class Jbig2SymbolIdDecoder {
 public:
  Jbig2SymbolIdDecoder(CJBig2_Module* module, uint8_t codeLength);
  ~Jbig2SymbolIdDecoder();
  // False when the contexts could not be allocated: the caller fails.
  bool IsValid() const { return m_pContexts != nullptr; }
  int Decode(Jbig2MqDecoder* decoder, uint32_t* value);

  CJBig2_Module* m_pModule;

 private:
  Jbig2MqState* m_pContexts;
  uint8_t m_nCodeLength;
};

JBIG2_MQ_INLINE void Jbig2MqDecoder::ByteIn() {
  if (m_B == 0xFF) {
    const uint8_t next = m_pReader->PeekNextByte();
    if (next > 0x8F) {
      m_CT = 8;
    } else {
      m_pReader->Advance();
      m_B = next;
      m_C = m_C + 0xFE00 - (uint32_t(m_B) << 9);
      m_CT = 7;
    }
  } else {
    m_pReader->Advance();
    m_B = m_pReader->CurrentByte();
    m_C = m_C + 0xFF00 - (uint32_t(m_B) << 8);
    m_CT = 8;
  }
}

JBIG2_MQ_INLINE int Jbig2MqDecoder::DecodeBit(Jbig2MqState* cx) {
  uint8_t state;
  memcpy(&state, cx, 1);
  const Jbig2MqStateRow& row = kJbig2MqStates.rows[state];
  const uint32_t qe = row.Qe;
  const int mps = state & 1;
  int d;
  m_A -= qe;
  if ((m_C >> 16) < m_A) {
    if (m_A & 0x8000) return mps;
    // MPS exchange.
    if (m_A < qe) {
      d = 1 - mps;
      state = row.nextLps;
    } else {
      d = mps;
      state = row.nextMps;
    }
  } else {
    m_C -= m_A << 16;
    // LPS exchange.
    if (m_A < qe) {
      d = mps;
      state = row.nextMps;
    } else {
      d = 1 - mps;
      state = row.nextLps;
    }
    m_A = qe;
  }
  memcpy(cx, &state, 1);
  do {
    if (m_CT == 0) ByteIn();
    m_A <<= 1;
    m_C <<= 1;
    --m_CT;
  } while (!(m_A & 0x8000));
  return d;
}
