// GetVersionExA: an NT-class answer for both record sizes, refusals for the
// rest.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace {

// Both records are filled with 0xCC before the call, so the platform id and the product type can
// match only if the call wrote them. The size field is set after the fill because it tells the
// call which of the two layouts it was handed.
TEST(GetVersionExA, AnswersAsAnNTClassSystem) {
  // Five 4-byte numbers and 128 bytes of szCSDVersion: 20 + 128 = 148.
  EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
  OSVERSIONINFOA info;
  std::memset(&info, 0xCC, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(info));
  EXPECT_GT(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_GT(info.dwBuildNumber, 0u);
  EXPECT_LT(std::strlen(info.szCSDVersion), sizeof(info.szCSDVersion));

  // The longer record begins with the same fields, which is what makes the cast below work.
  // wProductType lies beyond the first 148 bytes, so checking it shows that the extra part is
  // filled too.
  OSVERSIONINFOEXA ex;
  std::memset(&ex, 0xCC, sizeof(ex));
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, info.dwMajorVersion);
  EXPECT_EQ(ex.dwMinorVersion, info.dwMinorVersion);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
}

TEST(GetVersionExA, RefusesOtherSizes) {
  // 147 and 149 lie one byte either side of the short record's 148, so a size must match exactly
  // and not merely be large enough.
  for (DWORD size : {0u, 147u, 149u, 1000u}) {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) << size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The record started as zeros, so a major version still at 0 shows that a refused call left it
    // alone.
    EXPECT_EQ(info.dwMajorVersion, 0u);
  }
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

TEST(GetVersionExW, AnswersLikeTheByteFormAndCanBeSet) {
  OSVERSIONINFOA a = {};
  a.dwOSVersionInfoSize = sizeof(a);
  ASSERT_TRUE(GetVersionExA(&a));
  OSVERSIONINFOW w;
  std::memset(&w, 0xCC, sizeof(w));
  w.dwOSVersionInfoSize = sizeof(w);
  ASSERT_TRUE(GetVersionExW(&w));
  EXPECT_EQ(w.dwMajorVersion, a.dwMajorVersion);
  EXPECT_EQ(w.dwMinorVersion, a.dwMinorVersion);
  EXPECT_EQ(w.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(w.szCSDVersion[0], 0);

  ZRPlatform_SetVersion(6, 1, 7601);
  OSVERSIONINFOEXW ex = {};
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 6u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwBuildNumber, 7601u);
  ASSERT_TRUE(GetVersionExA(&a));
  EXPECT_EQ(a.dwMinorVersion, 1u);
  // The version set above is shared by both forms and outlives the call, so it has to be put back.
  // Three zeros restore the default answer, whose minor version is 2.
  ZRPlatform_SetVersion(0, 0, 0);
  ASSERT_TRUE(GetVersionExW(&w));
  EXPECT_EQ(w.dwMinorVersion, 2u);

  // The wide record holds 128 two-byte units, 20 + 256 = 276 bytes, so the byte form's 148 is a
  // wrong size here.
  w.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  EXPECT_FALSE(GetVersionExW(&w));
}

}  // namespace
