// Whole-image decoding through the multi-component synthesis of each tile.
#include "core/jpeg2000/decode/rv_decode_all.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"

using namespace rvu_core;

namespace {

// Four 32-bit samples at dst (16-byte aligned when `stream`): with `stream`
// written past the caches, for a plane that is written once and read only
// after the decode, so that its lines are not fetched before being
// overwritten.
template <bool stream>
inline void put4(int32_t* dst, __m128i v) {
  if (stream)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}

template <bool stream>
void convert_line(const void* line, bool reversible, int width, int precision, bool is_signed,
                  int32_t* dst, bool shorts) {
  const int B = precision < 1 ? 1 : (precision > 32 ? 32 : precision);
  const int64_t lo = is_signed ? -(int64_t(1) << (B - 1)) : 0;
  const int64_t hi = is_signed ? (int64_t(1) << (B - 1)) - 1 : (int64_t(1) << B) - 1;
  const int64_t shift = is_signed ? 0 : (int64_t(1) << (B - 1));
  if (shorts && reversible) {
    const int16_t* s = static_cast<const int16_t*>(line);
    int x = 0;
    if (lo >= -32768 && hi <= 32767 && shift <= 32767) {
      // Within 16 bits: a saturating add keeps every clipped result.
      const __m128i vs = _mm_set1_epi16(int16_t(shift));
      const __m128i vlo = _mm_set1_epi16(int16_t(lo)), vhi = _mm_set1_epi16(int16_t(hi));
      for (; x + 8 <= width; x += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        v = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(v, vs), vlo), vhi);
        const __m128i sign = _mm_srai_epi16(v, 15);
        put4<stream>(dst + x, _mm_unpacklo_epi16(v, sign));
        put4<stream>(dst + x + 4, _mm_unpackhi_epi16(v, sign));
      }
    }
    for (; x < width; x++) {
      const int64_t v = int64_t(s[x]) + shift;
      dst[x] = int32_t(v < lo ? lo : (v > hi ? hi : v));
    }
  } else if (shorts) {  // fixed point, 8192 for 1.0
    const int16_t* s = static_cast<const int16_t*>(line);
    int x = 0;
    if (B <= 13) {
      // floor(s / 2^k + 0.5) is (s + 2^(k-1)) >> k; a sum saturated at
      // 32767 still shifts to 2^(B+2) - 1 or more, above every clip.
      const int k = 13 - B;
      const __m128i round = _mm_set1_epi16(int16_t(k > 0 ? 1 << (k - 1) : 0));
      const __m128i count = _mm_cvtsi32_si128(k);
      const __m128i vs = _mm_set1_epi16(int16_t(shift));
      const __m128i vlo = _mm_set1_epi16(int16_t(lo)), vhi = _mm_set1_epi16(int16_t(hi));
      for (; x + 8 <= width; x += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        v = _mm_sra_epi16(_mm_adds_epi16(v, round), count);
        v = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(v, vs), vlo), vhi);
        const __m128i sign = _mm_srai_epi16(v, 15);
        put4<stream>(dst + x, _mm_unpacklo_epi16(v, sign));
        put4<stream>(dst + x + 4, _mm_unpackhi_epi16(v, sign));
      }
    }
    const double scale = x < width ? std::ldexp(1.0, B - 13) : 0.0;
    for (; x < width; x++) {
      const int64_t v = int64_t(std::floor(double(s[x]) * scale + 0.5)) + shift;
      dst[x] = int32_t(v < lo ? lo : (v > hi ? hi : v));
    }
  } else if (reversible) {
    const int32_t* s = static_cast<const int32_t*>(line);
    for (int x = 0; x < width; x++) {
      int64_t v = int64_t(s[x]) + shift;
      dst[x] = int32_t(v < lo ? lo : (v > hi ? hi : v));
    }
  } else {
    const float* s = static_cast<const float*>(line);
    const double scale = std::ldexp(1.0, B);
    for (int x = 0; x < width; x++) {
      double f = std::floor(double(s[x]) * scale + 0.5);
      if (!(f == f)) f = 0;  // NaN
      if (f < -9.0e18) f = -9.0e18;
      if (f > 9.0e18) f = 9.0e18;
      const int64_t v = int64_t(f) + shift;
      dst[x] = int32_t(v < lo ? lo : (v > hi ? hi : v));
    }
  }
}

}  // namespace

void rv_convert_line(const void* line, bool reversible, int width, int precision,
                     bool is_signed, int32_t* dst, bool shorts) {
  convert_line<false>(line, reversible, width, precision, is_signed, dst, shorts);
}

int32_t rv_zero_sample(int precision, bool is_signed) {
  const int32_t zero = 0;
  int32_t v = 0;
  convert_line<false>(&zero, true, 1, precision, is_signed, &v, false);
  return v;
}

namespace {

// Sets the samples of a plane that none of the rectangles `rects` covers
// (a tile that delivered fewer rows than it has, or none: a tile with no
// tile-part in the stream) to the component's zero sample, which a tile
// whose tile-parts hold no data gives, and the region decompressor gives
// such a tile too.  Rows are swept top to bottom with the rectangles that
// hold them; the columns they leave are worked out again only where a
// rectangle starts or ends, so a plane of many tiles costs a pass over its
// rows and one over its rectangles.
void blank_unwritten(rv_decoded_component& d, std::vector<rvu_dims> rects) {
  std::sort(rects.begin(), rects.end(),
            [](const rvu_dims& a, const rvu_dims& b) { return a.pos.y < b.pos.y; });
  std::vector<const rvu_dims*> active;
  std::vector<std::pair<int, int>> spans, gaps;
  const int32_t zero = rv_zero_sample(d.precision, d.is_signed);
  size_t next = 0;
  bool changed = true;
  for (int y = 0; y < d.height; y++) {
    const size_t before = active.size();
    active.erase(std::remove_if(active.begin(), active.end(),
                                [y](const rvu_dims* r) {
                                  return int64_t(y) >= int64_t(r->pos.y) + r->size.y;
                                }),
                 active.end());
    changed = changed || active.size() != before;
    for (; next < rects.size() && rects[next].pos.y <= y; next++)
      if (int64_t(y) < int64_t(rects[next].pos.y) + rects[next].size.y) {
        active.push_back(&rects[next]);
        changed = true;
      }
    if (changed) {
      spans.clear();
      for (const rvu_dims* r : active) spans.emplace_back(r->pos.x, r->pos.x + r->size.x);
      std::sort(spans.begin(), spans.end());
      gaps.clear();
      int x = 0;
      for (const auto& sp : spans) {
        if (sp.first > x) gaps.emplace_back(x, std::min(sp.first, d.width));
        x = std::max(x, sp.second);
        if (x >= d.width) break;
      }
      if (x < d.width) gaps.emplace_back(x, d.width);
      changed = false;
    }
    int32_t* line = d.samples.data() + size_t(y) * size_t(d.width);
    for (const auto& g : gaps) std::fill(line + g.first, line + g.second, zero);
  }
}

// One decode, as rv_decode_all; `out_of_memory` tells whether the failure
// was for memory.
int decode_once(rvu_compressed_source* src, const rv_decode_options& opt,
                std::vector<rv_decoded_component>& out, std::string* limit_message,
                bool& out_of_memory) {
  out.clear();
  rvu_codestream cs;
  int status = 0;
  out_of_memory = false;
  try {
    cs.create(src, opt.env);
    if (opt.discard_levels > 0)
      cs.apply_input_restrictions(0, 0, opt.discard_levels, 0, nullptr);
    rvu_dims canvas;
    cs.get_dims(-1, canvas);
    if (opt.max_pixels != 0 && uint64_t(canvas.area()) > opt.max_pixels) {
      if (limit_message != nullptr)
        *limit_message = "canvas of " + std::to_string(canvas.size.x) + " x " +
                         std::to_string(canvas.size.y) + " samples is above the limit of " +
                         std::to_string(opt.max_pixels);
      cs.destroy();
      return 3;
    }
    const int n = cs.get_component_count(true);
    out.resize(size_t(n > 0 ? n : 0));
    std::vector<rvu_dims> cdims(out.size());
    rvu_dims range;
    cs.get_tile_range(range);
    for (int c = 0; c < n; c++) {
      rv_decoded_component& d = out[size_t(c)];
      cs.get_dims(c, cdims[size_t(c)]);
      d.width = cdims[size_t(c)].size.x;
      d.height = cdims[size_t(c)].size.y;
      d.precision = cs.get_precision(c);
      d.is_signed = cs.is_signed_component(c);
      // Left unset: the tiles' rows cover the plane; what they leave is
      // set at the end.
      d.samples.resize(size_t(d.width) * size_t(d.height));
    }
    // The planes are made: the blocks kept for them that they did not
    // take are of no use to this decode, and go back to the system.
    rv_core_local::rv_sample_release_kept();
    // Planes larger than the caches are written past them (what a tile
    // writes of a smaller one may still be at hand for the caller).
    std::vector<char> streamed(out.size());
    for (size_t c = 0; c < out.size(); c++)
      streamed[c] = out[c].samples.size() * sizeof(int32_t) >= (size_t(4) << 20);
    // The rectangles of each plane written so far.
    std::vector<std::vector<rvu_dims>> written(out.size());
    std::vector<int32_t> row;
    // One sample pool serves the tiles in turn, each network made anew in
    // the memory of the last; the pullers of a tile are moved on to the
    // next one of the same shape (flag 0x800).
    rvu_sample_arena pool;
    rvu_multi_synthesis ms;
    // Each component's next row and the rectangle it has written, of the
    // tile in hand, with what its lines are (kept from tile to tile with
    // their memory).
    struct tile_component {
      rvu_dims place;
      int next = 0;
      rvu_dims done;
      bool reversible = false, shorts = false;
    };
    std::vector<tile_component> tcs;
    for (int ty = 0; ty < range.size.y; ty++)
      for (int tx = 0; tx < range.size.x; tx++) {
        rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx), opt.env);
        pool.restart();
        ms.create(cs, tile, opt.env, nullptr, opt.flags | 0x800, opt.stripe_height, &pool);
        // Rows are read in turn, one of each component, since components
        // may share the lines they are made from.
        const int m = std::min(ms.get_num_components(), n);
        tcs.assign(size_t(m > 0 ? m : 0), tile_component());
        for (int c = 0; c < m; c++) {
          tile_component& tc = tcs[size_t(c)];
          tc.place = ms.plane_dims(c);
          tc.reversible = ms.line_is_reversible(c);
          tc.shorts = !ms.line_is_32bit(c);
        }
        for (bool progress = true; progress;) {
          progress = false;
          for (int c = 0; c < m; c++) {
            rv_decoded_component& d = out[size_t(c)];
            tile_component& tc = tcs[size_t(c)];
            const rvu_dims& place = tc.place;
            const int y = tc.next;
            if (y >= place.size.y) continue;
            rvu_sample_line* l = ms.get_line(c, opt.env);
            if (l == nullptr) continue;
            tc.next++;
            progress = true;
            const int ox = place.pos.x - cdims[size_t(c)].pos.x;
            const int yy = place.pos.y - cdims[size_t(c)].pos.y + y;
            if (yy < 0 || yy >= d.height) continue;
            // Every row of a tile-component is as wide: the columns it
            // writes are the same for each.
            const int x0 = std::max(ox, 0);
            const int x1 = int(std::min<int64_t>(int64_t(ox) + l->width, d.width));
            rvu_dims& rect = tc.done;
            if (rect.size.y == 0) rect = rvu_dims(rvu_coords(yy, x0), rvu_coords(0, x1 - x0));
            rect.size.y++;
            if (ox >= 0 && l->width <= d.width - ox) {
              int32_t* to = d.samples.data() + size_t(yy) * size_t(d.width) + size_t(ox);
              if (streamed[size_t(c)] && (reinterpret_cast<uintptr_t>(to) & 15) == 0)
                convert_line<true>(l->buf, tc.reversible, l->width, d.precision, d.is_signed, to,
                                   tc.shorts);
              else
                convert_line<false>(l->buf, tc.reversible, l->width, d.precision, d.is_signed,
                                    to, tc.shorts);
              continue;
            }
            row.resize(size_t(l->width > 0 ? l->width : 0));
            rv_convert_line(l->buf, tc.reversible, l->width, d.precision, d.is_signed,
                            row.data(), tc.shorts);
            for (int x = 0; x < l->width; x++) {
              const int xx = ox + x;
              if (xx >= 0 && xx < d.width)
                d.samples[size_t(yy) * size_t(d.width) + size_t(xx)] = row[size_t(x)];
            }
          }
        }
        for (int c = 0; c < m; c++)
          if (tcs[size_t(c)].done.size.y > 0 && tcs[size_t(c)].done.size.x > 0)
            written[size_t(c)].push_back(tcs[size_t(c)].done);
        ms.end_tile();
        tile.close();
      }
    // The rows written past the caches are in order with what follows.
    _mm_sfence();
    for (int c = 0; c < n; c++) blank_unwritten(out[size_t(c)], std::move(written[size_t(c)]));
  } catch (int) {
    status = 1;
  } catch (const std::bad_alloc&) {
    status = 1;
    out_of_memory = true;
  }
  // A failure in the group (a job's, or one this decode met) is reported
  // here and cleared, so that the group serves the next decode.
  int code = 0;
  if (opt.env != nullptr && !opt.env->cs_terminate(cs, &code)) {
    status = 1;
    out_of_memory = out_of_memory || code == RVU_MEMORY_EXCEPTION;
  }
  cs.destroy();
  code = 0;
  if (opt.env != nullptr && opt.env->clear_failure(&code)) {
    status = 1;
    out_of_memory = out_of_memory || code == RVU_MEMORY_EXCEPTION;
  }
  if (status != 0) out.clear();
  return status;
}

}  // namespace

int rv_decode_all(rvu_compressed_source* src, const rv_decode_options& opt,
                  std::vector<rv_decoded_component>& out, std::string* limit_message) {
  // Where the code-stream starts, to read it again.
  const int start = src->get_position();
  const bool can_read_again =
      (src->get_capability_flags() & RVU_SOURCE_CAP_SEEKABLE) != 0 && start >= 0;
  const bool kept_before = rv_core_local::rv_sample_kept_bytes() > 0;
  bool out_of_memory = false;
  int status = decode_once(src, opt, out, limit_message, out_of_memory);
  if (!out_of_memory) return status;
  // Memory ran out: the planes just given back, and the blocks kept from
  // earlier decodes, go back to the system.  When blocks were kept while
  // this decode ran, they may have held the memory it lacked: it is made
  // once more without them.
  const size_t given = rv_core_local::rv_sample_release_kept();
  if ((kept_before || given > 0) && can_read_again && src->seek(start)) {
    status = decode_once(src, opt, out, limit_message, out_of_memory);
    if (out_of_memory) rv_core_local::rv_sample_release_kept();
  }
  return status;
}
