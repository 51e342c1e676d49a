#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/foundation/zr_bigint.h"
#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_memory.h"
#include "crypto_test_util.h"
#include "openssl_cli.h"

using zr_crypto_test::Hex;
using zr_crypto_test::ScratchDir;

namespace {

void PutField(std::vector<uint8_t>& blob, const std::vector<uint8_t>& bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  blob.push_back(static_cast<uint8_t>(n >> 24));
  blob.push_back(static_cast<uint8_t>(n >> 16));
  blob.push_back(static_cast<uint8_t>(n >> 8));
  blob.push_back(static_cast<uint8_t>(n));
  blob.insert(blob.end(), bytes.begin(), bytes.end());
}

std::string Trim(std::vector<uint8_t> text) {
  std::string s(text.begin(), text.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A key made by openssl, the message, a signature in the system's scheme
// (the bare SHA-1 value raised to the private exponent) and one with PKCS#1
// padding around the digest.
class RSAVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const ScratchDir& d = *dir_;
    ASSERT_TRUE(d.Run("openssl genrsa -out key.pem 2048"));
    ASSERT_TRUE(d.Run("openssl rsa -in key.pem -noout -modulus | sed 's/Modulus=//' > modulus.txt"));
    const std::string text = "Signed text: the quick brown fox jumps over the lazy dog.";
    message_ = std::vector<uint8_t>(text.begin(), text.end());
    d.Write("message.bin", message_);
    // 256 bytes: zeros, then the 20-byte digest, raised to the private
    // exponent by the raw private-key operation (no padding).
    ASSERT_TRUE(d.Run("openssl dgst -sha1 -binary -out sha1.bin message.bin"));
    std::vector<uint8_t> padded(236, 0);
    const auto sha1 = d.Read("sha1.bin");
    ASSERT_EQ(sha1.size(), 20u);
    padded.insert(padded.end(), sha1.begin(), sha1.end());
    d.Write("digest.bin", padded);
    ASSERT_TRUE(d.Run("openssl pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none "
                      "-in digest.bin -out bare.sig"));
    ASSERT_TRUE(d.Run("openssl dgst -sha1 -sign key.pem -out pkcs1.sig message.bin"));
    blob_ = new std::vector<uint8_t>;
    PutField(*blob_, Hex(Trim(d.Read("modulus.txt"))));
    PutField(*blob_, {0x01, 0x00, 0x01});
    bare_ = d.Read("bare.sig");
    pkcs1_ = d.Read("pkcs1.sig");
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete blob_;
  }

  static bool Verify(const std::vector<uint8_t>& msg, const std::vector<uint8_t>& sig,
                     const std::vector<uint8_t>& blob) {
    return ZR_RSAVerifySHA1(msg.data(), static_cast<uint32_t>(msg.size()), sig.data(),
                            static_cast<uint32_t>(sig.size()), blob.data(),
                            static_cast<uint32_t>(blob.size()));
  }

  static ScratchDir* dir_;
  static std::vector<uint8_t>* blob_;
  static std::vector<uint8_t> message_, bare_, pkcs1_;
};

ScratchDir* RSAVerify::dir_ = nullptr;
std::vector<uint8_t>* RSAVerify::blob_ = nullptr;
std::vector<uint8_t> RSAVerify::message_, RSAVerify::bare_, RSAVerify::pkcs1_;

// A memory back end that fails every allocation from a given number on.
struct FailingAllocator {
  static ZR_SystemAllocator* real;
  static int countdown;  // allocations left before failures start; < 0: never fail
  static int seen;
  static bool Allow() {
    ++seen;
    if (countdown < 0) return true;
    if (countdown == 0) return false;
    --countdown;
    return true;
  }
  static void* Alloc(ZR_SystemAllocator*, size_t size, int flags) {
    return Allow() ? real->Alloc(real, size, flags) : nullptr;
  }
  static void* AllocDebug(ZR_SystemAllocator*, size_t size, int flags, const char* f, int l) {
    return Allow() ? real->AllocDebug(real, size, flags, f, l) : nullptr;
  }
  static void* Realloc(ZR_SystemAllocator*, void* p, size_t size, int flags) {
    return Allow() ? real->Realloc(real, p, size, flags) : nullptr;
  }
  static void* ReallocDebug(ZR_SystemAllocator*, void* p, size_t size, int flags, const char* f,
                            int l) {
    return Allow() ? real->ReallocDebug(real, p, size, flags, f, l) : nullptr;
  }
  static void Free(ZR_SystemAllocator*, void* p, int flags) { real->Free(real, p, flags); }
};
ZR_SystemAllocator* FailingAllocator::real = nullptr;
int FailingAllocator::countdown = -1;
int FailingAllocator::seen = 0;

}  // namespace

TEST_F(RSAVerify, AcceptsOpensslSignatureInTheBareDigestScheme) {
  ASSERT_EQ(bare_.size(), 256u);
  EXPECT_TRUE(Verify(message_, bare_, *blob_));
}

TEST_F(RSAVerify, RefusesChangedOrPaddedSignatures) {
  // A PKCS#1 v1.5 signature wraps the digest: not this scheme.
  ASSERT_EQ(pkcs1_.size(), 256u);
  EXPECT_FALSE(Verify(message_, pkcs1_, *blob_));

  for (size_t at : {size_t{0}, size_t{100}, size_t{255}}) {
    auto sig = bare_;
    sig[at] ^= 0x01;
    EXPECT_FALSE(Verify(message_, sig, *blob_)) << at;
  }
  auto msg = message_;
  msg.back() ^= 0x20;
  EXPECT_FALSE(Verify(msg, bare_, *blob_));
  auto blob = *blob_;
  blob[10] ^= 0x80;  // a changed modulus
  EXPECT_FALSE(Verify(message_, bare_, blob));
}

// Every byte count inside the key blob is checked against its length.
TEST_F(RSAVerify, KeyBlobLengthsAreChecked) {
  const auto& blob = *blob_;
  for (uint32_t len : {0u, 3u, 4u, 100u, 259u, 260u, 263u}) {
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + len);
    EXPECT_FALSE(Verify(message_, bare_, cut)) << len;
  }
  // The full blob passes; one byte short of the exponent fails.
  EXPECT_TRUE(Verify(message_, bare_, blob));
  std::vector<uint8_t> short_exp(blob.begin(), blob.end() - 1);
  EXPECT_FALSE(Verify(message_, bare_, short_exp));

  // Counts far beyond the blob (and beyond 31 bits) are refused.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
  EXPECT_FALSE(Verify(message_, bare_, huge));
  std::vector<uint8_t> huge_exp = {0, 0, 0, 1, 7, 0x7F, 0xFF, 0xFF, 0xFF, 1};
  EXPECT_FALSE(Verify(message_, bare_, huge_exp));
}

// An allocation failure anywhere during verification is a failed
// verification, never a pass.
TEST_F(RSAVerify, AllocationFailureNeverPasses) {
  ZR_MemoryManager* mgr = ZR_GetMemoryManager();
  static ZR_SystemAllocator failing;
  FailingAllocator::real = mgr->m_pSystemAllocator;
  failing = *FailingAllocator::real;
  failing.Alloc = FailingAllocator::Alloc;
  failing.AllocDebug = FailingAllocator::AllocDebug;
  failing.Realloc = FailingAllocator::Realloc;
  failing.ReallocDebug = FailingAllocator::ReallocDebug;
  failing.Free = FailingAllocator::Free;

  mgr->m_pSystemAllocator = &failing;
  FailingAllocator::countdown = -1;
  FailingAllocator::seen = 0;
  const bool ok = Verify(message_, bare_, *blob_);
  const int total = FailingAllocator::seen;
  mgr->m_pSystemAllocator = FailingAllocator::real;
  ASSERT_TRUE(ok);
  ASSERT_GT(total, 5);

  for (int k = 0; k < total; ++k) {
    mgr->m_pSystemAllocator = &failing;
    FailingAllocator::countdown = k;
    const bool result = Verify(message_, bare_, *blob_);
    mgr->m_pSystemAllocator = FailingAllocator::real;
    FailingAllocator::countdown = -1;
    EXPECT_FALSE(result) << "allocation " << k << " of " << total << " failed";
  }
}
