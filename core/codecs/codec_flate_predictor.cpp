// The PNG and TIFF predictors of the flate module.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/codecs/codec_flate_p.h"

int32_t Flate_PredictorRowBytes(int colours, int bits, int columns) {
  if (colours <= 0 || bits <= 0 || columns <= 0) return -1;
  int32_t bytes = Codec_RowBytes(columns, colours, bits);
  return bytes > 0 && bytes < INT32_MAX ? bytes : -1;  // room for the tag byte
}

namespace {

// Picks the neighbour closest to left + above - upperLeft; ties go to left, then to above. For 10,
// 20 and 15 the estimate is 15, so upperLeft wins.
inline uint8_t Paeth(int left, int above, int upperLeft) {
  int p = left + above - upperLeft;
  int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upperLeft);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(pb <= pc ? above : upperLeft);
}

}  // namespace

void Flate_PngUnfilterRow(uint8_t* dest, const uint8_t* raw, const uint8_t* prev,
                          uint32_t rowBytes, int bpp) {
  uint8_t tag = raw[0];
  const uint8_t* src = raw + 1;
  for (uint32_t i = 0; i < rowBytes; ++i) {
    // left is read from dest, so bytes have to be rebuilt in ascending order; the first bpp bytes
    // have no left neighbour and use 0.
    int left = i >= static_cast<uint32_t>(bpp) ? dest[i - bpp] : 0;
    int above = prev ? prev[i] : 0;
    int upperLeft = prev && i >= static_cast<uint32_t>(bpp) ? prev[i - bpp] : 0;
    int add;
    switch (tag) {
      case 1: add = left; break;
      case 2: add = above; break;
      case 3: add = (left + above) >> 1; break;
      case 4: add = Paeth(left, above, upperLeft); break;
      // Tag 0 and unknown tags copy the bytes unchanged.
      default: add = 0; break;
    }
    dest[i] = static_cast<uint8_t>(src[i] + add);
  }
}

// Works in place from left to right, since each sample adds the one already rebuilt before it.
// Depths other than 1, 2, 4, 8 and 16 leave the row as it is.
void Flate_TiffUndifferenceRow(uint8_t* row, uint32_t rowBytes, int colours, int bits,
                               int columns) {
  if (bits == 8) {
    uint32_t bpp = static_cast<uint32_t>(colours);
    for (uint32_t i = bpp; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
  } else if (bits == 16) {
    uint32_t bpp = static_cast<uint32_t>(colours) * 2;
    for (uint32_t i = bpp; i + 1 < rowBytes; i += 2) {
      // Samples are big-endian and the carry has to cross the bytes: 0x00FF + 0x0001 gives 0x0100.
      unsigned sum = ((row[i] << 8) | row[i + 1]) + ((row[i - bpp] << 8) | row[i - bpp + 1]);
      row[i] = static_cast<uint8_t>(sum >> 8);
      row[i + 1] = static_cast<uint8_t>(sum);
    }
  } else if (bits == 1 || bits == 2 || bits == 4) {
    // Samples add the sample one pixel earlier, modulo their range.
    uint64_t samples = static_cast<uint64_t>(colours) * columns;
    samples = std::min<uint64_t>(samples, uint64_t{rowBytes} * 8 / bits);
    const unsigned mask = (1u << bits) - 1;
    auto get = [&](uint64_t n) {
      uint64_t bit = n * bits;
      return (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
    };
    for (uint64_t n = colours; n < samples; ++n) {
      uint64_t bit = n * bits;
      // The first sample of a byte sits in its high bits: at 2 bits, sample 1 starts at bit 2 and
      // is shifted by 4.
      unsigned shift = 8 - bits - (bit & 7);
      unsigned v = (get(n) + get(n - colours)) & mask;
      uint8_t& b = row[bit >> 3];
      b = static_cast<uint8_t>((b & ~(mask << shift)) | (v << shift));
    }
  }
}
