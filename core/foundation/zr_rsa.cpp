// RSA-SHA1 signature verification with a bare digest (no padding).
#include "core/foundation/zr_bigint.h"
#include "core/foundation/zr_digest.h"

namespace {

// Reads one (4-byte big-endian count, magnitude) field of the key blob.
bool ReadField(const uint8_t*& p, uint32_t& left, ZR_BigInt* out) {
  if (left < 4) return false;
  const uint32_t count =
      (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  p += 4;
  left -= 4;
  if (count > left) return false;
  *out = ZR_BigInt::FromBytes(p, count);
  p += count;
  left -= count;
  return true;
}

}  // namespace

bool ZR_RSAVerifySHA1(const uint8_t* message, uint32_t message_len, const uint8_t* signature,
                      uint32_t signature_len, const uint8_t* key_blob, uint32_t key_blob_len) {
  if (!key_blob || !signature || (!message && message_len)) return false;
  const uint8_t* p = key_blob;
  uint32_t left = key_blob_len;
  ZR_BigInt n, e;
  if (!ReadField(p, left, &n) || !ReadField(p, left, &e)) return false;
  if (n.IsZero() || !n.HasStorage() || !e.HasStorage()) return false;

  uint8_t digest[20];
  ZR_SHA1Generate(message, message_len, digest);
  const ZR_BigInt h = ZR_BigInt::FromBytes(digest, sizeof(digest));
  // A digest that could not be stored reads as zero; so could a failed
  // exponentiation. Zero is never a match.
  if (!h.HasStorage() || h.IsZero()) return false;

  const ZR_BigInt s = ZR_BigInt::FromBytes(signature, signature_len);
  if (!s.HasStorage()) return false;
  const ZR_BigInt v = ZR_BigInt::ModExp(s, e, n);
  if (!v.HasStorage()) return false;
  return ZR_BigInt::Compare(v, h) == 0;
}
