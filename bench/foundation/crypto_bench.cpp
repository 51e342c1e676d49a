// Throughput of the foundation's ciphers and digests beside OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "core/foundation/zr_aes.h"
#include "core/foundation/zr_bigint.h"
#include "core/foundation/zr_digest.h"

namespace {

// Measures ciphers and digests on the same 64 KiB block, made by Data, with Done turning
// iterations into bytes per second. The ZR ciphers work in place and carry their state on, so each
// iteration processes the previous one's output; OpenSSLCipher reads unchanged data and writes to
// a second buffer. Keys and contexts are set up before the loops and aren't timed. The RSA pair
// shares one fixture built on first use, and checks its result in every iteration. kSize must stay
// a multiple of 16, since the CBC runs use no padding.
constexpr size_t kSize = 1 << 16;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> v(kSize);
  // As 131 is odd, the bytes pass through all 256 values before repeating; they start 7, 138, 13.
  for (size_t i = 0; i < kSize; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void Done(benchmark::State& state) {
  // Both factors are widened first so that the product is computed in 64 bits.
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
    // Makes the compiler treat the written buffer as read, so the work can't be dropped.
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
  // An update may write up to a block more than it is given, so the output has spare room.
  std::vector<uint8_t> out(kSize + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc);
  // With padding on, decryption would hold back the last block for a final call. Without it, each
  // update turns 4096 whole blocks into 65536 bytes and no final call is needed. It has to come
  // after the init, which sets up the cipher.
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
    // The key stream runs on from one iteration to the next; the key set-up isn't repeated.
    ZR_RC4Crypt(&ctx, data.data(), static_cast<uint32_t>(kSize));
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_RC4_ZR);

void BM_RC4_OpenSSL(benchmark::State& state) {
  // RC4 lives in OpenSSL's legacy provider.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider by hand stops OpenSSL from loading the default one by itself, and the AES,
  // digest and RSA benchmarks need it. Both stay loaded for the rest of the run.
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (!legacy || !deflt || !rc4) {
    state.SkipWithError("OpenSSL legacy provider (RC4) not available");
    // Once the error is set the state yields no iterations, so this loop ends at once.
    for (auto _ : state) {
    }
    return;
  }
  // RC4 takes no IV, hence the null. The fetched cipher must outlive this call and is released
  // after it.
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
  // EVP_MAX_MD_SIZE covers both the 16 bytes of MD5 and the 20 of SHA-1.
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

// RSA-2048 with e = 65537: a signature of the bare SHA-1 digest, checked
// by ZR_RSAVerifySHA1 and by OpenSSL's raw public-key operation followed by
// the same comparison.
struct RSAFixture {
  EVP_PKEY* key = nullptr;
  std::vector<uint8_t> message, signature, blob;
  uint8_t digest[20];

  // Makes the key, signs the digest of a 1000-byte message and then writes the public key into
  // blob in the form passed to ZR_RSAVerifySHA1.
  RSAFixture() {
    key = EVP_RSA_gen(2048);
    message.assign(1000, 0x5A);
    EVP_Digest(message.data(), message.size(), digest, nullptr, EVP_sha1(), nullptr);
    // Without padding the input must be exactly 256 bytes and, as a number, smaller than the
    // modulus. The digest sits in the last 20 bytes, 236 to 255, and the zeros before it keep the
    // number small.
    std::vector<uint8_t> padded(256, 0);
    memcpy(padded.data() + 236, digest, 20);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Unpadded decryption is the bare private-key operation, which is what signing this block
    // means here.
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    size_t len = 256;
    signature.resize(256);
    EVP_PKEY_decrypt(ctx, signature.data(), &len, padded.data(), padded.size());
    EVP_PKEY_CTX_free(ctx);

    // Starting from null makes OpenSSL allocate the number, so it has to be freed below.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    std::vector<uint8_t> nb(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, nb.data());
    BN_free(n);
    // Writes a four-byte length, high byte first, then the bytes. The 256-byte modulus gets 00 00
    // 01 00 in front, the exponent 00 00 00 03, and the whole blob is 4 + 256 + 4 + 3 = 267 bytes.
    auto put = [&](const std::vector<uint8_t>& v) {
      const uint32_t c = static_cast<uint32_t>(v.size());
      for (int i = 3; i >= 0; --i) blob.push_back(static_cast<uint8_t>(c >> (8 * i)));
      blob.insert(blob.end(), v.begin(), v.end());
    };
    put(nb);
    // 65537 as 1 * 65536 + 0 * 256 + 1; it must equal the exponent of the generated key.
    put({1, 0, 1});
  }
  ~RSAFixture() { EVP_PKEY_free(key); }
};

// Generating the key is slow, so it happens once, before either timed loop, and both sides verify
// the same signature. Returning a reference keeps the key under one owner.
RSAFixture& Rsa() {
  static RSAFixture f;
  return f;
}

void BM_RSA2048VerifySHA1_ZR(benchmark::State& state) {
  RSAFixture& f = Rsa();
  for (auto _ : state) {
    bool ok = ZR_RSAVerifySHA1(f.message.data(), static_cast<uint32_t>(f.message.size()),
                               f.signature.data(), static_cast<uint32_t>(f.signature.size()),
                               f.blob.data(), static_cast<uint32_t>(f.blob.size()));
    if (!ok) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RSA2048VerifySHA1_ZR);

void BM_RSA2048VerifySHA1_OpenSSL(benchmark::State& state) {
  RSAFixture& f = Rsa();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.key, nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::vector<uint8_t> out(256);
  for (auto _ : state) {
    uint8_t digest[20];
    // Hashing is repeated inside the loop because ZR_RSAVerifySHA1 is given the message, not its
    // digest.
    EVP_Digest(f.message.data(), f.message.size(), digest, nullptr, EVP_sha1(), nullptr);
    // The call reads len as the room available and overwrites it with the size produced, so it is
    // set again each time.
    size_t len = out.size();
    EVP_PKEY_verify_recover(ctx, out.data(), &len, f.signature.data(), f.signature.size());
    bool ok = len == 256 && memcmp(out.data() + 236, digest, 20) == 0;
    if (!ok) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_RSA2048VerifySHA1_OpenSSL);

}  // namespace
