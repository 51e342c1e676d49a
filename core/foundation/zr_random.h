// A seeded Mersenne-twister generator with a state of its own size, and a
// base64 encoder and decoder with the standard alphabet.
#pragma once

#include <cstdint>

// 848 state words with middle offset 456; every other constant is MT19937's.
struct ZR_MTRandomState {
  int32_t index;
  int32_t seeded;
  uint32_t state[848];
};
static_assert(sizeof(ZR_MTRandomState) == 3400, "one block of 3400 bytes");

// A state block from ZR_MemAlloc (free it with ZR_MemFree), or null.
ZR_MTRandomState* ZR_MTRandomCreate(uint32_t seed);
uint32_t ZR_MTRandomNext(ZR_MTRandomState* state);

class CZR_ByteString;
class CZR_ByteStringView;
class CZR_WideStringView;

class ZR_Base64Encoder {
 public:
  // The padding written is always '=', whatever is given.
  void Init(char padding);
  // Encoding of length bytes (no terminator, no line breaks); with a null
  // output only the size, 4 * ceil(length / 3). Length <= 0 gives 0.
  int Encode(const uint8_t* data, int length, char* output) const;

 private:
  char (*m_pMap)(uint32_t value) = nullptr;
  char m_Padding = '=';
};

class ZR_Base64Decoder {
 public:
  void Init(char16_t padding);
  // Decodes 16-bit units after dropping trailing padding units; with a null
  // output only the size. Characters outside the alphabet are not rejected:
  // their value 255 is mixed into the bytes.
  int Decode(const char16_t* units, int count, uint8_t* output) const;
  // Decodes into the byte string (sized to the result); returns the size.
  int DecodeToString(const CZR_WideStringView& text, CZR_ByteString& output) const;
  // Decodes UTF-8 text: first to UTF-16, then as DecodeToString.
  int DecodeUTF8(const CZR_ByteStringView& text, CZR_ByteString& output) const;

 private:
  uint8_t (*m_pMap)(char16_t unit) = nullptr;
  char16_t m_Padding = u'=';
};
