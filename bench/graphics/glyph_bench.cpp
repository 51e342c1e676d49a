// Glyph outlines through the face cache, cold (a fresh cache: every outline
// loaded and converted) and warm (every outline stored), beside FreeType's
// own load and decomposition of the same 500 glyphs of DejaVu Sans.
// Compare the items-per-second rates: cold against FreeType, warm against
// cold.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"

namespace {

// The two cache runs and the FreeType run walk the same glyph indices, 1 to 500, and count items
// as iterations times 500, which makes their rates comparable. The cache runs work on an Engine,
// which reads the font into memory and loads a type face over those bytes. They differ in where
// the face cache is constructed: inside the timed loop, or before it with one untimed pass to fill
// it. The FreeType run reads the same font file but has its own library and face.
constexpr int kGlyphs = 500;
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Only GetSize and the ReadBlock with an offset give access to the bytes; the sequential calls
// report end of file and read nothing. Release is empty because Engine holds the object as a
// member.
class MemoryFile : public IZR_FileRead {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void Release() override {}
  bool IsEOF() override { return true; }
  int64_t GetPosition() override { return 0; }
  size_t ReadBlock(void*, size_t) override { return 0; }
  int64_t GetSize() override { return int64_t(bytes_.size()); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    // The sign is tested before the cast, which would turn a negative offset into a huge one. With
    // 100 bytes, offset 90 and size 10 passes, size 11 fails.
    if (offset < 0 || uint64_t(offset) + size > bytes_.size()) return false;
    memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// An unreadable file gives an empty vector, which shows up later as a failed load.
std::vector<uint8_t> ReadFont() {
  std::ifstream in(kFontPath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The graphics module outlives the type face.
struct Module {
  Module() { CZR_GraphicsModule::Create(); }
  ~Module() { CZR_GraphicsModule::Destroy(); }
};

// Members are built in this order and destroyed in reverse, so the file is there for as long as
// the type face that was loaded from it.
struct Engine {
  Engine() : file(ReadFont()) { loaded = typeFace.LoadFromStream(&file, 0, nullptr); }
  Module module;
  MemoryFile file;
  CZR_TypeFace typeFace;
  bool loaded = false;
};

void BM_FaceCache_Cold(benchmark::State& state) {
  Engine engine;
  if (!engine.loaded) return state.SkipWithError("no DejaVu Sans");
  for (auto _ : state) {
    // Building and destroying the cache are part of the measured time.
    CZR_FaceCache cache(engine.typeFace.GetFace());
    for (uint32_t g = 1; g <= kGlyphs; ++g)
      benchmark::DoNotOptimize(cache.GetGlyphPath(&engine.typeFace, g, 0));
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_FaceCache_Cold);

void BM_FaceCache_Warm(benchmark::State& state) {
  Engine engine;
  if (!engine.loaded) return state.SkipWithError("no DejaVu Sans");
  CZR_FaceCache cache(engine.typeFace.GetFace());
  for (uint32_t g = 1; g <= kGlyphs; ++g) cache.GetGlyphPath(&engine.typeFace, g, 0);
  for (auto _ : state) {
    for (uint32_t g = 1; g <= kGlyphs; ++g)
      benchmark::DoNotOptimize(cache.GetGlyphPath(&engine.typeFace, g, 0));
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_FaceCache_Warm);

int Count(const FT_Vector*, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}
// A conic adds 3 like a cubic, though it passes two points. Returning 0 lets the decomposition go
// on.
int CountConic(const FT_Vector*, const FT_Vector*, void* user) {
  *static_cast<int*>(user) += 3;
  return 0;
}
int CountCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* user) {
  *static_cast<int*>(user) += 3;
  return 0;
}

// The peer: FreeType loading each glyph at 64 pixels per em and walking its
// outline, as the cache does on a miss.
void BM_FreeType_LoadDecompose(benchmark::State& state) {
  // FreeType does not copy a memory font, so these bytes must stay until FT_Done_Face.
  const std::vector<uint8_t> bytes = ReadFont();
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) ||
      FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face))
    return state.SkipWithError("no DejaVu Sans");
  // A width of 0 means the same as the height.
  FT_Set_Pixel_Sizes(face, 0, 64);
  const FT_Outline_Funcs funcs = {Count, Count, CountConic, CountCubic, 0, 0};
  for (auto _ : state) {
    int points = 0;
    for (uint32_t g = 1; g <= kGlyphs; ++g) {
      if (FT_Load_Glyph(face, g, FT_LOAD_NO_BITMAP) == 0)
        FT_Outline_Decompose(&face->glyph->outline, &funcs, &points);
    }
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeType_LoadDecompose);

}  // namespace
