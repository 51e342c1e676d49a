/*
 * Implements the Rijndael block cipher in portable table-driven form, with CBC on top for 16-byte
 * blocks. ZR_AESSetKey expands the key into an encryption and a decryption schedule and stores the
 * CipherBlock instantiations that fit the block width. ZR_AESSetIV must follow it, because it
 * loads as many words as the key setup put in Nb. The CBC functions then either hand whole runs of
 * blocks to the AES-instruction versions or loop over the stored function pointers. Both routes
 * use the same schedules and leave the chaining value in ctx->iv.
 */
#include "core/foundation/zr_aes.h"

#include <array>

#include "core/foundation/zr_aes_tables.h"
#include "core/foundation/zr_crypto_hw.h"

namespace {

using zr_aes::kDec;
using zr_aes::kEnc;
using zr_aes::kInvSBox;
using zr_aes::kSBox;

inline uint32_t LoadBE(const uint8_t* p) {
  // The bytes are widened before shifting, since a promoted int shifted left by 24 could reach the
  // sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t SubWord(uint32_t w) {
  return zr_aes::Pack(kSBox[w >> 24], kSBox[(w >> 16) & 0xFF], kSBox[(w >> 8) & 0xFF],
                      kSBox[w & 0xFF]);
}

// ShiftRows offsets of rows 1..3 for a block of Nb columns (Rijndael
// specification, table of C1..C3).
template <int Nb>
struct Shift {
  static constexpr int c1 = 1;
  static constexpr int c2 = Nb == 8 ? 3 : 2;
  static constexpr int c3 = Nb == 8 ? 4 : 3;
};

// One block through the cipher (Inverse: the equivalent inverse cipher,
// whose rows shift the other way and whose keys were prepared for it).
template <int Nb, bool Inverse>
void CipherBlock(const ZR_AESContext* ctx, uint32_t* block) {
  // Shifting a row right by c equals shifting it left by Nb - c, so both directions share the
  // indexing below. For Nb 8 the inverse offsets are 7, 5 and 4.
  constexpr int c1 = Inverse ? Nb - Shift<Nb>::c1 : Shift<Nb>::c1;
  constexpr int c2 = Inverse ? Nb - Shift<Nb>::c2 : Shift<Nb>::c2;
  constexpr int c3 = Inverse ? Nb - Shift<Nb>::c3 : Shift<Nb>::c3;
  const zr_aes::RoundTables& tables = Inverse ? kDec : kEnc;
  const std::array<uint8_t, 256>& sbox = Inverse ? kInvSBox : kSBox;
  const uint32_t* rk = Inverse ? ctx->dec_keys : ctx->enc_keys;
  uint32_t s[Nb];
  uint32_t t[Nb];
  for (int j = 0; j < Nb; ++j) s[j] = block[j] ^ rk[j];
  for (int round = 1; round < ctx->Nr; ++round) {
    rk += Nb;
#pragma GCC unroll 8
    for (int j = 0; j < Nb; ++j) {
      // Each lookup does the byte substitution and the column mixing of one input byte. The result
      // goes to t because later columns still need the old s.
      t[j] = tables.t[0][s[j] >> 24] ^ tables.t[1][(s[(j + c1) % Nb] >> 16) & 0xFF] ^
             tables.t[2][(s[(j + c2) % Nb] >> 8) & 0xFF] ^ tables.t[3][s[(j + c3) % Nb] & 0xFF] ^
             rk[j];
    }
#pragma GCC unroll 8
    for (int j = 0; j < Nb; ++j) s[j] = t[j];
  }
  rk += Nb;
  // The last round has no column mixing, so it uses the plain S-box instead of the round tables.
  for (int j = 0; j < Nb; ++j) {
    block[j] = zr_aes::Pack(sbox[s[j] >> 24], sbox[(s[(j + c1) % Nb] >> 16) & 0xFF],
                            sbox[(s[(j + c2) % Nb] >> 8) & 0xFF], sbox[s[(j + c3) % Nb] & 0xFF]) ^
               rk[j];
  }
}

// InvMixColumns of one round-key word.
inline uint32_t InvMixWord(uint32_t w) {
  // The kDec tables start with the inverse S-box. Passing each byte through kSBox first cancels
  // that and leaves only InvMixColumns.
  return kDec.t[0][kSBox[w >> 24]] ^ kDec.t[1][kSBox[(w >> 16) & 0xFF]] ^
         kDec.t[2][kSBox[(w >> 8) & 0xFF]] ^ kDec.t[3][kSBox[w & 0xFF]];
}

bool ValidLength(int len) { return len == 16 || len == 24 || len == 32; }

}  // namespace

void ZR_AESSetKey(ZR_AESContext* ctx, int block_len, const uint8_t* key, int key_len) {
  if (!ValidLength(block_len) || !ValidLength(key_len) || !key) {
    ctx->Nb = 0;
    ctx->Nr = 0;
    ctx->encrypt_block = nullptr;
    ctx->decrypt_block = nullptr;
    return;
  }
  const int nb = block_len / 4;
  const int nk = key_len / 4;
  // The longer of block and key sets the round count: a 16-byte block with a 32-byte key gives 8 +
  // 6 = 14 rounds and 4 * 15 = 60 schedule words.
  const int nr = (nb > nk ? nb : nk) + 6;
  ctx->Nb = nb;
  ctx->Nr = nr;
  switch (nb) {
    case 4:
      ctx->encrypt_block = CipherBlock<4, false>;
      ctx->decrypt_block = CipherBlock<4, true>;
      break;
    case 6:
      ctx->encrypt_block = CipherBlock<6, false>;
      ctx->decrypt_block = CipherBlock<6, true>;
      break;
    default:
      ctx->encrypt_block = CipherBlock<8, false>;
      ctx->decrypt_block = CipherBlock<8, true>;
      break;
  }

  // Key expansion (FIPS 197 5.2), extended to Nb * (Nr + 1) words.
  const int total = nb * (nr + 1);
  uint32_t* w = ctx->enc_keys;
  for (int i = 0; i < nk; ++i) w[i] = LoadBE(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Rotates the word left by one byte before substitution, so 0x01020304 becomes 0x02030401.
      // The round constant enters the top byte only.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = zr_aes::XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Reached only with 32-byte keys (nk 8), which get this extra substitution halfway through
      // each group of eight words.
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }

  // Equivalent inverse cipher: rounds in reverse order, InvMixColumns on
  // every round key but the first and the last.
  uint32_t* d = ctx->dec_keys;
  for (int round = 0; round <= nr; ++round) {
    // With nr 10 and nb 4, decryption round 0 takes words 40..43, so CipherBlock can walk either
    // schedule forwards.
    const uint32_t* src = w + (nr - round) * nb;
    uint32_t* dst = d + round * nb;
    for (int j = 0; j < nb; ++j) {
      dst[j] = (round == 0 || round == nr) ? src[j] : InvMixWord(src[j]);
    }
  }
}

void ZR_AESSetIV(ZR_AESContext* ctx, const uint8_t* iv) {
  for (int j = 0; j < ctx->Nb; ++j) ctx->iv[j] = LoadBE(iv + 4 * j);
}

void ZR_AESEncrypt(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, int length) {
  if (ctx->Nb != 4 || !ctx->encrypt_block || length < 16) return;
  const int blocks = length / 16;
  if (ZR_CryptoUseAesNi()) {
    ZR_AESCbcEncryptNi(ctx, dest, src, static_cast<size_t>(blocks));
    return;
  }
  uint32_t* iv = ctx->iv;
  for (int b = 0; b < blocks; ++b) {
    // iv doubles as the working block: after the cipher call it holds the ciphertext, which is the
    // chaining value for the next block.
    for (int j = 0; j < 4; ++j) iv[j] ^= LoadBE(src + 4 * j);
    ctx->encrypt_block(ctx, iv);
    for (int j = 0; j < 4; ++j) StoreBE(dest + 4 * j, iv[j]);
    src += 16;
    dest += 16;
  }
}

void ZR_AESDecrypt(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, int length) {
  if (ctx->Nb != 4 || !ctx->decrypt_block || length < 16) return;
  const int blocks = length / 16;
  if (ZR_CryptoUseAesNi()) {
    ZR_AESCbcDecryptNi(ctx, dest, src, static_cast<size_t>(blocks));
    return;
  }
  uint32_t* iv = ctx->iv;
  for (int b = 0; b < blocks; ++b) {
    uint32_t kept[4];
    uint32_t block[4];
    // The ciphertext is kept before dest is written, because it becomes the next chaining value
    // and an in-place call overwrites it.
    for (int j = 0; j < 4; ++j) kept[j] = block[j] = LoadBE(src + 4 * j);
    ctx->decrypt_block(ctx, block);
    for (int j = 0; j < 4; ++j) {
      StoreBE(dest + 4 * j, block[j] ^ iv[j]);
      iv[j] = kept[j];
    }
    src += 16;
    dest += 16;
  }
}
