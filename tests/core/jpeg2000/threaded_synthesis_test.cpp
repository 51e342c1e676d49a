// The multi-component synthesis with a thread environment and
// double-buffered stripes (flag bit 8): jobs fill each source's ring ahead
// of the reader.  A failure inside a job reaches the reader as the error the
// caller's thread would have raised, the group keeps it for its next entry
// and for join, and nothing is left waiting; a synthesis given up before its
// last row, with jobs still filling, ends cleanly, also when it is released
// on another thread of the group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/threaded_lines.h"
#include "tests/threads/zr_test_threads.h"

using namespace rvu_core;

namespace {

class ThreadedSynthesis : public rv_test::OpjPhotoStreams {};

// Reads every row of every output component of tile 0 of `data` with synthesis
// `flags`, `rows` rows of each at most (all when negative); the engine error
// text when one ends it, else "<none>".
std::string read_rows(const std::vector<uint8_t>& data, rvu_thread_env* env, int flags,
                      int stripe_height, int rows = -1) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  rvu_tile tile;
  rvu_multi_synthesis ms;
  // The collectors stay in place until every job has ended: other jobs may
  // still be reporting when the reader has caught the first error.
  rv_test::scoped_collectors collect;
  std::string text = "<none>";
  try {
    cs.create(&src, env);
    tile = cs.open_tile(rvu_coords(0, 0), env);
    ms.create(cs, tile, env, nullptr, flags, stripe_height);
    for (int y = 0; rows < 0 || y < rows; y++) {
      bool any = false;
      for (int c = 0; c < ms.get_num_components(); c++)
        if (y < ms.line_size(c).y) {
          any = true;
          if (ms.get_line(c, env) == nullptr) ADD_FAILURE() << "row " << y << " of " << c;
        }
      if (!any) break;
    }
  } catch (int code) {
    EXPECT_EQ(code, 1);
    text.clear();
  }
  ms.destroy();
  if (tile.exists()) tile.close();
  if (env != nullptr) env->cs_terminate(cs);
  cs.destroy();
  if (text.empty()) text = rv_test::scoped_collectors::errors().copy();
  return text;
}

// The stream of one component without wavelet levels whose band claims
// `kmax` magnitude bits (its QCD exponent changed).
std::vector<uint8_t> with_kmax(std::vector<uint8_t> data, int kmax) {
  for (size_t i = 0; i + 5 < data.size(); i++)
    if (data[i] == 0xFF && data[i + 1] == 0x5C) {
      data[i + 5] = uint8_t((kmax + 1 - (data[i + 4] >> 5)) << 3);  // guard + exponent - 1
      return data;
    }
  ADD_FAILURE() << "no QCD segment";
  return data;
}

}  // namespace

// K_max 32 in 32-bit reversible lines is the precision error, raised by the
// subband decoder as rows are pulled.  Threaded, the pull runs in a job:
// the reader gets the same error, the group keeps the code (the next
// scheduling rethrows it, join reports it), and no thread is left waiting.
TEST_F(ThreadedSynthesis, FailedFillReachesTheReader) {
  const std::vector<uint8_t> base = make("-n 1");
  ASSERT_FALSE(base.empty());
  const std::vector<uint8_t> data = with_kmax(base, 32);
  const std::string plain = read_rows(data, nullptr, 1, 1);
  ASSERT_NE(plain.find("Insufficient implementation precision available for true reversible "
                       "processing!"),
            std::string::npos)
      << plain;
  for (int threads : rv_test::kAllThreadCounts)
    for (int height : {1, 4, -1}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, stripe height " << height);
      rv_test::thread_group group(threads);
      // Each component's filling fails on its own: the message once for
      // each job that failed before the reader saw the failure.
      const std::string text = read_rows(data, group.env(0), 0x101, height);
      ASSERT_GE(text.size(), plain.size());
      for (size_t at = 0; at < text.size(); at += plain.size())
        ASSERT_EQ(text.compare(at, plain.size(), plain), 0) << text;
      // The group keeps the failure: a new synthesis is refused when its
      // queues join, and join reports the code.
      EXPECT_EQ(read_rows(base, group.env(0), 0x101, height), "");
      int code = 0;
      EXPECT_FALSE(group.main.destroy(&code));
      EXPECT_EQ(code, 1);
    }
}

// Stopping early: a synthesis destroyed before its last row (none read,
// or a few), while jobs still fill its stripes, ends at once and leaves
// the environment as it was: the same environment decodes the whole tile
// afterwards and gives the lines of an unthreaded decode.
TEST_F(ThreadedSynthesis, GivingUpEarlyEndsTheFilling) {
  const std::vector<uint8_t> data = make("-n 3 -b 16,16");
  ASSERT_FALSE(data.empty());
  rv_test::scoped_collectors quiet;
  const uint64_t plain = rv_test::tile_lines_digest(data, nullptr, 0, 1);
  for (int threads : rv_test::kAllThreadCounts) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    rv_test::thread_group group(threads);
    for (int rows : {0, 1, 5, 40})
      for (int height : {1, 3, -1}) {
        SCOPED_TRACE(testing::Message() << rows << " rows, stripe height " << height);
        EXPECT_EQ(read_rows(data, group.env(0), 0x100, height, rows), "<none>");
        EXPECT_EQ(rv_test::scoped_collectors::warnings().text, "");
      }
    EXPECT_EQ(rv_test::tile_lines_digest(data, group.env(0), 0x100, -1), plain);
    int code = 0;
    EXPECT_TRUE(group.main.destroy(&code));
  }
}

namespace {

// A queue whose one job makes a synthesis with the environment of the
// thread that runs it.
struct create_queue : rvu_thread_queue {
  int get_max_jobs() override { return 1; }
};
struct create_job : rvu_thread_job {
  rvu_codestream cs;
  rvu_tile tile;
  rvu_multi_synthesis* ms = nullptr;
  rvu_thread_env* env = nullptr;
  static void run(rvu_thread_job* job, rvu_thread_env* caller) {
    create_job& r = *static_cast<create_job*>(job);
    r.env = caller;
    r.ms = new rvu_multi_synthesis;
    r.ms->create(r.cs, r.tile, caller, nullptr, 0x100, -1);
  }
};

}  // namespace

// Releasing a synthesis with an environment ends its filling with that
// environment, the releasing thread's, whichever thread of the group made
// the synthesis (here a worker, whose environment the sources joined with).
// The synthesis is gone, its queues have left the group, and the group
// decodes the tile as before.
TEST_F(ThreadedSynthesis, ReleasingOnAnotherThreadOfTheGroupEndsTheFilling) {
  const std::vector<uint8_t> data = make("-n 3 -b 16,16");
  ASSERT_FALSE(data.empty());
  rv_test::scoped_collectors quiet;
  const uint64_t plain = rv_test::tile_lines_digest(data, nullptr, 0, 1);
  for (int threads : {2, 3, 8})
    for (int rows : {0, 5}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << rows << " rows read");
      rv_test::thread_group group(threads);
      rvu_thread_env* env = group.env(0);
      rvu_simple_mem_source src(data.data(), int(data.size()));
      create_job job;
      job.function = &create_job::run;
      job.cs.create(&src, env);
      job.tile = job.cs.open_tile(rvu_coords(0, 0), env);
      create_queue queue;
      ASSERT_TRUE(env->attach_queue(&queue, nullptr, "Create", 0, RVU_THREAD_QUEUE_SAFE_CONTEXT));
      queue.schedule_job(&job, env, true, RVU_THREAD_AUTO_BIND_ONCE);
      EXPECT_TRUE(env->join(&queue));
      ASSERT_NE(job.ms, nullptr);
      EXPECT_NE(job.env, env);
      for (int y = 0; y < rows; y++)
        for (int c = 0; c < job.ms->get_num_components(); c++)
          ASSERT_NE(job.ms->get_line(c, env), nullptr);
      rv_core_local::rv_release_synthesis(job.ms, env);
      EXPECT_EQ(job.ms, nullptr);
      int left = 0;
      for (rvu_thread_queue* q = env->get_first_queue(); q != nullptr; q = q->get_next_sibling())
        if (q->get_domain_name() == nullptr ||
            std::string(q->get_domain_name()) != "Codestream-Background-Thread-Domain")
          left++;
      EXPECT_EQ(left, 0);
      EXPECT_EQ(rv_test::scoped_collectors::warnings().text, "");
      job.tile.close();
      env->cs_terminate(job.cs);
      job.cs.destroy();
      EXPECT_EQ(rv_test::tile_lines_digest(data, env, 0x100, -1), plain);
      int code = 0;
      EXPECT_TRUE(group.main.destroy(&code));
    }
}
