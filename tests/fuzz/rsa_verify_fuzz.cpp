// ZR_RSAVerifySHA1 with a hostile key blob and signature, and the base64
// decoder over the same bytes as UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/foundation/zr_bigint.h"
#include "core/foundation/zr_random.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  // First byte: where the key blob ends and the signature starts.
  const size_t split = 1 + data[0] * (size - 1) / 256;
  const uint8_t* blob = data + 1;
  const uint32_t blob_len = static_cast<uint32_t>(split - 1);
  const uint8_t* sig = data + split;
  const uint32_t sig_len = static_cast<uint32_t>(size - split);
  static const uint8_t kMessage[] = "message";
  ZR_RSAVerifySHA1(kMessage, sizeof(kMessage) - 1, sig, sig_len, blob, blob_len);

  std::vector<char16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  ZR_Base64Decoder dec;
  dec.Init(u'=');
  const int n = dec.Decode(units.data(), static_cast<int>(units.size()), nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) dec.Decode(units.data(), static_cast<int>(units.size()), out.data());
  return 0;
}
