// The graphics module singleton through start-up and exit, in the host's
// order, and its failure paths.
#include <gtest/gtest.h>

#include "allocation_recorder.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

using zr_test::AllocationRecorder;

// The module reads the codec module manager only as a pointer; any address
// stands in for the host's manager here.
CCodec_ModuleHost* FakeCodecManager(int& storage) {
  return reinterpret_cast<CCodec_ModuleHost*>(&storage);
}

TEST(GraphicsModule, AnswersBeforeDuringAndAfter) {
  ASSERT_EQ(CZR_GraphicsModule::Get(), nullptr);
  CZR_GraphicsModule::Destroy();  // nothing to destroy
  ASSERT_EQ(CZR_GraphicsModule::Get(), nullptr);

  CZR_GraphicsModule::Create();
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetAllocThreshold(), 12000000);
  EXPECT_EQ(module->GetCodecModuleManager(), nullptr);
  ASSERT_NE(module->GetPlatform(), nullptr);
  EXPECT_TRUE(module->IsNTClassSystem());
  ASSERT_NE(module->GetFontRegistry(), nullptr);
  EXPECT_NE(module->GetFontRegistry()->GetMapper(), nullptr);
  // The face-cache store is made on first request; the same answer after.
  EXPECT_FALSE(module->HasFontCache());
  CZR_FaceCacheStore* store = module->GetFontCache();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(module->GetFontCache(), store);

  // Creating again keeps the module that exists.
  CZR_GraphicsModule::Create();
  EXPECT_EQ(CZR_GraphicsModule::Get(), module);

  // The font-library lock is a recursive lock.
  {
    CZR_ScopedLock outer(module->GetFontLibraryLock());
    CZR_ScopedLock inner(module->GetFontLibraryLock());
  }

  CZR_GraphicsModule::Destroy();
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
  CZR_GraphicsModule::Destroy();
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
}

TEST(GraphicsModule, HostStartUpAndExitOrder) {
  // Start-up: the codec module manager first, then the graphics module,
  // which is handed the manager at once.
  int manager_storage = 0;
  CCodec_ModuleHost* manager = FakeCodecManager(manager_storage);
  CZR_GraphicsModule::Create();
  ASSERT_NE(CZR_GraphicsModule::Get(), nullptr);
  CZR_GraphicsModule::Get()->SetCodecModuleManager(manager);
  EXPECT_EQ(CZR_GraphicsModule::Get()->GetCodecModuleManager(), manager);

  // In use: bitmaps come and go while the module stands.
  {
    CZR_DIBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(64, 64, 0x218));
    bitmap.Clear(0xFF336699);
    CZR_DIBitmap* copy = bitmap.Clone();
    ASSERT_NE(copy, nullptr);
    delete copy;
  }

  // Exit: the graphics module goes before the codec module manager.
  CZR_GraphicsModule::Destroy();
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);

  // A second start-up after an exit works the same.
  CZR_GraphicsModule::Create();
  ASSERT_NE(CZR_GraphicsModule::Get(), nullptr);
  EXPECT_EQ(CZR_GraphicsModule::Get()->GetCodecModuleManager(), nullptr);
  CZR_GraphicsModule::Destroy();
}

TEST(GraphicsModule, FailedAllocations) {
  {
    AllocationRecorder recorder;
    recorder.fail_index = 0;  // the module itself
    CZR_GraphicsModule::Create();
    EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
  }
  {
    AllocationRecorder recorder;
    recorder.fail_index = 1;  // the font registry
    CZR_GraphicsModule::Create();
  }
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetFontRegistry(), nullptr);
  EXPECT_NE(module->GetPlatform(), nullptr);
  CZR_GraphicsModule::Destroy();

  // The platform object: the first allocation of its size.
  int platform_index = -1;
  {
    AllocationRecorder recorder;
    CZR_GraphicsModule::Create();
    for (size_t i = 0; i < recorder.sizes.size() && platform_index < 0; ++i)
      if (recorder.sizes[i] == sizeof(CZR_WindowsPlatform)) platform_index = int(i);
    CZR_GraphicsModule::Destroy();
  }
  ASSERT_GT(platform_index, 0);
  {
    AllocationRecorder recorder;
    recorder.fail_index = platform_index;
    CZR_GraphicsModule::Create();
  }
  module = CZR_GraphicsModule::Get();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetPlatform(), nullptr);
  EXPECT_FALSE(module->IsNTClassSystem());
  EXPECT_EQ(module->GetAllocThreshold(), 12000000);
  EXPECT_NE(module->GetFontRegistry(), nullptr);
  CZR_GraphicsModule::Destroy();
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
}

}  // namespace
