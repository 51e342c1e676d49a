// Reading JBIG2 data: the bit reader every segment reads through, the MQ
// arithmetic decoder on top of it, and its two integer decoders (the IAx
// procedures and the IAID symbol-ID procedure).
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_module.h"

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

// One adaptive context; all-zero is the initial state.
struct Jbig2MqState {
  uint32_t MPS;
  uint32_t I;
};

// The software-convention MQ decoder. Beyond the data it reads 0xFF bytes,
// so it never fails.
class Jbig2MqDecoder {
 public:
  explicit Jbig2MqDecoder(CJBig2_Module* module) : m_pModule(module) {}
  void Init(Jbig2BitReader* reader);
  int DecodeBit(Jbig2MqState* context);

  CJBig2_Module* m_pModule;

 private:
  void ByteIn();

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

// The probability estimation table (Qe, NMPS, NLPS, SWITCH), shared with
// the JPEG 2000 block decoder's coder.
struct Jbig2MqTableRow {
  uint16_t Qe;
  uint8_t NMPS;
  uint8_t NLPS;
  uint8_t SWITCH;
};
extern const Jbig2MqTableRow kJbig2MqTable[47];
