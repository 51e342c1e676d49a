// Processor SIMD level from CPUID leaf 1.
#pragma once

#include <cstdint>

// SIMD levels: 0 none, 1 MMX, 2 SSE, 3 SSE2, 4 SSE3, 5 SSSE3, 6 SSE4.1,
// 7 SSE4.2, 8 AES, 9 AVX.
enum : int {
  ZRHAL_CPU_LEVEL_NONE = 0,
  ZRHAL_CPU_LEVEL_SSE42 = 7,
  ZRHAL_CPU_LEVEL_MAX = 9,
};

// Flag of each level (0, then 2^(level-1)); callers ask for a flag.
extern const uint32_t ZRHAL_CpuLevelFlags[ZRHAL_CPU_LEVEL_MAX + 1];

// Flag the graphics engine asks for before it creates a compositor (SSE4.2).
constexpr uint32_t ZRHAL_CPU_FLAG_COMPOSITORS = 64;

// A CPUID result record: EAX, EBX, ECX, EDX in this order.
struct ZRHAL_CpuIdRecord {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

// Executes CPUID with the leaf in record->eax and sub-leaf 0 and stores the
// four result registers into the record.
void ZRHAL_CpuId(ZRHAL_CpuIdRecord* record);

// Sets the record to (leaf, 0, 0, 0) and executes CPUID.
void ZRHAL_QueryCpuId(uint32_t leaf, ZRHAL_CpuIdRecord* record);

// Level described by a leaf-1 record: the highest level whose feature bit is
// set together with the bits of every level below it (a processor that
// reports AVX while SSE4.1 is masked off stays below SSE4.1).
int ZRHAL_CpuLevelFromRecord(const ZRHAL_CpuIdRecord& leaf1);

// 1 when the flag of `level` is at least `requiredFlag` (unsigned), else 0.
int ZRHAL_CpuLevelMeets(int level, uint32_t requiredFlag);

// Level of the running processor, read once and cached (lowered to the cap
// below when one is set).
int ZRHAL_GetCpuLevel();

// Caps the level reported for the running processor, so that tests can run
// the graphics engine's own rows in place of the compositors on one machine;
// a negative cap removes it.
void ZRHAL_SetCpuLevelCap(int cap);

// 1 when the running processor's level meets `requiredFlag`, else 0.
int ZRHAL_IsCpuLevelSupported(uint32_t requiredFlag);
