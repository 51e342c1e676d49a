// Base64 with the standard alphabet (RFC 4648 section 4).
#include "core/foundation/zr_random.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The mask lets Encode pass a shifted group without first cutting off its higher bits.
char EncodeValue(uint32_t v) { return kAlphabet[v & 63]; }

struct InverseTable {
  uint8_t v[128];
};

// Derived from kAlphabet so that both directions agree: 'A' gives 0, 'a' gives 26 and '/' gives
// 63.
constexpr InverseTable MakeInverse() {
  InverseTable t{};
  for (int i = 0; i < 128; ++i) t.v[i] = 255;
  for (int i = 0; i < 64; ++i) t.v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

constexpr InverseTable kInverse = MakeInverse();

uint8_t DecodeUnit(char16_t unit) { return kInverse.v[unit & 0x7F]; }

}  // namespace

void ZR_Base64Encoder::Init(char padding) {
  m_pMap = EncodeValue;
  m_Padding = padding;
}

// Returns the number of characters written, with no terminating null. With a null output it
// returns the size needed, so a caller can measure first and then encode.
int ZR_Base64Encoder::Encode(const uint8_t* data, int length, char* output) const {
  if (length <= 0) return 0;
  // 4 * ceil(length / 3) without overflowing int.
  const int64_t size = 4 * ((static_cast<int64_t>(length) + 2) / 3);
  // Besides keeping the result within int, this bounds length so that i + 3 in the loop cannot
  // overflow.
  if (size > 0x7FFFFFFF) return 0;
  if (!output) return static_cast<int>(size);
  char (*map)(uint32_t) = m_pMap ? m_pMap : EncodeValue;
  char* out = output;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *out++ = map(v >> 18);
    *out++ = map(v >> 12);
    *out++ = map(v >> 6);
    *out++ = map(v);
  }
  const int rest = length - i;
  // Two bytes fill three characters, the last with two zero bits at its end: "Ma" becomes "TWE=".
  // One byte fills two, with four zero bits: "M" becomes "TQ==".
  if (rest == 2) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *out++ = map(v >> 18);
    *out++ = map(v >> 12);
    *out++ = map(v >> 6);
    *out++ = '=';
  } else if (rest == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    *out++ = map(v >> 18);
    *out++ = map(v >> 12);
    *out++ = '=';
    *out++ = '=';
  }
  return static_cast<int>(out - output);
}

void ZR_Base64Decoder::Init(char16_t padding) {
  m_pMap = DecodeUnit;
  m_Padding = padding;
}

int ZR_Base64Decoder::Decode(const char16_t* units, int count, uint8_t* output) const {
  if (!units) return 0;
  while (count > 0 && units[count - 1] == m_Padding) --count;
  if (count <= 0) return 0;
  const int rest = count % 4;
  // Counted after the trailing padding is dropped: "TWFuTQ==" leaves 6 units, giving 3 * 1 + 1 = 4
  // bytes.
  const int size = 3 * (count / 4) + (rest == 1 || rest == 2 ? 1 : rest == 3 ? 2 : 0);
  if (!output) return size;
  uint8_t (*map)(char16_t) = m_pMap ? m_pMap : DecodeUnit;
  uint8_t* out = output;
  for (int i = 0; i < count; i += 4) {
    const int n = count - i < 4 ? count - i : 4;
    const uint32_t a = map(units[i]);
    // Units missing from a short last group count as zero bits.
    const uint32_t b = n > 1 ? map(units[i + 1]) : 0;
    const uint32_t c = n > 2 ? map(units[i + 2]) : 0;
    const uint32_t d = n > 3 ? map(units[i + 3]) : 0;
    *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
    // The second and third bytes are written only when their units exist, which keeps the output
    // equal to the size reported for a null output.
    if (n >= 3) *out++ = static_cast<uint8_t>((b << 4) | (c >> 2));
    if (n == 4) *out++ = static_cast<uint8_t>((c << 6) | d);
  }
  return static_cast<int>(out - output);
}
