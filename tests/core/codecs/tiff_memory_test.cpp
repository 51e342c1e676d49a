// libtiff's memory through the memory manager. The program does not link
// libtiff: the TIFF module loads it on first use, as in the programs. The
// module's memory functions are the ones libtiff calls: blocks libtiff hands
// out are manager blocks, every block taken while a file is read or written
// is given back by the end (also when the strips are damaged), the blocks
// libtiff takes from calloc itself come back through the manager, and the
// functions answer as libtiff's own do.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>  // tags and types only

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_startup.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the memory manager does while one is alive: the blocks handed out
// and not yet given back, with their sizes, and the releases (freeing, or
// reallocating) of blocks the manager did not hand out in that time.
class ManagerRecord {
 public:
  ManagerRecord() {
    s_record = this;
    ZR_GetMemoryManager()->m_pExtender = &s_hooks;
  }
  ~ManagerRecord() {
    ZR_GetMemoryManager()->m_pExtender = nullptr;
    s_record = nullptr;
  }
  ManagerRecord(const ManagerRecord&) = delete;
  ManagerRecord& operator=(const ManagerRecord&) = delete;

  std::map<void*, size_t> live;
  std::vector<size_t> sizes;  // of every block handed out, in order
  int reallocations = 0;
  int foreign = 0;

 private:
  static void Alloc(ZR_MemoryManager*, void* result, size_t size, int) {
    if (result) s_record->live[result] = size, s_record->sizes.push_back(size);
  }
  static void AllocDebug(ZR_MemoryManager* m, void* result, size_t size, int flags, const char*,
                         int) {
    Alloc(m, result, size, flags);
  }
  static void Realloc(ZR_MemoryManager*, void* old, void* result, size_t size, int) {
    ++s_record->reallocations;
    if (!result && size) return;  // failed: the old block stays
    if (!s_record->live.erase(old)) ++s_record->foreign;
    if (result) s_record->live[result] = size, s_record->sizes.push_back(size);
  }
  static void ReallocDebug(ZR_MemoryManager* m, void* old, void* result, size_t size, int flags,
                           const char*, int) {
    Realloc(m, old, result, size, flags);
  }
  static void Free(ZR_MemoryManager*, void* p, int) {
    if (!s_record->live.erase(p)) ++s_record->foreign;
  }

  static ManagerRecord* s_record;
  static ZR_MemoryExtender s_hooks;
};
ManagerRecord* ManagerRecord::s_record = nullptr;
ZR_MemoryExtender ManagerRecord::s_hooks = {Alloc, AllocDebug, Realloc, ReallocDebug, Free};

// Counts the memory manager's out-of-memory events while one is alive.
class OutOfMemoryCount {
 public:
  OutOfMemoryCount() : saved_(ZR_GetMemoryManager()->m_pOutOfMemoryHandler) {
    s_events = 0;
    ZR_GetMemoryManager()->m_pOutOfMemoryHandler = [](ZR_MemoryManager*, void*) { ++s_events; };
  }
  ~OutOfMemoryCount() { ZR_GetMemoryManager()->m_pOutOfMemoryHandler = saved_; }
  OutOfMemoryCount(const OutOfMemoryCount&) = delete;
  OutOfMemoryCount& operator=(const OutOfMemoryCount&) = delete;
  int events() const { return s_events; }

 private:
  ZR_OutOfMemoryHandler saved_;
  static int s_events;
};
int OutOfMemoryCount::s_events = 0;

bool LibtiffLoaded() {
  void* handle = dlopen("libtiff.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

class TiffMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_loadedAtStart = LibtiffLoaded();
    s_host = ZR_StartImagingCore();
  }
  static void TearDownTestSuite() { ZR_StopImagingCore(s_host); }
  ICodec_TiffModule* Tiff() { return s_host->GetTiffModule(); }

  static CCodec_ModuleHost* s_host;
  static bool s_loadedAtStart;
};
CCodec_ModuleHost* TiffMemory::s_host = nullptr;
bool TiffMemory::s_loadedAtStart = false;

std::string Shared(const std::string& name) { return zr_test::DataPath("tiff/" + name); }
// Shell commands that make `out` from a shared file.
std::string Copy(const std::string& name, const std::string& out) {
  return "cp '" + Shared(name) + "' " + out;
}
std::string Tiffcp(const std::string& options, const std::string& out) {
  return "tiffcp " + options + " '" + Shared("coffee_lzw.tif") + "' " + out;
}

TEST_F(TiffMemory, LibtiffReadsThroughTheMemoryManager) {
  EXPECT_FALSE(s_loadedAtStart) << "libtiff is to be loaded by the module, not with the program";
  zr_test::TempDir dir;
  const std::string out = dir.Sub("file.tif");
  const struct {
    const char* name;
    std::string command;  // makes `out`
    bool callocs;         // libtiff takes its codec state from calloc
    bool damaged = false;  // the second quarter of the file (strip data) overwritten
  } cases[] = {
      {"camera_gray", Copy("camera_gray.tif", out), false},
      {"coffee_jpeg", Copy("coffee_jpeg.tif", out), false},
      {"coffee_packbits", Copy("coffee_packbits.tif", out), false},
      {"coffee_palette", Copy("coffee_palette.tif", out), false},
      {"coffee_tiled64", Copy("coffee_tiled64.tif", out), false},
      {"coffee_cmyk", Copy("coffee_cmyk.tif", out), false},
      {"coffee_zip", Copy("coffee_zip.tif", out), true},
      {"coffee_16bit", Copy("coffee_16bit.tif", out), true},
      {"multipage3", Copy("multipage3.tif", out), false},
      {"page_g3_1d_fill", Copy("page_g3_1d_fill.tif", out), false},
      {"page_g4", Copy("page_g4.tif", out), false},
      {"deflate, predictor", Tiffcp("-c zip:2", out), true},
      {"deflate, tiled", Tiffcp("-c zip -t -w 64 -l 48", out), true},
      {"deflate, planes", Tiffcp("-c zip -p separate", out), true},
      {"deflate, one strip", Tiffcp("-c zip -r 100000", out), true},
      {"lzma", Tiffcp("-c lzma", out), false},
      {"zstd", Tiffcp("-c zstd", out), false},
      {"webp", Tiffcp("-c webp", out), false},
      {"lerc", Tiffcp("-c lerc", out), true},
      {"jpeg", Tiffcp("-c jpeg", out), false},
      {"none", Tiffcp("-c none", out), false},
      {"fax g3 2d", "tiffcp -c g3:2d:fill '" + Shared("page_g4.tif") + "' " + out, false},
      {"tiffcrop deflate", "tiffcrop -c zip '" + Shared("coffee_lzw.tif") + "' " + out, true},
      {"deflate, damaged", Copy("coffee_zip.tif", out), true, true},
      {"lzw, damaged", Copy("coffee_lzw.tif", out), false, true},
      {"fax g4, damaged", Copy("page_g4.tif", out), false, true},
  };
  const std::string description = "read through the memory manager";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string make = c.command + " && tiffset -s 270 '" + description + "' " + out;
    ASSERT_EQ(std::system((make + " 2>/dev/null").c_str()), 0)
        << make << " (needs tiffcp, tiffcrop and tiffset: libtiff-tools)";
    Bytes bytes = zr_test::ReadFileBytes(out);
    // tiffset wrote the directory after the strips.
    if (c.damaged)
      std::fill(bytes.begin() + bytes.size() / 4, bytes.begin() + bytes.size() / 2, 0xFF);

    ManagerRecord record;
    IZR_MemoryStream* stream = ZR_CreateMemoryStream(bytes.data(), bytes.size(), false);
    CCodec_TiffContext* ctx = Tiff()->CreateDecoder(stream);
    ASSERT_NE(ctx, nullptr);
    uint32_t w = 0, h = 0, comps = 0, bpc = 0;
    ASSERT_TRUE(Tiff()->LoadFrameInfo(ctx, 0, w, h, comps, bpc, nullptr));
    // The description libtiff keeps is a block the manager gave it.
    char* text = nullptr;
    ASSERT_TRUE(Tiff()->GetTagValue(ctx, 0, TIFFTAG_IMAGEDESCRIPTION, &text));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, description);
    const auto block = record.live.find(text);
    EXPECT_TRUE(block != record.live.end() && block->second == description.size() + 1)
        << "libtiff's copy of the description is not a manager block of its size";
    std::unique_ptr<CZR_DIBitmap> bitmap(new CZR_DIBitmap);
    ASSERT_TRUE(bitmap->Create(int(w), int(h), ZR_DIB_ARGB));
    const int decoded = Tiff()->Decode(ctx, bitmap.get());
    if (!c.damaged) {
      EXPECT_EQ(decoded, 1);
    }
    Tiff()->DestroyDecoder(ctx);
    bitmap.reset();
    stream->Release();

    EXPECT_GT(record.reallocations, 0) << "libtiff grows its strip buffer through the manager";
    EXPECT_TRUE(record.live.empty()) << record.live.size() << " blocks not given back";
    if (c.callocs) {
      EXPECT_GT(record.foreign, 0) << "libtiff's calloc'd codec state comes back to the manager";
    } else {
      EXPECT_EQ(record.foreign, 0);
    }
  }
}

TEST_F(TiffMemory, LibtiffWritesThroughTheMemoryManager) {
  // libtiff keeps a copy of the author (the Software tag) while it writes:
  // a block of the text's length and its terminator.
  CCodec_ImageAttribute attribute;
  attribute.m_sAuthor = "written by libtiff in blocks of the memory manager";
  const size_t copy = size_t(attribute.m_sAuthor.GetLength()) + 1;
  const struct {
    const char* name;
    uint32_t format;
    int frames;
  } cases[] = {{"rgb, one page", ZR_DIB_RGB, 1},
               {"argb, three pages", ZR_DIB_ARGB, 3},
               {"bilevel, two pages", ZR_DIB_1BPP_RGB, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CZR_DIBitmap>> bitmaps;
    std::vector<CZR_DIBSource*> sources;
    std::vector<CCodec_ImageAttribute*> attributes(size_t(c.frames), &attribute);
    for (int i = 0; i < c.frames; ++i) {
      bitmaps.emplace_back(new CZR_DIBitmap);
      ASSERT_TRUE(bitmaps.back()->Create(97, 61, c.format));
      for (int y = 0; y < 61; ++y)
        memset(bitmaps.back()->ScanlineAt(y), (y * 37 + i * 11) & 0xFF,
               size_t(bitmaps.back()->GetPitch()));
      sources.push_back(bitmaps.back().get());
    }
    ManagerRecord record;
    IZR_MemoryStream* stream = ZR_CreateMemoryStream(true);
    EXPECT_EQ(Tiff()->EncodeFrames(stream, sources.data(), c.frames, attributes.data()), 1);
    EXPECT_GT(stream->GetSize(), 0);
    stream->Release();
    EXPECT_EQ(std::count(record.sizes.begin(), record.sizes.end(), copy), c.frames)
        << "libtiff's copies of the author are not manager blocks";
    EXPECT_TRUE(record.live.empty()) << record.live.size() << " blocks not given back";
    EXPECT_EQ(record.foreign, 0);
  }
}

// The memory functions the program gives libtiff, against libtiff's own
// (the library's definitions, reached through its handle).
TEST_F(TiffMemory, TheMemoryFunctionsAnswerAsLibtiffsOwn) {
  void* library = dlopen("libtiff.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << "needs libtiff6";
  struct Functions {
    void* (*malloc)(tmsize_t);
    void* (*realloc)(void*, tmsize_t);
    void (*free)(void*);
    void (*memset)(void*, int, tmsize_t);
    void (*memcpy)(void*, const void*, tmsize_t);
    int (*memcmp)(const void*, const void*, tmsize_t);
  };
  auto resolve = [](void* handle, Functions& f) {
    f.malloc = reinterpret_cast<decltype(f.malloc)>(dlsym(handle, "_TIFFmalloc"));
    f.realloc = reinterpret_cast<decltype(f.realloc)>(dlsym(handle, "_TIFFrealloc"));
    f.free = reinterpret_cast<decltype(f.free)>(dlsym(handle, "_TIFFfree"));
    f.memset = reinterpret_cast<decltype(f.memset)>(dlsym(handle, "_TIFFmemset"));
    f.memcpy = reinterpret_cast<decltype(f.memcpy)>(dlsym(handle, "_TIFFmemcpy"));
    f.memcmp = reinterpret_cast<decltype(f.memcmp)>(dlsym(handle, "_TIFFmemcmp"));
    return f.malloc && f.realloc && f.free && f.memset && f.memcpy && f.memcmp;
  };
  Functions ours, theirs;
  ASSERT_TRUE(resolve(RTLD_DEFAULT, ours))
      << "the program does not export libtiff's memory functions";
  ASSERT_TRUE(resolve(library, theirs));
  ASSERT_NE(ours.malloc, theirs.malloc);

  // Sizes to allocate: null for 0 on both sides.
  for (tmsize_t size : {tmsize_t(0), tmsize_t(1), tmsize_t(4096)}) {
    ManagerRecord record;
    void* a = ours.malloc(size);
    void* b = theirs.malloc(size);
    EXPECT_EQ(a == nullptr, b == nullptr) << size;
    EXPECT_EQ(a == nullptr, size == 0) << size;
    if (a) {
      EXPECT_EQ(record.live[a], size_t(size));
    }
    ours.free(a);
    theirs.free(b);
    EXPECT_TRUE(record.live.empty());
  }

  // Reallocation: from null it allocates (0 bytes too), growing keeps the
  // content, to 0 it releases the block and gives null; none of it is an
  // out-of-memory event.
  {
    ManagerRecord record;
    OutOfMemoryCount out_of_memory;
    void* a0 = ours.realloc(nullptr, 0);
    void* b0 = theirs.realloc(nullptr, 0);
    EXPECT_EQ(a0 == nullptr, b0 == nullptr);
    ours.free(a0);
    theirs.free(b0);
    void* blocks[2] = {ours.realloc(nullptr, 64), theirs.realloc(nullptr, 64)};
    const Functions* sides[2] = {&ours, &theirs};
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(blocks[i], nullptr) << i;
      for (int k = 0; k < 64; ++k) static_cast<uint8_t*>(blocks[i])[k] = uint8_t(k * 7);
      blocks[i] = sides[i]->realloc(blocks[i], 100000);
      ASSERT_NE(blocks[i], nullptr) << i;
      int kept = 0;
      for (int k = 0; k < 64; ++k) kept += static_cast<uint8_t*>(blocks[i])[k] == uint8_t(k * 7);
      EXPECT_EQ(kept, 64) << i;
      EXPECT_EQ(sides[i]->realloc(blocks[i], 0), nullptr) << i;
    }
    EXPECT_TRUE(record.live.empty());
    EXPECT_EQ(record.foreign, 0);
    EXPECT_EQ(out_of_memory.events(), 0);
    ours.free(nullptr);
    theirs.free(nullptr);
  }

  // Fill, copy and comparison (libtiff only asks whether it is 0).
  uint8_t a[37], b[37];
  ours.memset(a, 0xA5, sizeof a);
  theirs.memset(b, 0xA5, sizeof b);
  EXPECT_EQ(memcmp(a, b, sizeof a), 0);
  const char text[] = "copied through libtiff's memory functions";
  char x[sizeof text] = {}, y[sizeof text] = {};
  ours.memcpy(x, text, sizeof text);
  theirs.memcpy(y, text, sizeof text);
  EXPECT_STREQ(x, text);
  EXPECT_STREQ(y, text);
  const struct {
    const char *p, *q;
    tmsize_t size;
  } compares[] = {{"abcdef", "abcdef", 6},
                  {"abcdef", "abcdeg", 6},
                  {"abcdef", "xbcdef", 6},
                  {"\x80", "\x7f", 1},
                  {"abc", "xyz", 0},
                  {"0123456789abcdefX", "0123456789abcdefY", 17}};
  for (const auto& c : compares)
    EXPECT_EQ(ours.memcmp(c.p, c.q, c.size) == 0, theirs.memcmp(c.p, c.q, c.size) == 0)
        << c.p << " " << c.q;
  dlclose(library);
}

}  // namespace
