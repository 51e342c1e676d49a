// MQ decoder segments and the block coder's context tables.
#include "core/jpeg2000/decode/rv_mq_decoder.h"

#include <cstring>

namespace rv_core_local {

namespace {

// The three arrays share one index, the probability state 0 to 46, so a change to one row must
// keep the others in step. build_next folds them at compile time into the packed words that
// decoding follows. State 46 is its own successor both ways, so a context in it never adapts.
constexpr uint16_t kQe[47] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801,
    0x3801, 0x3001, 0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801,
    0x3801, 0x3401, 0x3001, 0x2801, 0x2401, 0x2201, 0x1C01, 0x1801, 0x1601,
    0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1,
    0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009, 0x0005,
    0x0001, 0x5601};
constexpr uint8_t kNmps[47] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12,
                           13, 29, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                           37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};
constexpr uint8_t kNlps[47] = {1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18,
                           20, 21, 14, 14, 15, 16, 17, 18, 19, 19, 20, 21,
                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                           34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};

constexpr int min2(int a) { return a < 2 ? a : 2; }
constexpr bool switches(int s) { return s == 0 || s == 6 || s == 14; }
// The low byte is at most 4 * 46 + 2 = 186 and is even, which leaves bit 0 free to select the LPS
// successor at index + 1.
constexpr uint64_t mq_word(int s, int mps) {
  return (uint64_t(kQe[s]) << 40) | uint64_t(4 * s + 2 * mps);
}

// Bits 3 and 5 of idx are the horizontal neighbours, 1 and 7 the vertical, 0, 2, 6 and 8 the
// diagonal. Table 1 is table 0 with h and v exchanged, while table 2 ranks by diagonals first. For
// idx 0x28 (h = 2, the rest 0) the three tables give 8, 4 and 2.
constexpr void build_significance(rv_block_coder_tables& out) {
  for (int idx = 0; idx < 512; idx++) {
    const int h = ((idx >> 3) & 1) + ((idx >> 5) & 1);
    const int v = ((idx >> 1) & 1) + ((idx >> 7) & 1);
    const int d = (idx & 1) + ((idx >> 2) & 1) + ((idx >> 6) & 1) + ((idx >> 8) & 1);
    for (int t = 0; t < 2; t++) {
      const int p = t == 0 ? h : v;  // primary direction
      const int q = t == 0 ? v : h;
      int ctx = 0;
      if (p == 2)
        ctx = 8;
      else if (p == 1)
        ctx = q > 0 ? 7 : (d > 0 ? 6 : 5);
      else if (q == 2)
        ctx = 4;
      else if (q == 1)
        ctx = 3;
      else
        ctx = d >= 2 ? 2 : (d == 1 ? 1 : 0);
      out.significance[t][idx] = uint8_t(ctx);
    }
    const int hv = h + v;
    int ctx = 0;
    if (d >= 3)
      ctx = 8;
    else if (d == 2)
      ctx = hv > 0 ? 7 : 6;
    else if (d == 1)
      ctx = 3 + min2(hv);
    else
      ctx = min2(hv);
    out.significance[2][idx] = uint8_t(ctx);
  }
}

// The low bit of a pair means significant; without it the negative bit is ignored.
constexpr int sign_contribution(int idx, int pair) {
  const int bits = (idx >> (2 * pair)) & 3;
  if (!(bits & 1)) return 0;
  return (bits & 2) ? -1 : 1;
}

constexpr void build_sign(rv_block_coder_tables& out) {
  for (int idx = 0; idx < 256; idx++) {
    int h = sign_contribution(idx, 1) + sign_contribution(idx, 2);  // left, right
    int v = sign_contribution(idx, 0) + sign_contribution(idx, 3);  // top, bottom
    h = h > 0 ? 1 : (h < 0 ? -1 : 0);
    v = v > 0 ? 1 : (v < 0 ? -1 : 0);
    int offset = 0, x = 0;
    // Negating both h and v keeps the context and flips the XOR bit: h = 1, v = -1 gives offset 2
    // and entry 4, while h = -1, v = 1 gives offset 2 and entry 5.
    if (h != 0) {
      offset = 3 + (h > 0 ? v : -v);
      x = h < 0 ? 1 : 0;
    } else {
      offset = v < 0 ? -v : v;
      x = v < 0 ? 1 : 0;
    }
    out.sign[idx] = uint8_t(2 * offset + x);
  }
}

// e is 2 * state + MPS, so 2 * e equals the low byte that mq_word packs. From state 0 with MPS 0,
// entry 0 leads to state 1 with MPS 0 and entry 1 to state 1 with MPS 1, since state 0 switches.
constexpr void build_next(rv_block_coder_tables& out) {
  for (int e = 0; e < 94; e++) {
    const int s = e >> 1, mps = e & 1;
    out.next[2 * e] = mq_word(kNmps[s], mps);
    out.next[2 * e + 1] = mq_word(kNlps[s], switches(s) ? 1 - mps : mps);
  }
}

constexpr void build_reset(rv_block_coder_tables& out) {
  for (int k = 0; k < 18; k++) out.reset[k] = mq_word(k == 0 ? 4 : (k == 9 ? 3 : 0), 0);
}

constexpr rv_block_coder_tables build_tables() {
  rv_block_coder_tables out{};
  build_significance(out);
  build_sign(out);
  build_next(out);
  build_reset(out);
  return out;
}

}  // namespace

// Constant data, computed by the compiler.
constexpr rv_block_coder_tables rv_coder_tables = build_tables();



int rv_mq_qe(int s) { return kQe[s]; }
int rv_mq_nmps(int s) { return kNmps[s]; }
int rv_mq_nlps(int s) { return kNlps[s]; }
bool rv_mq_switch(int s) { return switches(s); }
uint64_t rv_mq_word(int s, int mps) { return mq_word(s, mps); }

// The 0xFF 0xFF put after the data reads as a marker, which stops ptr from advancing further, so
// readers need no length test. Close an open segment before opening the next: `saved` holds a
// single pair of bytes.
void rv_symbol_reader::open_segment(uint8_t* data, int length, bool mq) {
  if (length < 0) length = 0;
  seg_start = data;
  seg_length = length;
  seg_end = data + length;
  saved[0] = data[length];
  saved[1] = data[length + 1];
  data[length] = 0xFF;
  data[length + 1] = 0xFF;
  ptr = data;
  last = 0;
  t = 0;
  mq_mode = mq;
  active = true;
  if (!mq) return;
  markers = 0;
  read_bits = 0;
  rv_mq_regs r{kHalf, 0, 0};
  append_byte(r);
  append_byte(r);
  // Two plain bytes 0x12 0x34 leave C = 0x1234 << 39 and t = 1; if the first is 0xFF and the
  // second is stuffed, t ends at 0.
  r.C <<= 15;
  r.t -= 15;
  set_regs(r);
}

// The valid bits end t below bit 40, and the new byte goes directly under them. t must be at most
// 32, or the shift count turns negative.
inline __attribute__((always_inline)) void rv_symbol_reader::append_byte(rv_mq_regs& r) {
  if (last != 0xFF) {
    last = *ptr++;
    r.C += uint64_t(last) << (32 - r.t);
    r.t += 8;
    read_bits += 8;
  } else if (*ptr < 0x90) {
    last = *ptr++;
    r.C += uint64_t(last) << (33 - r.t);
    r.t += 7;
    read_bits += 7;
  } else {
    // Neither ptr nor `last` changes, so each later call lands here again.
    markers++;
    r.C += uint64_t(0xFF) << (32 - r.t);
    r.t += 8;
    read_bits += 8;
  }
}

rv_mq_regs rv_symbol_reader::refill_and_shift(rv_mq_regs r, int n) {
  // The usual case: the last byte read is not 0xFF, nor are the bytes that
  // fit below the valid bits (the next eight lie in the segment).  Those
  // are appended at once, where the loop below would put them one by one.
  if (last != 0xFF && r.t <= 32 && seg_end - ptr >= 8) {
    uint64_t v;
    std::memcpy(&v, ptr, 8);
    v = __builtin_bswap64(v);
    const int k = (40 - r.t) >> 3;  // 1 to 5 bytes
    // A high bit in each byte of v that is 0xFF.
    const uint64_t x = ~v;
    // A byte of x is zero just where v has 0xFF. Adding 0x7F to the low seven bits cannot carry
    // into the next byte, and sets the high bit unless those bits are all zero.
    const uint64_t ff = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) &
                        0x8080808080808080ull;
    if ((ff >> (64 - 8 * k)) == 0) {
      const uint64_t w = v >> (64 - 8 * k);
      r.C += w << (40 - r.t - 8 * k);
      r.t += 8 * k;
      read_bits += 8 * k;
      last = uint32_t(w & 0xFF);
      ptr += k;
      if (n <= r.t) {
        r.A <<= n;
        r.C <<= n;
        r.t -= n;
        return r;
      }
    }
  }
  for (;;) {
    // Buffered bits are used up before a byte from 0x80 to 0x8F is appended. With n = 5 and t = 3,
    // three shifts happen here and n = 2 remains for the end.
    if (last == 0xFF && r.t > 0 && uint8_t(*ptr - 0x80) < 0x10) {
      if (n <= r.t) break;
      r.A <<= r.t;
      r.C <<= r.t;
      n -= r.t;
      r.t = 0;
    }
    if (r.t > 32) break;
    append_byte(r);
  }
  r.A <<= n;
  r.C <<= n;
  r.t -= n;
  return r;
}

// The check reads the members C and t, so checked-out registers must be set back first. The
// overwritten bytes are restored whatever the check finds.
bool rv_symbol_reader::close_segment(bool check) {
  bool ok = true;
  if (!active) return !check;
  uint8_t* end = seg_start + seg_length;
  if (check) {
    if (mq_mode) {
      // The state a reader fetching each byte only when its bits are needed
      // would have: the fewest bytes (and marker fills) covering the bits
      // consumed, the bits of them not consumed, and C at the 32-bit scale.
      const int64_t consumed = read_bits - t;
      const uint8_t* p = seg_start;
      uint32_t prev = 0;
      int lazy_markers = 0;
      int64_t bits = 0;
      while (bits < consumed) {
        if (prev != 0xFF) {
          prev = *p++;
          bits += 8;
        } else if (*p < 0x90) {
          prev = *p++;
          bits += 7;
        } else {
          lazy_markers++;
          bits += 8;
        }
      }
      int lazy_t = int(bits - consumed);
      const uint32_t c32 = uint32_t(C >> 32);
      // True only once the first 0xFF placed after the segment has been taken as a byte.
      ok = p > end;
      lazy_markers++;
      if (lazy_t == 0) {
        lazy_markers++;
        lazy_t = 8;
      }
      if (lazy_markers != 2 && lazy_markers != 3) ok = false;
      if ((c32 >> (24 - lazy_t)) != 0) ok = false;
    } else {
      // Unused low bits must alternate from 0: with t = 3, 0x55 >> 5 is binary 010. After a
      // used-up 0xFF, a final stuffed byte starts with an extra 0, hence 0x2A.
      uint32_t pattern = 0x55;
      if (ptr < end && last == 0xFF && t == 0) {
        last = *ptr++;
        t = 8;
        pattern = 0x2A;
      }
      if (ptr != end) ok = false;
      const uint32_t mask = (1u << t) - 1;
      if ((last & mask) != (pattern >> (8 - t))) ok = false;
    }
  }
  end[0] = saved[0];
  end[1] = saved[1];
  active = false;
  return ok;
}

}  // namespace rv_core_local
