// A stand-in for the optional outside decryption library, built twice for
// the PKCS#7 tests (as jrsysCryptoDll and jrsysMSCryptoDll). Its decoder
// answers by the first byte of the data: 'F' fails, 'L' returns 40 bytes,
// anything else returns "outside:" and the first 8 bytes of the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
int g_frees = 0;
}

extern "C" __attribute__((visibility("default"))) int DecodeRSAP7EnvelopedData(
    const uint8_t* data, uint32_t length, uint8_t** result, uint32_t* result_length) {
  if (length == 0 || data[0] == 'F') return 1;
  const uint32_t n = data[0] == 'L' ? 40 : 16;
  uint8_t* out = static_cast<uint8_t*>(malloc(n));
  if (!out) return 1;
  memset(out, 'L', n);
  if (n == 16) {
    memcpy(out, "outside:", 8);
    memcpy(out + 8, data, length < 8 ? length : 8);
  }
  *result = out;
  *result_length = n;
  return 0;
}

extern "C" __attribute__((visibility("default"))) void CryptoFree(void* p) {
  ++g_frees;
  free(p);
}

extern "C" __attribute__((visibility("default"))) int OutsideFreeCount() { return g_frees; }
