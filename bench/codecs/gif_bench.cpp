// GIF decoding beside giflib, in one run: coffee_256.gif and
// animated_3frames.gif from memory, every frame's palette indices. Ours is
// the module's progressive decoder fed the whole file, each frame's rows
// copied into a raster; giflib's is DGifSlurp. Counters: each side's CPU time
// per iteration and ratio = ours / giflib (the aim is at most 1.0).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/codecs/codec_gif.h"

namespace {

// Reads one GIF into memory, decodes it with two libraries and compares their CPU time. DecodeBoth
// loads the file once, then in each iteration runs DecodeOurs and DecodeGiflib between CpuSeconds
// stamps. DecodeOurs drives the module through four callbacks that share a Client, which holds the
// current frame's raster and the file offset to resume from. DecodeGiflib pulls the same bytes
// through MemRead and the cursor in Memory. Both return a frame count, and zero or unequal counts
// turn the run into an error.
std::vector<uint8_t> ReadData(const char* name) {
  std::ifstream in(std::string(ZR_TEST_DATA_DIR) + "/gif/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// CPU time of the calling thread alone, so time spent waiting is left out; 2 s and 500000000 ns
// give 2.5.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Client {
  const std::vector<uint8_t>* file;
  size_t from = 0;
  int width = 0;
  std::vector<uint8_t> raster;
};

// Hands back the offset OnFrameStart stored last, or 0 before any frame has started.
void OnPosition(void* c, uint32_t* position) { *position = uint32_t(static_cast<Client*>(c)->from); }
uint8_t* OnPaletteBuffer(void*, int, int size) {
  return static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
}
int OnFrameStart(void* c, uint32_t position, const ZR_IntRect& rect, int, const uint8_t*, int,
                 int, int, int, int) {
  Client* client = static_cast<Client*>(c);
  client->from = position;
  client->width = rect.Width();
  // The raster covers the frame's own rectangle, and a later frame that fits reuses the
  // allocation.
  client->raster.resize(size_t(rect.Width()) * rect.Height());
  return 1;
}
void OnRow(void* c, int row, const uint8_t* data) {
  Client* client = static_cast<Client*>(c);
  // Rows are placed by number, so their order of arrival does not matter: row 3 of a frame 100
  // wide starts at byte 300.
  memcpy(client->raster.data() + size_t(row) * client->width, data, size_t(client->width));
}

// Every frame through the module; the number of frames decoded.
int DecodeOurs(CCodec_GifModule& module, const std::vector<uint8_t>& file) {
  Client client;
  client.file = &file;
  module.SetProgressiveCallbacks(OnPosition, OnPaletteBuffer, OnFrameStart, OnRow);
  CCodec_GifContext* ctx = module.StartProgressive(&client);
  module.FeedInput(ctx, file.data(), uint32_t(file.size()));
  int width, height, entries, background, count = 0, done = 0;
  void* palette;
  if (module.ReadHeader(ctx, &width, &height, &entries, &palette, &background) == 1 &&
      module.LoadFrameCount(ctx, &count) == 1) {
    for (int i = 0; i < count; ++i) {
      int status = module.LoadFrame(ctx, i, nullptr);
      // Status 2 is answered by feeding the file again from the stored offset and trying the frame
      // once more: with from = 1000 in a 5000-byte file, 4000 bytes are fed. Any result but 1
      // after that ends the loop, and the frames done so far still count.
      if (status == 2) {
        module.FeedInput(ctx, file.data() + client.from, uint32_t(file.size() - client.from));
        status = module.LoadFrame(ctx, i, nullptr);
      }
      if (status != 1) break;
      ++done;
    }
  }
  module.FinishProgressive(ctx);
  return done;
}

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};
int MemRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* m = static_cast<Memory*>(gif->UserData);
  // A request past the end is cut short: with 10 bytes left, n = 256 returns 10 and the next call
  // 0. As pos never passes the size, the subtraction cannot wrap.
  const size_t got = std::min(size_t(n), m->bytes->size() - m->pos);
  memcpy(buf, m->bytes->data() + m->pos, got);
  m->pos += got;
  return int(got);
}

int DecodeGiflib(const std::vector<uint8_t>& file) {
  Memory m{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&m, MemRead, &error);
  if (!gif) return 0;
  const int frames = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : 0;
  DGifCloseFile(gif, &error);
  return frames;
}

void DecodeBoth(benchmark::State& state, const char* name) {
  static CCodec_GifModule module;
  const std::vector<uint8_t> file = ReadData(name);
  if (file.empty()) return state.SkipWithError("file missing");
  double ours = 0, theirs = 0;
  // The side that runs first in an iteration finds colder caches: the order
  // alternates.
  bool oursFirst = true;
  for (auto _ : state) {
    int a = 0, b = 0;
    const double t0 = CpuSeconds();
    // Both arms are cast to void so that each can assign its own variable.
    oursFirst ? void(a = DecodeOurs(module, file)) : void(b = DecodeGiflib(file));
    const double t1 = CpuSeconds();
    oursFirst ? void(b = DecodeGiflib(file)) : void(a = DecodeOurs(module, file));
    const double t2 = CpuSeconds();
    if (a == 0 || a != b) state.SkipWithError("frame counts differ");
    // The first interval belongs to whichever side ran first: stamps 0, 3 and 5 add 3 to ours and
    // 2 to theirs when oursFirst is set, and the reverse when it is not.
    ours += oursFirst ? t1 - t0 : t2 - t1;
    theirs += oursFirst ? t2 - t1 : t1 - t0;
    oursFirst = !oursFirst;
  }
  const double n = double(state.iterations());
  // The framework's own time spans both decoders, so the separate cost of each shows only in these
  // per-iteration milliseconds.
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["giflib_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_GifStill(benchmark::State& state) { DecodeBoth(state, "coffee_256.gif"); }
void BM_GifThreeFrames(benchmark::State& state) { DecodeBoth(state, "animated_3frames.gif"); }
BENCHMARK(BM_GifStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifThreeFrames)->Unit(benchmark::kMillisecond);

}  // namespace
