// The DirectWrite font-file loader over in-memory font data: fragment
// bounds, interface answers, reference counts, FreeType reading a font
// through a stream, and the platform object's teardown of a held factory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/graphics/win/zr_dwrite.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "font_files.h"

namespace {

// The stream hands out pointers into the caller's memory, so data must stay valid until the stream
// is released. The caller receives one reference and must give it back with Release. A failed
// creation is recorded without ending the test, so the returned pointer can be null.
IDWriteFontFileStream* MakeStream(const void* data, UINT32 size) {
  IDWriteFontFileStream* stream = nullptr;
  EXPECT_EQ(CDwFontFileLoader::GetInstance()->CreateStreamFromKey(data, size, &stream), S_OK);
  return stream;
}

// A factory that records what the bridge does with it.
struct FakeFactory : IDWriteFactory {
  // Starts at 1 for the reference the teardown test gives to the bridge; 0 afterwards means it was
  // released exactly once.
  int refs = 1;
  int unregistered = 0;
  IDWriteFontFileLoader* lastLoader = nullptr;
  bool loaderAnswered = false;
  std::vector<std::string>* events = nullptr;
  // GDI+ of the platform object being torn down: still loaded while the
  // factory is released.
  const CZR_GdiPlusBridge* gdiplus = nullptr;
  // Sampled inside Release, because the platform object that gdiplus points into is gone once the
  // test can look again.
  bool gdiplusLoadedAtRelease = false;
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(++refs); }
  // Only counts and logs. The object lives on the test's stack, so reaching zero must not delete
  // it.
  ULONG Release() override {
    if (events) events->push_back("factory released");
    if (gdiplus) gdiplusLoadedAtRelease = gdiplus->IsLoaded();
    return ULONG(--refs);
  }
  HRESULT RegisterFontFileLoader(IDWriteFontFileLoader*) override { return S_OK; }
  HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) override {
    ++unregistered;
    lastLoader = loader;
    // Asking the loader for its own interface during the call shows that it is still alive when it
    // is unregistered. A successful query adds a reference, which is given back below; without
    // that the loader's count would stay one too high and it would never free itself.
    void* same = nullptr;
    loaderAnswered = loader->QueryInterface(IID_IDWriteFontFileLoader, &same) == S_OK &&
                     same == loader;
    if (same) loader->Release();
    if (events) events->push_back("unregistered");
    return S_OK;
  }
};

// Keeps no count: every Release adds an event, so a missing or repeated release changes the event
// list the test compares.
struct Tracked : IUnknown {
  std::vector<std::string>* events;
  explicit Tracked(std::vector<std::string>* e) : events(e) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override {
    events->push_back("interface released");
    return 0;
  }
};

}  // namespace

TEST(DWriteLoader, FragmentBounds) {
  static const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  IDWriteFontFileStream* stream = MakeStream(data, 16);
  ASSERT_NE(stream, nullptr);
  // An empty read at the very end (16, 0) is valid, but one past it (17, 0) is not. The last two
  // rows catch narrow arithmetic: 1 << 32 cut to 32 bits becomes 0, and 3 + (2^64 - 1) wraps to 2,
  // so a plain offset + size <= 16 test would accept it.
  struct Case {
    UINT64 offset, size;
    HRESULT result;
  } cases[] = {
      {0, 16, S_OK},  {15, 1, S_OK},   {16, 0, S_OK},     {16, 1, E_FAIL},
      {0, 17, E_FAIL}, {17, 0, E_FAIL}, {1ull << 32, 0, E_FAIL}, {3, ~0ull, E_FAIL},
  };
  for (const Case& c : cases) {
    // Both outputs start non-null, so the null checks below prove that the call wrote them, on
    // failure as well as on success.
    const void* start = &c;
    void* context = &start;
    EXPECT_EQ(stream->ReadFileFragment(&start, c.offset, c.size, &context), c.result)
        << c.offset << "+" << c.size;
    EXPECT_EQ(context, nullptr);
    if (c.result == S_OK)
      EXPECT_EQ(start, data + c.offset);
    else
      EXPECT_EQ(start, nullptr);
  }
  // The 7 shows that the time is set to zero even though the call reports E_NOTIMPL.
  UINT64 size = 0, time = 7;
  EXPECT_EQ(stream->GetFileSize(&size), S_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(stream->GetLastWriteTime(&time), E_NOTIMPL);
  EXPECT_EQ(time, 0u);
  stream->ReleaseFileFragment(nullptr);
  // Zero here means that the successful fragment reads left no references behind.
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(DWriteLoader, InterfacesCountsAndNullKey) {
  IDWriteFontFileLoader* loader = CDwFontFileLoader::GetInstance();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(CDwFontFileLoader::GetInstance(), loader);
  // Starts as a non-null value so that a failed query can be seen to clear it.
  void* object = &object;
  EXPECT_EQ(loader->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, loader);
  EXPECT_EQ(loader->QueryInterface(IID_IDWriteFontFileLoader, &object), S_OK);
  EXPECT_EQ(loader->QueryInterface(IID_IDWriteFontFileStream, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // GetInstance adds no reference and neither does the failed query; the two successful queries
  // make 2, and this call makes 3.
  EXPECT_EQ(loader->AddRef(), 3u);

  static const uint8_t data[4] = {0, 1, 0, 0};
  IDWriteFontFileStream* stream = MakeStream(data, 4);
  EXPECT_EQ(stream->QueryInterface(IID_IDWriteFontFileStream, &object), S_OK);
  EXPECT_EQ(object, stream);
  EXPECT_EQ(stream->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(stream->QueryInterface(IID_IDWriteFontFileLoader, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Creation gave one reference and the two successful queries one each, so three releases count
  // down 2, 1, 0.
  EXPECT_EQ(stream->Release(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);  // freed (ASan would see a leak otherwise)

  // A non-null placeholder that is never dereferenced; the failed call must overwrite it with
  // null.
  IDWriteFontFileStream* none = reinterpret_cast<IDWriteFontFileStream*>(&object);
  EXPECT_EQ(loader->CreateStreamFromKey(nullptr, 4, &none), E_FAIL);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(loader->Release(), 2u);
  EXPECT_EQ(loader->Release(), 1u);
  EXPECT_EQ(loader->Release(), 0u);
  // The instance freed itself; a new one is made on request.
  IDWriteFontFileLoader* again = CDwFontFileLoader::GetInstance();
  ASSERT_NE(again, nullptr);
  // A new instance starts at zero references, so it needs this AddRef before the Release that
  // frees it. The pointer is dead after that.
  again->AddRef();
  EXPECT_EQ(again->Release(), 0u);
}

TEST(DWriteLoader, FreeTypeReadsAFontThroughTheStream) {
  std::vector<uint8_t> file = zr_test::ReadFontFile(zr_test::kDejaVuSans);
  // A missing font file reads as an empty vector, so this stops the test before FreeType sees no
  // data.
  ASSERT_GT(file.size(), 1000u);
  IDWriteFontFileStream* stream = MakeStream(file.data(), UINT32(file.size()));
  ASSERT_NE(stream, nullptr);
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_StreamRec rec{};
  // No close callback is set, so FreeType leaves the DirectWrite stream alone and the test
  // releases it at the end.
  rec.size = (unsigned long)file.size();
  rec.descriptor.pointer = stream;
  rec.read = [](FT_Stream s, unsigned long offset, unsigned char* buffer,
                unsigned long count) -> unsigned long {
    auto* st = static_cast<IDWriteFontFileStream*>(s->descriptor.pointer);
    const void* start = nullptr;
    void* context = nullptr;
    // Returning 0 for a non-zero count is a short read, which FreeType treats as an error.
    // FreeType also calls this with a count of 0 just to seek; nothing is copied then and the 0
    // returned means success.
    if (st->ReadFileFragment(&start, offset, count, &context) != S_OK) return 0;
    if (count) memcpy(buffer, start, count);
    st->ReleaseFileFragment(context);
    return count;
  };
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &rec;
  FT_Face viaStream = nullptr, viaFile = nullptr;
  ASSERT_EQ(FT_Open_Face(library, &args, 0, &viaStream), 0);
  ASSERT_EQ(FT_New_Face(library, zr_test::kDejaVuSans, 0, &viaFile), 0);
  EXPECT_STREQ(viaStream->family_name, viaFile->family_name);
  EXPECT_STREQ(viaStream->style_name, viaFile->style_name);
  EXPECT_EQ(viaStream->num_glyphs, viaFile->num_glyphs);
  // The face reads through rec, the stream and the file vector for as long as it lives, so it goes
  // first, then the library, and the stream last.
  FT_Done_Face(viaStream);
  FT_Done_Face(viaFile);
  FT_Done_FreeType(library);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(DWriteLoader, PlatformTeardownUnregistersFromAHeldFactory) {
  // The first pass attaches a factory that has the loader registered, the second one that does
  // not; only the first may see an unregister call.
  for (int notRegistered = 0; notRegistered <= 1; ++notRegistered) {
    std::vector<std::string> events;
    // The fakes and the event list are declared before the module is created and outlive Destroy,
    // which calls back into them.
    FakeFactory factory;
    factory.events = &events;
    Tracked other(&events);
    CZR_GraphicsModule::Create();
    CZR_WindowsPlatform* platform = CZR_GraphicsModule::Get()->GetPlatform();
    ASSERT_NE(platform, nullptr);
    ASSERT_TRUE(platform->m_GdiPlus.IsLoaded());
    factory.gdiplus = &platform->m_GdiPlus;
    ASSERT_TRUE(platform->m_DWrite.AttachFactory(&factory, notRegistered));
    platform->m_DWrite.AttachInterface(&other);
    CZR_GraphicsModule::Destroy();
    // Unregistering has to come before the factory's release, as it is a call on that factory. The
    // other interface goes last in both passes.
    EXPECT_EQ(factory.unregistered, notRegistered ? 0 : 1);
    if (!notRegistered) {
      EXPECT_NE(factory.lastLoader, nullptr);
      EXPECT_TRUE(factory.loaderAnswered);
      EXPECT_EQ(events, (std::vector<std::string>{"unregistered", "factory released",
                                                  "interface released"}));
    } else {
      EXPECT_EQ(events,
                (std::vector<std::string>{"factory released", "interface released"}));
    }
    EXPECT_EQ(factory.refs, 0);
    EXPECT_TRUE(factory.gdiplusLoadedAtRelease);
  }
}
