/*
 * Enciphers a text with AES into hex digits and turns such hex back into the text. CipherStringHex
 * builds a new context from the key on each call, so nothing carries over between calls.
 * Enciphering pads, encrypts and ends in BytesToHex; deciphering starts with HexToBytes, checks
 * for whole blocks, decrypts in place and trims the padding.
 */
#include <cstring>

#include "core/foundation/zr_aes.h"
#include "desktop/ui/ui_utils.h"

namespace {

constexpr int32_t kEncipher = 8;
constexpr int32_t kDecipher = 9;
constexpr int kBlock = 16;

void PrepareContext(ZR_AESContext* ctx, const CZR_ByteString& key) {
  uint8_t key_bytes[kBlock] = {};
  const int32_t n = key.GetLength() < kBlock ? key.GetLength() : kBlock;
  // A shorter key leaves the rest of key_bytes zero: "abc" fills the first 3 bytes and 13 stay 0.
  for (int32_t i = 0; i < n && key[i] != 0; ++i) key_bytes[i] = static_cast<uint8_t>(key[i]);
  memset(ctx, 0, sizeof(*ctx));
  ZR_AESSetKey(ctx, kBlock, key_bytes, kBlock);
  const uint8_t iv[kBlock] = {};
  ZR_AESSetIV(ctx, iv);
}

}  // namespace

uint8_t HexDigitValue(char ch, bool* ok) {
  *ok = true;
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<uint8_t>(ch - 'a' + 10);
  if (ch >= 'A' && ch <= 'F') return static_cast<uint8_t>(ch - 'A' + 10);
  *ok = false;
  return 0;
}

bool HexToBytes(const CZR_ByteStringView& hex, CZR_ByteString* bytes) {
  bytes->Empty();
  // Rounding up gives a lone last digit its own pass: "ABC" makes 2 passes, and in the second
  // ok_lo stays false, so the whole text is refused.
  const int32_t count = (hex.GetLength() + 1) / 2;
  if (count == 0) return true;
  char* out = bytes->GetBuffer(count);
  if (!out) return false;  // memory ran out
  for (int32_t i = 0; i < count; ++i) {
    bool ok_hi = false, ok_lo = false;
    const uint8_t hi = HexDigitValue(hex[2 * i], &ok_hi);
    const uint8_t lo = 2 * i + 1 < hex.GetLength() ? HexDigitValue(hex[2 * i + 1], &ok_lo) : 0;
    if (!ok_hi || !ok_lo) {
      // Bytes already converted are dropped, so a false result comes with an empty string.
      bytes->ReleaseBuffer(0);
      return false;
    }
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  bytes->ReleaseBuffer(count);
  return true;
}

CZR_ByteString BytesToHex(const uint8_t* bytes, int32_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  CZR_ByteString hex;
  if (length <= 0) return hex;
  char* out = hex.GetBuffer(length * 2);
  if (!out) return hex;  // memory ran out: empty
  for (int32_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  hex.ReleaseBuffer(length * 2);
  return hex;
}

CZR_ByteString CipherStringHex(int32_t mode, const CZR_ByteString& key, const CZR_ByteString& text) {
  if ((mode != kEncipher && mode != kDecipher) || text.IsEmpty()) return CZR_ByteString();
  ZR_AESContext ctx;
  PrepareContext(&ctx, key);

  if (mode == kEncipher) {
    // Lengths are rounded up to whole blocks: 5 becomes 16 and 17 becomes 32, while 16 stays 16
    // without an extra block. The length itself is not stored, so zero bytes at the end of a text
    // cannot be told from padding later.
    const int32_t padded = (text.GetLength() + kBlock - 1) / kBlock * kBlock;
    CZR_ByteString block;
    uint8_t* buf = reinterpret_cast<uint8_t*>(block.GetBuffer(padded));
    if (!buf) return CZR_ByteString();  // memory ran out
    memset(buf, 0, static_cast<size_t>(padded));
    memcpy(buf, text.raw_str(), static_cast<size_t>(text.GetLength()));
    ZR_AESEncrypt(&ctx, buf, buf, padded);
    return BytesToHex(buf, padded);
  }

  CZR_ByteString bytes;
  // The chaining works on whole blocks; a partial block cannot be a text
  // this cipher produced.
  if (!HexToBytes(text.AsView(), &bytes) || bytes.GetLength() % kBlock != 0) return CZR_ByteString();
  // n is at least 16 here, since a text that is not empty gives at least one byte and partial
  // blocks were refused; buf[n - 1] therefore exists.
  const int32_t n = bytes.GetLength();
  uint8_t* buf = reinterpret_cast<uint8_t*>(bytes.GetBuffer(n));
  if (!buf) return CZR_ByteString();
  ZR_AESDecrypt(&ctx, buf, buf, n);
  int32_t length = n;
  // "hello" with 11 zeros of padding is cut to 5. A block whose last byte is not zero had no
  // padding and keeps its full length, even with a zero byte inside.
  if (buf[n - 1] == 0) length = static_cast<int32_t>(strnlen(reinterpret_cast<char*>(buf), n));
  bytes.ReleaseBuffer(length);
  return bytes;
}
