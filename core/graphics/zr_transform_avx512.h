// 24-bpp transposition on 512-bit byte permutes (AVX-512 VBMI); the caller
// checks the processor level and ZR_TransposeHasAvx512Vbmi.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the running processor (and its operating system) has AVX-512 F,
// BW and VBMI, read once.
bool ZR_TransposeHasAvx512Vbmi();

// 24 bpp, as ZR_TransposeTile24Ssse3: result rows [y, returned) of a tile
// of xs result columns whose source rows are rows[0 .. xs-1] (all present),
// out being result row y, column 0 of the tile; flipY takes the source
// columns from the right. The rows go sixteen at a time; the returned row
// is the first left to the caller. Nothing is written outside the tile's
// columns.
int ZR_TransposeTile24Avx512(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                             int srcWidth, bool flipY, int y, int end);
