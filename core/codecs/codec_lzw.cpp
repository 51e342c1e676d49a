// The LZW decoder of the flate module.
#include <algorithm>
#include <cstring>

#include "core/codecs/codec_flate_p.h"

bool CCodec_LzwDecoder::Grow(uint8_t*& dest, uint64_t& capacity, uint64_t used, uint64_t more,
                             uint64_t limit) {
  if (used + more > limit) return false;
  uint64_t grown = std::min(std::max(capacity * 2, used + more), limit);
  auto* bigger = static_cast<uint8_t*>(ZR_MemRealloc(dest, grown, 1, 0));
  if (!bigger) return false;
  dest = bigger;
  capacity = grown;
  return true;
}

namespace {

// Copies an earlier part of the output forward (the ranges never overlap).
inline void CopyEarlier(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n <= 16) {
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    memcpy(to, from, n);
  }
}

}  // namespace

int CCodec_LzwDecoder::Decode(uint8_t*& dest, uint64_t& capacity, uint64_t& destSize,
                              uint64_t limit, const uint8_t* src, uint32_t& srcSize,
                              int earlyChange) {
  const uint64_t inBits = uint64_t{srcSize} * 8;
  limit = std::min<uint64_t>(limit, UINT32_MAX);  // offsets are 32-bit
  const uint32_t early = earlyChange ? 1 : 0;
  m_nEarlyChange = early;
  // The hot state lives in locals; the members get it back at the end.
  uint32_t codeLen = 9, codes = 0;
  uint8_t* out = dest;
  uint64_t cap = capacity;
  uint64_t inPos = 0, outPos = 0;
  const uint32_t kNone = UINT32_MAX;
  uint32_t oldCode = kNone;
  uint64_t oldOffset = 0;  // where the previous code's string was written
  auto addCode = [&](uint32_t prefix, uint64_t offset) {
    if (codes + early >= kMaxEntries || prefix >= codes + 258) return;
    m_Offset[codes] = static_cast<uint32_t>(offset);
    m_Length[codes] = static_cast<uint16_t>((prefix < 256 ? 1 : m_Length[prefix - 258]) + 1);
    ++codes;
    switch (codes + early) {
      case 254: codeLen = 10; break;
      case 766: codeLen = 11; break;
      case 1790: codeLen = 12; break;
      default: break;
    }
  };
  auto room = [&](uint64_t more) {
    if (outPos + more <= cap) return true;
    // Copies, so that the hot locals never have their address taken.
    uint8_t* buffer = out;
    uint64_t size = cap;
    if (!Grow(buffer, size, outPos, more, limit)) return false;
    out = buffer;
    cap = size;
    return true;
  };
  int result = 0;
  // Bits not yet used, most significant first: bitCount of them in bits.
  uint64_t bits = 0;
  uint32_t bitCount = 0;
  uint64_t nextByte = 0;
  while (srcSize >= 2 && inPos + codeLen <= inBits) {
    if (bitCount < codeLen) {
      if (nextByte + 8 <= srcSize) {
        uint32_t take = (64 - bitCount) / 8;
        for (uint32_t k = 0; k < take; ++k)
          bits |= uint64_t{src[nextByte + k]} << (56 - bitCount - 8 * k);
        nextByte += take;
        bitCount += 8 * take;
      } else {
        while (bitCount <= 56 && nextByte < srcSize) {
          bits |= uint64_t{src[nextByte++]} << (56 - bitCount);
          bitCount += 8;
        }
      }
    }
    uint32_t code = static_cast<uint32_t>(bits >> (64 - codeLen));
    bits <<= codeLen;
    bitCount -= codeLen;
    inPos += codeLen;
    if (code < 256) {
      if (!room(1)) {
        result = -5;
        break;
      }
      out[outPos] = static_cast<uint8_t>(code);
      if (oldCode != kNone) addCode(oldCode, oldOffset);
      oldCode = code;
      oldOffset = outPos++;
      continue;
    }
    if (code == 256) {
      codeLen = 9;
      codes = 0;
      oldCode = kNone;
      continue;
    }
    if (code == 257) break;
    if (oldCode == kNone) {
      result = 2;
      break;
    }
    uint64_t start = outPos;
    if (code >= codes + 258) {
      // Not yet in the dictionary: the previous string and its first byte.
      // A previous code beyond the dictionary ends the data.
      if (oldCode >= codes + 258) break;
      uint32_t len = oldCode < 256 ? 1 : m_Length[oldCode - 258];
      if (!room(len + 1)) {
        result = -5;
        break;
      }
      CopyEarlier(out + outPos, out + oldOffset, len);
      out[outPos + len] = out[oldOffset];
      outPos += len + 1;
    } else {
      uint32_t len = m_Length[code - 258];
      if (!room(len)) {
        result = -5;
        break;
      }
      CopyEarlier(out + outPos, out + m_Offset[code - 258], len);
      outPos += len;
    }
    addCode(oldCode, oldOffset);
    oldCode = code;
    oldOffset = start;
  }
  dest = out;
  capacity = cap;
  m_nCodeLen = codeLen;
  m_nCodes = codes;
  if (result) return result;
  destSize = outPos;
  srcSize = static_cast<uint32_t>((inPos + 7) / 8);
  return 0;
}
