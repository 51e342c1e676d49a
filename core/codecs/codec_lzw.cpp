// The LZW decoder of the flate module.
#include <cstring>

#include "core/codecs/codec_flate_p.h"

void CCodec_LzwDecoder::AddCode(uint32_t prefix, uint8_t byte) {
  if (m_nCodes + m_nEarlyChange >= 4094) return;
  // A prefix must come before its entry, so that strings end.
  if (prefix >= m_nCodes + 258) return;
  m_CodeTable[m_nCodes++] = prefix << 16 | byte;
  switch (m_nCodes + m_nEarlyChange) {
    case 254: m_nCodeLen = 10; break;
    case 766: m_nCodeLen = 11; break;
    case 1790: m_nCodeLen = 12; break;
    default: break;
  }
}

bool CCodec_LzwDecoder::DecodeString(uint32_t code) {
  for (;;) {
    if (code < 256) break;
    uint32_t index = code - 258;
    if (code < 258 || index >= m_nCodes) return false;
    uint32_t entry = m_CodeTable[index];
    if (m_nStackLen < sizeof(m_Stack)) m_Stack[m_nStackLen++] = static_cast<uint8_t>(entry);
    code = entry >> 16;
  }
  if (m_nStackLen < sizeof(m_Stack)) m_Stack[m_nStackLen++] = static_cast<uint8_t>(code);
  return true;
}

int CCodec_LzwDecoder::Decode(uint8_t* dest, uint64_t& destSize, const uint8_t* src,
                              uint32_t& srcSize, int earlyChange) {
  m_pInput = src;
  m_nInPos = 0;
  m_pOutput = dest;
  m_nOutPos = 0;
  m_nOutLimit = dest ? destSize : UINT64_MAX;
  m_nEarlyChange = earlyChange ? 1 : 0;
  m_nCodeLen = 9;
  m_nCodes = 0;
  m_nStackLen = 0;
  const uint64_t inBits = uint64_t{srcSize} * 8;
  const uint32_t kNone = UINT32_MAX;
  uint32_t oldCode = kNone;
  while (srcSize >= 2 && m_nInPos + m_nCodeLen <= inBits) {
    // The code: up to 12 bits from at most three bytes.
    uint64_t byte = m_nInPos >> 3;
    uint32_t window = 0;
    for (int k = 0; k < 3; ++k)
      window = window << 8 | (byte + k < srcSize ? src[byte + k] : 0);
    uint32_t code = (window >> (24 - (m_nInPos & 7) - m_nCodeLen)) & ((1u << m_nCodeLen) - 1);
    m_nInPos += m_nCodeLen;
    if (code < 256) {
      if (m_nOutPos == m_nOutLimit) return -5;
      if (m_pOutput) m_pOutput[m_nOutPos] = static_cast<uint8_t>(code);
      ++m_nOutPos;
      m_nLastChar = static_cast<uint8_t>(code);
      if (oldCode != kNone) AddCode(oldCode, static_cast<uint8_t>(code));
      oldCode = code;
      continue;
    }
    if (code == 256) {
      m_nCodeLen = 9;
      m_nCodes = 0;
      oldCode = kNone;
      continue;
    }
    if (code == 257) break;
    if (oldCode == kNone) return 2;
    m_nStackLen = 0;
    bool valid;
    if (code >= m_nCodes + 258) {
      // Not yet in the dictionary: the previous string and its first byte.
      m_Stack[m_nStackLen++] = m_nLastChar;
      valid = DecodeString(oldCode);
    } else {
      valid = DecodeString(code);
    }
    if (!valid) break;  // a previous code beyond the dictionary ends the data
    if (m_nOutPos + m_nStackLen > m_nOutLimit) return -5;
    if (m_pOutput) {
      for (uint32_t i = 0; i < m_nStackLen; ++i)
        m_pOutput[m_nOutPos + i] = m_Stack[m_nStackLen - 1 - i];
    }
    m_nOutPos += m_nStackLen;
    m_nLastChar = m_Stack[m_nStackLen - 1];
    AddCode(oldCode, m_nLastChar);
    oldCode = code;
  }
  destSize = m_nOutPos;
  srcSize = static_cast<uint32_t>((m_nInPos + 7) / 8);
  return 0;
}
