/*
 * Decides whether the AES and SHA instruction routines may be used, by combining processor feature
 * bits with an environment override. The CPUID helpers report no features when a leaf is
 * unavailable, which selects the fallback.
 */
#include "core/foundation/zr_crypto_hw.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kLeaf1EcxSsse3 = 1u << 9;
constexpr unsigned kLeaf1EcxSse41 = 1u << 19;
constexpr unsigned kLeaf1EcxAes = 1u << 25;
constexpr unsigned kLeaf7EbxSha = 1u << 29;

unsigned Leaf1Ecx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return c;
}

unsigned Leaf7Ebx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 7 may be queried only if the processor's highest basic leaf reaches it.
  if (__get_cpuid_max(0, nullptr) < 7) return 0;
  __cpuid_count(7, 0, a, b, c, d);
  return b;
}

bool HardwareAllowed() {
  // Only the exact value 1 disables the hardware; unset or any other text allows it.
  const char* v = getenv("ZR_CRYPTO_NO_HW");
  return !(v && strcmp(v, "1") == 0);
}

}  // namespace

bool ZR_CpuHasAesNi() {
  const unsigned need = kLeaf1EcxAes | kLeaf1EcxSse41;
  return (Leaf1Ecx() & need) == need;
}

bool ZR_CpuHasShaNi() {
  const unsigned need = kLeaf1EcxSsse3 | kLeaf1EcxSse41;
  return (Leaf1Ecx() & need) == need && (Leaf7Ebx() & kLeaf7EbxSha);
}

bool ZR_CryptoUseAesNi() {
  // The static keeps the first answer, so later changes to the environment have no effect.
  static const bool use = HardwareAllowed() && ZR_CpuHasAesNi();
  return use;
}

bool ZR_CryptoUseShaNi() {
  static const bool use = HardwareAllowed() && ZR_CpuHasShaNi();
  return use;
}
