// A stand-in ICC module for tests: the module's other operations do nothing,
// and a fixture installs the module in a codec host held by the graphics
// module for the duration of one test.
#pragma once

#include <gtest/gtest.h>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace zr_test {

class StubIccModule : public ICodec_IccModule {
 public:
  int GetProfileColourSpaceFromStream(IZR_FileRead*) override { return 0; }
  int GetProfileColourSpace(const uint8_t*, uint32_t) override { return 0; }
  CCodec_IccTransform* CreateCachedTransform(const CCodec_IccProfileParams*,
                                             const CCodec_IccProfileParams*,
                                             const CCodec_IccProfileParams*, uint32_t, uint32_t,
                                             uint32_t, uint32_t) override {
    return nullptr;
  }
  CCodec_IccTransform* CreateTransformToSrgb(const uint8_t*, uint32_t, int, int,
                                             uint32_t) override {
    return nullptr;
  }
  CCodec_IccTransform* CreateTransformToCmykProfile(const uint8_t*, uint32_t, int,
                                                    const uint8_t*, uint32_t, int, uint32_t,
                                                    uint32_t) override {
    return nullptr;
  }
  void ReleaseTransform(CCodec_IccTransform*) override {}
  bool TranslateColour(CCodec_IccTransform*, const float*, float*) override { return false; }
};

class IccModuleFixture : public ::testing::Test {
 protected:
  // Only the pointer is kept: the module may be a member of the derived fixture.
  explicit IccModuleFixture(ICodec_IccModule* module) : module_(module) {}

  void SetUp() override {
    CZR_GraphicsModule::Create();
    host_ = CCodec_ModuleHost::Create();
    ASSERT_NE(host_, nullptr);
    saved_ = host_->m_pIccModule;
    host_->m_pIccModule = module_;
    CZR_GraphicsModule::Get()->SetCodecModuleManager(host_);
  }
  void TearDown() override {
    CZR_GraphicsModule::Get()->SetCodecModuleManager(nullptr);
    host_->m_pIccModule = saved_;
    CCodec_ModuleHost::Destroy(host_);
    CZR_GraphicsModule::Destroy();
  }

  ICodec_IccModule* module_;
  CCodec_ModuleHost* host_ = nullptr;
  ICodec_IccModule* saved_ = nullptr;
};

}  // namespace zr_test
