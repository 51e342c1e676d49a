#include "core/foundation/zr_pkcs7.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"
#include "crypto_test_util.h"
#include "openssl_cli.h"

using zr_crypto_test::ScratchDir;

namespace {

const std::string kContent = "The content key: 24 by.";  // 23 bytes
const std::string kLong = "Twenty-five bytes of data";  // 25 bytes

// Decrypts through the certificate-store entry point into a heap buffer of
// exactly the contract's size.
bool DecryptWithStore(const std::vector<uint8_t>& data, std::string* content) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[ZR_PKCS7_CONTENT_SIZE]);
  uint32_t out_len = 0;
  const bool ok = ZR_DecryptPKCS7Envelope(data.data(), static_cast<uint32_t>(data.size()),
                                          out.get(), &out_len);
  if (ok) content->assign(reinterpret_cast<char*>(out.get()), out_len);
  return ok;
}

// Keys, certificates, PFX files and messages made by the openssl command line.
class PKCS7 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const ScratchDir& d = *dir_;
    auto make_id = [&](const std::string& name) {
      ASSERT_TRUE(d.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name +
                        ".key -out " + name + ".crt -subj /CN=" + name + " -days 2"));
    };
    make_id("alice");
    make_id("bob");
    make_id("carol");
    ASSERT_TRUE(d.Run("openssl pkcs12 -export -in alice.crt -inkey alice.key -out alice.pfx "
                      "-passout pass:s3cret"));
    ASSERT_TRUE(d.Run("openssl pkcs12 -export -in alice.crt -inkey alice.key -out open.pfx "
                      "-passout pass:"));
    d.Write("content.bin", std::vector<uint8_t>(kContent.begin(), kContent.end()));
    d.Write("long.bin", std::vector<uint8_t>(kLong.begin(), kLong.end()));
    const std::string cms = "openssl cms -encrypt -binary -outform DER -aes256 ";
    ASSERT_TRUE(d.Run(cms + "-in content.bin -out alice.der alice.crt"));
    ASSERT_TRUE(d.Run(cms + "-in long.bin -out long.der alice.crt"));
    // Bob first, then Alice: only the second recipient is known to Alice's PFX.
    ASSERT_TRUE(d.Run(cms + "-in content.bin -out both.der bob.crt alice.crt"));
    ASSERT_TRUE(d.Run(cms + "-in content.bin -out carol.der carol.crt"));

    // The "MY" store: Alice with her key (owner-only file), Bob's certificate
    // without a key, Carol with her key in a file others may read.
    ASSERT_TRUE(d.Run("mkdir -p stores/MY && cat alice.crt alice.key > stores/MY/alice.pem && "
                      "chmod 600 stores/MY/alice.pem && cp bob.crt stores/MY/bob.pem && "
                      "cat carol.crt carol.key > stores/MY/carol.pem && "
                      "chmod 644 stores/MY/carol.pem"));
    setenv("ZR_CERT_STORE_DIR", d.File("stores").c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("ZR_CERT_STORE_DIR");
    delete dir_;
  }

  static std::vector<uint8_t> Read(const std::string& name) { return dir_->Read(name); }

  // Decrypts through the PFX entry point into a heap buffer of exactly the
  // contract's size (so any write past it is caught by the sanitizer).
  static bool WithPFX(const std::string& pfx_name, const char* password, const std::string& msg,
                      std::string* content) {
    const auto pfx = Read(pfx_name);
    const auto data = Read(msg);
    EXPECT_FALSE(pfx.empty());
    EXPECT_FALSE(data.empty());
    IZR_FileRead* file = ZR_CreateFileRead(dir_->File(pfx_name).c_str());
    EXPECT_NE(file, nullptr);
    if (!file) return false;
    std::unique_ptr<uint8_t[]> out(new uint8_t[ZR_PKCS7_CONTENT_SIZE]);
    uint32_t out_len = 0;
    const bool ok = ZR_DecryptPKCS7EnvelopeWithPFX(file, password, data.data(),
                                                   static_cast<uint32_t>(data.size()), out.get(),
                                                   &out_len);
    file->Release();
    if (ok) {
      EXPECT_LE(out_len, ZR_PKCS7_CONTENT_SIZE);
      content->assign(reinterpret_cast<char*>(out.get()), out_len);
    }
    return ok;
  }

  static bool WithStore(const std::string& msg, std::string* content) {
    const auto data = Read(msg);
    EXPECT_FALSE(data.empty());
    return DecryptWithStore(data, content);
  }

  static ScratchDir* dir_;
};

ScratchDir* PKCS7::dir_ = nullptr;

}  // namespace

TEST_F(PKCS7, OpensslEnvelopeDecryptsThroughThePFX) {
  std::string content;
  ASSERT_TRUE(WithPFX("alice.pfx", "s3cret", "alice.der", &content));
  EXPECT_EQ(content, kContent);

  // Several recipients: the one whose certificate and key are found decrypts.
  content.clear();
  ASSERT_TRUE(WithPFX("alice.pfx", "s3cret", "both.der", &content));
  EXPECT_EQ(content, kContent);

  // An empty password is passed as an empty UTF-16 string; null is empty.
  content.clear();
  ASSERT_TRUE(WithPFX("open.pfx", "", "alice.der", &content));
  EXPECT_EQ(content, kContent);
  ASSERT_TRUE(WithPFX("open.pfx", nullptr, "alice.der", &content));
  EXPECT_EQ(content, kContent);
}

TEST_F(PKCS7, PFXFailuresAreClean) {
  std::string content;
  EXPECT_FALSE(WithPFX("alice.pfx", "wrong", "alice.der", &content));
  EXPECT_FALSE(WithPFX("alice.pfx", "", "alice.der", &content));
  // Content longer than the output buffer is a failure, not an overrun.
  EXPECT_FALSE(WithPFX("alice.pfx", "s3cret", "long.der", &content));
  // A message for someone else.
  EXPECT_FALSE(WithPFX("alice.pfx", "s3cret", "carol.der", &content));
  // Not a PFX, not a message.
  EXPECT_FALSE(WithPFX("alice.crt", "s3cret", "alice.der", &content));
  EXPECT_FALSE(WithPFX("alice.pfx", "s3cret", "alice.crt", &content));

  // Truncated messages never decrypt.
  auto data = Read("alice.der");
  const auto pfx = Read("alice.pfx");
  for (size_t cut : {size_t{0}, size_t{1}, size_t{10}, data.size() / 2, data.size() - 1}) {
    IZR_MemoryStream* mem = ZR_CreateMemoryStream(const_cast<uint8_t*>(pfx.data()), pfx.size());
    ASSERT_NE(mem, nullptr);
    uint8_t out[ZR_PKCS7_CONTENT_SIZE];
    uint32_t out_len = 0;
    EXPECT_FALSE(ZR_DecryptPKCS7EnvelopeWithPFX(mem, "s3cret", data.data(),
                                                static_cast<uint32_t>(cut), out, &out_len))
        << cut;
    mem->Release();
  }
  uint8_t out[ZR_PKCS7_CONTENT_SIZE];
  uint32_t out_len = 0;
  EXPECT_FALSE(ZR_DecryptPKCS7EnvelopeWithPFX(nullptr, "s3cret", data.data(),
                                              static_cast<uint32_t>(data.size()), out, &out_len));
}

TEST_F(PKCS7, MyStoreFolderDecrypts) {
  std::string content;
  ASSERT_TRUE(WithStore("alice.der", &content));
  EXPECT_EQ(content, kContent);
  content.clear();
  ASSERT_TRUE(WithStore("both.der", &content));  // Bob's certificate has no key
  EXPECT_EQ(content, kContent);

  // Carol's key lies in a file others may read, so it is not used.
  EXPECT_FALSE(WithStore("carol.der", &content));
  EXPECT_FALSE(WithStore("long.der", &content));

  // Without the store folder nothing decrypts.
  setenv("ZR_CERT_STORE_DIR", dir_->File("no-such-stores").c_str(), 1);
  EXPECT_FALSE(WithStore("alice.der", &content));
  setenv("ZR_CERT_STORE_DIR", dir_->File("stores").c_str(), 1);
}

TEST_F(PKCS7, FunctionTable) {
  const ZR_PKCS7Functions* f = ZR_GetPKCS7Functions();
  ASSERT_NE(f, nullptr);
  const auto data = Read("alice.der");
  uint8_t out[ZR_PKCS7_CONTENT_SIZE];
  uint32_t out_len = 0;
  ASSERT_TRUE(f->DecryptEnvelope(data.data(), static_cast<uint32_t>(data.size()), out, &out_len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), kContent);
  EXPECT_EQ(f->DecryptEnvelopeWithPFX, &ZR_DecryptPKCS7EnvelopeWithPFX);
}

// The optional outside libraries are used only when both lie in the
// program's own folder. Each case runs a copy of this test program from a
// folder laid out for it (the child cases below), so the libraries never
// appear next to the other tests.
namespace {

bool RunChild(const ScratchDir& d, const std::string& folder, const std::string& test,
              const std::string& cwd) {
  char self[4096];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
  if (n == 0 || n >= sizeof(self)) return false;
  const std::string copy = d.File(folder) + "/pkcs7_child";
  if (!d.Run("mkdir -p " + folder + " && cp '" + std::string(self, n) + "' " + copy)) return false;
  const std::string command = "cd '" + cwd + "' && ZR_PKCS7_MESSAGES='" + d.path() + "' '" + copy +
                              "' --gtest_also_run_disabled_tests --gtest_filter=PKCS7Child." +
                              test + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> ChildMessage(const std::string& name) {
  const char* dir = getenv("ZR_PKCS7_MESSAGES");
  if (!dir) return {};
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(PKCS7, OutsideLibrariesOnlyFromTheProgramFolder) {
  const ScratchDir& d = *dir_;
  const std::string libs = ZR_OUTSIDE_LIB_DIR;
  // Both libraries beside the program: they decide, and a failure is final.
  ASSERT_TRUE(d.Run("mkdir -p both && cp '" + libs + "'/*.so both/"));
  EXPECT_TRUE(RunChild(d, "both", "DISABLED_OutsideDecides", d.path()));
  // Only the second one: CryptoAPI with the "MY" store.
  ASSERT_TRUE(d.Run("mkdir -p one && cp '" + libs + "'/jrsysMSCryptoDll.so one/"));
  EXPECT_TRUE(RunChild(d, "one", "DISABLED_CryptoApiDecides", d.path()));
  // Both in the current directory but not beside the program: CryptoAPI.
  EXPECT_TRUE(RunChild(d, "plain", "DISABLED_CryptoApiDecides", d.File("both")));
}

TEST(PKCS7Child, DISABLED_OutsideDecides) {
  std::string content;
  ASSERT_TRUE(DecryptWithStore({'a', 'b', 'c'}, &content));
  EXPECT_EQ(content, "outside:abcLLLLL");
  // A failed outside decode is final, even for a message the store could
  // decrypt; a result longer than the output buffer is a failure.
  EXPECT_FALSE(DecryptWithStore({'F'}, &content));
  EXPECT_FALSE(DecryptWithStore({'L'}, &content));
  const auto real = ChildMessage("alice.der");
  ASSERT_FALSE(real.empty());
  EXPECT_TRUE(DecryptWithStore(real, &content));
  EXPECT_EQ(content.substr(0, 8), "outside:");
}

TEST(PKCS7Child, DISABLED_CryptoApiDecides) {
  std::string content;
  const auto real = ChildMessage("alice.der");
  ASSERT_FALSE(real.empty());
  ASSERT_TRUE(DecryptWithStore(real, &content));
  EXPECT_EQ(content, kContent);
  EXPECT_FALSE(DecryptWithStore({'a', 'b', 'c'}, &content));
}

// Every block the memory manager gets back is scanned for the password (in
// UTF-16) and for the PFX bytes: both must have been wiped before release.
namespace {

struct ScanningAllocator {
  static ZR_SystemAllocator* real;
  static std::vector<uint8_t> needles[2];
  static int hits;
  static int frees;
  static bool Contains(const uint8_t* p, size_t n, const std::vector<uint8_t>& needle) {
    if (needle.empty() || n < needle.size()) return false;
    for (size_t i = 0; i + needle.size() <= n; ++i)
      if (memcmp(p + i, needle.data(), needle.size()) == 0) return true;
    return false;
  }
  static void Free(ZR_SystemAllocator*, void* p, int flags) {
    if (p) {
      ++frees;
      const size_t n = malloc_usable_size(p);
      for (const auto& needle : needles)
        if (Contains(static_cast<const uint8_t*>(p), n, needle)) ++hits;
    }
    real->Free(real, p, flags);
  }
};
ZR_SystemAllocator* ScanningAllocator::real = nullptr;
std::vector<uint8_t> ScanningAllocator::needles[2];
int ScanningAllocator::hits = 0;
int ScanningAllocator::frees = 0;

}  // namespace

TEST_F(PKCS7, PasswordAndPfxBytesAreWipedBeforeRelease) {
  const std::u16string password = u"s3cret";
  ScanningAllocator::needles[0].assign(reinterpret_cast<const uint8_t*>(password.data()),
                                       reinterpret_cast<const uint8_t*>(password.data()) +
                                           password.size() * sizeof(char16_t));
  const auto pfx = Read("alice.pfx");
  ScanningAllocator::needles[1].assign(pfx.begin() + 16, pfx.begin() + 80);

  ZR_MemoryManager* mgr = ZR_GetMemoryManager();
  static ZR_SystemAllocator scanning;
  ScanningAllocator::real = mgr->m_pSystemAllocator;
  scanning = *ScanningAllocator::real;
  scanning.Free = ScanningAllocator::Free;
  ScanningAllocator::hits = ScanningAllocator::frees = 0;

  std::string content;
  mgr->m_pSystemAllocator = &scanning;
  const bool ok = WithPFX("alice.pfx", "s3cret", "alice.der", &content);
  const bool bad = WithPFX("alice.pfx", "s3cret", "long.der", &content);
  mgr->m_pSystemAllocator = ScanningAllocator::real;

  EXPECT_TRUE(ok);
  EXPECT_FALSE(bad);
  EXPECT_GE(ScanningAllocator::frees, 4);
  EXPECT_EQ(ScanningAllocator::hits, 0);
}
