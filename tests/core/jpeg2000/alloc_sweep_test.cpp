// Allocation failures all through decoding: conformance code-streams are
// decoded again and again, whole (`rv_decode_all`) and through the region
// decompressor, at full resolution and with 3 levels discarded, with no
// thread environment and with a group of 2 threads, each time refusing one
// more allocation: the first, the second, ... until a decode no longer
// meets the one refused.  Every decode must end with the bytes of the
// decode that nothing refused, or with the failure reported (an allocation
// failure); never crash, hang, leak or give other bytes as good ones.  A
// group that saw a decode fail decodes the stream again in full.
//
// Every allocator the engine and its memory manager reach is counted
// (alloc_hook.h).  The hook also keeps a tally of the memory in use (the
// sample memory maps its large blocks), and can refuse whatever would take
// the tally past a limit, as an address-space limit would: a decode that
// fails for want of memory, or one that succeeds and leaves its planes to
// the sample memory, is followed by smaller decodes under the same limit,
// which must all succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/alloc_hook.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rvu_supp;
using bytes = std::vector<uint8_t>;
using rv_core_local::rv_sample_alloc;
using rv_core_local::rv_sample_free;
using rv_core_local::rv_sample_release_kept;

namespace {

// ---- the decodes

struct sweep_case {
  const char* file;  // in the conformance input folder
  int discard;       // resolution levels discarded
  bool region;       // through the region decompressor, else rv_decode_all
  int threads;       // 0: no thread environment
};

void PrintTo(const sweep_case& c, std::ostream* os) {
  *os << c.file << (c.region ? " region" : " whole") << " r" << c.discard << " t" << c.threads;
}

// What a decode ended with.
struct outcome {
  bool ok = false;
  // The failure's code, when the region decompressor's `finish` reports
  // one (0 when its `start` failed, which gives the region up itself).
  int code = 0;
  bytes data;  // samples or pixels when ok
  int group_code = 0;  // the failure the thread group ended with, if any
  // With a group: the same stream decoded again on it, refusing nothing.
  bool next_ok = false;
  bytes next_data;
};

// Every component at full precision, the planes one after another.  The
// hook is armed for the engine's calls only.
outcome decode_whole(const bytes& stream, int discard, rvu_thread_env* env) {
  outcome r;
  rvu_simple_mem_source src(stream.data(), int(stream.size()));
  rv_decode_options opt;
  opt.discard_levels = discard;
  opt.env = env;
  std::vector<rv_decoded_component> planes;
  g_armed = true;
  r.ok = rv_decode_all(&src, opt, planes, nullptr) == 0;
  g_armed = false;
  if (!r.ok) return r;
  for (const rv_decoded_component& p : planes) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p.samples.data());
    r.data.insert(r.data.end(), b, b + p.samples.size() * sizeof(int32_t));
  }
  return r;
}

// The whole image as 8-bit channels, a few rows a call.
outcome decode_region(const bytes& stream, int discard, rvu_thread_env* env) {
  outcome r;
  rvu_simple_mem_source src(stream.data(), int(stream.size()));
  // The rendering's size, and buffers for it, before the hook is armed.
  rvu_dims region;
  int nch = 0;
  {
    rvu_simple_mem_source probe(stream.data(), int(stream.size()));
    rvu_codestream cs;
    cs.create(&probe, nullptr);
    rvu_channel_mapping mapping;
    mapping.configure_for_codestream(cs);
    rvu_region_decompressor rd;
    region = rd.get_rendered_image_dims(cs, &mapping, -1, discard, rvu_coords(1, 1),
                                        rvu_coords(1, 1));
    nch = mapping.num_channels;
    cs.destroy();
  }
  bytes pixels(size_t(region.area()) * size_t(nch), 0);
  std::vector<uint8_t*> bufs(static_cast<size_t>(nch));
  for (int c = 0; c < nch; c++) bufs[size_t(c)] = pixels.data() + c;
  g_armed = true;
  rvu_codestream cs;
  try {
    cs.create(&src, env);
    rvu_channel_mapping mapping;
    mapping.configure_for_codestream(cs);
    rvu_region_decompressor rd;
    bool ok = rd.start(cs, &mapping, -1, discard, 0x7FFFFFFF, region, rvu_coords(1, 1),
                       rvu_coords(1, 1), false, 0, false, env);
    rvu_dims incomplete = region, fresh;
    if (ok) {
      while (rd.process(bufs.data(), false, nch, region.pos, region.size.x * nch, 4000, 0,
                        incomplete, fresh, 8, false))
        if (incomplete.is_empty()) break;
    }
    int code = 0;
    if (ok) {
      ok = rd.finish(&code) && incomplete.is_empty();
      if (!ok) r.code = code;
    }
    r.ok = ok;
  } catch (int code) {
    r.ok = false;
    r.code = code;
  } catch (const std::bad_alloc&) {
    r.ok = false;
    r.code = RVU_MEMORY_EXCEPTION;
  }
  cs.destroy();
  g_armed = false;
  if (r.ok) r.data.swap(pixels);
  return r;
}

// Ends the process when a decode runs for longer than `limit`: a hang
// cannot be recovered from, and the test's time-out would come only after
// many minutes.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit) : limit(limit), thread([this] { watch(); }) {}
  ~watchdog() {
    {
      std::lock_guard<std::mutex> hold(m);
      stop = true;
    }
    cv.notify_all();
    thread.join();
  }
  void begin(const std::string& what) {
    std::lock_guard<std::mutex> hold(m);
    current = what;
    started = std::chrono::steady_clock::now();
    busy = true;
  }
  void end() {
    std::lock_guard<std::mutex> hold(m);
    busy = false;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(m);
    while (!stop) {
      cv.wait_for(hold, std::chrono::milliseconds(200));
      if (busy && std::chrono::steady_clock::now() - started > limit) {
        std::fprintf(stderr, "alloc sweep: no end after %d s: %s\n", int(limit.count()),
                     current.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }
  std::chrono::seconds limit;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false, busy = false;
  std::string current;
  std::chrono::steady_clock::time_point started;
  std::thread thread;
};

class AllocSweep : public testing::TestWithParam<sweep_case> {};

// One decode with the allocation `refuse_at` refused (-1: none); `seen`
// receives the allocations it made.
outcome run_once(const sweep_case& c, const bytes& stream, long refuse_at, long& seen,
                 bool& refused) {
  std::unique_ptr<rv_test::thread_group> group;
  if (c.threads > 0) group.reset(new rv_test::thread_group(c.threads));
  rvu_thread_env* env = group ? group->env(0) : nullptr;
  g_seen = 0;
  g_refused = false;
  g_refuse_at = refuse_at;
  outcome r = c.region ? decode_region(stream, c.discard, env)
                       : decode_whole(stream, c.discard, env);
  seen = g_seen.load();
  refused = g_refused.load();
  if (group) {
    // The group serves the next decode whatever became of this one.
    g_refuse_at = -1;
    const outcome next = c.region ? decode_region(stream, c.discard, env)
                                  : decode_whole(stream, c.discard, env);
    r.next_ok = next.ok;
    r.next_data = next.data;
    // A failure the group kept ends it with that failure's code.
    int code = 0;
    if (!group->main.destroy(&code)) r.group_code = code != 0 ? code : -1;
  }
  return r;
}

TEST_P(AllocSweep, EveryRefusedAllocationEndsInTheGoodBytesOrTheFailure) {
  const sweep_case c = GetParam();
  const bytes stream = zr_test::ReadFileBytes(
      zr_test::DataPath(std::string("jpeg2000/conformance/input/") + c.file));
  ASSERT_FALSE(stream.empty());
  rvu_message* old_errors = rvu_customize_errors(nullptr);
  rvu_message* old_warnings = rvu_customize_warnings(nullptr);
  watchdog dog(std::chrono::seconds(60));

  long clean_count = 0;
  bool refused = false;
  dog.begin("the decode refusing nothing");
  const outcome good = run_once(c, stream, -1, clean_count, refused);
  dog.end();
  ASSERT_TRUE(good.ok) << good.code;
  ASSERT_EQ(good.group_code, 0);
  if (c.threads > 0) {
    ASSERT_TRUE(good.next_ok);
    ASSERT_TRUE(good.next_data == good.data);
  }
  ASSERT_FALSE(good.data.empty());
  ASSERT_GT(clean_count, 0);

  // ZR_ALLOC_SWEEP_ONLY=K refuses allocation K alone (to look into one
  // run under a debugger).
  long first = 0, last = -1;
  if (const char* only = std::getenv("ZR_ALLOC_SWEEP_ONLY")) first = last = std::atol(only);
  long tried = 0, failed = 0, kept_good = 0;
  for (long k = first; last < 0 || k <= last; k++) {
    std::string what;
    {
      std::ostringstream os;
      PrintTo(c, &os);
      what = os.str() + ", allocation " + std::to_string(k) + " refused";
    }
    long seen = 0;
    dog.begin(what);
    const outcome r = run_once(c, stream, k, seen, refused);
    dog.end();
    if (!refused) {
      // The decode made fewer allocations than k: it must be the good one.
      EXPECT_TRUE(r.ok) << what << " (not reached): code " << r.code;
      EXPECT_EQ(r.group_code, 0) << what << " (not reached)";
      EXPECT_TRUE(r.data == good.data) << what << " (not reached)";
      if (k >= clean_count) break;
      continue;
    }
    tried++;
    if (r.ok) {
      kept_good++;
      ASSERT_TRUE(r.data == good.data) << what << ": other bytes reported as good";
    } else {
      failed++;
      // The region decompressor keeps the code: an allocation failure.
      if (c.region && r.code != 0) {
        ASSERT_EQ(r.code, RVU_MEMORY_EXCEPTION) << what;
      }
    }
    // The failure ended with the decode that reported it: the group
    // decodes the stream again, and ends with no failure kept.
    if (c.threads > 0) {
      ASSERT_TRUE(r.next_ok) << what << ": the group's next decode failed";
      ASSERT_TRUE(r.next_data == good.data) << what << ": the group's next decode differs";
    }
    ASSERT_EQ(r.group_code, 0) << what;
    ASSERT_LT(k, 50 * clean_count) << "the allocations do not come to an end";
  }
  std::printf("%s %s r%d t%d: %ld allocations refused one at a time (%ld failed, %ld decoded "
              "in full)\n",
              c.file, c.region ? "region" : "whole", c.discard, c.threads, tried, failed,
              kept_good);
  if (last < 0) {
    EXPECT_GT(failed, 0);
  }
  rvu_customize_errors(old_errors);
  rvu_customize_warnings(old_warnings);
}

// Small streams, so that every allocation can be refused within seconds
// under AddressSanitizer: one tile of 5/3 data in one quality layer
// (p0_01), two tiles of sub-sampled 5/3 data in five layers with
// terminated segments (p1_01), and three components through the colour
// transform over five levels (a2_colr); each without a thread environment,
// and the last two with a group of 2 threads (a group is made and ended
// for every decode, which costs more than the decode): p1_01 at both
// resolutions, a2_colr with 3 levels discarded.
std::vector<sweep_case> sweep_cases() {
  std::vector<sweep_case> v;
  for (const char* f : {"p0_01.j2k", "p1_01.j2k", "a2_colr.j2c"})
    for (int discard : {0, 3})
      for (bool region : {false, true}) {
        v.push_back({f, discard, region, 0});
        const std::string name = f;
        if (name == "p1_01.j2k" || (name == "a2_colr.j2c" && discard == 3))
          v.push_back({f, discard, region, 2});
      }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Conformance, AllocSweep, testing::ValuesIn(sweep_cases()),
                         [](const testing::TestParamInfo<sweep_case>& i) {
                           std::string n = i.param.file;
                           n = n.substr(0, n.find('.'));
                           return n + (i.param.region ? "_region" : "_whole") + "_r" +
                                  std::to_string(i.param.discard) + "_t" +
                                  std::to_string(i.param.threads);
                         });

// ---- decoding again after memory ran out

// The astronaut photograph at `size` x `size`, coded by opj_compress with
// `options` (empty when a tool fails).
bytes photo_stream(int size, const std::string& options) {
  char d[] = "/tmp/alloc_limit_XXXXXX";
  if (mkdtemp(d) == nullptr) return {};
  const std::string dir = d, in = dir + "/in.ppm", out = dir + "/out.j2k";
  const std::string geometry = std::to_string(size) + "x" + std::to_string(size) + "!";
  bytes data;
  if (std::system(("convert '" + zr_test::DataPath("photos/astronaut.png") + "' -resize " +
                   geometry + " '" + in + "' && opj_compress -i '" + in + "' -o '" + out +
                   "' " + options + " >/dev/null 2>&1")
                      .c_str()) == 0)
    data = zr_test::ReadFileBytes(out);
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  return data;
}

struct limit_case {
  const char* name;
  bool big_fails;  // else the large decode succeeds, and its planes are kept
  bool small_region;  // the small decodes through the region decompressor
  int threads;  // the group every decode of the case is made on (0: none)
  // The large decode is made before the limit is set, which leaves room
  // for the small decodes (and the caller's buffer) alone: what it keeps
  // takes all of it.
  bool limit_after = false;
  // Before each small decode the caller takes a buffer for the large
  // image's pixels (and gives it back), under the limit, through
  // rv_retry_after_release.
  bool caller_buffer = false;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

class AllocLimit : public testing::TestWithParam<limit_case> {};

// Under a limit on the memory in use, a large whole-image decode (a 1536 x
// 1536 photograph, its three planes 9 MiB each, which the sample memory
// keeps when they are freed) either fails for memory or succeeds with
// little room to spare (coded on small tiles, it needs little besides its
// planes); then six decodes of smaller photographs (768 x 768 and 640 x
// 640: their planes are mapped blocks and heap blocks), each of which
// decodes alone with room to spare, must all succeed under the same limit
// with the bytes they have without one, with no call to
// `rv_sample_release_kept`: the memory that the large decode left kept is
// given back when it is needed.  So too when the large decode is made
// before the limit and the limit leaves room for the small decodes alone,
// which the large decode's kept planes fill: a region decode right after
// it, a caller's buffer (allocated as the module and the tools allocate
// beside the engine) and a whole decode of other planes on a thread
// group.
TEST_P(AllocLimit, SmallerDecodesSucceedAfterALargeOne) {
  const limit_case c = GetParam();
  const bytes big = photo_stream(1536, c.big_fails ? "-I -r 25" : "-I -r 25 -t 128,128");
  const bytes smalls[] = {photo_stream(768, ""), photo_stream(640, "")};
  ASSERT_FALSE(big.empty() || smalls[0].empty() || smalls[1].empty())
      << "convert (imagemagick) or opj_compress (libopenjp2-tools) failed";
  rvu_message* old_errors = rvu_customize_errors(nullptr);
  rvu_message* old_warnings = rvu_customize_warnings(nullptr);
  std::unique_ptr<rv_test::thread_group> group;
  if (c.threads > 0) group.reset(new rv_test::thread_group(c.threads));
  rvu_thread_env* env = group ? group->env(0) : nullptr;
  g_refuse_at = -1;
  auto small = [&](int i) {
    return c.small_region ? decode_region(smalls[i], 0, env) : decode_whole(smalls[i], 0, env);
  };
  // The most each decode holds above what is in use before it, with
  // nothing kept before it; and the bytes it gives.
  auto measure = [&](const std::function<outcome()>& decode, long long& most) {
    rv_sample_release_kept();
    const long long before = g_in_use.load();
    g_peak = before;
    outcome r = decode();
    most = std::max(most, g_peak.load() - before);
    rv_sample_release_kept();
    return r;
  };
  long long big_need = 0, small_need = 0;
  outcome big_good;
  for (int k = 0; k < 3; k++) {
    big_good = measure([&] { return decode_whole(big, 0, env); }, big_need);
    ASSERT_TRUE(big_good.ok);
  }
  bytes small_good[2];
  for (int i = 0; i < 2; i++)
    for (int k = 0; k < 3; k++) {
      const outcome r = measure([&] { return small(i); }, small_need);
      ASSERT_TRUE(r.ok) << i;
      small_good[i] = r.data;
    }
  // Room for the small decodes with a little to spare, and for two of the
  // large decode's planes (10 MiB each: blocks are whole 2 MiB, mapped with
  // 2 MiB more, given back at once) but not the third; or for the whole
  // large decode, with an eighth more (a group's jobs hold more or less at
  // a time).  What the large decode leaves kept takes more than the room
  // to spare.
  const long long spare = (256 << 10) + small_need / 8;
  const long long two_planes = (22 << 20) + (512 << 10);
  const size_t buffer_bytes = c.caller_buffer ? size_t(1536) * 1536 * 3 : 0;
  const long long room =
      c.limit_after ? std::max(small_need, (long long)buffer_bytes) + spare
                    : std::max(small_need, c.big_fails ? two_planes : big_need + big_need / 8) +
                          spare;
  const long long base = g_in_use.load();
  if (!c.limit_after) g_limit = base + room;
  {
    const outcome first = decode_whole(big, 0, env);
    if (c.big_fails) {
      EXPECT_FALSE(first.ok) << "the limit leaves room for the large decode";
    } else {
      EXPECT_TRUE(first.ok);
      EXPECT_TRUE(first.data == big_good.data);
    }
  }
  if (c.limit_after) {
    g_limit = base + room;
    EXPECT_GT(g_in_use.load(), g_limit.load()) << "the large decode kept less than the room";
  }
  int failed = 0, differing = 0, buffers_refused = 0;
  for (int k = 0; k < 6; k++) {
    if (c.caller_buffer) {
      g_armed = true;
      try {
        bytes buffer;
        rv_core_local::rv_retry_after_release([&] { buffer.assign(buffer_bytes, 0); });
      } catch (const std::bad_alloc&) {
        buffers_refused++;
      }
      g_armed = false;
    }
    const outcome r = small(k % 2);
    if (!r.ok)
      failed++;
    else if (r.data != small_good[k % 2])
      differing++;
  }
  g_limit = -1;
  EXPECT_EQ(failed, 0) << "of 6 small decodes under a limit of " << (room >> 10)
                       << " KiB, the large decode needing " << (big_need >> 10)
                       << " KiB, a small one " << (small_need >> 10) << " KiB";
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(buffers_refused, 0) << "caller's buffers of " << (buffer_bytes >> 10) << " KiB";
  if (group) {
    int code = 0;
    EXPECT_TRUE(group->main.destroy(&code)) << code;
  }
  rv_sample_release_kept();
  rvu_customize_errors(old_errors);
  rvu_customize_warnings(old_warnings);
}

// Threads that take sample blocks of a few sizes, mapped and from the heap,
// and give them back at once, as the decodes of several documents at a
// time would, under a limit that the blocks kept for later (four blocks of
// another size to begin with) take them past: a block that cannot be had
// has the kept blocks given back, while the other threads take and give
// back theirs (and they wait meanwhile to keep theirs).  Every block a
// thread is handed is its own (what it writes there stays), none is
// refused, and when the threads are done and the kept blocks given back,
// nothing is left mapped.  The first block asked for, whichever thread
// asks and whatever its size, is held back by the limit: a mapping, or a
// block of the heap (one under 2 MiB), after whose refusal the kept blocks
// are gone and no mapping need be refused.  What is left is measured
// before any expectation is checked (a failed one is recorded in blocks of
// the test framework's own).
TEST(SampleMemoryThreads, KeptBlocksAreGivenBackWhileOtherThreadsTakeBlocks) {
  g_refuse_at = -1;
  rv_sample_release_kept();
  const size_t sizes[] = {(5 << 20) / 2, (9 << 20) / 2, 6 << 20, 1 << 20};
  const int threads = 4, rounds = 150;
  const long long before = g_in_use.load();
  const size_t other = (19 << 20) / 2;
  void* kept[4];
  for (void*& k : kept) k = rv_sample_alloc(other);
  for (void* k : kept) rv_sample_free(k, other);
  g_limit_refused = 0;
  // Room for each thread's largest block and the 2 MiB more that its
  // mapping takes for a moment, not for the blocks kept.
  g_limit = before + threads * (8LL << 20) + (2 << 20);
  std::atomic<long> refused{0}, foreign{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int r = 0; r < rounds; r++) {
        const size_t n = sizes[size_t(r + t) % 4];
        void* p = nullptr;
        try {
          p = rv_sample_alloc(n);
        } catch (const std::bad_alloc&) {
          refused++;
          continue;
        }
        const uint32_t mark = uint32_t(t << 16 | r);
        uint32_t* w = static_cast<uint32_t*>(p);
        const size_t last = n / 4 - 1;
        w[0] = w[last] = w[last / 2] = mark;
        std::this_thread::yield();
        if (w[0] != mark || w[last] != mark || w[last / 2] != mark) foreign++;
        rv_sample_free(p, n);
      }
    });
  // The threads start together, once the hook holds every allocation to
  // the limit.
  g_armed = true;
  go = true;
  for (std::thread& th : pool) th.join();
  pool = std::vector<std::thread>();
  g_armed = false;
  g_limit = -1;
  rv_sample_release_kept();
  const long long left = g_in_use.load() - before;
  EXPECT_EQ(foreign, 0) << "blocks handed to two threads at once";
  EXPECT_GT(g_limit_refused.load(), 0) << "the limit never held back a block";
  EXPECT_EQ(refused, 0) << "blocks refused, of " << threads * rounds;
  EXPECT_EQ(left, 0) << "bytes left mapped or allocated";
}

// Making a thread group of 4 threads with one allocation refused, the
// first, the second, ... until the making no longer meets the one refused:
// each either throws std::bad_alloc, leaving nothing allocated and no
// thread behind, or gives a group that decodes a stream to the bytes of a
// decode without threads.
TEST(ThreadGroupMaking, ARefusedAllocationFailsItCleanly) {
  const bytes stream =
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/p1_01.j2k"));
  ASSERT_FALSE(stream.empty());
  g_refuse_at = -1;
  const outcome good = decode_whole(stream, 0, nullptr);
  ASSERT_TRUE(good.ok);
  int threw = 0, made = 0;
  for (long k = 0; k < 10000; k++) {
    const long long before = g_in_use.load();
    g_seen = 0;
    g_refused = false;
    g_refuse_at = k;
    std::unique_ptr<rv_test::thread_group> group;
    g_armed = true;
    try {
      group.reset(new rv_test::thread_group(4));
    } catch (const std::bad_alloc&) {
      threw++;
    }
    g_armed = false;
    g_refuse_at = -1;
    const bool refused = g_refused.load();
    if (group) {
      made++;
      const outcome r = decode_whole(stream, 0, group->env(0));
      EXPECT_TRUE(r.ok && r.data == good.data) << "allocation " << k << " refused";
      int code = 0;
      EXPECT_TRUE(group->main.destroy(&code)) << code;
      group.reset();
    } else {
      EXPECT_EQ(g_in_use.load(), before) << "allocation " << k << ": bytes left allocated";
    }
    if (!refused) {
      EXPECT_TRUE(group != nullptr || made > 0) << "the group was never made";
      break;
    }
  }
  EXPECT_GT(threw, 0);
  EXPECT_GT(made, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, AllocLimit,
    testing::Values(limit_case{"whole_fails_whole_t0", true, false, 0},
                    limit_case{"whole_fails_region_t0", true, true, 0},
                    limit_case{"whole_fails_whole_t2", true, false, 2},
                    limit_case{"whole_fails_region_t3", true, true, 3},
                    limit_case{"whole_succeeds_whole_t0", false, false, 0},
                    limit_case{"whole_succeeds_whole_t2", false, false, 2},
                    limit_case{"whole_then_region_t0", false, true, 0, true},
                    limit_case{"whole_then_region_t2", false, true, 2, true},
                    limit_case{"whole_then_buffer_and_region_t0", false, true, 0, true, true},
                    limit_case{"whole_then_other_planes_whole_t2", false, false, 2, true},
                    limit_case{"whole_then_other_planes_whole_t4", false, false, 4, true}),
    [](const testing::TestParamInfo<limit_case>& i) { return std::string(i.param.name); });

}  // namespace
