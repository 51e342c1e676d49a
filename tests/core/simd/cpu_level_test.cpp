// SIMD level from injected CPUID leaf-1 records, and the running processor.
#include <gtest/gtest.h>

#include "core/simd/zr_simd_cpu.h"

namespace {

constexpr uint32_t Bit(int n) { return uint32_t(1) << n; }

// Feature bits of levels 1..9 as (ECX, EDX).
struct LevelBits {
  uint32_t ecx, edx;
};
constexpr LevelBits kBits[10] = {
    {0, 0},        {0, Bit(23)},  {0, Bit(25)},  {0, Bit(26)},  {Bit(0), 0},
    {Bit(9), 0},   {Bit(19), 0},  {Bit(20), 0},  {Bit(25), 0},  {Bit(28), 0},
};

// A record with the bits of every level up to `level`, as real processors
// report them.
ZRHAL_CpuIdRecord UpTo(int level) {
  ZRHAL_CpuIdRecord r{0, 0, 0, 0};
  for (int i = 1; i <= level; ++i) r.ecx |= kBits[i].ecx, r.edx |= kBits[i].edx;
  return r;
}

TEST(CpuLevel, FlagsTable) {
  const uint32_t kFlags[10] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ZRHAL_CpuLevelFlags[i], kFlags[i]);
}

TEST(CpuLevel, EveryLevelWithItsLowerBits) {
  for (int level = 0; level <= 9; ++level) {
    EXPECT_EQ(ZRHAL_CpuLevelFromRecord(UpTo(level)), level);
    EXPECT_EQ(ZRHAL_CpuLevelMeets(level, 64), level >= 7 ? 1 : 0) << level;
  }
}

TEST(CpuLevel, SingledOutRecords) {
  // SSE4.2 without AES and AVX.
  ZRHAL_CpuIdRecord r = UpTo(7);
  ASSERT_EQ(r.ecx & (Bit(25) | Bit(28)), 0u);
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 7);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(7, 64), 1);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(7, 128), 0);

  // Only EDX bits 23, 25 and 26.
  r = {0, 0, 0, Bit(23) | Bit(25) | Bit(26)};
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 3);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(3, 64), 0);

  // Nothing set: level 0 with flag 0.
  r = {0, 0, 0, 0};
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 0);
  EXPECT_EQ(ZRHAL_CpuLevelFlags[0], 0u);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(0, 0), 1);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(0, 1), 0);

  // The other registers do not count.
  r = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0};
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 0);
}

TEST(CpuLevel, AHigherBitWithALowerOneMaskedOffDoesNotCount) {
  // AVX (ECX 28) reported with SSE4.2 (ECX 20) clear: SSE4.1 code would be
  // fine, SSE4.2 code not, so the level stays at 6 and the engine's 64 fails.
  ZRHAL_CpuIdRecord r = UpTo(9);
  r.ecx &= ~Bit(20);
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 6);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(ZRHAL_CpuLevelFromRecord(r), 64), 0);

  // AVX with SSE4.1 and SSE4.2 masked off, as some virtual machines report.
  r = UpTo(9);
  r.ecx &= ~(Bit(19) | Bit(20));
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 5);

  // AVX alone.
  r = {0, 0, Bit(28), 0};
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 0);

  // AVX without AES: SSE4.2 still holds.
  r = UpTo(9);
  r.ecx &= ~Bit(25);
  EXPECT_EQ(ZRHAL_CpuLevelFromRecord(r), 7);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(7, 64), 1);
}

TEST(CpuLevel, OutOfRangeLevelMeetsNothing) {
  EXPECT_EQ(ZRHAL_CpuLevelMeets(-1, 0), 0);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(10, 0), 0);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(9, 256), 1);
  EXPECT_EQ(ZRHAL_CpuLevelMeets(9, 257), 0);
}

TEST(CpuLevel, RunningProcessor) {
  ZRHAL_CpuIdRecord leaf0;
  ZRHAL_QueryCpuId(0, &leaf0);
  EXPECT_GE(leaf0.eax, 1u);  // highest standard leaf

  ZRHAL_CpuIdRecord leaf1;
  ZRHAL_QueryCpuId(1, &leaf1);
  const int level = ZRHAL_CpuLevelFromRecord(leaf1);
  EXPECT_EQ(ZRHAL_GetCpuLevel(), level);
  EXPECT_EQ(ZRHAL_GetCpuLevel(), level);
  EXPECT_GE(level, 3);  // every x86-64 processor has SSE2

  // Against the compiler's own view of the processor.
  __builtin_cpu_init();
  EXPECT_EQ(level >= 6, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(level >= 7, __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(ZRHAL_IsCpuLevelSupported(64), __builtin_cpu_supports("sse4.2") ? 1 : 0);
  EXPECT_EQ(ZRHAL_IsCpuLevelSupported(0), 1);

  // ZRHAL_CpuId reads the leaf from EAX.
  ZRHAL_CpuIdRecord again{1, 0xDEAD, 0xBEEF, 0xF00D};
  ZRHAL_CpuId(&again);
  EXPECT_EQ(again.ecx, leaf1.ecx);
  EXPECT_EQ(again.edx, leaf1.edx);
}

TEST(CpuLevel, CapLowersTheReportedLevel) {
  ZRHAL_CpuIdRecord leaf1;
  ZRHAL_QueryCpuId(1, &leaf1);
  const int level = ZRHAL_CpuLevelFromRecord(leaf1);
  ZRHAL_SetCpuLevelCap(6);
  EXPECT_EQ(ZRHAL_GetCpuLevel(), level < 6 ? level : 6);
  EXPECT_EQ(ZRHAL_IsCpuLevelSupported(64), 0);
  ZRHAL_SetCpuLevelCap(9);  // a cap above the level changes nothing
  EXPECT_EQ(ZRHAL_GetCpuLevel(), level);
  ZRHAL_SetCpuLevelCap(-1);
  EXPECT_EQ(ZRHAL_GetCpuLevel(), level);
  EXPECT_EQ(ZRHAL_IsCpuLevelSupported(64), ZRHAL_CpuLevelMeets(level, 64));
}

}  // namespace
