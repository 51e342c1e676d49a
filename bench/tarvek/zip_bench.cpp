// Packing a 50 MB mix of photo pixels and text into a ZIP archive: the
// report writer against Info-ZIP's `zip -6` on the same data, in one run.
// Reported per run: time, and the archive size as a counter.
#include "apps/tarvek/zip_adapters.h"
#include "apps/tarvek/zr_zipwriter.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives tightly packed 8-bit RGB, or an empty vector when the file cannot be opened or decoded.
Bytes DecodePng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

struct Corpus {
  std::string dir;
  std::vector<std::string> files;
  size_t total = 0;
};

// Members of about 5 MB each: raw RGB pixels of the photos and a log-like
// text, repeated up to 50 MB.
const Corpus& GetCorpus() {
  // Built on the first call and then shared, so both benchmarks compress the same files and the
  // set-up runs only once.
  static Corpus corpus = [] {
    Corpus c;
    // A writable array is required, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zr_zipbench_XXXXXX";
    c.dir = mkdtemp(tmpl);
    // Static because a lambda without captures can still reach it from atexit. It is constructed
    // before the handler is registered, so the handler runs before the string is destroyed.
    static std::string cleanup = "rm -rf " + c.dir;
    atexit([] { (void)!system(cleanup.c_str()); });
    std::vector<Bytes> parts;
    for (const char* name : {"astronaut.png", "coffee.png", "chelsea.png", "motorcycle_left.png",
                             "camera.png", "page.png"}) {
      Bytes px = DecodePng(std::string(ZR_TEST_DATA_DIR) + "/photos/" + name);
      if (px.empty()) {
        fprintf(stderr, "cannot read %s\n", name);
        std::exit(1);
      }
      parts.push_back(std::move(px));
    }
    std::string text;
    for (int i = 0; text.size() < (5u << 20); ++i)
      text += "00:00:" + std::to_string(i % 60) + " module crash.dll+0x" + std::to_string(i * 37) +
              " thread " + std::to_string(i % 7) + " stack frame resolved\r\n";
    parts.emplace_back(text.begin(), text.end());
    // Cycles through the seven parts until 50 MiB is reached. The last member is written whole, so
    // the total may end somewhat above that.
    for (size_t i = 0; c.total < (50u << 20); ++i) {
      const Bytes& p = parts[i % parts.size()];
      std::string path = c.dir + "/member" + std::to_string(i);
      std::ofstream(path, std::ios::binary).write((const char*)p.data(), p.size());
      c.files.push_back(path);
      c.total += p.size();
    }
    return c;
  }();
  return corpus;
}

// Widens byte by byte, which is correct only for ASCII paths such as the ones built here.
CZR_WideString Wide(const std::string& s) {
  std::u16string w(s.begin(), s.end());
  return CZR_WideString(w.c_str());
}

void BM_ReportWriter(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  std::string archive = c.dir + "/ours.zip";
  int64_t size = 0;
  for (auto _ : state) {
    CZIP_FileWrite* sink = new CZIP_FileWrite(Wide(archive));
    IZR_ZIPWriter* w = IZR_ZIPWriter::Create(sink);
    w->Start();
    for (size_t i = 0; i < c.files.size(); ++i) {
      // The reader lives until the end of the loop body, so it is still open while Continue and
      // EndFile run.
      CZR_FileRead reader(Wide(c.files[i]));
      std::string name = "member" + std::to_string(i);
      w->AddFile(CZR_ByteStringView(name.c_str()), &reader, 1, 0, nullptr);
      w->Continue(nullptr);
      w->EndFile();
    }
    w->Finish();
    w->Release();
    // The size has to be read after Finish and before the sink is released.
    size = sink->GetSize();
    sink->Release();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.total);
  state.counters["archive_bytes"] = (double)size;
  state.counters["ratio"] = (double)size / (double)c.total;
}

void BM_InfoZip6(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  std::string archive = c.dir + "/infozip.zip";
  // The old archive is removed first because zip would otherwise update it instead of starting
  // afresh. The member* pattern keeps the other benchmark's archive out.
  std::string cmd = "cd " + c.dir + " && rm -f infozip.zip && zip -q -6 infozip.zip member*";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("zip failed (is Info-ZIP installed?)");
      return;
    }
  }
  struct stat st {};
  stat(archive.c_str(), &st);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.total);
  state.counters["archive_bytes"] = (double)st.st_size;
  state.counters["ratio"] = (double)st.st_size / (double)c.total;
}

}  // namespace

// Wall-clock time is needed for a fair comparison: zip runs in a child process, whose CPU time
// would not be charged to this one.
BENCHMARK(BM_ReportWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InfoZip6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
