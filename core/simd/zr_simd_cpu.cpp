// Compiled without any instruction-set flags: safe on every x86-64 processor.
#include "core/simd/zr_simd_cpu.h"

#include <cpuid.h>

#include <atomic>

// Indexed by level. The values rise with the level, which lets ZRHAL_CpuLevelMeets compare with >=
// instead of testing bits.
const uint32_t ZRHAL_CpuLevelFlags[ZRHAL_CPU_LEVEL_MAX + 1] = {
    0, 1, 2, 4, 8, 16, 32, 64, 128, 256};

namespace {

enum class Reg { kEcx, kEdx };

struct LevelBit {
  Reg reg;
  int bit;
};

// Feature bit of levels 1 to 9, in level order.
constexpr LevelBit kLevelBits[ZRHAL_CPU_LEVEL_MAX] = {
    {Reg::kEdx, 23},  // MMX
    {Reg::kEdx, 25},  // SSE
    {Reg::kEdx, 26},  // SSE2
    {Reg::kEcx, 0},   // SSE3
    {Reg::kEcx, 9},   // SSSE3
    {Reg::kEcx, 19},  // SSE4.1
    {Reg::kEcx, 20},  // SSE4.2
    {Reg::kEcx, 25},  // AES
    {Reg::kEcx, 28},  // AVX
};

// A negative value means no cap.
std::atomic<int> g_levelCap{-1};

int ReadLevel() {
  ZRHAL_CpuIdRecord record;
  ZRHAL_QueryCpuId(1, &record);
  return ZRHAL_CpuLevelFromRecord(record);
}

}  // namespace

void ZRHAL_CpuId(ZRHAL_CpuIdRecord* record) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // eax carries the leaf in and is overwritten with the result below; the subleaf is always 0.
  __cpuid_count(record->eax, 0, a, b, c, d);
  record->eax = a;
  record->ebx = b;
  record->ecx = c;
  record->edx = d;
}

void ZRHAL_QueryCpuId(uint32_t leaf, ZRHAL_CpuIdRecord* record) {
  *record = ZRHAL_CpuIdRecord{leaf, 0, 0, 0};
  ZRHAL_CpuId(record);
}

int ZRHAL_CpuLevelFromRecord(const ZRHAL_CpuIdRecord& leaf1) {
  int level = ZRHAL_CPU_LEVEL_NONE;
  for (const LevelBit& lb : kLevelBits) {
    const uint32_t word = lb.reg == Reg::kEcx ? leaf1.ecx : leaf1.edx;
    // Stops at the first missing feature, so a level implies all those below it: without SSSE3 the
    // result is 4, even if the SSE4.1 bit is set.
    if (!((word >> lb.bit) & 1u)) break;
    ++level;
  }
  return level;
}

int ZRHAL_CpuLevelMeets(int level, uint32_t requiredFlag) {
  // Keeps the table index in range.
  if (level < 0 || level > ZRHAL_CPU_LEVEL_MAX) return 0;
  return ZRHAL_CpuLevelFlags[level] >= requiredFlag ? 1 : 0;
}

int ZRHAL_GetCpuLevel() {
  // The processor is queried once, on the first call, while the cap is read again each time and
  // can change later.
  static const int level = ReadLevel();
  const int cap = g_levelCap.load(std::memory_order_relaxed);
  // A cap can only lower the level: cap 6 on a level 9 processor gives 6, cap 9 on level 6 still
  // gives 6.
  return cap >= 0 && cap < level ? cap : level;
}

void ZRHAL_SetCpuLevelCap(int cap) {
  g_levelCap.store(cap < 0 ? -1 : cap, std::memory_order_relaxed);
}

int ZRHAL_IsCpuLevelSupported(uint32_t requiredFlag) {
  return ZRHAL_CpuLevelMeets(ZRHAL_GetCpuLevel(), requiredFlag);
}
