// The codec module host, the core module manager and the imaging core's
// start-up and exit order (run under the sanitizers for leaks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codecs/codec_coremanager.h"
#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_png.h"
#include "core/codecs/codec_startup.h"
#include "core/foundation/zr_map.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

// Checks that the codec host, the tag store, the core manager and the whole imaging core build up
// and tear down completely, in the right order and more than once. Much of this is proved by the
// leak sanitizer rather than by an assertion, so the tests allocate real blocks and leave the
// freeing to the code under test. The graphics module and the core manager are reached through
// static Get calls, so a test that starts them must also stop them: the imaging core test begins
// by expecting no graphics module.
TEST(ModuleHost, CreatesTheModulesThatExistAndKeepsThem) {
  CCodec_ModuleHost* host = CCodec_ModuleHost::Create();
  ASSERT_NE(host, nullptr);
  EXPECT_NE(host->GetIccModule(), nullptr);
  EXPECT_NE(host->GetPngModule(), nullptr);
  EXPECT_NE(host->GetBasicModule(), nullptr);
  EXPECT_NE(host->GetFaxModule(), nullptr);
  EXPECT_NE(host->GetFlateModule(), nullptr);
  EXPECT_EQ(host->GetIccModule(), host->m_pIccModule);
  // Two calls give the same pointer, so the getter hands out a kept module and does not make a new
  // one.
  EXPECT_EQ(host->GetPngModule(), host->GetPngModule());
  EXPECT_EQ(host->m_nFlag, 0);
  EXPECT_NE(dynamic_cast<CCodec_PngModule*>(host->GetPngModule()), nullptr);
  // The text of an unused module is an empty string that can be read, not a null pointer.
  EXPECT_EQ(host->GetPngModule()->GetLastErrorText()[0], 0);
  CCodec_ModuleHost::Destroy(host);
  CCodec_ModuleHost::Destroy(nullptr);
}

TEST(ModuleHost, DestroySkipsMissingModules) {
  CCodec_ModuleHost* host = CCodec_ModuleHost::Create();
  ASSERT_NE(host, nullptr);
  // The module is deleted by hand before its pointer is cleared, since Destroy could no longer
  // reach it and it would leak.
  delete host->m_pIccModule;
  host->m_pIccModule = nullptr;  // as after a failed allocation
  CCodec_ModuleHost::Destroy(host);
}

// The override finds no tag and sets the value to 0; the test needs only the storage that the base
// class owns.
class TagStore : public CCodec_ExifTagStore {
 public:
  bool GetTagValue(uint16_t, float& value) override {
    value = 0;
    return false;
  }
};

TEST(ExifTagStore, ResetFreesRawDataAndEveryValue) {
  TagStore store;
  // The second round shows that a store can be filled again after Reset.
  for (int round = 0; round < 2; ++round) {
    store.m_pRawData = static_cast<uint8_t*>(ZR_MemAlloc(64, 1, 0));
    store.m_nRawSize = 64;
    for (uintptr_t tag : {0x0112u, 0x011Au, 0x8769u}) {
      // The tag number itself is the key, cast to a pointer type; it does not point to memory. The
      // values are heap blocks that the store has to free.
      store.m_pParsedValues->SetAt(reinterpret_cast<void*>(tag), ZR_MemAlloc(4, 1, 0));
      store.m_pTagValues->SetAt(reinterpret_cast<void*>(tag), ZR_MemAlloc(16, 1, 0));
    }
    store.Reset();  // the leak sanitizer checks that everything went
    EXPECT_EQ(store.m_pRawData, nullptr);
    EXPECT_EQ(store.m_nRawSize, 0);
    EXPECT_EQ(store.m_pParsedValues->GetCount(), 0);
    EXPECT_EQ(store.m_pTagValues->GetCount(), 0);
  }
  store.m_pTagValues->SetAt(reinterpret_cast<void*>(uintptr_t{1}), ZR_MemAlloc(8, 1, 0));
  // ... and the destructor frees what is left.
}

TEST(CoreModuleManager, CreateGetDestroy) {
  CPDF_CoreModuleManager::Destroy();  // without Create: nothing
  EXPECT_EQ(CPDF_CoreModuleManager::Get(), nullptr);
  CPDF_CoreModuleManager::Create();
  CPDF_CoreModuleManager* m = CPDF_CoreModuleManager::Get();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetDefaultValue(), 512);
  // The manager made on its own has no codec module; the imaging core test below finds the host
  // here after start-up.
  EXPECT_EQ(m->GetCodecModule(), nullptr);
  EXPECT_NE(m->GetPageModuleDef(), nullptr);
  EXPECT_NE(m->GetRenderModuleDef(), nullptr);
  EXPECT_NE(m->GetDebugModuleDef(), nullptr);
  EXPECT_EQ(m->m_pMemoryManager, ZR_GetMemoryManager());
  // Values of the string map are byte strings the manager frees (checked
  // by the leak sanitizer).
  for (const char* text : {"one", "two", "a longer value than the inline keys"}) {
    ZR_CompactEntry* e = static_cast<ZR_CompactEntry*>(m->GetStringMap().Entries().AddUnit());
    ASSERT_NE(e, nullptr);
    e->nMarker = 1;
    e->nKeyWord = 0;
    e->pHeapKey = nullptr;
    void* block = ZR_MemAlloc(1, sizeof(CZR_ByteString), 0);
    // The string is constructed inside a block from ZR_MemAlloc, so releasing it takes a
    // destructor call and then the matching free, not a plain delete.
    e->pValue = new (block) CZR_ByteString(text);
  }
  CPDF_CoreModuleManager::Destroy();
  EXPECT_EQ(CPDF_CoreModuleManager::Get(), nullptr);
}

// Records the order in which the hooks see the core.
struct Trace {
  std::vector<std::string> events;
};

void OnStartLanguage(void* data) {
  Trace* t = static_cast<Trace*>(data);
  CZR_GraphicsModule* g = CZR_GraphicsModule::Get();
  CPDF_CoreModuleManager* m = CPDF_CoreModuleManager::Get();
  // Each part that is up adds its name and each missing one a dash: all three give
  // "start:graphics+core+host", none gives "start:---". The test of `g` comes first so that a null
  // module is not asked for its host.
  t->events.push_back(std::string("start:") + (g ? "graphics" : "-") + (m ? "+core" : "-") +
                      (g && g->GetCodecModuleManager() ? "+host" : "-"));
}

void OnStopLanguage(void* data) {
  Trace* t = static_cast<Trace*>(data);
  t->events.push_back(std::string("stop:") + (CZR_GraphicsModule::Get() ? "graphics" : "-") +
                      (CPDF_CoreModuleManager::Get() ? "+core" : "-"));
}

TEST(ImagingCore, StartAndStopInTheHostOrder) {
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
  Trace trace;
  ZR_ImagingCoreHooks hooks;
  hooks.StartLanguageModule = OnStartLanguage;
  hooks.StopLanguageModule = OnStopLanguage;
  hooks.data = &trace;
  CCodec_ModuleHost* host = ZR_StartImagingCore(&hooks);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(CZR_GraphicsModule::Get(), nullptr);
  EXPECT_EQ(CZR_GraphicsModule::Get()->GetCodecModuleManager(), host);
  ASSERT_NE(CPDF_CoreModuleManager::Get(), nullptr);
  EXPECT_EQ(CPDF_CoreModuleManager::Get()->GetCodecModule(), host);
  // Comparing the whole vector also proves that the hook ran exactly once, and that all three
  // parts existed by then.
  EXPECT_EQ(trace.events, std::vector<std::string>{"start:graphics+core+host"});
  // The host's modules work while the core is up.
  uint8_t r, g, b;
  // Full black ink alone must come out dark; the limit of 60 leaves room for a conversion whose
  // black is not exactly 0.
  Codec_CmykToSrgb(0, 0, 0, 255, r, g, b);
  EXPECT_LT(r, 60);
  ZR_StopImagingCore(host, &hooks);
  // The stop hook still saw both modules, so it runs before they are torn down; the two checks
  // below show that they are gone afterwards.
  EXPECT_EQ(trace.events.back(), "stop:graphics+core");
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
  EXPECT_EQ(CPDF_CoreModuleManager::Get(), nullptr);
  // A second round starts from nothing again.
  host = ZR_StartImagingCore();
  EXPECT_NE(CZR_GraphicsModule::Get(), nullptr);
  // This round passes no hooks to either call, so start and stop must also work without them.
  ZR_StopImagingCore(host);
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
}

}  // namespace
