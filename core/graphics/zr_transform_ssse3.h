// Transposition steps on byte shuffles (SSSE3); the caller checks the
// processor level.
#pragma once

#include <cstddef>
#include <cstdint>

// 24 bpp: result rows [y, returned) of a tile of xs result columns whose
// source rows are rows[0 .. xs-1] (all present), out being result row y,
// column 0 of the tile; flipY takes the source columns from the right. The
// rows go four at a time; the returned row is the first left to the caller.
// Nothing is written outside the tile's columns.
int ZR_TransposeTile24Ssse3(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                            int srcWidth, bool flipY, int y, int end);
