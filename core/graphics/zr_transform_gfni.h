// 1-bpp transposition on the processor's Galois-field affine instruction
// (GFNI), which turns an 8 x 8 bit block in one step; the caller checks
// that the processor has it (ZR_TransposeHasGfni).
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the running processor has GFNI (with SSE4.1), read once.
bool ZR_TransposeHasGfni();

// 32 whole 1-bpp source rows, source columns [8 * at, 8 * at + 64), to
// result rows out .. out + 63 * destPitch, 4 bytes each, written whole.
void ZR_TransposeRowsBy64Gfni(const uint8_t* const* rows, size_t at, uint8_t* out,
                              size_t destPitch);

// 64 whole 1-bpp source rows, the same columns, to 8-byte result rows.
void ZR_TransposeRowsBy64x64Gfni(const uint8_t* const* rows, size_t at, uint8_t* out,
                                 size_t destPitch);
