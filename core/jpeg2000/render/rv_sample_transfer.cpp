// Sample conversion and transfer.  Intermediates that can leave 32 bits
// (deep integer components, large floats) are formed in 64 bits and
// saturated to the target's range.
#include "core/jpeg2000/render/rvu_sample_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rvu_supp {

namespace {

// Callers form v in 64 bits first, so the clip sees the true value and not a wrapped one.
inline int64_t clip64(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

inline int16_t sat16(int64_t v) { return int16_t(clip64(v, -32768, 32767)); }
inline int32_t sat32(int64_t v) { return int32_t(clip64(v, INT32_MIN, INT32_MAX)); }

// Rounded half away from zero, saturated to 64-bit range first.
inline int64_t round_away(double v) {
  // Converting a double outside the int64_t range is undefined, so large values are caught just
  // below 2^63.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return v < 0 ? -int64_t(-v + 0.5) : int64_t(v + 0.5);
}

// Sample k of a tile line as a 64-bit integer of its own form.
inline int64_t int_at(const rvu_tile_line& t, int k) {
  if (t.form == RVU_LINE_INT32) return static_cast<const int32_t*>(t.buf)[k];
  return static_cast<const int16_t*>(t.buf)[k];  // forms 1 and 2
}

inline float float_at(const rvu_tile_line& t, int k) {
  return static_cast<const float*>(t.buf)[k];
}

// Walks the concatenated tile lines for positions start .. start+count-1
// with edge repetition, in runs: run(tile, first index, first out position,
// n) for n consecutive samples of one tile (edge repetitions are runs of 1).
template <typename F>
void walk_runs(const rvu_tile_line* tiles, int num_tiles, int start, int count, F run) {
  // With no samples in the tiles, run is never called and the output stays as it was. Tiles of
  // zero or negative width are passed over throughout.
  int64_t total = 0;
  for (int t = 0; t < num_tiles; t++) total += tiles[t].width > 0 ? tiles[t].width : 0;
  if (total <= 0 || count <= 0) return;
  int o = 0;
  int first_tile = 0;
  while (first_tile < num_tiles && tiles[first_tile].width <= 0) first_tile++;
  // Positions before the line repeat its first sample. With widths 3 and 2, start = -1 and count =
  // 7, the runs are one repeat, 3 samples, 2 samples and one repeat of the last.
  while (start < 0 && o < count) {
    run(first_tile, 0, o++, 1);
    start++;
  }
  int t = 0;
  int64_t pos = start;
  while (t < num_tiles && o < count) {
    const int w = tiles[t].width > 0 ? tiles[t].width : 0;
    // Turns the line position into one relative to tile t. A start beyond the end uses up all
    // tiles here and leaves the whole output to the repeats below.
    if (pos >= w) {
      pos -= w;
      t++;
      continue;
    }
    const int64_t left = int64_t(w) - pos;
    const int n = int(left < int64_t(count - o) ? left : int64_t(count - o));
    run(t, int(pos), o, n);
    o += n;
    pos += n;
  }
  if (o < count) {
    int last = num_tiles - 1;
    while (last > 0 && tiles[last].width <= 0) last--;
    const int lw = tiles[last].width;
    while (o < count) run(last, lw - 1, o++, 1);
  }
}

// The same walk a sample at a time: conv(tile, index, out position).
template <typename F>
void walk(const rvu_tile_line* tiles, int num_tiles, int start, int count, F conv) {
  walk_runs(tiles, num_tiles, start, count, [&](int t, int k, int o, int n) {
    for (int j = 0; j < n; j++) conv(t, k + j, o + j);
  });
}

// An integer sample of bit depth B on 13 fractional bits, saturated.
inline int16_t fixed16_of_int(int64_t x, int B) {
  if (B > 13) return sat16((x + (int64_t(1) << (B - 14))) >> (B - 13));
  return sat16(x * (int64_t(1) << (13 - B)));
}

// A tile line's sample k on 13 fractional bits, as `gather_fixed16` makes it.
inline int16_t fixed16_of(const rvu_tile_line& tl, int k, int B) {
  if (tl.form == RVU_LINE_FIXED16) return static_cast<const int16_t*>(tl.buf)[k];
  if (tl.form == RVU_LINE_FLOAT) return sat16(round_away(double(float_at(tl, k) * 8192.0f)));
  return fixed16_of_int(int_at(tl, k), B);
}

// A tile line's sample k as `gather_float` makes it.
inline float float_of(const rvu_tile_line& tl, int k, int B) {
  if (tl.form == RVU_LINE_FLOAT) return float_at(tl, k);
  // Fixed-point samples have 13 fractional bits whatever B says. The division is done in double,
  // which holds any 32-bit integer exactly, so only the final cast rounds.
  const int p = tl.form == RVU_LINE_FIXED16 ? 13 : B;
  return float(double(int_at(tl, k)) / std::ldexp(1.0, p));
}

}  // namespace

// Turns samples into palette indices clipped to 0..2^bits - 1, so a table of 2^bits entries covers
// them. Unsigned samples are held centred on zero and get half the range added back. Writing
// starts at indices + offset and covers line.width entries.
void make_palette_indices(const rvu_tile_line& line, int32_t* indices, int B,
                          bool is_signed, int bits, int offset) {
  const int64_t top = (int64_t(1) << bits) - 1;
  int32_t* out = indices + offset;
  for (int k = 0; k < line.width; k++) {
    int64_t idx;
    if (line.form == RVU_LINE_FLOAT) {
      const double v = double(float_at(line, k)) * double(int64_t(1) << bits) + 0.5 +
                       (is_signed ? 0.0 : double(int64_t(1) << bits) / 2);
      idx = v >= 9.0e18 ? INT64_MAX : (v <= -9.0e18 ? INT64_MIN : int64_t(std::floor(v)));
      // The integer part: towards zero.
      if (v < 0 && double(idx) != v) idx += 1;
    } else if (line.form == RVU_LINE_FIXED16) {
      const int64_t x = int_at(line, k);
      // Rounds from 13 fractional bits to bits: an unsigned 0 at bits = 8 gives (0 + 4096 + 16) >>
      // 5 = 128. The shift counts require bits to be at most 12.
      idx = (x + (is_signed ? 0 : 4096) + (int64_t(1) << (12 - bits))) >> (13 - bits);
    } else {
      const int64_t x = int_at(line, k);
      // Integer samples are taken as indices directly, without scaling from B to bits; only the
      // centring offset is undone.
      idx = x + (is_signed || B < 1 ? 0 : (int64_t(1) << (B - 1 > 62 ? 62 : B - 1)));
    }
    out[k] = int32_t(clip64(idx, 0, top));
  }
}

// Positions outside 0..avail - 1 repeat the nearest index, and an empty index line gives zeros.
// The index values are not checked here, so they must already fit the table, as those from
// make_palette_indices do for 2^bits entries.
void lookup_palette(const int32_t* indices, int avail, int first, const int16_t* table,
                    int16_t* out, int count) {
  if (avail <= 0) {
    std::memset(out, 0, sizeof(int16_t) * size_t(count > 0 ? count : 0));
    return;
  }
  for (int k = 0; k < count; k++) {
    int p = first + k;
    if (p < 0) p = 0;
    if (p >= avail) p = avail - 1;
    out[k] = table[indices[p]];
  }
}

// Brings tiles of mixed forms to 13 fractional bits, choosing the conversion once per run so that
// the inner loops stay simple.
void gather_fixed16(const rvu_tile_line* tiles, int num_tiles, int B, int start,
                    int16_t* out, int count) {
  walk_runs(tiles, num_tiles, start, count, [&](int t, int k, int o, int n) {
    const rvu_tile_line& tl = tiles[t];
    int16_t* d = out + o;
    if (tl.form == RVU_LINE_FIXED16) {
      std::memcpy(d, static_cast<const int16_t*>(tl.buf) + k, size_t(n) * sizeof(int16_t));
    } else if (tl.form == RVU_LINE_FLOAT) {
      const float* s = static_cast<const float*>(tl.buf) + k;
      for (int j = 0; j < n; j++) d[j] = sat16(round_away(double(s[j] * 8192.0f)));
    } else if (tl.form == RVU_LINE_INT16 && B >= 1 && B <= 13) {
      // x << (13 - B), saturated: eight at a time through 32 bits.
      const int16_t* s = static_cast<const int16_t*>(tl.buf) + k;
      const int sh = 13 - B;
      int j = 0;
#if defined(__SSE2__)
      const __m128i count_reg = _mm_cvtsi32_si128(sh);
      for (; j + 8 <= n; j += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
        // Unpacking x with itself puts it in the upper half of each 32-bit lane, and the
        // arithmetic shift then sign-extends it. The left shift is at most 12, so the lane cannot
        // overflow, and the pack saturates just as sat16 does in the tail loop.
        const __m128i lo = _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), count_reg);
        const __m128i hi = _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16), count_reg);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packs_epi32(lo, hi));
      }
#endif
      for (; j < n; j++) d[j] = sat16(int64_t(s[j]) * (int64_t(1) << sh));
    } else {
      for (int j = 0; j < n; j++) d[j] = fixed16_of_int(int_at(tl, k + j), B);
    }
  });
}

void gather_int32(const rvu_tile_line* tiles, int num_tiles, int B, int start,
                  int32_t* out, int count) {
  bool integers = true;
  // One line of another form sends all tiles through the per-sample path, which still takes
  // integer samples unchanged.
  for (int t = 0; t < num_tiles; t++)
    if (tiles[t].form != RVU_LINE_INT32 && tiles[t].form != RVU_LINE_INT16) integers = false;
  if (integers) {
    // Integer lines are taken as they are, a tile's run at a time.
    walk_runs(tiles, num_tiles, start, count, [&](int t, int k, int o, int n) {
      if (tiles[t].form == RVU_LINE_INT32) {
        std::memcpy(out + o, static_cast<const int32_t*>(tiles[t].buf) + k,
                    size_t(n) * sizeof(int32_t));
      } else {
        const int16_t* s = static_cast<const int16_t*>(tiles[t].buf) + k;
        for (int i = 0; i < n; i++) out[o + i] = s[i];
      }
    });
    return;
  }
  walk(tiles, num_tiles, start, count, [&](int t, int k, int o) {
    const rvu_tile_line& tl = tiles[t];
    if (tl.form == RVU_LINE_FIXED16) {
      // Goes from 13 fractional bits to B, rounding when bits are dropped: 3200 at B = 8 gives
      // (3200 + 16) >> 5 = 100. Capping the upward shift at 40 keeps the product of a 16-bit
      // sample within 64 bits before sat32.
      const int64_t x = int_at(tl, k);
      if (B < 13)
        out[o] = sat32((x + (int64_t(1) << (12 - B))) >> (13 - B));
      else
        out[o] = sat32(x * (int64_t(1) << (B - 13 > 40 ? 40 : B - 13)));
    } else if (tl.form == RVU_LINE_FLOAT) {
      const float scale = std::ldexp(1.0f, B);
      out[o] = sat32(round_away(double(float_at(tl, k) * scale)));
    } else {
      out[o] = int32_t(int_at(tl, k));
    }
  });
}

void gather_float(const rvu_tile_line* tiles, int num_tiles, int B, int start, float* out,
                  int count) {
  walk(tiles, num_tiles, start, count,
       [&](int t, int k, int o) { out[o] = float_of(tiles[t], k, B); });
}

namespace {

// Adds the `count` x `bx` samples of a row to the sums, bx consecutive
// samples to each; value(t, k) gives sample k of tile t.
template <typename Acc, typename Value>
void add_boxcar(const rvu_tile_line* tiles, int num_tiles, int start, int bx, Acc* acc,
                int count, bool first, Value value) {
  if (count <= 0) return;
  // Only the first row of a box clears the sums; later rows add to them, so the same acc must be
  // passed until the box is complete.
  if (first) std::fill(acc, acc + count, Acc(0));
  const int64_t samples = int64_t(count) * bx;
  if (samples > INT32_MAX) return;
  walk_runs(tiles, num_tiles, start, int(samples), [&](int t, int k, int o, int n) {
    // A run may begin inside a box, so the sum and the samples it still lacks come from the output
    // position. With bx = 4 and o = 6, adding resumes at acc[1] with 2 samples to go.
    Acc* a = acc + o / bx;
    int left = bx - o % bx;  // samples still going to *a
    for (int j = 0; j < n; j++) {
      *a += Acc(value(tiles[t], k + j));
      if (--left == 0) {
        a++;
        left = bx;
      }
    }
  });
}

}  // namespace

// Sums one row in 13-bit fixed point. Call it for each row of the box, with first set on the first
// one, then finish_boxcar_fixed16 makes the average.
void gather_boxcar_fixed16(const rvu_tile_line* tiles, int num_tiles, int B, int start, int bx,
                           int64_t* acc, int count, bool first) {
  add_boxcar(tiles, num_tiles, start, bx, acc, count, first,
             [B](const rvu_tile_line& tl, int k) { return fixed16_of(tl, k, B); });
}

void gather_boxcar_float(const rvu_tile_line* tiles, int num_tiles, int B, int start, int bx,
                         double* acc, int count, bool first) {
  add_boxcar(tiles, num_tiles, start, bx, acc, count, first,
             [B](const rvu_tile_line& tl, int k) { return float_of(tl, k, B); });
}

// Looks up each sample before adding, so colours are averaged and not indices. Positions past
// either end repeat the nearest index; an empty index line adds nothing.
void lookup_palette_boxcar(const int32_t* indices, int avail, int first_pos,
                           const int16_t* table, int bx, int64_t* acc, int count, bool first) {
  if (count <= 0) return;
  if (first) std::fill(acc, acc + count, int64_t(0));
  if (avail <= 0) return;
  int64_t p = first_pos;
  for (int k = 0; k < count; k++)
    for (int j = 0; j < bx; j++, p++)
      acc[k] += table[indices[p < 0 ? 0 : (p >= avail ? avail - 1 : p)]];
}

// Divides by 2^log2_samples, which must equal the number of samples added to each sum, bx times
// the rows. Halves round upward: with four samples, a sum of 10 gives 3 and -10 gives -2.
void finish_boxcar_fixed16(const int64_t* acc, int log2_samples, int16_t* out, int count) {
  const int64_t half = log2_samples > 0 ? int64_t(1) << (log2_samples - 1) : 0;
  for (int k = 0; k < count; k++) out[k] = int16_t((acc[k] + half) >> log2_samples);
}

void finish_boxcar_float(const double* acc, int log2_samples, float* out, int count) {
  // A power of two has an exact inverse, so multiplying by it gives the same result as dividing.
  const double scale = 1.0 / std::ldexp(1.0, log2_samples);
  for (int k = 0; k < count; k++) out[k] = float(acc[k] * scale);
}

// Converts to P-bit unsigned values, stepping buf by gap bytes per sample, so other channels of
// interleaved pixels are left alone. P must be 1 to 8 for the result to fit a byte.
void transfer_fixed16_to_bytes(const int16_t* line, int, int offset, int count,
                               uint8_t* buf, int P, int gap) {
  const int32_t M = (1 << P) - 1;
  const int sh = 13 - P;
  // Joins the half-range offset, which lifts zero-centred samples, with the rounding term. For P =
  // 8 it is 4112, so 0 gives 4112 >> 5 = 128.
  const int32_t add = 4096 + (1 << (12 - P));
  line += offset;
  int k = 0;
#if defined(__SSE2__)
  // Eight at a time: a saturating add keeps every sum that overflows above
  // M once shifted (32767 >> sh >= M), and below zero on the other side.
  const __m128i add_reg = _mm_set1_epi16(int16_t(add));
  const __m128i top = _mm_set1_epi16(int16_t(M));
  const __m128i count_reg = _mm_cvtsi32_si128(sh);
  for (; k + 8 <= count; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k));
    const __m128i v = _mm_min_epi16(_mm_sra_epi16(_mm_adds_epi16(x, add_reg), count_reg), top);
    // The pack clips negatives to 0, and the first sample lands in the lowest byte, which is why
    // the spaced loop writes b from the low end up.
    uint64_t b = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
    if (gap == 1) {
      std::memcpy(buf, &b, 8);
      buf += 8;
    } else {
      for (int j = 0; j < 8; j++, buf += gap, b >>= 8) *buf = uint8_t(b);
    }
  }
#endif
  for (; k < count; k++, buf += gap) {
    int32_t v = (int32_t(line[k]) + add) >> sh;
    *buf = uint8_t(v < 0 ? 0 : (v > M ? M : v));
  }
}

// Integer samples carry no fixed scale, so B is needed both to undo the centring and to shift to P
// bits. Zero at B = 12 and P = 8 gives (2048 + 8) >> 4 = 128; at B = 4 it gives 8 * 16 = 128.
void transfer_int32_to_bytes(const int32_t* line, int B, int offset, int count,
                             uint8_t* buf, int P, int gap) {
  const int64_t M = (int64_t(1) << P) - 1;
  const int c = B - P;
  const int64_t mid = B >= 1 ? (int64_t(1) << (B - 1)) : 0;
  line += offset;
  for (int k = 0; k < count; k++, buf += gap) {
    int64_t v = int64_t(line[k]) + mid;
    if (c < 0)
      v *= int64_t(1) << (-c);
    else if (c > 0)
      v = (v + (int64_t(1) << (c - 1))) >> (c > 63 ? 63 : c);
    *buf = uint8_t(clip64(v, 0, M));
  }
}

void transfer_float_to_bytes(const float* line, int, int offset, int count, uint8_t* buf,
                             int P, int gap) {
  const int32_t M = (1 << P) - 1;
  // After scaling, f amounts to half the range plus one half, so cutting off the fraction rounds
  // to nearest. For P = 8, 0.0 gives 128.5 and then 128.
  const float f = 0.5f + 0.5f / float(1 << P);
  const float scale = float(1 << P);
  line += offset;
  for (int k = 0; k < count; k++, buf += gap) {
    const float v = scale * (line[k] + f);
    // Integer part towards zero; negatives clip to 0, NaN to 0.
    int32_t i = !(v > 0.0f) ? 0 : (v >= float(M) ? M : int32_t(v));
    *buf = uint8_t(i);
  }
}

// All-zero bytes are 0 in the integer forms and 0.0f in float, so only the sample size matters.
// Such a line comes out mid-range from the transfer functions, 128 at P = 8, and not as 0.
void clear_line(void* line, int count, bool is_32bit) {
  if (count > 0) std::memset(line, 0, size_t(count) * (is_32bit ? 4 : 2));
}

}  // namespace rvu_supp
