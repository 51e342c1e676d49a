// MQ arithmetic decoder, raw (bypass) bit reading and the context tables of
// the embedded block coder.
//
// Qe values are stored at 256 times the scale of the usual software
// convention (0x800000 stands for 0x8000); the reader's registers are 64-bit,
// a further 2^32 above that, with code bits buffered below.  The tables are
// built by static initialisers and are read-only afterwards.
#pragma once

#include <cstdint>

namespace rv_core_local {

struct rv_mq_transition;

// State of one context: Qe << 8 plus the MPS in bit 0, Qe << 8 alone, and
// the transition entry of the current (state, MPS) pair.
struct rv_mq_state {
  uint32_t qe_and_mps = 0;
  uint32_t qe = 0;
  const rv_mq_transition* transition = nullptr;
};

// What a context becomes after an MPS and after an LPS decision.
struct rv_mq_transition {
  rv_mq_state mps;
  rv_mq_state lps;
};

static_assert(sizeof(rv_mq_state) == 16 && sizeof(rv_mq_transition) == 32,
              "decode_symbol picks the lps entry at the mps entry's address + 16");

// 94 entries, index 2 x state + MPS.
extern const rv_mq_transition* const rv_mq_transitions;

// Qe (unscaled) and the transition rules of probability state s (0..46).
int rv_mq_qe(int s);
int rv_mq_nmps(int s);
int rv_mq_nlps(int s);
bool rv_mq_switch(int s);

// Sets a context to state `s` with MPS 0.
inline void rv_mq_init_context(rv_mq_state& ctx, int s) {
  ctx.transition = &rv_mq_transitions[2 * s];
  ctx.qe_and_mps = uint32_t(rv_mq_qe(s)) << 8;
  ctx.qe = ctx.qe_and_mps;
}

// Significance-context tables (512 entries each, indexed by the 9-bit
// neighbourhood, bit 4 ignored): 0 for LL and LH, 1 for HL, 2 for HH.
extern const uint8_t* const rv_significance_tables[3];
// The table for a subband orientation (0 LL, 1 HL, 2 LH, 3 HH).
inline const uint8_t* rv_significance_table(int orientation) {
  return rv_significance_tables[orientation == 1 ? 1 : (orientation == 3 ? 2 : 0)];
}
// Sign-context table: index = pairs (significant, negative) of the top,
// left, right and bottom neighbours in bits 0-1, 2-3, 4-5, 6-7; entry =
// 2 x (context - 9) + XOR bit.
extern const uint8_t* const rv_sign_table;

// Decoder over one codeword segment at a time, MQ or raw.
class rv_symbol_reader {
 public:
  // Opens `length` bytes at `data`.  The two bytes after them are saved and
  // replaced by 0xFF 0xFF until close_segment, so the buffer must have
  // room for them.
  void open_segment(uint8_t* data, int length, bool mq);
  // Ends the segment; with `check` true, returns whether it was terminated
  // as a predictably terminated segment is.  Restores the saved bytes.
  bool close_segment(bool check);

  // The usual decision (upper sub-interval, no renormalisation) takes one
  // branch; otherwise the exchange is resolved without branches.
  __attribute__((always_inline)) int decode_symbol(rv_mq_state& ctx) {
    const uint64_t qe = uint64_t(ctx.qe) << 32;
    const int mps = int(ctx.qe_and_mps & 1);
    A -= qe;
    // C >= qe and A >= one half as one test: halving keeps C's difference
    // signed (qe is even) and A stays below 2^56.
    if (__builtin_expect((int64_t((C >> 1) - (qe >> 1)) | int64_t(A - kHalf)) >= 0, 1)) {
      C -= qe;
      return mps;
    }
    const uint64_t lower = uint64_t(C < qe);
    const uint64_t lps = lower ^ uint64_t(A < qe);
    const uint64_t m = 0 - lower;
    C -= qe & ~m;
    A = (A & ~m) | (qe & m);
    // The next state: transition->mps, or transition->lps just after it.
    ctx = *reinterpret_cast<const rv_mq_state*>(reinterpret_cast<uintptr_t>(ctx.transition) +
                                                 uintptr_t(lps) * sizeof(rv_mq_state));
    renormalise();
    return mps ^ int(lps);
  }
  // The same decision without a branch on its outcome (only the rare refill
  // branches), for contexts whose decisions are hard to predict.
  __attribute__((always_inline)) int decode_symbol_flat(rv_mq_state& ctx) {
    const uint64_t qe = uint64_t(ctx.qe) << 32;
    const int mps = int(ctx.qe_and_mps & 1);
    const uint64_t a = A - qe;
    const uint64_t lower = uint64_t(C < qe);
    const uint64_t m = 0 - lower;
    const uint64_t na = (a & ~m) | (qe & m);
    C -= qe & ~m;
    // a >= one half leaves lps 0 (qe is below one half).
    const uint64_t lps = lower ^ uint64_t(a < qe);
    const uint64_t moves = 0 - uint64_t(na < kHalf);
    const uintptr_t here = reinterpret_cast<uintptr_t>(&ctx);
    const uintptr_t next =
        reinterpret_cast<uintptr_t>(ctx.transition) + uintptr_t(lps) * sizeof(rv_mq_state);
    ctx = *reinterpret_cast<const rv_mq_state*>(here ^ ((here ^ next) & moves));
    A = na;
    const int n = __builtin_clzll(na) - 8;
    if (__builtin_expect(n > t, 0)) {
      refill_and_shift(n);
    } else {
      A <<= n;
      C <<= n;
      t -= n;
    }
    return mps ^ int(lps);
  }
  // Two decisions in a fresh context of state 46, first bit high.
  __attribute__((always_inline)) int decode_uniform_pair() {
    rv_mq_state ctx;
    rv_mq_init_context(ctx, 46);
    int v = decode_symbol(ctx) << 1;
    return v | decode_symbol(ctx);
  }
  // Next raw bit of a bypass segment.
  int raw_bit() {
    if (t == 0) {
      if (last == 0xFF) {
        const uint8_t b = *ptr;
        if (b < 0x90) {
          last = b;
          ptr++;
          t = 7;
        } else {
          last = 0xFF;
          t = 8;
        }
      } else {
        last = *ptr++;
        t = 8;
      }
    }
    t--;
    return (last >> t) & 1;
  }

  int marker_count() const { return markers; }
  bool is_active() const { return active; }

 private:
  // A and C are held 2^32 times above the scale of the contexts' Qe, so C
  // keeps up to 32 code bits below the 16 compared with Qe; the t bits
  // just below them are valid.
  static constexpr uint64_t kHalf = uint64_t(0x800000) << 32;
  // Appends the next code byte below the valid bits: after 0xFF a byte
  // below 0x90 gives 7 bits (its top bit lands on the last bit before it),
  // a marker endless 1s.
  __attribute__((always_inline)) void append_byte() {
    if (last != 0xFF) {
      last = *ptr++;
      C += uint64_t(last) << (32 - t);
      t += 8;
      read_bits += 8;
    } else if (*ptr < 0x90) {
      last = *ptr++;
      C += uint64_t(last) << (33 - t);
      t += 7;
      read_bits += 7;
    } else {
      markers++;
      C += uint64_t(0xFF) << (32 - t);
      t += 8;
      read_bits += 8;
    }
  }
  // Shifts A and C left by n (more than t) with bytes appended until more
  // than 24 bits are buffered.  A byte after 0xFF with its top bit set
  // (damaged data) carries into the bit before it, so it is appended only
  // once every buffered bit is consumed, as a reader fetching each byte when
  // its bits are needed does; decisions then stay those of such a reader.
  __attribute__((always_inline)) void refill_and_shift(int n) {
    for (;;) {
      if (last == 0xFF && t > 0 && uint8_t(*ptr - 0x80) < 0x10) {
        if (n <= t) break;
        A <<= t;
        C <<= t;
        n -= t;
        t = 0;
      }
      if (t > 24) break;
      append_byte();
    }
    A <<= n;
    C <<= n;
    t -= n;
  }
  // Shifts A and C left until A reaches one half (bit 55).
  __attribute__((always_inline)) void renormalise() {
    const int n = __builtin_clzll(A) - 8;
    if (__builtin_expect(n > t, 0)) {
      refill_and_shift(n);
      return;
    }
    A <<= n;
    C <<= n;
    t -= n;
  }

  uint64_t A = 0, C = 0;
  int64_t read_bits = 0;  // code bits appended to C in this segment
  int t = 0;
  uint32_t last = 0;
  uint8_t* ptr = nullptr;
  int markers = 0;
  uint8_t* seg_start = nullptr;
  int seg_length = 0;
  uint8_t saved[2] = {0, 0};
  bool mq_mode = false;
  bool active = false;
};

}  // namespace rv_core_local
