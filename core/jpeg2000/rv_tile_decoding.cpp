// Subband decoding (code-blocks, region-of-interest shift, dequantisation),
// tile-component synthesis and the output components of a tile.
#include <cmath>
#include <cstring>
#include <new>

#include "core/jpeg2000/cod_params.h"
#include "core/jpeg2000/rv_block_decoder.h"
#include "core/jpeg2000/rv_colour.h"
#include "core/jpeg2000/rv_param_util.h"
#include "core/jpeg2000/rv_synthesis.h"
#include "core/jpeg2000/rv_tiles.h"
#include "core/jpeg2000/rvu_kernels.h"
#include "core/jpeg2000/rvu_messaging.h"
#include "core/jpeg2000/rvu_multi_synthesis.h"
#include "core/jpeg2000/siz_params.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Turns the packed code-blocks of a tile-component into a plane of samples at the resolution left
// after discarding levels. rv_decode_tile_component first works out, from the top resolution down,
// the gain each band needs, then decodes the lowest band and climbs, joining three detail bands
// per level through rv_synthesise. decode_band takes its bit depth and step from quant_of, undoes
// any region-of-interest shift and writes integers for reversible data or scaled floats otherwise.
// Synthesis applies no gain, so the irreversible gains are folded into dequantisation.
[[noreturn]] void precision_error() {
  {
    // The inner braces end the life of e before rv_error_ended is called.
    rvu_error e(RVU_CORE_ERROR);
    e << "Insufficient implementation precision available for true "
         "reversible processing!";
  }
  rv_error_ended();
}

// Quantisation of one subband: K_max, the region-of-interest shift and
// the step (a fraction of the nominal range; 0 for reversible data).
struct band_quant {
  int kmax = 0;
  int shift = 0;
  float step = 0.0f;
};

// Parameters are looked up for this tile and component. Missing required values raise an error,
// while guard bits default to 1 and the region-of-interest shift to 0.
band_quant quant_of(rv_tile_component& tc, int r, int orientation) {
  rv_stream_state* cs = tc.tile->cs;
  rvu_params* qroot = cs->siz->find_cluster("QCD");
  rvu_params* q = qroot ? qroot->locate(tc.tile->idx, tc.c, 0) : nullptr;
  if (q == nullptr) rv_param_error("Missing quantization parameters for a tile-component.");
  band_quant out;
  int guard = 1;
  q->get_int("Qguard", 0, 0, guard);
  // Entry 0 is the lowest band and each higher resolution adds three, so r = 2 with orientation 3
  // gives 1 + 3 + 2 = 6.
  const int idx = (r == 0) ? 0 : 1 + 3 * (r - 1) + (orientation - 1);
  int eps = 0;
  if (tc.reversible) {
    if (!q->get_int("Qabs_ranges", idx, 0, eps))
      rv_param_error("Missing reversible range information for a subband.");
  } else {
    bool derived = false;
    q->get_bool("Qderived", 0, 0, derived);
    float step = 0.0f;
    if (derived) {
      if (!q->get_float("Qabs_steps", 0, 0, step))
        rv_param_error("Missing quantization step for a subband.");
      // Derived steps: the exponent of a band at resolution r >= 1 is the
      // LL band's less r - 1.
      if (r > 0) step = std::ldexp(step, r - 1);
    } else if (!q->get_float("Qabs_steps", idx, 0, step)) {
      rv_param_error("Missing quantization step for a subband.");
    }
    // Written as a negated comparison so that NaN is rejected too.
    if (!(step > 0.0f) || !std::isfinite(step))
      rv_param_error("Absolute quantization step sizes must be strictly positive.");
    // frexp returns a fraction in [0.5, 1), so eps is the exponent for which step lies in [2^-eps,
    // 2^(1-eps)). A step of 1/256 gives e = -7 and eps = 8; with one guard bit kmax is then 8.
    int e;
    std::frexp(double(step), &e);
    eps = 1 - e;
    out.step = step;
  }
  out.kmax = guard + eps - 1;
  if (out.kmax < 0) out.kmax = 0;
  rvu_params* rroot = cs->siz->find_cluster("RGN");
  rvu_params* rg = rroot ? rroot->locate(tc.tile->idx, tc.c, 0) : nullptr;
  int shift = 0;
  if (rg != nullptr && rg->get_int("Rshift", 0, 0, shift) && shift > 0) out.shift = shift;
  if (out.shift > 255) out.shift = 255;
  return out;
}

// One band's samples, packed in rows of dims.size.x with no padding. Just one of the two vectors
// is filled, according to the component's reversibility.
struct band_plane {
  rvu_dims dims;
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

// The plane starts as zeros, so blocks that are empty or have no passes need no further work. dec,
// rec and blk are scratch objects reused from block to block, hence the record's fields are set
// again each time.
void decode_band(rv_tile_component& tc, rv_resolution& res, size_t b, float norm,
                 band_plane& out, rv_block_decoder& dec, rv_codeblock_record& rec,
                 rv_block_contents& blk) {
  rv_subband& band = res.bands[b];
  out.dims = band.dims;
  const size_t n = size_t(band.dims.size.y > 0 ? band.dims.size.y : 0) *
                   size_t(band.dims.size.x > 0 ? band.dims.size.x : 0);
  if (tc.reversible)
    out.ints.assign(n, 0);
  else
    out.floats.assign(n, 0.0f);
  if (n == 0) return;
  const band_quant q = quant_of(tc, res.r, band.orientation);
  const int K = q.kmax;
  if (tc.reversible && K > 31) precision_error();
  // Magnitudes sit directly below the sign bit, so the K coded planes occupy bits 30 down to s.
  // With K = 10, s is 21.
  const int s = 31 - K;
  float scale = 0.0f;
  if (!tc.reversible) {
    const double f = double(q.step) * double(norm);
    // Scaling by 2^-s brings bit s to the weight of one quantisation step, times the synthesis
    // gain. Bits below s survive as fractions of a step, unlike in the reversible path. K above 31
    // makes s negative and the factor grows instead.
    scale = float(K >= 32 ? std::ldexp(f, K - 31) : std::ldexp(f, -s));
  }
  rv_stream_state* cs = tc.tile->cs;
  for (int py = 0; py < res.prec_range.size.y; py++)
    for (int px = 0; px < res.prec_range.size.x; px++) {
      rv_precinct* p = res.precinct(py, px);
      if (b >= p->bands.size()) continue;
      rv_precinct_band& pb = p->bands[b];
      for (int y = 0; y < pb.blocks.y; y++)
        for (int x = 0; x < pb.blocks.x; x++) {
          const rv_block_node& node = pb.nodes[size_t(y) * size_t(pb.blocks.x) + size_t(x)];
          const int by = pb.first_block.y + y, bx = pb.first_block.x + x;
          // Blocks lie on a grid anchored at coordinate zero, not at the band's corner, so edge
          // blocks are clipped to the band. The shift is done in 64 bits before narrowing.
          rvu_dims cell(rvu_coords(int(int64_t(by) << band.block_exp.y),
                                   int(int64_t(bx) << band.block_exp.x)),
                        rvu_coords(1 << band.block_exp.y, 1 << band.block_exp.x));
          cell.intersect(band.dims);
          if (cell.is_empty()) continue;
          rv_read_block(node, tc.tile->layers_in_force(), blk, tc.tile->body_memory());
          if (blk.passes <= 0) continue;
          rec.rows = cell.size.y;
          rec.cols = cell.size.x;
          rec.modes = tc.modes;
          rec.orientation = band.orientation;
          rec.resilient = cs->resilient;
          rec.fussy = cs->fussy;
          // The shift adds planes to the K nominal ones, so the decoder must be told of both.
          rec.magnitude_bitplanes = K + q.shift;
          rec.zero_bitplanes = blk.zero_planes;
          rec.num_passes = blk.passes;
          rec.pass_lengths.assign(size_t(blk.passes), 0);
          int at = 0;
          // A segment's bytes are credited to its last pass. Segments of 3 and 2 passes holding 40
          // and 12 bytes give lengths 0, 0, 40, 0, 12. Bytes whose running pass count falls
          // outside 1 to blk.passes are not credited.
          for (size_t g = 0; g < blk.segment_lengths.size(); g++) {
            at += blk.segment_passes[g];
            if (at >= 1 && at <= blk.passes)
              rec.pass_lengths[size_t(at - 1)] += blk.segment_lengths[g];
          }
          rec.set_bytes(blk.bytes.data(), int(blk.bytes.size()));
          dec.decode_block(rec);
          const int cols = rec.cols;
          // This must come before the conversion below, which assumes background samples are back
          // in the top K planes. The count covers whole stripes of four rows, so a 5-row block
          // processes 8 rows and rec.samples must hold them.
          if (q.shift > 0) rv_roi_shift(rec.samples, 4 * ((rec.rows + 3) / 4) * cols, K, q.shift);
          const int oy = cell.pos.y - band.dims.pos.y, ox = cell.pos.x - band.dims.pos.x;
          const int W = band.dims.size.x;
          for (int r = 0; r < rec.rows; r++) {
            const int32_t* src = rec.samples + size_t(r) * size_t(cols);
            if (tc.reversible) {
              int32_t* dst = out.ints.data() + size_t(oy + r) * size_t(W) + size_t(ox);
              for (int c = 0; c < cols; c++) {
                const uint32_t v = uint32_t(src[c]);
                // Samples are sign and magnitude, not two's complement. With s = 21, 0x80A00000
                // has magnitude 5 and becomes -5; bits below s are dropped.
                const int32_t m = int32_t((v & 0x7FFFFFFFu) >> s);
                dst[c] = (v >> 31) ? -m : m;
              }
            } else {
              float* dst = out.floats.data() + size_t(oy + r) * size_t(W) + size_t(ox);
              for (int c = 0; c < cols; c++) {
                const uint32_t v = uint32_t(src[c]);
                // The product is formed in double because a 31-bit magnitude does not fit a float
                // exactly.
                const float m = float(double(v & 0x7FFFFFFFu) * double(scale));
                dst[c] = (v >> 31) ? -m : m;
              }
            }
          }
        }
    }
}

}  // namespace

// Region-of-interest up-shift of background samples.
void rv_roi_shift(int32_t* s, int n, int kmax, int shift) {
  // The mask selects the kmax highest magnitude bits: kmax = 4 gives 0x78000000. With kmax = 0 it
  // is empty and every non-zero sample counts as background.
  const uint32_t top = kmax >= 31 ? 0x7FFFFFFFu : (0x7FFFFFFFu >> (31 - kmax)) << (31 - kmax);
  for (int i = 0; i < n; i++) {
    const uint32_t v = uint32_t(s[i]);
    const uint32_t m = v & 0x7FFFFFFFu;
    // A bit inside the mask marks a region-of-interest sample, which stays as it is. Anything else
    // is background: with kmax = 4 and shift = 4, 0x02800000 becomes 0x28000000.
    if (m == 0 || (m & top)) continue;
    // Shifts of 31 or more give zero explicitly, as shifting a 32-bit value by 32 or more is
    // undefined. Bits pushed past bit 30 are masked off so they cannot reach the sign.
    const uint32_t up = shift >= 31 ? 0u : ((m << shift) & 0x7FFFFFFFu);
    s[i] = int32_t((v & 0x80000000u) | up);
  }
}

void rv_decode_tile_component(rv_tile_component& tc, rv_component_plane& out) {
  rv_stream_state* cs = tc.tile->cs;
  // Discarding more levels than the component has stops at the lowest resolution.
  int top = tc.levels - cs->discard_levels;
  if (top < 0) top = 0;
  out.reversible = tc.reversible;
  out.dims = tc.res[size_t(top)].dims;
  rvu_params* croot = cs->siz->find_cluster("COD");
  rvu_params* cod = croot->locate(tc.tile->idx, tc.c, 0);
  // Reversibility supplies the kernel when the parameters name none; an explicit value replaces
  // it.
  int kernel_id = tc.reversible ? Ckernels_W5X3 : Ckernels_W9X7;
  if (cod != nullptr) cod->get_int("Ckernels", 0, 0, kernel_id);
  if (kernel_id != Ckernels_W5X3 && kernel_id != Ckernels_W9X7)
    rv_param_error("Arbitrary transform kernels are not supported by this decoder.");
  rvu_kernels kernel(kernel_id, tc.reversible);
  float lo = 1.0f, hi = 1.0f;
  kernel.get_scale_factors(lo, hi);

  // Normalisation of each resolution's LL input, from the top down.
  std::vector<float> norm(size_t(top) + 1, 1.0f);
  // norm[r - 1] is the gain for the low band feeding resolution r. A direction one sample wide is
  // not filtered by synthesis, so it gets no correction. With top = 2 and both sizes above 1
  // throughout, norm runs 1, 1/lo^2, 1/lo^4 from the top down.
  for (int r = top; r > 0; r--) {
    const rvu_dims& d = tc.res[size_t(r)].dims;
    float f = norm[size_t(r)];
    if (!tc.reversible) {
      if (d.size.y > 1) f /= lo;
      if (d.size.x > 1) f /= lo;
    }
    norm[size_t(r) - 1] = f;
  }

  rv_block_decoder dec;
  rv_codeblock_record rec;
  rv_block_contents blk;
  band_plane ll;
  decode_band(tc, tc.res[0], 0, norm[0], ll, dec, rec, blk);
  for (int r = 1; r <= top; r++) {
    rv_resolution& res = tc.res[size_t(r)];
    band_plane bands[3];
    for (size_t b = 0; b < 3 && b < res.bands.size(); b++) {
      float f = norm[size_t(r)];
      if (!tc.reversible) {
        // Band 0 is high-pass horizontally, band 1 vertically and band 2 both ways, matching the
        // order in which they are passed to rv_synthesise.
        const bool hy = b != 0, hx = b != 1;
        if (res.dims.size.y > 1) f /= hy ? hi : lo;
        if (res.dims.size.x > 1) f /= hx ? hi : lo;
      }
      decode_band(tc, res, b, f, bands[b], dec, rec, blk);
    }
    // Synthesis needs a separate destination, because ll is read while the output is written.
    band_plane next;
    next.dims = res.dims;
    const int x0 = res.dims.pos.x, y0 = res.dims.pos.y;
    const int x1 = x0 + res.dims.size.x, y1 = y0 + res.dims.size.y;
    const size_t n = size_t(res.dims.size.x > 0 ? res.dims.size.x : 0) *
                     size_t(res.dims.size.y > 0 ? res.dims.size.y : 0);
    if (tc.reversible) {
      next.ints.assign(n, 0);
      rv_synthesise(kernel, x0, y0, x1, y1, {ll.ints.data(), ll.dims.size.x},
                    {bands[0].ints.data(), bands[0].dims.size.x},
                    {bands[1].ints.data(), bands[1].dims.size.x},
                    {bands[2].ints.data(), bands[2].dims.size.x},
                    {next.ints.data(), res.dims.size.x});
    } else {
      next.floats.assign(n, 0.0f);
      rv_synthesise(kernel, x0, y0, x1, y1, {ll.floats.data(), ll.dims.size.x},
                    {bands[0].floats.data(), bands[0].dims.size.x},
                    {bands[1].floats.data(), bands[1].dims.size.x},
                    {bands[2].floats.data(), bands[2].dims.size.x},
                    {next.floats.data(), res.dims.size.x});
    }
    // This result is the low band of the next resolution, so levels must be processed in rising
    // order.
    ll = std::move(next);
  }
  // The vector for the other sample type is empty, so moving both leaves the output with one
  // filled plane.
  out.ints = std::move(ll.ints);
  out.floats = std::move(ll.floats);
}

}  // namespace rv_core_local

