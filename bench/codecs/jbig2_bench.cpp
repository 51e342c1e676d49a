// JBIG2 pages through the module's DecodeFile beside libjbig2dec decoding
// the same file bytes to its first page, alternately in each iteration.
// The benchmark's time is the module's; the counter "ratio" is the
// module's time over libjbig2dec's on that page (below 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <jbig2.h>
}

#include "core/codecs/jbig2/jbig2_codec.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"

namespace {

// Decodes one JBIG2 file with two libraries in turn and accumulates the wall time of each. Page
// loads the bytes once; each iteration wraps them in a new BytesFile for the module, then passes
// the same vector to PeerDecode. Only the module's interval is handed to the framework as the
// iteration time, while the peer's goes into the ratio alone. A failure on either side ends the
// run with an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A read-only stream over a vector it only refers to, so the vector must outlive it. Release does
// nothing because Page keeps the object on the stack.
class BytesFile final : public IZR_FileRead {
 public:
  explicit BytesFile(const std::vector<uint8_t>& data) : m_Data(data) {}
  void Release() override {}
  bool IsEOF() override { return m_nPos >= m_Data.size(); }
  int64_t GetPosition() override { return int64_t(m_nPos); }
  size_t ReadBlock(void* buffer, size_t size) override {
    // Sequential reads shrink to what is left and advance the position: at 90 of 100 bytes, a
    // request for 20 copies 10.
    const size_t n = std::min(size, m_Data.size() - std::min(m_nPos, m_Data.size()));
    if (n) memcpy(buffer, m_Data.data() + m_nPos, n);
    m_nPos += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(m_Data.size()); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    // Positioned reads are all or nothing and leave m_nPos alone: offset 90 and size 20 in 100
    // bytes fail. The offset is checked first so that the subtraction cannot wrap.
    if (offset < 0 || uint64_t(offset) > m_Data.size() || size > m_Data.size() - size_t(offset))
      return false;
    if (size) memcpy(buffer, m_Data.data() + offset, size);
    return true;
  }

 private:
  const std::vector<uint8_t>& m_Data;
  size_t m_nPos = 0;
};

// Swallows libjbig2dec's messages, which would otherwise be printed within the timed interval.
void Quiet(void*, const char*, Jbig2Severity, uint32_t) {}

bool PeerDecode(const std::vector<uint8_t>& data) {
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, Jbig2Options(0), nullptr, Quiet, nullptr);
  if (!ctx) return false;
  jbig2_data_in(ctx, data.data(), data.size());
  // Completes a page that the data leaves open, so that jbig2_page_out can return it.
  jbig2_complete_page(ctx);
  Jbig2Image* page = jbig2_page_out(ctx);
  const bool ok = page != nullptr;
  if (page) {
    benchmark::DoNotOptimize(page->data);
    // The page goes back to its context before that context is freed.
    jbig2_release_page(ctx, page);
  }
  jbig2_ctx_free(ctx);
  return ok;
}

void Page(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> data = ReadFile(std::string(ZR_TEST_DATA_DIR) + "/jbig2/" + name);
  CCodec_Jbig2Module module;
  double ours = 0, peer = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    BytesFile file(data);
    uint32_t w, h, pitch;
    uint8_t* pixels = nullptr;
    if (!module.DecodeFile(&file, &w, &h, &pitch, &pixels, nullptr)) {
      state.SkipWithError("the module failed");
      return;
    }
    // Freeing the pixels counts towards the module's time, just as the peer's includes tearing
    // down its context.
    ZR_MemFree(pixels, 0);
    const auto t1 = Clock::now();
    if (!PeerDecode(data)) {
      state.SkipWithError("libjbig2dec failed");
      return;
    }
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours += a;
    peer += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  // A ratio of totals, not a mean of ratios: 2 s against 4 s gives 0.5.
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

}  // namespace

// UseManualTime makes the framework report what Page passes to SetIterationTime instead of timing
// the whole loop body, which also holds the peer's work.
#define JBIG2_PAGE(label, file) \
  BENCHMARK_CAPTURE(Page, label, file)->UseManualTime()->Unit(benchmark::kMillisecond)

JBIG2_PAGE(generic_042_1, "ubc/042_1.jb2");
JBIG2_PAGE(mmr_042_3, "ubc/042_3.jb2");
JBIG2_PAGE(moved_at_042_7, "ubc/042_7.jb2");
JBIG2_PAGE(striped_042_9, "ubc/042_9.jb2");
JBIG2_PAGE(huffman_text_042_11, "ubc/042_11.jb2");
JBIG2_PAGE(refined_text_042_15, "ubc/042_15.jb2");
JBIG2_PAGE(refinement_region_042_21, "ubc/042_21.jb2");
JBIG2_PAGE(t88_page1, "t88/sampledata_page1.jb2");
JBIG2_PAGE(t88_page2, "t88/sampledata_page2.jb2");
JBIG2_PAGE(t88_page3, "t88/sampledata_page3.jb2");
