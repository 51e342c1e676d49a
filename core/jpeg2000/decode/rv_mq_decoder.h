// MQ arithmetic decoder, raw (bypass) bit reading and the context tables of
// the embedded block coder.
//
// Qe values are stored at 256 times the scale of the usual software
// convention (0x800000 stands for 0x8000); the reader's registers are 64-bit,
// a further 2^32 above that, with code bits buffered below.  The tables are
// constant data, read-only and shared by every thread.
#pragma once

#include <cstdint>

namespace rv_core_local {

// State of one context in one word: Qe << 8 at the registers' scale (bits
// 40-54, so the word's top half is the Qe subtracted from A and C), and in
// the low byte 4 x probability state + 2 x MPS, the index of the pair of
// words it becomes after an MPS and after an LPS decision in rv_mq_next.
struct rv_mq_state {
  uint64_t word = 0;
  int state() const { return int(word & 0xFF) >> 2; }
  int mps() const { return int(word >> 1) & 1; }
  uint32_t qe() const { return uint32_t(word >> 32); }
};

// The tables of this file, constant data computed by the compiler.
struct rv_block_coder_tables {
  uint8_t significance[3][512];
  uint8_t sign[256];
  uint64_t next[188];
  // The block coder's 18 contexts as a reset leaves them: the run-length
  // context (9) in state 3, the first significance context (0) in state
  // 4, the others in state 0, each with MPS 0.
  uint64_t reset[18];
};
// Hidden: the block decoder then reaches the tables at a fixed offset from
// its code instead of through an address loaded from the global offset
// table, a load that would lie on each decision's path to its successor.
extern const rv_block_coder_tables rv_coder_tables __attribute__((visibility("hidden")));

// 188 words: entry 4 x state + 2 x MPS is the state after an MPS decision
// with renormalisation, the entry after it the state after an LPS decision.
constexpr const uint64_t* rv_mq_next = rv_coder_tables.next;

// Qe (unscaled) and the transition rules of probability state s (0..46).
int rv_mq_qe(int s);
int rv_mq_nmps(int s);
int rv_mq_nlps(int s);
bool rv_mq_switch(int s);
// The context word of state s with the given MPS.
uint64_t rv_mq_word(int s, int mps);

// Sets a context to state `s` with MPS 0.
inline void rv_mq_init_context(rv_mq_state& ctx, int s) { ctx.word = rv_mq_word(s, 0); }

// Significance-context tables (512 entries each, indexed by the 9-bit
// neighbourhood, bit 4 ignored): 0 for LL and LH, 1 for HL, 2 for HH.
// The table for a subband orientation (0 LL, 1 HL, 2 LH, 3 HH).
inline const uint8_t* rv_significance_table(int orientation) {
  return rv_coder_tables.significance[orientation == 1 ? 1 : (orientation == 3 ? 2 : 0)];
}
// Sign-context table: index = pairs (significant, negative) of the top,
// left, right and bottom neighbours in bits 0-1, 2-3, 4-5, 6-7; entry =
// 2 x (context - 9) + XOR bit.
constexpr const uint8_t* rv_sign_table = rv_coder_tables.sign;

// The registers of the decoder, checked out into locals by the block
// decoder's passes: A and C 2^32 times above the scale of the contexts' Qe,
// so C keeps up to 40 code bits below the 16 compared with Qe; the t bits
// just below them are valid.
struct rv_mq_regs {
  uint64_t A, C;
  int t;
};

// Decoder over one codeword segment at a time, MQ or raw.
class rv_symbol_reader {
 public:
  static constexpr uint64_t kHalf = uint64_t(0x800000) << 32;
  static constexpr uint64_t kQeMask = ~uint64_t(0xFFFFFFFF);

  // Opens `length` bytes at `data`.  The two bytes after them are saved and
  // replaced by 0xFF 0xFF until close_segment, so the buffer must have
  // room for them.
  void open_segment(uint8_t* data, int length, bool mq);
  // Ends the segment; with `check` true, returns whether it was terminated
  // as a predictably terminated segment is.  Restores the saved bytes.
  bool close_segment(bool check);

  rv_mq_regs regs() const { return {A, C, t}; }
  void set_regs(const rv_mq_regs& r) {
    A = r.A;
    C = r.C;
    t = r.t;
  }

  // One decision of context word X on checked-out registers.  The usual
  // decision (upper sub-interval, no renormalisation) takes one branch;
  // otherwise the exchange is resolved without branches.
  __attribute__((always_inline)) int decide(rv_mq_regs& r, uint64_t& X) {
    const uint64_t qe = X & kQeMask;
    const uint64_t a = r.A - qe;
    // C >= qe and A >= one half as one test: halving keeps C's difference
    // signed (qe is even) and A stays below 2^56.
    if (__builtin_expect((int64_t((r.C >> 1) - (qe >> 1)) | int64_t(a - kHalf)) >= 0, 1)) {
      r.A = a;
      r.C -= qe;
      return int(X >> 1) & 1;
    }
    return exchange(r, X, qe, a);
  }
  // The same decision without a branch on its outcome (only the rare refill
  // branches), for contexts whose decisions are hard to predict.
  __attribute__((always_inline)) int decide_flat(rv_mq_regs& r, uint64_t& X) {
    const uint64_t qe = X & kQeMask;
    return exchange(r, X, qe, r.A - qe);
  }
  // Four decisions of the run-length context that are all the MPS 0 with
  // no renormalisation, when they are: then the registers move past them
  // and the result is true.
  __attribute__((always_inline)) static bool skip_four_zeros(rv_mq_regs& r, uint64_t X) {
    const uint64_t q4 = (X & kQeMask) << 2;
    const uint64_t a = r.A - q4;
    if ((X & 2) != 0 || (int64_t((r.C >> 1) - (q4 >> 1)) | int64_t(a - kHalf)) < 0) return false;
    r.A = a;
    r.C -= q4;
    return true;
  }
  // Two decisions in a fresh context of state 46, first bit high.
  __attribute__((always_inline)) int uniform_pair(rv_mq_regs& r) {
    uint64_t X = kUniform;
    int v = decide(r, X) << 1;
    return v | decide(r, X);
  }

  // The same on the reader's own registers.
  int decode_symbol(rv_mq_state& ctx) {
    rv_mq_regs r = regs();
    const int d = decide(r, ctx.word);
    set_regs(r);
    return d;
  }
  int decode_symbol_flat(rv_mq_state& ctx) {
    rv_mq_regs r = regs();
    const int d = decide_flat(r, ctx.word);
    set_regs(r);
    return d;
  }
  int decode_uniform_pair() {
    rv_mq_regs r = regs();
    const int d = uniform_pair(r);
    set_regs(r);
    return d;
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
  static constexpr uint64_t kUniform = (uint64_t(0x5601) << 40) | (4 * 46);

  // Everything but the usual decision: a = A - qe.
  __attribute__((always_inline)) int exchange(rv_mq_regs& r, uint64_t& X, uint64_t qe,
                                              uint64_t a) {
    const bool lower = r.C < qe;
    uint64_t na = a;
#if defined(__x86_64__)
    // Conditional moves: the compiler may branch on `lower`, which is
    // hard to predict.
    const uint64_t c = r.C - qe;
    __asm__("cmp %[qe], %[C]\n\t"
            "cmovb %[qe], %[na]\n\t"
            "cmovae %[c], %[C]"
            : [na] "+r"(na), [C] "+r"(r.C)
            : [qe] "r"(qe), [c] "r"(c)
            : "cc");
#else
    na = lower ? qe : a;
    r.C = lower ? r.C : r.C - qe;
#endif
    // a >= one half leaves lps 0 (qe is below one half).
    const unsigned lps = unsigned(lower) ^ unsigned(a < qe);
    const uint64_t old = X;
    // Both successors are loaded before the decision is known.
    const uint64_t* const succ = rv_mq_next + (old & 0xFF);
    uint64_t next = succ[0];
    const uint64_t next_lps = succ[1];
#if defined(__x86_64__)
    __asm__("test %[lps], %[lps]\n\t"
            "cmovnz %[nl], %[x]\n\t"
            "bt $55, %[na]\n\t"  // na >= one half: no renormalisation
            "cmovc %[old], %[x]"
            : [x] "+r"(next)
            : [lps] "r"(lps), [nl] "r"(next_lps), [na] "r"(na), [old] "r"(old)
            : "cc");
#else
    next = lps ? next_lps : next;
    next = na < kHalf ? next : old;
#endif
    X = next;
    // 55 - the index of na's top bit: A's shift back to one half.
    const int n = 55 - (63 ^ __builtin_clzll(na));
    if (__builtin_expect(n > r.t, 0)) {
      r = refill_and_shift(rv_mq_regs{na, r.C, r.t}, n);
    } else {
      r.A = na << n;
      r.C <<= n;
      r.t -= n;
    }
    return (int(old >> 1) & 1) ^ int(lps);
  }

  // Appends the next code byte below the valid bits: after 0xFF a byte
  // below 0x90 gives 7 bits (its top bit lands on the last bit before it),
  // a marker endless 1s.
  void append_byte(rv_mq_regs& r);
  // Shifts A and C left by n (more than t) with bytes appended until more
  // than 32 bits are buffered.  A byte after 0xFF with its top bit set
  // (damaged data) carries into the bit before it, so it is appended only
  // once every buffered bit is consumed, as a reader fetching each byte when
  // its bits are needed does; decisions then stay those of such a reader.
  __attribute__((noinline)) rv_mq_regs refill_and_shift(rv_mq_regs r, int n);

  uint64_t A = 0, C = 0;
  int64_t read_bits = 0;  // code bits appended to C in this segment
  int t = 0;
  uint32_t last = 0;
  uint8_t* ptr = nullptr;
  int markers = 0;
  uint8_t* seg_start = nullptr;
  const uint8_t* seg_end = nullptr;  // seg_start + seg_length
  int seg_length = 0;
  uint8_t saved[2] = {0, 0};
  bool mq_mode = false;
  bool active = false;
};

}  // namespace rv_core_local
