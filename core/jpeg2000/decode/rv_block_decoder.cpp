// Block decoder: significance propagation, magnitude refinement and
// cleanup passes over a stripe-oriented context-state buffer.
//
// One 32-bit state word per column of every stripe of 4 rows:
//   bits 0-2    significance of the row above the stripe (left, centre, right)
//   bits 3r+3.. significance in row r: left, the sample itself, right
//   bits 15-17  significance of the row below the stripe
//   bit 18      sign of the sample above the stripe
//   bit 19+3r   refinement candidate (significant before this plane)
//   bit 20+3r   visited in this plane
//   bit 21+3r   sign once significant; absent sample when not significant
//   bit 31      sign of the sample below the stripe
#include "core/jpeg2000/decode/rv_block_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_mq_decoder.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

constexpr uint32_t kGuardWord = 0x49200000;
constexpr uint32_t kSigBits = 0x2490;        // bits 4, 7, 10, 13
constexpr uint32_t kVisitedBits = 0x24900000;  // bits 20, 23, 26, 29

// 64-byte aligned view of a word store of at least n + 16 words.
template <typename T>
T* aligned_words(std::vector<uint32_t>& store, int n) {
  store.assign(std::size_t(n) + 31, 0);
  uintptr_t p = reinterpret_cast<uintptr_t>(store.data());
  p = (p + 63) & ~uintptr_t(63);
  return reinterpret_cast<T*>(p);
}

struct coder {
  rv_symbol_reader in;
  uint32_t* words = nullptr;  // column 0 of stripe 0
  int32_t* samples = nullptr;
  int stride = 0, stripes = 0, cols = 0;
  const uint8_t* sig = nullptr;
  bool causal = false;

  // Index into rv_sign_table for row r: the four neighbours' significance
  // bits sit at odd positions of W >> 3r, the signs of the top and bottom
  // neighbours 17 places above them; the left and right signs come from the
  // neighbouring columns' words.
  static int sign_index(const uint32_t* w, int r) {
    const uint32_t W = w[0], L = w[-1], R = w[1];
    const int sh = 3 * r;
    const uint32_t x = W >> sh;
    uint32_t signs = x & (1u << 18);
    signs |= (r == 3 ? W >> 7 : x) & (1u << 24);
    signs |= ((L >> sh) >> 1) & (1u << 20);
    signs |= ((R >> sh) << 1) & (1u << 22);
    return int(((x >> 1) & 0x55) | (signs >> 17));
  }

  // The passes work on the reader's registers and the contexts checked out
  // into locals of decode_block for the whole block, which the compiler
  // keeps in registers and on its own stack (the state words and samples
  // they write cannot alias them); only the byte reading behind a refill
  // touches the reader.  They are checked out once a block rather than once
  // a pass: most blocks of small tiles are a few samples, coded in tens of
  // passes of a few decisions each.
  __attribute__((always_inline)) static int decode_sign_mq(rv_symbol_reader& rd, rv_mq_regs& q,
                                                           uint64_t* cx, const uint32_t* w,
                                                           int r) {
    const int e = rv_sign_table[sign_index(w, r)];
    return rd.decide_flat(q, cx[10 + (e >> 1)]) ^ (e & 1);
  }

  __attribute__((always_inline)) static void make_significant(uint32_t* w, int r, uint32_t sign,
                                                              int stride, bool causal) {
    const int sh = 3 * r;
    w[0] |= (1u << (sh + 4)) | (sign << (21 + sh));
    w[-1] |= 1u << (sh + 5);
    w[1] |= 1u << (sh + 3);
    if (r == 0 && !causal) {
      uint32_t* a = w - stride;
      a[-1] |= 1u << 17;
      a[0] |= (1u << 16) | (sign << 31);
      a[1] |= 1u << 15;
    }
    if (r == 3) {
      uint32_t* b = w + stride;
      b[-1] |= 1u << 2;
      b[0] |= (1u << 1) | (sign << 18);
      b[1] |= 1u;
    }
  }

  template <bool raw>
  __attribute__((always_inline)) void significance_pass(int p, rv_mq_regs& q, uint64_t* cx) {
    rv_symbol_reader& rd = in;
    const int32_t half = int32_t(3) << (p - 1);
    const uint8_t* const sg = sig;
    // Sample and word stores may alias int members: work on copies.
    const int stride = this->stride, stripes = this->stripes, cols = this->cols;
    const bool causal = this->causal;
    uint32_t* const words = this->words;
    int32_t* const samples = this->samples;
    for (int s = 0; s < stripes; s++) {
      uint32_t* w = words + s * stride;
      int32_t* sp = samples + 4 * s * cols;
      for (int c = 0; c < cols; c++, w++) {
        const uint32_t W0 = *w;
        if (W0 == 0) {  // no significant sample or neighbour
          // Nor in the next column: skipped too (after the last column
          // w[1] is a guard word).
          if (w[1] == 0) {
            c++;
            w++;
          }
          continue;
        }
        // Every sample significant already (or absent).
        if (((W0 | (W0 >> 17)) & kSigBits) == kSigBits) continue;
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
          const int sh = 3 * r;
          const uint32_t W = *w;
          if (W & ((1u << (sh + 4)) | (1u << (sh + 21)))) continue;
          const uint32_t nbh = (W >> sh) & 0x1EF;
          if (nbh == 0) continue;
          const int bit = raw ? rd.raw_bit() : rd.decide_flat(q, cx[sg[nbh]]);
          *w |= 1u << (sh + 20);
          if (!bit) continue;
          const uint32_t sign =
              uint32_t(raw ? rd.raw_bit() : decode_sign_mq(rd, q, cx, w, r));
          sp[r * cols + c] = int32_t((sign << 31) | uint32_t(half));
          make_significant(w, r, sign, stride, causal);
        }
      }
    }
  }

  // One refinement bit of sample x (row shift sh of state word W).
  // With `dense` every sample of the column is a candidate, so each has a
  // significant neighbour in it.
  template <bool raw, bool dense = false>
  __attribute__((always_inline)) static void refine(rv_symbol_reader& rd, rv_mq_regs& q,
                                                    uint64_t* cx, int32_t& x, uint32_t W,
                                                    int sh, int p) {
    uint32_t m = uint32_t(x);
    int bit;
    if (raw) {
      bit = rd.raw_bit();
    } else {
      // 17 once refined before (a magnitude bit above p + 1), else 15 or
      // 16 by the neighbourhood.
      const uint32_t first = dense ? 16u : 15u + uint32_t(((W >> sh) & 0x1EF) != 0);
      const uint32_t k = (m & 0x7FFFFFFFu) >> (p + 2) ? 17u : first;
      bit = rd.decide_flat(q, cx[k]);
    }
    x = int32_t((m ^ (uint32_t(1 - bit) << p)) | (1u << (p - 1)));
  }

  template <bool raw>
  __attribute__((always_inline)) void refinement_pass(int p, rv_mq_regs& q, uint64_t* cx) {
    rv_symbol_reader& rd = in;
    const int stride = this->stride, stripes = this->stripes, cols = this->cols;
    uint32_t* const words = this->words;
    int32_t* const samples = this->samples;
    constexpr uint32_t kAll = kSigBits << 15;  // bits 19, 22, 25, 28
    for (int s = 0; s < stripes; s++) {
      uint32_t* w = words + s * stride;
      int32_t* sp = samples + 4 * s * cols;
      for (int c = 0; c < cols; c++, w++) {
        const uint32_t W = *w;
        const uint32_t cand = W & kAll;
        if (!cand) {
          // Nor in the next column: skipped too (after the last column
          // w[1] is a guard word and the loop ends).
          if ((w[1] & kAll) == 0) {
            c++;
            w++;
          }
          continue;
        }
        if (cand == kAll) {  // the usual case in the lower planes
#pragma GCC unroll 4
          for (int r = 0; r < 4; r++)
            refine<raw, true>(rd, q, cx, sp[r * cols + c], W, 3 * r, p);
          continue;
        }
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
          const int sh = 3 * r;
          if ((W >> (sh + 19)) & 1) refine<raw>(rd, q, cx, sp[r * cols + c], W, sh, p);
        }
      }
    }
  }

  __attribute__((always_inline)) void cleanup_pass(int p, rv_mq_regs& q, uint64_t* cx) {
    rv_symbol_reader& rd = in;
    const int32_t half = int32_t(3) << (p - 1);
    const uint8_t* const sg = sig;
    // Sample and word stores may alias int members: work on copies.
    const int stride = this->stride, stripes = this->stripes, cols = this->cols;
    const bool causal = this->causal;
    uint32_t* const words = this->words;
    int32_t* const samples = this->samples;
    for (int s = 0; s < stripes; s++) {
      uint32_t* w = words + s * stride;
      int32_t* sp = samples + 4 * s * cols;
      for (int c = 0; c < cols; c++, w++) {
        int r0 = 0;
        if (*w == 0) {
          // Four columns in run mode that all stay insignificant: when the
          // words of the first and the fourth are 0 so are the two between
          // (the guard words after the stripe are not).
          if (w[3] == 0 && rv_symbol_reader::skip_four_zeros(q, cx[9])) {
            c += 3;
            w += 3;
            continue;
          }
          if (!rd.decide(q, cx[9])) continue;  // the whole column stays
          const int r = rd.uniform_pair(q);
          const uint32_t sign = uint32_t(decode_sign_mq(rd, q, cx, w, r));
          sp[r * cols + c] = int32_t((sign << 31) | uint32_t(half));
          make_significant(w, r, sign, stride, causal);
          r0 = r + 1;
        }
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
          if (r < r0) continue;
          const int sh = 3 * r;
          const uint32_t W = *w;
          if (W & ((1u << (sh + 4)) | (1u << (sh + 20)) | (1u << (sh + 21))))
            continue;
          const uint32_t nbh = (W >> sh) & 0x1EF;
          if (!rd.decide_flat(q, cx[sg[nbh]])) continue;
          const uint32_t sign = uint32_t(decode_sign_mq(rd, q, cx, w, r));
          sp[r * cols + c] = int32_t((sign << 31) | uint32_t(half));
          make_significant(w, r, sign, stride, causal);
        }
        const uint32_t W = *w;
        *w = (W | ((W & kSigBits) << 15)) & ~kVisitedBits;
      }
    }
  }
};

void report_corruption(rv_codeblock_record& b) {
  if (b.fussy) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Encountered incorrectly terminated codeword segment, or invalid "
           "SEGMARK symbol in code-block bit-stream.  You may like to use the "
           "\"resilient\" mode to recover from and conceal such errors.";
    }
    rv_error_ended();
  }
  if (!b.corruption_reported) {
    b.corruption_reported = true;
    rvu_warning w(RVU_CORE_WARNING);
    w << "One or more corrupted block bit-streams detected.\n";
  }
}

int mq_passes_before_raw(int modes) {
  if (!(modes & Cmodes_BYPASS)) return 0;
  int n = 10;
  if (modes & Cmodes_BYPASS_E1) n -= 3;
  if (modes & Cmodes_BYPASS_E2) n -= 6;
  return n;
}

// Length and nature of the segment opened by pass i.
int segment_length(int modes, int i, int possible, bool& raw) {
  const int mq_before = mq_passes_before_raw(modes);
  int L = possible;
  raw = false;
  if (modes & Cmodes_BYPASS) {
    if (i < mq_before) {
      L = mq_before - i;
    } else if (i % 3 == 0) {
      L = 1;
    } else {
      L = 2;
      raw = true;
    }
  }
  if (modes & Cmodes_RESTART) L = 1;
  return L;
}

}  // namespace

void rv_codeblock_record::reserve_samples(int n) {
  if (n <= sample_capacity) return;
  samples = aligned_words<int32_t>(sample_store, n);
  sample_capacity = n + 16;
}

void rv_codeblock_record::reserve_contexts(int n) {
  if (n <= context_capacity) return;
  contexts = aligned_words<uint32_t>(context_store, n);
  context_capacity = n + 16;
}

void rv_codeblock_record::set_bytes(const uint8_t* data, int n) {
  if (n < 0) n = 0;
  bytes.assign(std::size_t(n) + 2, 0);
  if (n > 0) std::memcpy(bytes.data(), data, std::size_t(n));
  num_bytes = n;
}

void rv_block_segments(int modes, int num_passes, int possible,
                       std::vector<rv_segment_info>& out) {
  out.clear();
  for (int i = 0; i < num_passes;) {
    bool raw;
    int L = segment_length(modes, i, possible, raw);
    if (L < 1) L = 1;
    if (i + L > num_passes) L = num_passes - i;
    out.push_back({i, L, raw});
    i += L;
  }
}

void rv_block_decoder::decode_block(rv_codeblock_record& b) {
  const int rows = b.rows, cols = b.cols;
  if (rows <= 0 || cols <= 0) return;
  const int S = (rows + 3) / 4;
  const int num_samples = 4 * S * cols;
  if (b.sample_capacity < num_samples)
    b.reserve_samples(num_samples > 4096 ? num_samples : 4096);
  const int stride = cols + 3;
  const int num_words = (S + 2) * stride + 1;
  if (b.context_capacity < num_words)
    b.reserve_contexts(num_words > 1600 ? num_words : 1600);
  if (b.bytes.size() < std::size_t(b.num_bytes) + 2)
    b.bytes.resize(std::size_t(b.num_bytes) + 2, 0);

  const int modes = b.modes;
  const bool term_check = (modes & Cmodes_ERTERM) && (b.resilient || b.fussy);
  const bool checked = b.resilient || b.fussy;

  coder k;
  k.words = b.contexts + stride + 1;
  k.samples = b.samples;
  k.stride = stride;
  k.stripes = S;
  k.cols = cols;
  k.sig = rv_significance_table(b.orientation);
  k.causal = (modes & Cmodes_CAUSAL) != 0;
  // The contexts and the MQ registers of the open segment.
  uint64_t cx[18];
  rv_mq_regs q{0, 0, 0};

  for (;;) {
    std::memset(b.samples, 0, sizeof(int32_t) * std::size_t(num_samples));
    std::memset(b.contexts + stride, 0,
                sizeof(uint32_t) * (std::size_t(S) * std::size_t(stride) + 1));
    const int missing = 4 * S - rows;
    if (missing > 0) {
      const uint32_t mark =
          missing == 3 ? 0x49000000u : (missing == 2 ? 0x48000000u : 0x40000000u);
      uint32_t* last = k.words + (S - 1) * stride;
      for (int c = 0; c < cols; c++) last[c] = mark;
    }
    b.contexts[stride] = kGuardWord;
    for (int s = 0; s < S; s++) {
      uint32_t* g = k.words + s * stride + cols;
      g[0] = g[1] = g[2] = kGuardWord;
    }

    const int Z = b.zero_bitplanes;
    const int P = 3 * (b.magnitude_bitplanes - Z) - 2;
    int N = b.num_passes;
    if (N > 88 - 3 * Z) N = 88 - 3 * Z;
    if (P <= 0 || N <= 0) return;

    bool stopped = false;
    int pos = 0;
    bool seg_open = false, seg_raw = false, seg_trunc = false;
    int seg_first = 0, seg_last = 0;
    for (int i = 0; i < N; i++) {
      const int type = i % 3;
      const int p = 30 - Z - (i + 2) / 3;
      if (!seg_open) {
        int L = segment_length(modes, i, P, seg_raw);
        if (L < 1) L = 1;
        seg_trunc = false;
        if (i + L > N) {
          L = N - i;
          seg_trunc = N < P;
        }
        long long len = 0;
        for (int j = i; j < i + L; j++)
          if (j < int(b.pass_lengths.size()) && b.pass_lengths[j] > 0)
            len += b.pass_lengths[j];
        if (len > b.num_bytes - pos) len = b.num_bytes - pos;
        k.in.open_segment(b.bytes.data() + pos, int(len), !seg_raw);
        q = k.in.regs();
        pos += int(len);
        seg_open = true;
        seg_first = i;
        seg_last = i + L - 1;
      }
      if (i == 0 || (modes & Cmodes_RESET)) std::memcpy(cx, rv_coder_tables.reset, sizeof(cx));
      if (type == 0)
        k.cleanup_pass(p, q, cx);
      else if (type == 1)
        seg_raw ? k.significance_pass<true>(p, q, cx) : k.significance_pass<false>(p, q, cx);
      else
        seg_raw ? k.refinement_pass<true>(p, q, cx) : k.refinement_pass<false>(p, q, cx);

      if (type == 0 && (modes & Cmodes_SEGMARK)) {
        // Cleanup passes are in MQ segments.
        int v = k.in.uniform_pair(q) << 2;
        v |= k.in.uniform_pair(q);
        if (v != 0xA && checked) {
          int n = i < 3 ? 0 : i - 2;
          if (term_check && n < seg_first) n = seg_first;
          b.num_passes = n;
          k.in.set_regs(q);
          k.in.close_segment(false);
          seg_open = false;
          stopped = true;
          break;
        }
      }
      if (i == seg_last) {
        // A raw segment's reader works on its own registers.
        if (!seg_raw) k.in.set_regs(q);
        const bool ok = k.in.close_segment(term_check && !seg_trunc);
        seg_open = false;
        if (!ok) {
          int n = seg_first;
          if (modes & Cmodes_SEGMARK) {
            const int j = (type + 2) % 3;
            if (i - j - 1 >= seg_first) n = i - j;
          }
          b.num_passes = n;
          stopped = true;
          break;
        }
      }
    }
    if (seg_open) {
      if (!seg_raw) k.in.set_regs(q);
      k.in.close_segment(false);
    }
    if (!stopped) return;
    report_corruption(b);
  }
}

}  // namespace rv_core_local
