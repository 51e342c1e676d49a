// MQ decoder, context tables and the block decoder: the T.88 test sequence,
// table rules, and single code-blocks of streams made by opj_compress
// decoded exactly under every code-block style it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/decode/rv_mq_decoder.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rv_core_local;
using namespace rvu_core;

namespace {

std::vector<uint8_t> hex_bytes(const std::string& line) {
  std::vector<uint8_t> out;
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) out.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
  return out;
}

TEST(MqDecoder, T88SequenceDecodesWithOneContext) {
  std::ifstream f(std::string(ZR_TEST_DATA_DIR) + "/mq/t88-annex-h2.txt");
  ASSERT_TRUE(f.good());
  std::string line, enc, dec;
  while (std::getline(f, line)) {
    if (line.rfind("encoded:", 0) == 0) enc = line.substr(8);
    if (line.rfind("decoded:", 0) == 0) dec = line.substr(8);
  }
  std::vector<uint8_t> data = hex_bytes(enc);
  const std::vector<uint8_t> expect = hex_bytes(dec);
  ASSERT_EQ(data.size(), 30u);
  ASSERT_EQ(expect.size(), 32u);
  // The last two bytes are the terminating marker; the reader puts its own
  // there.
  const int len = int(data.size()) - 2;
  for (const bool flat : {false, true}) {
    rv_symbol_reader r;
    r.open_segment(data.data(), len, true);
    rv_mq_state ctx;
    rv_mq_init_context(ctx, 0);
    for (size_t i = 0; i < expect.size(); i++) {
      int v = 0;
      for (int b = 0; b < 8; b++)
        v = (v << 1) | (flat ? r.decode_symbol_flat(ctx) : r.decode_symbol(ctx));
      EXPECT_EQ(v, expect[i]) << "byte " << i << (flat ? " (branch-free)" : "");
    }
    r.close_segment(false);
    EXPECT_EQ(data[28], 0xFF);
    EXPECT_EQ(data[29], 0xAC);
  }
}

TEST(MqDecoder, BranchFreeDecisionsEqualTheUsualOnes) {
  // Random segments (rich in 0xFF and bytes after it) read through random
  // contexts of every state by both decision forms.
  std::mt19937 rng(23);
  for (int seg = 0; seg < 2000; seg++) {
    std::vector<uint8_t> data(size_t(1 + rng() % 64) + 2);
    for (auto& b : data) {
      const uint32_t x = rng() % 8;
      b = x == 0 ? 0xFF : x == 1 ? uint8_t(0x80 + rng() % 0x20) : uint8_t(rng());
    }
    std::vector<uint8_t> copy = data;
    const int len = int(data.size()) - 2;
    rv_symbol_reader a, b;
    a.open_segment(data.data(), len, true);
    b.open_segment(copy.data(), len, true);
    rv_mq_state ca[4], cb[4];
    for (int k = 0; k < 4; k++) {
      const int s = int(rng() % 47);
      rv_mq_init_context(ca[k], s);
      rv_mq_init_context(cb[k], s);
    }
    for (int i = 0; i < 600; i++) {
      const int k = int(rng() % 4);
      ASSERT_EQ(a.decode_symbol(ca[k]), b.decode_symbol_flat(cb[k])) << seg << " " << i;
      ASSERT_EQ(ca[k].word, cb[k].word);
    }
    EXPECT_EQ(a.marker_count(), b.marker_count());
    EXPECT_EQ(a.close_segment(true), b.close_segment(true));
  }
}

// The decoder as usually written: a 16-bit interval, the code register
// taking one byte at a time, only when the renormalisation has used up the
// bits before it (a byte after 0xFF gives 7 bits, a marker endless 1s).
struct ByteAtATimeReader {
  const uint8_t* p;  // the segment followed by 0xFF 0xFF
  uint32_t A = 0x8000;
  uint64_t C = 0;  // wide: damaged data may carry out of 32 bits
  int ct = 0;
  int state[4] = {0, 0, 0, 0}, mps[4] = {0, 0, 0, 0};
  explicit ByteAtATimeReader(const uint8_t* data) : p(data) {
    C = uint64_t(*p) << 16;
    byte_in();
    C <<= 7;
    ct -= 7;
  }
  void byte_in() {
    if (*p == 0xFF) {
      if (p[1] > 0x8F) {
        C += 0xFF00;
        ct = 8;
      } else {
        p++;
        C += uint64_t(*p) << 9;
        ct = 7;
      }
    } else {
      p++;
      C += uint64_t(*p) << 8;
      ct = 8;
    }
  }
  int decode(int k) {
    const uint32_t qe = uint32_t(rv_mq_qe(state[k]));
    const int s = state[k];
    int d;
    A -= qe;
    bool lps;
    if ((C >> 16) < qe) {
      lps = A >= qe;
      A = qe;
    } else {
      C -= uint64_t(qe) << 16;
      if (A & 0x8000) return mps[k];
      lps = A < qe;
    }
    if (lps) {
      d = 1 - mps[k];
      if (rv_mq_switch(s)) mps[k] = 1 - mps[k];
      state[k] = rv_mq_nlps(s);
    } else {
      d = mps[k];
      state[k] = rv_mq_nmps(s);
    }
    do {
      if (ct == 0) byte_in();
      A <<= 1;
      C <<= 1;
      ct--;
    } while (!(A & 0x8000));
    return d;
  }
};

TEST(MqDecoder, DecisionsEqualThoseOfAByteAtATimeReader) {
  // Segments of every length up to 300 bytes, some plain, some rich in 0xFF
  // and in bytes after it with the top bit set, read through four contexts
  // of random states by both decision forms.
  std::mt19937 rng(41);
  for (int seg = 0; seg < 1500; seg++) {
    const bool plain = seg % 3 == 0;
    std::vector<uint8_t> data(size_t(seg % 300) + 2);
    for (auto& b : data) {
      const uint32_t x = rng() % 10;
      b = plain ? uint8_t(rng() % 255)
                : x == 0 ? 0xFF : x == 1 ? uint8_t(0x80 + rng() % 0x20) : uint8_t(rng());
    }
    const int len = int(data.size()) - 2;
    std::vector<uint8_t> ref_bytes(data.begin(), data.begin() + len);
    ref_bytes.push_back(0xFF);
    ref_bytes.push_back(0xFF);
    ByteAtATimeReader ref(ref_bytes.data());
    rv_symbol_reader r;
    const bool flat = seg % 2 == 1;
    r.open_segment(data.data(), len, true);
    rv_mq_state ctx[4];
    for (int k = 0; k < 4; k++) {
      const int s = int(rng() % 47);
      rv_mq_init_context(ctx[k], s);
      ref.state[k] = s;
    }
    // Past the segment's end too, into the marker's fill.
    const int symbols = 12 * len + 64;
    for (int i = 0; i < symbols; i++) {
      // A code register outside the interval (damaged data) leaves the
      // decisions to each reader's own convention.
      if ((ref.C >> 16) >= ref.A) break;
      const int k = int(rng() % 4);
      const int want = ref.decode(k);
      ASSERT_EQ(flat ? r.decode_symbol_flat(ctx[k]) : r.decode_symbol(ctx[k]), want)
          << "segment " << seg << " symbol " << i;
    }
    r.close_segment(false);
  }
}

TEST(MqDecoder, TransitionTable) {
  // Every entry: MPS half keeps the MPS, LPS half switches exactly in
  // states 0, 6 and 14; each word carries its state's Qe and MPS.
  for (int s = 0; s < 47; s++)
    for (int mps = 0; mps < 2; mps++) {
      rv_mq_state here;
      here.word = rv_mq_word(s, mps);
      EXPECT_EQ(here.state(), s);
      EXPECT_EQ(here.mps(), mps);
      EXPECT_EQ(here.qe(), uint32_t(rv_mq_qe(s)) << 8);
      rv_mq_state after_mps, after_lps;
      after_mps.word = rv_mq_next[(here.word & 0xFF) + 0];
      after_lps.word = rv_mq_next[(here.word & 0xFF) + 1];
      const int n = rv_mq_nmps(s), l = rv_mq_nlps(s);
      EXPECT_EQ(after_mps.state(), n);
      EXPECT_EQ(after_mps.mps(), mps);
      EXPECT_EQ(after_mps.qe(), uint32_t(rv_mq_qe(n)) << 8);
      const int lm = (s == 0 || s == 6 || s == 14) ? 1 - mps : mps;
      EXPECT_EQ(after_lps.state(), l);
      EXPECT_EQ(after_lps.mps(), lm);
      EXPECT_EQ(after_lps.qe(), uint32_t(rv_mq_qe(l)) << 8);
    }
  EXPECT_EQ(rv_mq_next[4 * 6 + 2 + 1] >> 1 & 1, 0u);
  EXPECT_EQ(rv_mq_next[4 * 46 + 2 + 1] >> 1 & 1, 1u);
  EXPECT_EQ(rv_mq_qe(46), 0x5601);
  EXPECT_EQ(rv_mq_qe(45), 0x0001);
}

// Context labels of T.800 Table D.1 and the sign contexts of Table D.3.
TEST(ContextTables, SignificanceAndSign) {
  auto idx = [](int tl, int t, int tr, int l, int r, int bl, int b, int br) {
    return tl | t << 1 | tr << 2 | l << 3 | r << 5 | bl << 6 | b << 7 | br << 8;
  };
  struct c {
    int h, v, d;
    int ll, hl, hh;
  } cases[] = {
      {2, 0, 0, 8, 4, 2},  {1, 1, 0, 7, 7, 2}, {1, 0, 1, 6, 3, 4},
      {1, 0, 0, 5, 3, 1},  {0, 2, 0, 4, 8, 2}, {0, 1, 0, 3, 5, 1},
      {0, 0, 2, 2, 2, 6},  {0, 0, 1, 1, 1, 3}, {0, 0, 0, 0, 0, 0},
      {0, 0, 3, 2, 2, 8},  {1, 0, 2, 6, 3, 7}, {0, 1, 1, 3, 6, 4},
      {2, 2, 4, 8, 8, 8},
  };
  for (const c& k : cases) {
    const int i = idx(k.d > 0, k.v > 0, k.d > 1, k.h > 0, k.h > 1, k.d > 2,
                      k.v > 1, k.d > 3);
    SCOPED_TRACE(testing::Message() << k.h << k.v << k.d);
    EXPECT_EQ(rv_significance_table(0)[i], k.ll);
    EXPECT_EQ(rv_significance_table(2)[i], k.ll);
    EXPECT_EQ(rv_significance_table(1)[i], k.hl);
    EXPECT_EQ(rv_significance_table(3)[i], k.hh);
    EXPECT_EQ(rv_significance_table(3)[i | 16], k.hh);  // bit 4 ignored
  }
  // (h, v) -> context, xor.
  struct s {
    int h, v, ctx, x;
  } signs[] = {{1, 1, 13, 0},  {1, 0, 12, 0}, {1, -1, 11, 0}, {0, 1, 10, 0},
               {0, 0, 9, 0},   {0, -1, 10, 1}, {-1, 1, 11, 1}, {-1, 0, 12, 1},
               {-1, -1, 13, 1}};
  auto pair = [](int v) { return v == 0 ? 0 : (v > 0 ? 1 : 3); };
  for (const s& k : signs) {
    // Contribution through one neighbour of each direction, then the same
    // contribution cancelled and restored by the other neighbour.
    const int i = pair(k.v) | pair(k.h) << 2;
    EXPECT_EQ(rv_sign_table[i], 2 * (k.ctx - 9) + k.x) << k.h << " " << k.v;
    const int j = pair(k.v) << 6 | pair(k.h) << 4 | (k.h ? 0 : (1 << 2 | 3 << 4));
    EXPECT_EQ(rv_sign_table[j], 2 * (k.ctx - 9) + k.x) << k.h << " " << k.v;
    // A negative mark without significance counts for nothing.
    EXPECT_EQ(rv_sign_table[i | 2 << 4 | 2 << 6], rv_sign_table[i]);
  }
}

TEST(MqDecoder, SegmentEnds) {
  // A zero-byte MQ segment reads only the two marker bytes put after it.
  std::vector<uint8_t> buf = {0x12, 0x34, 0x56};
  rv_symbol_reader r;
  r.open_segment(buf.data() + 1, 0, true);
  rv_mq_state ctx;
  rv_mq_init_context(ctx, 0);
  for (int i = 0; i < 100; i++) r.decode_symbol(ctx);
  EXPECT_GE(r.marker_count(), 1);
  r.close_segment(false);
  EXPECT_EQ(buf[1], 0x34);
  EXPECT_EQ(buf[2], 0x56);

  // Raw: 0xFF then 0x8F is data with a stuffed bit; 0x90 a marker.
  std::vector<uint8_t> raw = {0xFF, 0x8F, 0, 0};
  r.open_segment(raw.data(), 2, false);
  int bits = 0;
  for (int i = 0; i < 15; i++) bits = (bits << 1) | r.raw_bit();
  EXPECT_EQ(bits, (0xFF << 7) | 0x0F);
  r.close_segment(false);
  std::vector<uint8_t> mark = {0xFF, 0x90, 0, 0};
  r.open_segment(mark.data(), 2, false);
  for (int i = 0; i < 8; i++) r.raw_bit();
  for (int i = 0; i < 20; i++) EXPECT_EQ(r.raw_bit(), 1);
  r.close_segment(false);

  // Raw termination: the remaining low bits must be 0101...
  for (int fill : {0x55, 0x54}) {
    std::vector<uint8_t> b = {uint8_t(0xA0 | (fill & 0x0F)), 0, 0};
    r.open_segment(b.data(), 1, false);
    for (int i = 0; i < 4; i++) r.raw_bit();
    EXPECT_EQ(r.close_segment(true), fill == 0x55) << fill;
  }
}

// ---------------------------------------------------------------------------
// Code-blocks of opj_compress streams.  A 64x64 image with one resolution
// and 64x64 blocks is a single block in a single packet; the test reads the
// packet header itself (no tag-tree depth, one layer).

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

struct bit_in {
  const std::vector<uint8_t>& d;
  size_t pos;
  int left = 0;
  uint8_t byte = 0;
  int bit() {
    if (left == 0) {
      left = byte == 0xFF ? 7 : 8;
      byte = d.at(pos++);
    }
    return (byte >> --left) & 1;
  }
  int bits(int n) {
    int v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return v;
  }
};

struct single_block {
  int K = 0, Z = 0, passes = 0, modes = 0;
  std::vector<int> pass_lengths;
  std::vector<uint8_t> body;
  size_t body_pos = 0;  // offset of the body in the stream
};

int floor_log2(int v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    n++;
  }
  return n;
}

bool parse_single_block(const std::vector<uint8_t>& s, single_block& out) {
  size_t p = 2;
  int guard = 0, eps = 0;
  while (p + 4 <= s.size()) {
    const int marker = s[p] << 8 | s[p + 1];
    if (marker == 0xFF93) {
      p += 2;
      break;
    }
    const int len = s[p + 2] << 8 | s[p + 3];
    if (marker == 0xFF5C) {
      guard = s[p + 4] >> 5;
      eps = s[p + 5] >> 3;
    }
    if (marker == 0xFF52) out.modes = s[p + 12];
    p += marker == 0xFF90 ? 12 : size_t(2 + len);
  }
  out.K = guard + eps - 1;
  bit_in in{s, p};
  if (!in.bit()) return false;  // empty packet
  if (!in.bit()) return false;  // not included in layer 0
  while (!in.bit()) out.Z++;
  int n;
  if (!in.bit())
    n = 1;
  else if (!in.bit())
    n = 2;
  else if ((n = in.bits(2)) < 3)
    n += 3;
  else if ((n = in.bits(5)) < 31)
    n += 6;
  else
    n = 37 + in.bits(7);
  out.passes = n;
  int lblock = 3;
  while (in.bit()) lblock++;
  std::vector<rv_segment_info> segs;
  rv_block_segments(out.modes, n, 3 * (out.K - out.Z) - 2, segs);
  out.pass_lengths.assign(size_t(n), 0);
  int total = 0;
  for (const rv_segment_info& g : segs) {
    const int len = in.bits(lblock + floor_log2(g.num_passes));
    out.pass_lengths[size_t(g.first_pass + g.num_passes - 1)] = len;
    total += len;
  }
  size_t q = in.pos;
  if (in.left == 0 && in.byte == 0xFF) q++;
  out.body_pos = q;
  if (q + size_t(total) > s.size()) return false;
  out.body.assign(s.begin() + long(q), s.begin() + long(q) + total);
  return true;
}

std::vector<int> decode_values(const single_block& sb, rv_codeblock_record& rec,
                               int passes, bool resilient = false,
                               bool fussy = false) {
  rec.rows = rec.cols = 64;
  rec.modes = sb.modes;
  rec.orientation = 0;
  rec.resilient = resilient;
  rec.fussy = fussy;
  rec.magnitude_bitplanes = sb.K;
  rec.zero_bitplanes = sb.Z;
  rec.num_passes = passes;
  rec.pass_lengths = sb.pass_lengths;
  rec.set_bytes(sb.body.data(), int(sb.body.size()));
  rv_block_decoder dec;
  dec.decode_block(rec);
  std::vector<int> v(64 * 64);
  for (int i = 0; i < 64 * 64; i++) {
    const uint32_t x = uint32_t(rec.samples[i]);
    const int m = int((x & 0x7FFFFFFFu) >> (31 - sb.K));
    v[size_t(i)] = (x >> 31) ? -m : m;
  }
  return v;
}

class OpjBlocks : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/blockdec_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    pixels.resize(64 * 64);
    std::mt19937 rng(7);
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
        int v = (x * 3 + y * 2) + int(rng() % 40);
        if ((x / 16 + y / 16) & 1) v = 255 - v / 2;
        if (x > 40 && y > 40) v = 128;  // a flat patch for run mode
        pixels[size_t(y * 64 + x)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    FILE* f = std::fopen((dir + "/in.pgm").c_str(), "wb");
    std::fprintf(f, "P5\n64 64\n255\n");
    std::fwrite(pixels.data(), 1, pixels.size(), f);
    std::fclose(f);
  }
  static void TearDownTestSuite() { run("rm -rf '" + dir + "'"); }

  static std::vector<uint8_t> stream(int m) {
    const std::string out = dir + "/m" + std::to_string(m) + ".j2k";
    run("opj_compress -i '" + dir + "/in.pgm' -o '" + out + "' -n 1 -b 64,64 -M " +
        std::to_string(m) + " >/dev/null 2>&1");
    return read_file(out);
  }

  static std::string dir;
  static std::vector<uint8_t> pixels;
};
std::string OpjBlocks::dir;
std::vector<uint8_t> OpjBlocks::pixels;

TEST_F(OpjBlocks, EveryStyleDecodesExactly) {
  for (int m : {0, 1, 2, 4, 8, 16, 32, 63}) {
    SCOPED_TRACE(m);
    const std::vector<uint8_t> s = stream(m);
    ASSERT_FALSE(s.empty()) << "opj_compress wrote nothing";
    single_block sb;
    ASSERT_TRUE(parse_single_block(s, sb));
    EXPECT_EQ(sb.modes, m);
    rv_codeblock_record rec;
    const std::vector<int> v = decode_values(sb, rec, sb.passes, true);
    int bad = 0;
    for (int i = 0; i < 64 * 64; i++)
      if (v[size_t(i)] + 128 != pixels[size_t(i)]) bad++;
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(rec.num_passes, sb.passes);
    EXPECT_FALSE(rec.corruption_reported);
  }
}

TEST_F(OpjBlocks, DamagedSegmentsAreDroppedOrRefused) {
  for (int m : {16, 32}) {
    SCOPED_TRACE(m);
    const std::vector<uint8_t> s = stream(m);
    single_block sb;
    ASSERT_TRUE(parse_single_block(s, sb));
    // Damage a byte about two thirds into the body.
    single_block bad = sb;
    const size_t at = bad.body.size() * 2 / 3;
    bad.body[at] = uint8_t(bad.body[at] ^ 0x5A);
    if (bad.body[at] == 0xFF) bad.body[at] = 0x3C;

    rv_test::scoped_collectors msgs;
    rv_codeblock_record rec;
    const std::vector<int> got = decode_values(bad, rec, bad.passes, true);
    EXPECT_TRUE(rec.corruption_reported);
    EXPECT_LT(rec.num_passes, sb.passes);
    EXPECT_EQ(msgs.warnings().messages, 1);
    EXPECT_NE(msgs.warnings().text.find("One or more corrupted block bit-streams detected."),
              std::string::npos);
    // Exactly a clean decode of the passes kept.
    rv_codeblock_record clean;
    EXPECT_EQ(got, decode_values(sb, clean, rec.num_passes, true));
    // Decoding the same record again gives no second warning.
    rec.num_passes = bad.passes;
    rv_block_decoder().decode_block(rec);
    EXPECT_EQ(msgs.warnings().messages, 1);

    // The passes kept lie before the damage.
    int before = 0;
    for (int i = 0; i < rec.num_passes; i++) before += sb.pass_lengths[size_t(i)];
    EXPECT_LE(size_t(before), m == 16 ? bad.body.size() : at + 1);

    rv_codeblock_record fussy;
    bool thrown = false;
    try {
      decode_values(bad, fussy, bad.passes, false, true);
    } catch (int) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_NE(msgs.errors().text.find("incorrectly terminated codeword segment"),
              std::string::npos);
  }
}

// The segment openings of the decoder against the rules of code-block
// packet headers: number of passes per segment for every style mixture.
TEST(BlockSegments, AgreeWithHeaderRules) {
  const int styles[] = {Cmodes_BYPASS, Cmodes_BYPASS_E1, Cmodes_BYPASS_E2,
                        Cmodes_RESTART};
  for (int combo = 0; combo < 16; combo++) {
    int modes = 0;
    for (int k = 0; k < 4; k++)
      if (combo & (1 << k)) modes |= styles[k];
    for (int n = 1; n <= 164; n++) {
      std::vector<rv_segment_info> segs;
      rv_block_segments(modes, n, 164, segs);
      // Independent model: pass i ends a segment when terminated.
      int mq_before = 0;
      if (modes & Cmodes_BYPASS) {
        mq_before = 10;
        if (modes & Cmodes_BYPASS_E1) mq_before -= 3;
        if (modes & Cmodes_BYPASS_E2) mq_before -= 6;
      }
      std::vector<int> expect;
      int start = 0;
      for (int i = 0; i < n; i++) {
        bool ends;
        if (modes & Cmodes_RESTART)
          ends = true;
        else if (!(modes & Cmodes_BYPASS))
          ends = false;
        else if (i < mq_before)
          ends = i == mq_before - 1;
        else
          ends = (i % 3) != 1;  // cleanup, and refinement closing a raw pair
        if (ends || i == n - 1) {
          expect.push_back(i + 1 - start);
          start = i + 1;
        }
      }
      std::vector<int> got;
      for (const rv_segment_info& g : segs) got.push_back(g.num_passes);
      ASSERT_EQ(got, expect) << "modes " << modes << " passes " << n;
    }
  }
  // BYPASS_E1 alone starts with 7, 2, 1, 2.
  std::vector<rv_segment_info> segs;
  rv_block_segments(Cmodes_BYPASS | Cmodes_BYPASS_E1, 12, 164, segs);
  ASSERT_GE(segs.size(), 4u);
  EXPECT_EQ(segs[0].num_passes, 7);
  EXPECT_EQ(segs[1].num_passes, 2);
  EXPECT_TRUE(segs[1].raw);
  EXPECT_EQ(segs[2].num_passes, 1);
  EXPECT_FALSE(segs[2].raw);
  EXPECT_EQ(segs[3].num_passes, 2);
}

// Small hand-made blocks: a 1x1 block of one cleanup pass and the absent
// rows of a short last stripe.
TEST(BlockDecoder, OneByOneBlock) {
  // An MQ segment of all-ones decisions is hard to craft by hand; decode a
  // segment and check only structural facts: the single sample is either 0
  // or 1.5 x 2^p at bit-plane 30 - Z, and no state reaches the absent rows.
  for (int byte = 0; byte < 256; byte += 17) {
    rv_codeblock_record rec;
    rec.rows = rec.cols = 1;
    rec.magnitude_bitplanes = 8;
    rec.zero_bitplanes = 3;
    rec.num_passes = 1;
    rec.pass_lengths = {2};
    const uint8_t data[2] = {uint8_t(byte), 0x00};
    rec.set_bytes(data, 2);
    rv_block_decoder().decode_block(rec);
    const uint32_t m = uint32_t(rec.samples[0]) & 0x7FFFFFFFu;
    EXPECT_TRUE(m == 0 || m == (3u << 26)) << byte;
    for (int r = 1; r < 4; r++) EXPECT_EQ(rec.samples[r], 0);
  }
}

}  // namespace
