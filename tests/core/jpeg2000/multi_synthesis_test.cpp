// The multi-component synthesis delivers rows through lines that count
// their readers: a row shared by several output components is read in
// turn, sources buffer their rows in stripes from one finalised pool, and
// an unsigned component's rows come level shifted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "engine_test_support.h"
#include "odd_row_streams.h"
#include "opj_photo_streams.h"
#include "rows_in_turn.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using bytes = std::vector<uint8_t>;

namespace {

bytes conformance(const std::string& name) {
  return zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/" + name));
}

// A reference PGX of the conformance set: its samples and signedness.
bool read_reference(const std::string& name, int& w, int& h, std::vector<int>& v) {
  const bytes d = zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/reference/" + name));
  size_t nl = 0;
  while (nl < d.size() && d[nl] != '\n') nl++;
  if (nl >= d.size()) return false;
  std::string head(d.begin(), d.begin() + long(nl));
  const bool big_endian = head.find("ML") != std::string::npos;
  const bool is_signed = head.find('-') != std::string::npos;
  for (char& c : head)
    if (c == '+' || c == '-') c = ' ';
  std::istringstream in(head.substr(head.find("PG") + 2));
  std::string endian;
  int depth = 0;
  in >> endian >> depth >> w >> h;
  if (!in || depth < 1 || depth > 16) return false;
  const size_t n = size_t(w) * size_t(h), bytes_per = depth > 8 ? 2 : 1;
  if (d.size() < nl + 1 + n * bytes_per) return false;
  v.resize(n);
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = d.data() + nl + 1 + i * bytes_per;
    int s = bytes_per == 1 ? p[0] : (big_endian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    if (is_signed && s >= (1 << (8 * bytes_per - 1))) s -= 1 << (8 * bytes_per);
    v[i] = s;
  }
  return true;
}

// Sample x of a delivered line as a number (floats and fixed point as
// fractions of the nominal range).
double sample(const rvu_multi_synthesis& ms, int c, const rvu_sample_line* l, int x) {
  const bool wide = ms.line_is_32bit(c);
  if (ms.line_is_reversible(c))
    return wide ? double(reinterpret_cast<const int32_t*>(l->buf)[x])
                : double(reinterpret_cast<const int16_t*>(l->buf)[x]);
  return wide ? double(reinterpret_cast<const float*>(l->buf)[x])
              : double(reinterpret_cast<const int16_t*>(l->buf)[x]) / 8192.0;
}

// One open tile of a stream with its synthesis.
struct opened {
  bytes data;
  rvu_simple_mem_source src;
  rvu_codestream cs;
  rvu_tile tile;
  rvu_multi_synthesis ms;
  int64_t pool_bytes = 0;
  opened(const bytes& d, int flags, int stripe_height = 1) : data(d), src(data.data(), int(data.size())) {
    cs.create(&src);
    tile = cs.open_tile(rvu_coords(0, 0));
    pool_bytes = ms.create(cs, tile, nullptr, nullptr, flags, stripe_height);
  }
  ~opened() {
    ms.destroy();
    tile.close();
    cs.destroy();
  }
};

// Every row of every output component, read in turn, as raw bytes.
std::vector<bytes> all_rows(rvu_multi_synthesis& ms) {
  std::vector<bytes> rows;
  EXPECT_TRUE(rv_test::for_each_row_in_turn(ms, [&](int c, int, rvu_sample_line* l) {
    const size_t b = size_t(l->width) * (ms.line_is_32bit(c) ? 4 : 2);
    rows.emplace_back(l->buf, l->buf + b);
  }));
  return rows;
}

}  // namespace

// a2_colr uses the colour transform: outputs 0 to 2 are made from the
// three sources together, so a row of one of them is delivered only after
// the others have taken the previous one; refused calls change nothing.
TEST(MultiSynthesis, RowsSharedThroughTheColourTransformAreReadInTurn) {
  const bytes j2k = conformance("a2_colr.j2c");
  ASSERT_FALSE(j2k.empty());
  struct call {
    int c;
    bool delivered;
  };
  const call calls[] = {{1, true}, {1, false}, {0, true},  {1, false}, {0, false},
                        {2, true}, {1, true},  {2, true},  {1, false}, {0, true},
                        {0, true}, {1, true},  {0, false}, {2, true},  {0, true}};
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    opened in_turn(j2k, flags), ref(j2k, flags);
    ASSERT_EQ(in_turn.ms.get_num_components(), 3);
    std::vector<std::vector<bytes>> expected(3);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) {
        rvu_sample_line* l = ref.ms.get_line(c);
        ASSERT_NE(l, nullptr);
        const size_t b = size_t(l->width) * (ref.ms.line_is_32bit(c) ? 4 : 2);
        expected[size_t(c)].emplace_back(l->buf, l->buf + b);
      }
    int step = 0;
    std::vector<int> rows(3, 0);
    for (const call& k : calls) {
      SCOPED_TRACE(step++);
      rvu_sample_line* l = in_turn.ms.get_line(k.c);
      ASSERT_EQ(l != nullptr, k.delivered);
      if (l == nullptr) continue;
      const bytes& want = expected[size_t(k.c)][size_t(rows[size_t(k.c)]++)];
      EXPECT_EQ(bytes(l->buf, l->buf + want.size()), want);
    }
  }
}

// Stripe heights: 0 is taken as 1 and anything above 256 as 256 (the pool
// holds the same lines), a taller stripe needs a larger pool, and the rows
// do not depend on the height.
TEST(MultiSynthesis, StripeHeightsBoundTheRingsAndNotTheRows) {
  const bytes j2k = conformance("a2_colr.j2c");
  ASSERT_FALSE(j2k.empty());
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    std::vector<bytes> rows_of_1;
    int64_t size_of_1 = 0;
    {
      opened o(j2k, flags, 1);
      size_of_1 = o.pool_bytes;
      rows_of_1 = all_rows(o.ms);
    }
    ASSERT_FALSE(rows_of_1.empty());
    struct row {
      int height;
      int same_pool_as;  // 0: none
    };
    for (const row& r : {row{0, 1}, row{5, 0}, row{255, 0}, row{256, 0}, row{1000, 256},
                         row{-1, 1}}) {
      SCOPED_TRACE(r.height);
      opened o(j2k, flags, r.height);
      if (r.same_pool_as == 1) {
        EXPECT_EQ(o.pool_bytes, size_of_1);
      }
      if (r.same_pool_as == 256) {
        opened o256(j2k, flags, 256);
        EXPECT_EQ(o.pool_bytes, o256.pool_bytes);
      }
      if (r.height > 1) {
        EXPECT_GT(o.pool_bytes, size_of_1);
      }
      if (r.height == 256) {
        opened o255(j2k, flags, 255);
        EXPECT_GT(o.pool_bytes, o255.pool_bytes);
      }
      EXPECT_EQ(all_rows(o.ms), rows_of_1);
    }
  }
}

// Without a multi-component transform every output is its source: an
// unsigned component's samples come less half its range (-128 for 8
// bits, -0.5 of the nominal range for irreversible samples), a signed
// one's as they are.  The conformance references are the oracle.
TEST(MultiSynthesis, UnsignedComponentsComeLevelShifted) {
  struct row {
    const char* stream;
    const char* reference;
    int shift;       // the level shift of the component's samples
    double bound;    // largest difference allowed (in samples)
  };
  for (const row& r : {row{"p0_01.j2k", "c1p0_01_0.pgx", 128, 0},
                       row{"p0_03.j2k", "c1p0_03_0.pgx", 0, 0},
                       row{"p0_02.j2k", "c1p0_02_0.pgx", 128, 1}}) {
    SCOPED_TRACE(r.stream);
    int w = 0, h = 0;
    std::vector<int> ref;
    ASSERT_TRUE(read_reference(r.reference, w, h, ref));
    for (int flags : {0, 1}) {
      SCOPED_TRACE(flags);
      opened o(conformance(r.stream), flags);
      // The first tile's rows, at their place in the image.
      rvu_dims image;
      o.cs.get_dims(0, image);
      const rvu_dims& place = o.ms.plane_dims(0);
      ASSERT_EQ(image.size, rvu_coords(h, w));
      ASSERT_EQ(o.ms.line_size(0), place.size);
      ASSERT_GT(place.size.y, 0);
      const int y0 = place.pos.y - image.pos.y, x0 = place.pos.x - image.pos.x;
      const int depth = o.cs.get_precision(0);
      double worst = 0;
      for (int y = 0; y < place.size.y; y++) {
        rvu_sample_line* l = o.ms.get_line(0);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->width, place.size.x);
        for (int x = 0; x < l->width; x++) {
          double v = sample(o.ms, 0, l, x);
          if (!o.ms.line_is_reversible(0)) v = std::floor(v * double(1 << depth) + 0.5);
          const int want = ref[size_t(y0 + y) * size_t(w) + size_t(x0 + x)];
          worst = std::max(worst, std::fabs(v + r.shift - want));
        }
      }
      EXPECT_EQ(o.ms.get_line(0), nullptr);
      EXPECT_LE(worst, r.bound);
    }
  }
}

// The 16-bit coefficients of an irreversible block: the shift is the first
// at which the largest magnitude passes 16383.
TEST(MultiSynthesis, SixteenBitCoefficientShifts) {
  struct row {
    std::vector<double> c;
    int shift;
    std::vector<int16_t> q;
  };
  for (const row& r : {row{{0.5, -0.25}, 15, {16384, -8192}},
                       row{{0.4999}, 16, {32761}},
                       row{{1.0, 0.3}, 14, {16384, 4915}},
                       row{{0.0}, 16, {0}},
                       row{{3.0, -1.0}, 13, {24576, -8192}}}) {
    std::vector<int16_t> q(r.c.size());
    EXPECT_EQ(rv_core_local::rv_fixed16_coefficients(r.c.data(), int(r.c.size()), q.data()),
              r.shift)
        << r.c[0];
    EXPECT_EQ(q, r.q) << r.c[0];
  }
}

// A colour transform declared (COD's transform byte) for fewer than three
// components, or for components 0 to 2 of unequal sub-sampling, is refused
// when the tile is set up.
TEST(MultiSynthesis, ColourTransformNeedsThreeMatchingComponents) {
  struct row {
    const char* stream;
    bool refused;
  };
  for (const row& r : {row{"a1_mono.j2c", true}, row{"p0_06.j2k", true},
                       row{"p0_05.j2k", true}, row{"p0_04.j2k", false},
                       row{"a2_colr.j2c", false}}) {
    SCOPED_TRACE(r.stream);
    bytes j2k = conformance(r.stream);
    size_t cod = 0;
    while (cod + 9 < j2k.size() && !(j2k[cod] == 0xFF && j2k[cod + 1] == 0x52)) cod++;
    ASSERT_LT(cod + 9, j2k.size());
    j2k[cod + 8] = 1;  // SGcod's multiple component transform
    const std::string error = rv_test::engine_error_of([&] {
      rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
      rvu_codestream cs;
      cs.create(&src);
      try {
        rvu_tile t = cs.open_tile(rvu_coords(0, 0));
        rvu_multi_synthesis ms;
        ms.create(cs, t, nullptr, nullptr, 0, 1);
        ms.destroy();
        t.close();
      } catch (...) {
        cs.destroy();
        throw;
      }
      cs.destroy();
    });
    if (r.refused)
      EXPECT_EQ(error,
                "Ruvello Core Error:\nIllegal colour transform specified when image has "
                "insufficient or incompatible colour components.");
    else
      EXPECT_EQ(error, "<none>");
  }
}

namespace {

// Domain names of the group's top-level queues ("-" for none).
std::vector<std::string> queue_domains(rvu_thread_env* env) {
  std::vector<std::string> out;
  for (rvu_thread_queue* q = env->get_first_queue(); q != nullptr; q = q->get_next_sibling())
    out.push_back(q->get_domain_name() ? q->get_domain_name() : "-");
  return out;
}

}  // namespace

// With an environment every source's queue joins it, in the transform
// domain when its stripes are double-buffered, and leaves it when the
// synthesis goes (with double-buffered stripes before any row was read,
// its filling under way); a queue the environment refuses is an engine
// error.
TEST(MultiSynthesis, SourceQueuesJoinTheEnvironment) {
  const bytes j2k = conformance("a2_colr.j2c");
  ASSERT_FALSE(j2k.empty());
  for (int flags : {0, 0x100}) {
    SCOPED_TRACE(flags);
    rv_test::thread_group group(1);
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src, group.env(0));
    rvu_tile t = cs.open_tile(rvu_coords(0, 0), group.env(0));
    rvu_multi_synthesis ms;
    ms.create(cs, t, group.env(0), nullptr, flags, 1);
    std::vector<std::string> domains = queue_domains(group.env(0));
    // The code-stream's background queue, then the three sources'.
    ASSERT_EQ(domains.size(), 4u);
    EXPECT_EQ(domains.back(), "Codestream-Background-Thread-Domain");
    domains.pop_back();
    // Queues without jobs of their own have no domain; with double-buffered
    // stripes each fills its ring by jobs in the transform domain.
    for (const std::string& d : domains)
      EXPECT_EQ(d, flags == 0 ? "-" : "Transform-Thread-Domain");
    if (flags == 0) {
      EXPECT_TRUE(rv_test::for_each_row_in_turn(ms, [&](int, int, rvu_sample_line*) {},
                                                group.env(0)));
    }
    ms.destroy();
    EXPECT_EQ(queue_domains(group.env(0)),
              std::vector<std::string>{"Codestream-Background-Thread-Domain"});
    t.close();
    cs.destroy();
  }
  rvu_thread_env env;  // no group created: every queue is refused
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  rvu_multi_synthesis ms;
  EXPECT_EQ(rv_test::engine_error_of([&] { ms.create(cs, t, &env, nullptr, 0, 1); }),
            "Ruvello Core Error:\nFailed to create thread queue inside "
            "`rv_multi_transform::construct'.  Possible cause is that the thread group might not "
            "have been created first using `rvu_thread_env::create', before passing its "
            "reference to `rvu_multi_analysis' or `rvu_multi_synthesis'.  Another possible cause "
            "is that the super-queue passed into the relevant `create' function was not itself "
            "successfully added to the thread group first -- you should check the return return "
            "value from `rvu_thread_entity::attach_queue'.");
  EXPECT_FALSE(ms.exists());
  t.close();
  cs.destroy();
}

// A creator's sample pool serves the tiles of a stream in turn, restarted
// for each: tiles of 64 x 48 of a 200 x 133 photograph (the last column 8
// wide, the last row 37 high, so that the pool serves smaller tiles from the
// block it holds and grows again for larger ones), reversible and
// irreversible: every tile's rows are those a synthesis with a pool of its
// own delivers.
class MultiSynthesisPool : public rv_test::OpjPhotoStreams {};

namespace {

// Decodes `j2k` tile by tile twice, under `discard` levels and `region`:
// with a synthesis of each tile's own, and with one object whose networks
// are made in a creator's pool restarted for each tile (`flags` for both,
// and `kept` besides for the second: 0x800 keeps its pullers from tile to
// tile).  Every tile's rows must be the same.  Returns the number of tiles.
// `alter`, when given, is called for the two tiles as they open, with the
// tile's number, and gives what undoes its change before they close.
using tile_change = std::function<std::function<void()>(rvu_tile&, rvu_tile&, int)>;
int CompareTileByTile(const bytes& j2k, int flags, int kept, int discard = 0,
                      const rvu_dims* region = nullptr, const tile_change& alter = nullptr) {
  rvu_simple_mem_source src_own(j2k.data(), int(j2k.size()));
  rvu_simple_mem_source src_kept(j2k.data(), int(j2k.size()));
  rvu_codestream own, other;
  rvu_sample_arena pool;
  rvu_multi_synthesis ms_kept;
  int tiles = 0;
  const std::string error = rv_test::engine_error_of([&] {
    own.create(&src_own);
    other.create(&src_kept);
    for (rvu_codestream* cs : {&own, &other})
      cs->apply_input_restrictions(0, 0, discard, 0, region);
    rvu_dims range;
    own.get_tile_range(range);
    for (int ty = 0; ty < range.size.y; ty++)
      for (int tx = 0; tx < range.size.x; tx++) {
        const rvu_coords at(range.pos.y + ty, range.pos.x + tx);
        SCOPED_TRACE(testing::Message() << "tile " << ty << ", " << tx);
        rvu_tile a = own.open_tile(at), b = other.open_tile(at);
        const std::function<void()> undo = alter ? alter(a, b, tiles) : nullptr;
        rvu_multi_synthesis ms_own;
        ms_own.create(own, a, nullptr, nullptr, flags, 1);
        pool.restart();
        ms_kept.create(other, b, nullptr, nullptr, flags | kept, 1, &pool);
        EXPECT_EQ(all_rows(ms_kept), all_rows(ms_own));
        ms_own.destroy();
        ms_kept.end_tile();
        if (undo) undo();
        a.close();
        b.close();
        tiles++;
      }
    ms_kept.destroy();
  });
  own.destroy();
  other.destroy();
  EXPECT_EQ(error, "<none>");
  return tiles;
}

}  // namespace

TEST_F(MultiSynthesisPool, ACreatorsPoolServesTilesInTurn) {
  for (const char* args : {"-t 64,48", "-I -r 20 -t 64,48"}) {
    SCOPED_TRACE(args);
    const bytes j2k = make(args);
    ASSERT_FALSE(j2k.empty());
    EXPECT_EQ(CompareTileByTile(j2k, 0, 0), 12);
  }
}

// Pullers kept from tile to tile (flag 0x800) deliver what pullers made
// for each tile do: one object creates the network of every tile in turn,
// moving its pullers on where the tile has the shape of the last and
// making them anew where it has not (the last column and row of the grid,
// tiles whose positions change the parity of a level, no wavelet levels),
// under reductions and regions, in 16-bit and 32-bit lines; and where a
// row of tiles has the other wavelet or is missing.
TEST_F(MultiSynthesisPool, PullersKeptFromTileToTile) {
  struct form {
    std::string what;
    bytes j2k;
    int discard;
    bool region;
  };
  std::vector<form> forms;
  for (const form& f : std::vector<form>{{"-t 64,48", {}, 0, false},
                                         {"-I -r 20 -t 64,48", {}, 0, false},
                                         {"-t 24,20 -n 4 -b 8,8", {}, 0, false},
                                         {"-I -r 10 -t 24,20 -n 4 -b 8,8", {}, 0, false},
                                         {"-t 40,36 -n 3 -c [16,16],[16,16],[8,8]", {}, 1, false},
                                         {"-t 64,48", {}, 0, true},
                                         {"-I -r 20 -t 40,36 -n 5", {}, 2, true},
                                         {"-t 48,48 -n 1", {}, 0, false}})
    forms.push_back({f.what, make(f.what), f.discard, f.region});
  const rv_test::sampling grey = {"grey", 0, 0, 0, 0}, rgb = {"RGB", 1, 1, 1, 1},
                          yuv420 = {"4:2:0", 2, 2, 2, 2};
  using rv_test::odd_row;
  for (const rv_test::odd_stream& o :
       {rv_test::odd_stream{"RGB, 5/3 with a row of tiles 9/7", rgb, 14, false,
                            odd_row::other_wavelet, 3},
        rv_test::odd_stream{"grey, 9/7 with a row of tiles 5/3", grey, 14, true,
                            odd_row::other_wavelet, 2},
        rv_test::odd_stream{"4:2:0, a row of tiles missing", yuv420, 8, false, odd_row::missing,
                            3}})
    forms.push_back({o.what, rv_test::OddRowStream(o), 0, false});
  const rvu_dims region(rvu_coords(23, 37), rvu_coords(71, 101));
  for (const form& f : forms) {
    ASSERT_FALSE(f.j2k.empty()) << f.what;
    for (int flags : {0, 1}) {
      SCOPED_TRACE(testing::Message() << f.what << " discard " << f.discard << " region "
                                      << f.region << " flags " << flags);
      EXPECT_GT(CompareTileByTile(f.j2k, flags, 0x800, f.discard, f.region ? &region : nullptr),
                3);
    }
  }
}

// A kept synthesis knows a kernel by what its plan is made from, not by
// where it lies: the tiles of a stream are opened in turn in one recycled
// tile, whose kernel object stays where it is, and on every other tile that
// object is ended and another kernel with as many steps made in its place
// (what a kernel freed with its tile and another made at its address look
// like; the step records mostly land where the last ones were too), then
// the first kernel made there again.  The pullers moved on to such a tile
// must work out their lifting again: every tile's rows are those of pullers
// made for it.
TEST_F(MultiSynthesisPool, AnotherKernelAtTheSameAddressIsPlannedAnew) {
  // 5/3 and 9/7 with the supports of their steps swapped between the two
  // directions of the split.
  const rvu_lifting_step_desc rev_steps[2] = {{2, -1, 1, 1}, {2, 0, 2, 2}};
  const float rev_taps[4] = {-0.5f, 0.25f, -0.5f, 0.25f};  // tap j of step s at j * 2 + s
  const rvu_lifting_step_desc irr_steps[4] = {{2, -1, 0, 0}, {2, 0, 0, 0}, {2, -1, 0, 0},
                                              {2, 0, 0, 0}};
  const float irr_taps[8] = {-1.586134342f, -0.052980118f, 0.882911075f, 0.443506852f,
                             -1.586134342f, -0.052980118f, 0.882911075f, 0.443506852f};
  int same_records = 0, replaced = 0;
  const tile_change swap_kernels = [&](rvu_tile& a, rvu_tile& b, int n) {
    std::vector<std::function<void()>> undo;
    if (n % 2 == 1)
      for (rvu_tile* t : {&a, &b})
        for (rv_core_local::rv_tile_component& tc : t->get_state()->comps) {
          rvu_kernels* k = &rv_core_local::rv_tile_kernel(tc);
          const int id = k->get_kernel_id();
          const bool rev = k->is_reversible();
          const rv_core_local::rv_lifting_step* before = k->get_step_records();
          k->~rvu_kernels();
          if (rev)
            new (k) rvu_kernels(2, rev_steps, rev_taps, false, true, true);
          else
            new (k) rvu_kernels(4, irr_steps, irr_taps, false, true, false);
          replaced++;
          if (k->get_step_records() == before) same_records++;
          undo.push_back([k, id, rev] {
            k->~rvu_kernels();
            new (k) rvu_kernels(id, rev);
          });
        }
    return [undo] {
      for (const std::function<void()>& u : undo) u();
    };
  };
  // The other way round: a kernel of the same values made anew for every
  // tile of the kept pullers' code-stream, the last one freed; the plan
  // stays and lifts with the new kernel's records.
  const tile_change new_kernels = [](rvu_tile&, rvu_tile& b, int) {
    for (rv_core_local::rv_tile_component& tc : b.get_state()->comps) {
      const rvu_kernels& k = rv_core_local::rv_tile_kernel(tc);
      EXPECT_TRUE(k.is_symmetric());
      tc.kernel = std::make_shared<rvu_kernels>(k.get_kernel_id(), k.is_reversible());
      tc.mirrored_kernel = tc.kernel;
    }
    return std::function<void()>();
  };
  for (const char* args : {"-t 64,48", "-I -r 20 -t 64,48", "-t 24,20 -n 4 -b 8,8"}) {
    const bytes j2k = make(args);
    ASSERT_FALSE(j2k.empty()) << args;
    for (int flags : {0, 1}) {
      SCOPED_TRACE(testing::Message() << args << " flags " << flags);
      EXPECT_GT(CompareTileByTile(j2k, flags, 0x800, 0, nullptr, swap_kernels), 3);
      EXPECT_GT(CompareTileByTile(j2k, flags, 0x800, 0, nullptr, new_kernels), 3);
    }
  }
  std::printf("%d of %d kernels made in place of another had their records where the last "
              "ones were\n",
              same_records, replaced);
}
