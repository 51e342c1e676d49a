// Processor instructions for the ciphers and digests (AES-NI, SHA
// extensions): the foundation's own check, made once, and the routines that
// use them. The table code stays the fallback; ZR_CRYPTO_NO_HW=1 in the
// environment forces it.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZR_AESContext;

// What the processor offers (CPUID leaf 1 ECX bit 25; leaf 7 EBX bit 29),
// each with the SSE levels its routine also uses.
bool ZR_CpuHasAesNi();
bool ZR_CpuHasShaNi();

// The above, unless ZR_CRYPTO_NO_HW=1. Decided on the first call.
bool ZR_CryptoUseAesNi();
bool ZR_CryptoUseShaNi();

// CBC over whole 16-byte blocks of a context with Nb 4, with the context's
// schedule and chaining value (updated). Destination may equal source.
void ZR_AESCbcEncryptNi(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, size_t blocks);
void ZR_AESCbcDecryptNi(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, size_t blocks);

// SHA-1 compression of whole 64-byte blocks into the chaining value h.
void ZR_SHA1CompressNi(uint32_t h[5], const uint8_t* data, size_t blocks);
