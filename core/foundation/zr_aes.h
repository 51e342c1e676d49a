// Rijndael block cipher (AES and the 192/256-bit block variants) with
// cipher-block chaining.
//
// Words are read from bytes big-endian (the first byte is the most
// significant), so the byte streams are those of FIPS 197.
#pragma once

#include <cstdint>

struct ZR_AESContext;

// Encrypts or decrypts one block held as Nb big-endian words, in place.
typedef void (*ZR_AESBlockFunc)(const ZR_AESContext* ctx, uint32_t* block);

struct ZR_AESContext {
  uint32_t enc_keys[120];  // (14 + 1) * 8 covers the largest schedule
  uint32_t dec_keys[120];  // equivalent-inverse-cipher schedule
  ZR_AESBlockFunc encrypt_block;
  ZR_AESBlockFunc decrypt_block;
  uint32_t iv[8];  // chaining value
  int Nb;          // block size in 32-bit words: 4, 6 or 8
  int Nr;          // round count
};

// Key schedule. Both lengths are in bytes and must be 16, 24 or 32; any other
// length leaves the context without a cipher (Nb 0), and the CBC functions
// then do nothing.
void ZR_AESSetKey(ZR_AESContext* ctx, int block_len, const uint8_t* key, int key_len);

// Loads the chaining value: Nb big-endian words from the bytes.
void ZR_AESSetIV(ZR_AESContext* ctx, const uint8_t* iv);

// CBC over 16-byte blocks (a context whose block length is 16). Only whole
// blocks are processed: floor(length / 16) of them; a trailing partial block
// is neither read nor written. Destination and source may be the same
// buffer. The context keeps the last chaining value, so calls continue one
// chain.
void ZR_AESEncrypt(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, int length);
void ZR_AESDecrypt(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, int length);
