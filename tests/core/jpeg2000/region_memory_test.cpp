// Memory of the region decompressor and of the line pipeline under it: the
// line memory a tile's synthesis reserves does not grow with the image's
// height, a rendering at a strong reduction holds no more than the
// full-size rendering, and `process` allocates nothing once a bank is set
// up.  Box-car reductions: output sizes, flat images, and block means of the
// full rendering.  Allocations are watched through the test program's own
// operator new and through the memory manager's back end.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/foundation/zr_memory.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "zr_test_data.h"

namespace {

// Live bytes, their peak and the number of allocations, counted while
// `watching` is set.
std::atomic<bool> watching{false};
std::atomic<long long> live{0}, peak{0}, allocations{0};
// Fresh blocks are filled with 0xFF bytes (a float NaN) while set.
std::atomic<bool> poisoning{false};

void note_alloc(void* p) {
  if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
  if (poisoning.load(std::memory_order_relaxed)) std::memset(p, 0xFF, malloc_usable_size(p));
  allocations++;
  const long long now = live += (long long)malloc_usable_size(p);
  long long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void note_free(void* p) {
  if (p != nullptr && watching.load(std::memory_order_relaxed))
    live -= (long long)malloc_usable_size(p);
}

void* counted_new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}

void counted_delete(void* p) {
  note_free(p);
  std::free(p);
}

// The memory manager's back end, counting.
void* SysAlloc(ZR_SystemAllocator*, size_t size, int) {
  void* p = std::malloc(size);
  note_alloc(p);
  return p;
}
void* SysAllocDebug(ZR_SystemAllocator* self, size_t size, int flags, const char*, int) {
  return SysAlloc(self, size, flags);
}
void* SysRealloc(ZR_SystemAllocator*, void* p, size_t size, int) {
  note_free(p);
  void* q = std::realloc(p, size);
  if (q == nullptr) {
    note_alloc(p);  // the old block stays
    return nullptr;
  }
  note_alloc(q);
  return q;
}
void* SysReallocDebug(ZR_SystemAllocator* self, void* p, size_t size, int flags, const char*,
                      int) {
  return SysRealloc(self, p, size, flags);
}
void SysFree(ZR_SystemAllocator*, void* p, int) { counted_delete(p); }

ZR_SystemAllocator counting_back_end = {SysAlloc,   SysAllocDebug, SysRealloc, SysReallocDebug,
                                        nullptr,    nullptr,       SysFree,    nullptr,
                                        nullptr,    nullptr};

// Counts from construction to destruction (blocks allocated before are
// freed through the same calls, uncounted).
struct watch {
  watch() {
    saved = ZR_GetMemoryManager()->m_pSystemAllocator;
    ZR_GetMemoryManager()->m_pSystemAllocator = &counting_back_end;
    live = 0;
    peak = 0;
    allocations = 0;
    watching = true;
  }
  ~watch() {
    watching = false;
    ZR_GetMemoryManager()->m_pSystemAllocator = saved;
  }
  ZR_SystemAllocator* saved;
};

}  // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }

using namespace rvu_core;
using namespace rvu_supp;
using bytes = std::vector<uint8_t>;

namespace {

using rv_test::temp_dir;

// opj_compress's code-stream of a w x h image (grey or RGB) whose samples
// `sample(x, y, c)` gives.
template <typename F>
bytes OpjStream(int w, int h, bool rgb, const std::string& options, F sample) {
  temp_dir dir;
  const std::string in = dir.path + (rgb ? "/in.ppm" : "/in.pgm");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return {};
  std::fprintf(f, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < (rgb ? 3 : 1); c++) std::fputc(sample(x, y, c) & 255, f);
  std::fclose(f);
  const std::string out = dir.path + "/out.j2k";
  if (rv_test::run_status("opj_compress -i '" + in + "' -o '" + out + "' " + options +
                          " >/dev/null 2>&1") != 0)
    return {};
  return zr_test::ReadFileBytes(out);
}

// A photograph of the shared data at w x h, compressed by opj_compress.
bytes PhotoStream(const char* photo, int w, int h, const std::string& options) {
  temp_dir dir;
  const std::string size = std::to_string(w) + "x" + std::to_string(h) + "!";
  if (rv_test::run_status("convert '" + zr_test::DataPath(std::string("photos/") + photo) +
                          "' -resize " + size + " -depth 8 '" + dir.path +
                          "/in.ppm' && opj_compress -i '" + dir.path + "/in.ppm' -o '" +
                          dir.path + "/out.j2k' " + options + " >/dev/null 2>&1") != 0)
    return {};
  return zr_test::ReadFileBytes(dir.path + "/out.j2k");
}

// Bytes of the sample pool of tile 0's multi-component synthesis, from
// `create`.
int64_t SynthesisPoolBytes(const bytes& data, int flags) {
  rv_test::scoped_collectors quiet;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  int64_t pool = -1;
  try {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    {
      rvu_multi_synthesis ms;
      pool = ms.create(cs, tile, nullptr, nullptr, flags, 1);
    }
    tile.close();
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  if (cs.exists()) cs.destroy();
  return pool;
}

struct rendered {
  bool ok = false;
  rvu_dims region;
  int channels = 0;
  bytes pixels;  // interleaved
  long long peak_bytes = 0;      // live bytes at the peak, from `start` to `finish`
  long long later_allocations = -1;  // by `process` calls after the first
  int calls = 0;
};

// Renders the whole image at num/den through the stream's own mapping,
// `increment` samples a call, watching allocations from `start` on.  With
// `rows` above 0 the buffers hold that many rows (no row gap: each new
// region lands at their start), which bounds the rows of a call instead.
// A persistent code-stream keeps the precincts it has decoded, so that the
// decoding below the synthesis allocates nothing once they are made.
rendered Render(const bytes& data, rvu_coords num, rvu_coords den, int increment = 100000,
                int rows = 0, bool persistent = false, bool precise = false) {
  rendered r;
  rv_test::scoped_collectors quiet;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    cs.get_state()->persistent = persistent;
    rvu_channel_mapping mapping;
    if (!mapping.configure_for_codestream(cs)) throw 1;
    rvu_region_decompressor rd;
    r.region = rd.get_rendered_image_dims(cs, &mapping, -1, 0, num, den);
    const rvu_dims& R = r.region;
    const int nch = r.channels = mapping.num_channels;
    r.pixels.assign(size_t(R.area()) * size_t(nch), 0);
    bytes window(rows > 0 ? size_t(R.size.x) * size_t(rows) * size_t(nch) : 0);
    std::vector<uint8_t*> bufs;
    for (int c = 0; c < nch; c++) bufs.push_back((rows > 0 ? window.data() : r.pixels.data()) + c);
    rvu_dims incomplete = R, fresh;
    {
      watch w;
      if (rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, R, num, den, precise)) {
        long long after_first = 0;
        bool more = true;
        while (more && !incomplete.is_empty()) {
          more = rd.process(bufs.data(), false, nch, R.pos, rows > 0 ? 0 : R.size.x * nch,
                            increment, rows > 0 ? R.size.x * rows : 0, incomplete, fresh, 8,
                            false);
          if (++r.calls == 1) after_first = allocations;
          if (rows > 0)
            for (int y = 0; y < fresh.size.y; y++)
              std::copy_n(window.data() + size_t(y) * size_t(fresh.size.x) * size_t(nch),
                          size_t(fresh.size.x) * size_t(nch),
                          r.pixels.data() + ((size_t(fresh.pos.y - R.pos.y + y) * size_t(R.size.x)) +
                                             size_t(fresh.pos.x - R.pos.x)) * size_t(nch));
        }
        r.later_allocations = allocations - after_first;
        r.ok = rd.finish() && incomplete.is_empty();
      }
      r.peak_bytes = peak;
    }
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  if (cs.exists()) cs.destroy();
  return r;
}

// Renders `stream` at full size and reduced by each factor, expecting
// every reduction's peak within `slack` bytes of the full size's; the
// reductions, in order (fewer when one fails).
template <size_t N>
std::vector<rendered> ReductionsAgainstFullSize(const bytes& stream, const int (&factors)[N],
                                                long long slack) {
  std::vector<rendered> out;
  const rendered full = Render(stream, rvu_coords(1, 1), rvu_coords(1, 1));
  EXPECT_TRUE(full.ok);
  if (!full.ok) return out;
  for (int factor : factors) {
    SCOPED_TRACE(factor);
    out.push_back(Render(stream, rvu_coords(1, 1), rvu_coords(factor, factor)));
    const rendered& small = out.back();
    EXPECT_TRUE(small.ok);
    if (!small.ok) break;
    EXPECT_LE(small.peak_bytes, full.peak_bytes + slack)
        << small.peak_bytes << " against " << full.peak_bytes << " at full size";
  }
  return out;
}

int Pattern(int x, int y, int c) { return (x * 7 + y * 3 + c * 50) ^ (x * y / 5); }

// The line memory a tile's synthesis reserves covers stripes of rows, not
// the tile: streams that differ only in their height (both tall enough for
// whole code-block stripes in every band) report the same pool bytes from
// `create`, reversible and irreversible, 16- and 32-bit lines, and far
// fewer than the tile's samples.
TEST(RegionMemory, SynthesisPoolDoesNotGrowWithTheHeight) {
  for (const char* options : {"-n 5", "-I -n 4 -r 20", "-n 3 -b 16,16 -c [32,32]"}) {
    SCOPED_TRACE(options);
    const bytes shorter = OpjStream(256, 1024, true, options, Pattern);
    const bytes taller = OpjStream(256, 2048, true, options, Pattern);
    ASSERT_FALSE(shorter.empty()) << "opj_compress (libopenjp2-tools) failed";
    ASSERT_FALSE(taller.empty());
    for (int flags : {0, 1}) {
      SCOPED_TRACE(flags);
      const int64_t a = SynthesisPoolBytes(shorter, flags);
      const int64_t b = SynthesisPoolBytes(taller, flags);
      EXPECT_GT(a, 0);
      EXPECT_EQ(a, b);
      EXPECT_LT(b * 8, int64_t(256) * 2048 * 3 * 4);
    }
  }
}

// A thumbnail costs no more memory than the full-size rendering: the
// channels sum box-car blocks a row at a time instead of keeping the rows
// of their blocks, whatever the reduction.
TEST(RegionMemory, StrongReductionsHoldNoMoreThanTheFullSize) {
  const bytes stream = PhotoStream("astronaut.png", 1024, 1024, "-I -r 20");
  ASSERT_FALSE(stream.empty()) << "convert (imagemagick) or opj_compress failed";
  const int factors[] = {7, 100, 300};
  const std::vector<rendered> small = ReductionsAgainstFullSize(stream, factors, 64 * 1024);
  for (size_t i = 0; i < small.size(); i++) {
    EXPECT_EQ(small[i].region.size.x, (1024 + factors[i] - 1) / factors[i]);
    EXPECT_EQ(small[i].region.size.y, (1024 + factors[i] - 1) / factors[i]);
  }
}

// Once the bank is set up, `process` allocates nothing: neither its lines
// (they come from the bank's sample arena) nor anything per call or per
// row, at full size, resampled, reduced through box-car blocks, over one
// tile and over a bank of four tiles.  Buffers of 3 rows make many calls
// of one bank; the render is that of one call for the whole image.
TEST(RegionMemory, ProcessAllocatesNothingAfterTheBankIsSetUp) {
  struct stream_case {
    const char* what;
    bool rgb;
    const char* options;
  };
  const stream_case cases[] = {
      {"reversible RGB", true, "-n 4"},
      {"irreversible RGB", true, "-I -n 4 -r 10"},
      {"grey, a bank of four tiles", false, "-n 3 -t 64,480"},
  };
  struct scale {
    int num, den;
  };
  for (const stream_case& k : cases) {
    SCOPED_TRACE(k.what);
    const bytes stream = OpjStream(256, 480, k.rgb, k.options, Pattern);
    ASSERT_FALSE(stream.empty());
    for (const scale& s : {scale{1, 1}, scale{3, 2}, scale{2, 3}, scale{1, 8}, scale{1, 40}}) {
      SCOPED_TRACE(std::to_string(s.num) + "/" + std::to_string(s.den));
      const rvu_coords num(s.num, s.num), den(s.den, s.den);
      const rendered r = Render(stream, num, den, 100000, 3, true);
      ASSERT_TRUE(r.ok);
      EXPECT_GT(r.calls, 2);
      EXPECT_EQ(r.later_allocations, 0);
      EXPECT_EQ(r.pixels, Render(stream, num, den).pixels);
    }
  }
}

// Box-car reductions of flat images are flat: every block mean of a
// constant is that constant, and so is every resampled value, through
// fixed-point (reversible, colour-transformed) and float (irreversible,
// grey) lines, in one direction or both, across tile edges.
TEST(RegionMemory, FlatImagesReduceToTheirValue) {
  struct flat_case {
    bool rgb;
    const char* options;
  };
  const int value[3] = {77, 140, 220};
  for (const flat_case& k : {flat_case{true, "-n 4"}, flat_case{false, "-I -n 4"},
                             flat_case{true, "-n 3 -t 96,80"}}) {
    SCOPED_TRACE(k.options);
    const bytes stream =
        OpjStream(300, 200, k.rgb, k.options, [&](int, int, int c) { return value[c]; });
    ASSERT_FALSE(stream.empty());
    struct scale {
      rvu_coords num, den;
    };
    const scale scales[] = {{{1, 1}, {8, 8}},   {{1, 1}, {5, 5}},  {{1, 1}, {64, 64}},
                            {{1, 1}, {1, 16}},  {{1, 1}, {16, 1}}, {{2, 3}, {70, 90}},
                            {{1, 1}, {300, 200}}};
    for (const scale& s : scales) {
      SCOPED_TRACE(std::to_string(s.num.y) + "/" + std::to_string(s.den.y) + ", " +
                   std::to_string(s.num.x) + "/" + std::to_string(s.den.x));
      const rendered r = Render(stream, s.num, s.den);
      ASSERT_TRUE(r.ok);
      ASSERT_FALSE(r.pixels.empty());
      int wrong = 0;
      for (size_t i = 0; i < r.pixels.size(); i++)
        if (r.pixels[i] != value[i % size_t(r.channels)]) wrong++;
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Box-car blocks of large reductions against the block means of the full
// rendering (each output sample sits on the centre of its block): close
// to them, and closer than plain decimation of the full rendering is.
TEST(RegionMemory, LargeReductionsFollowTheBlockMeans) {
  const bytes stream = PhotoStream("coffee.png", 960, 640, "-n 5");
  ASSERT_FALSE(stream.empty());
  const rendered full = Render(stream, rvu_coords(1, 1), rvu_coords(1, 1));
  ASSERT_TRUE(full.ok);
  const int W = full.region.size.x, H = full.region.size.y, nch = full.channels;
  for (int factor : {32, 80}) {
    SCOPED_TRACE(factor);
    const rendered small = Render(stream, rvu_coords(1, 1), rvu_coords(factor, factor));
    ASSERT_TRUE(small.ok);
    const int w = small.region.size.x;
    double se = 0, decimated = 0;
    int n = 0;
    for (int Y = 1; (Y + 1) * factor < H; Y++)
      for (int X = 1; (X + 1) * factor < W; X++)
        for (int c = 0; c < nch; c++) {
          double sum = 0;
          for (int y = 0; y < factor; y++)
            for (int x = 0; x < factor; x++)
              sum += full.pixels[(size_t(Y * factor + y - factor / 2) * size_t(W) +
                                  size_t(X * factor + x - factor / 2)) * size_t(nch) + size_t(c)];
          const double mean = sum / (double(factor) * factor);
          const double d = small.pixels[(size_t(Y) * size_t(w) + size_t(X)) * size_t(nch) + size_t(c)] - mean;
          const double e = full.pixels[(size_t(Y * factor) * size_t(W) + size_t(X * factor)) *
                                           size_t(nch) + size_t(c)] - mean;
          se += d * d;
          decimated += e * e;
          n++;
        }
    ASSERT_GT(n, 0);
    EXPECT_LT(se / n, 40.0);
    EXPECT_LT(se, decimated / 2) << "box-car " << se / n << ", decimation " << decimated / n;
  }
}

// Components read at other paces (a registration offset moves component
// 1 of a colour-transformed stream down by half a row) cost no more memory
// at a strong reduction than at full size: the rows one component's
// channels need before the other's go into their box-car sums and lines,
// not into copies of whole rows.
TEST(RegionMemory, OffsetComponentsHoldNoMoreAtStrongReductions) {
  bytes stream =
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/malformed/kodak_2layers_lrcp.j2c"));
  ASSERT_GT(stream.size(), size_t(50));
  // CRG after SIZ: a horizontal and a vertical offset per component, in
  // 1/65536 of a sample.
  ASSERT_EQ(stream[2], 0xFF);
  ASSERT_EQ(stream[3], 0x51);
  const size_t siz_end = 4 + (size_t(stream[4]) << 8 | stream[5]);
  const int components = int(stream[40]) << 8 | stream[41];
  ASSERT_EQ(components, 3);
  bytes crg = {0xFF, 0x63, 0, uint8_t(2 + 4 * components)};
  for (int c = 0; c < components; c++) {
    const uint16_t y = c == 1 ? 32768 : 0;
    crg.insert(crg.end(), {0, 0, uint8_t(y >> 8), uint8_t(y)});
  }
  stream.insert(stream.begin() + long(siz_end), crg.begin(), crg.end());
  const int factors[] = {2, 1000, 2000};
  ReductionsAgainstFullSize(stream, factors, 4 * 1024 * 1024);
}

// The resampling kernels read only samples their lines were filled with
// (edge samples repeated past the image): fresh memory filled with NaNs
// changes no output of a float (precise, irreversible) rendering enlarged
// 7 times, where the 2-tap kernels read furthest, at widths whose lines end
// anywhere within a group of four outputs.
TEST(RegionMemory, KernelsReadOnlyFilledSamples) {
  for (int w : {4, 7, 8, 3000}) {
    SCOPED_TRACE(w);
    const bytes stream = OpjStream(w, 3, false, "-I -n 1", Pattern);
    ASSERT_FALSE(stream.empty());
    for (rvu_coords num : {rvu_coords(7, 7), rvu_coords(1, 7)}) {
      const rendered clean = Render(stream, num, rvu_coords(1, 1), 100000, 0, false, true);
      poisoning = true;
      const rendered poisoned = Render(stream, num, rvu_coords(1, 1), 100000, 0, false, true);
      poisoning = false;
      ASSERT_TRUE(clean.ok);
      ASSERT_TRUE(poisoned.ok);
      EXPECT_EQ(clean.pixels, poisoned.pixels);
    }
  }
}

}  // namespace
