// Throughput of the foundation's ciphers and digests beside OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <vector>

#include "core/foundation/zr_aes.h"
#include "core/foundation/zr_digest.h"

namespace {

constexpr size_t kSize = 1 << 16;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> v(kSize);
  for (size_t i = 0; i < kSize; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void Done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_AES128CBC_Encrypt_ZR(benchmark::State& state) {
  auto data = Data();
  ZR_AESContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  ZR_AESSetKey(&ctx, 16, kKey, 16);
  ZR_AESSetIV(&ctx, kIV);
  for (auto _ : state) {
    ZR_AESEncrypt(&ctx, data.data(), data.data(), static_cast<int>(kSize));
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_AES128CBC_Encrypt_ZR);

void BM_AES128CBC_Decrypt_ZR(benchmark::State& state) {
  auto data = Data();
  ZR_AESContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  ZR_AESSetKey(&ctx, 16, kKey, 16);
  ZR_AESSetIV(&ctx, kIV);
  for (auto _ : state) {
    ZR_AESDecrypt(&ctx, data.data(), data.data(), static_cast<int>(kSize));
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_AES128CBC_Decrypt_ZR);

void OpenSSLCipher(benchmark::State& state, const EVP_CIPHER* cipher, const uint8_t* key,
                   const uint8_t* iv, int enc) {
  auto data = Data();
  std::vector<uint8_t> out(kSize + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(kSize));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  Done(state);
}

void BM_AES128CBC_Encrypt_OpenSSL(benchmark::State& state) {
  OpenSSLCipher(state, EVP_aes_128_cbc(), kKey, kIV, 1);
}
BENCHMARK(BM_AES128CBC_Encrypt_OpenSSL);

void BM_AES128CBC_Decrypt_OpenSSL(benchmark::State& state) {
  OpenSSLCipher(state, EVP_aes_128_cbc(), kKey, kIV, 0);
}
BENCHMARK(BM_AES128CBC_Decrypt_OpenSSL);

void BM_RC4_ZR(benchmark::State& state) {
  auto data = Data();
  ZR_RC4Context ctx;
  ZR_RC4Init(&ctx, kKey, 16);
  for (auto _ : state) {
    ZR_RC4Crypt(&ctx, data.data(), static_cast<uint32_t>(kSize));
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_RC4_ZR);

void BM_RC4_OpenSSL(benchmark::State& state) {
  // RC4 lives in OpenSSL's legacy provider.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (!legacy || !deflt || !rc4) {
    state.SkipWithError("OpenSSL legacy provider (RC4) not available");
    for (auto _ : state) {
    }
    return;
  }
  OpenSSLCipher(state, rc4, kKey, nullptr, 1);
  EVP_CIPHER_free(rc4);
}
BENCHMARK(BM_RC4_OpenSSL);

void BM_MD5_ZR(benchmark::State& state) {
  auto data = Data();
  uint8_t digest[16];
  for (auto _ : state) {
    ZR_MD5Generate(data.data(), static_cast<uint32_t>(kSize), digest);
    benchmark::DoNotOptimize(digest);
  }
  Done(state);
}
BENCHMARK(BM_MD5_ZR);

void BM_SHA1_ZR(benchmark::State& state) {
  auto data = Data();
  uint8_t digest[20];
  for (auto _ : state) {
    ZR_SHA1Generate(data.data(), static_cast<uint32_t>(kSize), digest);
    benchmark::DoNotOptimize(digest);
  }
  Done(state);
}
BENCHMARK(BM_SHA1_ZR);

void OpenSSLDigest(benchmark::State& state, const EVP_MD* md) {
  auto data = Data();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), kSize, digest, &n, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  Done(state);
}

void BM_MD5_OpenSSL(benchmark::State& state) { OpenSSLDigest(state, EVP_md5()); }
BENCHMARK(BM_MD5_OpenSSL);

void BM_SHA1_OpenSSL(benchmark::State& state) { OpenSSLDigest(state, EVP_sha1()); }
BENCHMARK(BM_SHA1_OpenSSL);

}  // namespace
