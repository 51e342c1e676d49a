// MMR-coded bitmaps: two-dimensional Group 4 lines, each against the line
// above it (the first against a white line), decoded straight into 1-bit
// rows with 1 for black. Bits are read from a 64-bit window, runs through a
// 9-bit table with a 13-bit one behind it for the long codes, and each
// line's changing elements are kept as it is painted, so no row is scanned
// again.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_module.h"

// Decodes rows lines of width pixels from bit position bitPos of data into
// rows pitch bytes apart (pitch of at least (width + 7) / 8 bytes; each row
// is cleared first, padding included). Coded data that stops early or holds
// an invalid code ends the line; the lines after it are decoded from where
// it stopped, as the fax module's Group 4 decoder does. Returns the bit
// position after the last line, or -1 when the parameters give no row or
// the work memory cannot be allocated.
int64_t Jbig2DecodeMmr(CJBig2_Module* module, const uint8_t* data, uint32_t size, int64_t bitPos,
                       uint8_t* dest, int32_t width, int32_t rows, int32_t pitch);
