// The GDI+ bridge: loading the platform's module (whole, or a build lacking
// one function), and the calls and arguments its operations make, recorded
// by functions put into its entry-point table.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/graphics/win/zr_gdiplusbridge.h"

TEST(GdiPlusBridge, LoadsTheWholeModuleOrStopsAtTheMissingName) {
  {
    CZR_GdiPlusBridge bridge;
    bridge.LoadGdiPlus();
    ASSERT_TRUE(bridge.IsLoaded());
    for (int i = 0; i < ZR_GDIPLUS_ENTRY_COUNT; ++i)
      EXPECT_NE(bridge.m_Functions[i], nullptr) << kZRGdiPlusEntryNames[i];
    EXPECT_NE(bridge.m_hGdi32, nullptr);
    EXPECT_NE(bridge.m_pAddFontMemResourceEx, nullptr);
    EXPECT_NE(bridge.m_pRemoveFontMemResourceEx, nullptr);
    bridge.UnloadGdiPlus();
    EXPECT_FALSE(bridge.IsLoaded());
    EXPECT_EQ(bridge.m_hGdi32, nullptr);
  }
  // A build lacking GdipDrawImagePointsI (entry 32): the load stops there,
  // the entries before it stay, the handle is null.
  const std::string lacking = std::string(ZR_BUILD_DIR) + "/platform/system_lacking_one";
  ZRPlatform_SetSystemDirectory(lacking.c_str());
  CZR_GdiPlusBridge bridge;
  bridge.LoadGdiPlus();
  ZRPlatform_SetSystemDirectory(nullptr);
  EXPECT_FALSE(bridge.IsLoaded());
  for (int i = 0; i < ZR_GDIPLUS_ENTRY_COUNT; ++i)
    EXPECT_EQ(bridge.m_Functions[i] != nullptr, i < ZRGdip_DrawImagePointsI)
        << kZRGdiPlusEntryNames[i];
  EXPECT_EQ(bridge.m_hGdi32, nullptr);
}
