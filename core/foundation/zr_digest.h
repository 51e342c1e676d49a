// RC4 stream cipher and the MD5 (RFC 1321) and SHA-1 (FIPS 180) digests.
// Each is a plain record with free functions and a one-call form.
#pragma once

#include <cstdint>

struct ZR_RC4Context {
  int32_t x;
  int32_t y;
  int32_t S[256];  // byte values
};

// Key schedule. A key of length 0 leaves the identity permutation.
void ZR_RC4Init(ZR_RC4Context* ctx, const uint8_t* key, uint32_t key_len);
// XORs the keystream into the buffer in place; calls continue the stream.
void ZR_RC4Crypt(ZR_RC4Context* ctx, uint8_t* buf, uint32_t length);
// One call: a fresh context from the key, then the keystream over the buffer.
void ZR_RC4CryptBlock(uint8_t* buf, uint32_t length, const uint8_t* key, uint32_t key_len);

struct ZR_MD5Context {
  uint32_t bit_count[2];  // low word first
  uint32_t state[4];
  uint8_t block[64];
};

void ZR_MD5Start(ZR_MD5Context* ctx);
void ZR_MD5Update(ZR_MD5Context* ctx, const uint8_t* data, uint32_t length);
void ZR_MD5Finish(ZR_MD5Context* ctx, uint8_t digest[16]);
void ZR_MD5Generate(const uint8_t* data, uint32_t length, uint8_t digest[16]);

struct ZR_SHA1Context {
  uint32_t h[5];
  uint8_t block[64];
  int32_t block_bytes;    // bytes waiting in the block
  uint32_t byte_count[2];  // low word first
};

void ZR_SHA1Start(ZR_SHA1Context* ctx);
void ZR_SHA1Update(ZR_SHA1Context* ctx, const uint8_t* data, uint32_t length);
void ZR_SHA1Finish(ZR_SHA1Context* ctx, uint8_t digest[20]);
void ZR_SHA1Generate(const uint8_t* data, uint32_t length, uint8_t digest[20]);
