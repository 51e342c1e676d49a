// Reads arbitrary bytes as a registry file, writes the store back out and
// reads that again: the written form must parse and say the same.
#include <cstddef>
#include <cstdint>

#include "platform/advapi/reg_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  ZrRegStore store;
  if (!store.Parse(data, size)) return 0;
  const std::vector<uint8_t> written = store.Serialize();
  ZrRegStore again;
  if (!again.Parse(written.data(), written.size())) __builtin_trap();
  if (again.Serialize() != written) __builtin_trap();
  return 0;
}
