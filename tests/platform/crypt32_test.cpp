// The crypt32 stand-in against the CryptoAPI contract, with keys, certificates
// and messages made by the openssl command line.
#include <gtest/gtest.h>
#include <wincrypt.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/foundation/crypto_test_util.h"
#include "tests/core/foundation/openssl_cli.h"

using zr_crypto_test::Hex;
using zr_crypto_test::ScratchDir;

namespace {

// Entry points are looked up by name in the loaded library, so the tests also check that the names
// are exported. Load has to run before any pointer is called, and the pointers are good only until
// the library is freed.
struct Api {
  HMODULE m = nullptr;
  PFN_CryptMsgOpenToDecode Open;
  PFN_CryptMsgUpdate Update;
  PFN_CryptMsgGetParam GetParam;
  PFN_CryptMsgControl Control;
  PFN_CryptMsgClose Close;
  PFN_CertOpenSystemStoreA OpenSystemStore;
  PFN_CertCloseStore CloseStore;
  PFN_CertGetSubjectCertificateFromStore GetSubject;
  PFN_CertFreeCertificateContext FreeCert;
  PFN_CryptAcquireCertificatePrivateKey AcquireKey;
  PFN_CryptReleaseContext ReleaseKey;
  PFN_PFXImportCertStore PfxImport;
  PFN_ZRPlatform_SetCertStoreDirectory SetStoreDir;

  // F is deduced from the field, so the cast matches its declared type. A failed assertion returns
  // from Get alone, and Load carries on to report other missing names as well.
  template <typename F>
  void Get(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    ASSERT_NE(*f, nullptr) << name;
  }
  void Load() {
    m = LoadLibraryA("crypt32.dll");
    ASSERT_NE(m, nullptr);
    Get(&Open, "CryptMsgOpenToDecode");
    Get(&Update, "CryptMsgUpdate");
    Get(&GetParam, "CryptMsgGetParam");
    Get(&Control, "CryptMsgControl");
    Get(&Close, "CryptMsgClose");
    Get(&OpenSystemStore, "CertOpenSystemStoreA");
    Get(&CloseStore, "CertCloseStore");
    Get(&GetSubject, "CertGetSubjectCertificateFromStore");
    Get(&FreeCert, "CertFreeCertificateContext");
    Get(&AcquireKey, "CryptAcquireCertificatePrivateKey");
    Get(&ReleaseKey, "CryptReleaseContext");
    Get(&PfxImport, "PFXImportCertStore");
    Get(&SetStoreDir, "ZRPlatform_SetCertStoreDirectory");
  }
};

// Exactly one AES block, so CBC padding adds a whole further block. The size checks after
// decryption therefore show that the padding was removed.
const std::string kContent = "Sixteen bytes!!!";

class Crypt32 : public ::testing::Test {
 protected:
  // Runs once for the suite, because making RSA keys is slow. The steps build on one another:
  // certificates and keys come first, then the DER, PFX, message and store files made from them.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const ScratchDir& d = *dir_;
    for (const char* who : {"ann", "ben"}) {
      // The certificates are self-signed, so the issuer is the subject itself and differs between
      // Ann and Ben. With -nodes the key is written unencrypted and can go into the store file as
      // it is.
      ASSERT_TRUE(d.Run(std::string("openssl req -x509 -newkey rsa:2048 -nodes -keyout ") + who +
                        ".key -out " + who + ".crt -subj /CN=" + who + " -days 2"));
      ASSERT_TRUE(d.Run(std::string("openssl x509 -in ") + who + ".crt -outform DER -out " + who +
                        ".cer"));
    }
    ASSERT_TRUE(d.Run("openssl x509 -in ann.crt -noout -serial | sed 's/serial=//' > ann.serial"));
    ASSERT_TRUE(d.Run("openssl pkcs12 -export -in ann.crt -inkey ann.key -out ann.pfx "
                      "-passout pass:pw"));
    d.Write("content.bin", std::vector<uint8_t>(kContent.begin(), kContent.end()));
    // Both are recipients, but only Ann's key reaches the PFX and the store, which makes Ben the
    // case that must not match. The -binary option keeps openssl from altering line endings in the
    // content.
    ASSERT_TRUE(d.Run("openssl cms -encrypt -binary -outform DER -aes128 -in content.bin "
                      "-out two.der ben.crt ann.crt"));
    // The folder name is the store name passed to CertOpenSystemStoreA, and the file holds the
    // certificate followed by its key.
    ASSERT_TRUE(d.Run("mkdir -p stores/MY && cat ann.crt ann.key > stores/MY/ann.pem && "
                      "chmod 600 stores/MY/ann.pem"));
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    api_.Load();
    api_.SetStoreDir(dir_->File("stores").c_str());
  }
  void TearDown() override {
    // Must come before FreeLibrary, since the function lives in the library being unloaded.
    if (api_.SetStoreDir) api_.SetStoreDir(nullptr);
    if (api_.m) FreeLibrary(api_.m);
  }

  // Returns an open message that the caller has to close. The pieces are 10, n / 2 - 10 and n - n
  // / 2 bytes, so 101 bytes are fed as 10, 40 and 51. The subtraction is unsigned, so the data
  // must be at least 20 bytes long.
  HCRYPTMSG Decode(const std::vector<uint8_t>& data) {
    HCRYPTMSG msg = api_.Open(PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(msg, nullptr);
    // Fed in three pieces; only the last is final.
    const DWORD n = static_cast<DWORD>(data.size());
    EXPECT_TRUE(api_.Update(msg, data.data(), 10, FALSE));
    EXPECT_TRUE(api_.Update(msg, data.data() + 10, n / 2 - 10, FALSE));
    EXPECT_TRUE(api_.Update(msg, data.data() + n / 2, n - n / 2, TRUE));
    return msg;
  }

  // The recipient's CERT_INFO in a buffer of its own.
  std::vector<uint8_t> RecipientInfo(HCRYPTMSG msg, DWORD index) {
    // The first call, without a buffer, only reports the size. The CERT_INFO begins at the first
    // byte of the result, so callers must keep the vector alive while they use it.
    DWORD size = 0;
    EXPECT_TRUE(api_.GetParam(msg, CMSG_RECIPIENT_INFO_PARAM, index, nullptr, &size));
    std::vector<uint8_t> info(size);
    EXPECT_TRUE(api_.GetParam(msg, CMSG_RECIPIENT_INFO_PARAM, index, info.data(), &size));
    return info;
  }

  // Shared by the whole suite, whereas api_ is new for each test, as is the fixture object.
  static ScratchDir* dir_;
  Api api_;
};

ScratchDir* Crypt32::dir_ = nullptr;

}  // namespace

TEST_F(Crypt32, MessageParametersAndDecryptionWithTheMyStore) {
  HCRYPTMSG msg = Decode(dir_->Read("two.der"));
  DWORD count = 0, size = sizeof(count);
  ASSERT_TRUE(api_.GetParam(msg, CMSG_RECIPIENT_COUNT_PARAM, 0, &count, &size));
  EXPECT_EQ(count, 2u);

  // Ann's recipient: issuer DER and little-endian serial number. (The order
  // of the recipients is that of their DER set, not of the command line.)
  const auto serial_text = dir_->Read("ann.serial");
  std::vector<uint8_t> serial = Hex(std::string(serial_text.begin(), serial_text.end()));
  while (!serial.empty() && serial.front() == 0) serial.erase(serial.begin());
  // CryptoAPI stores integers with the least significant byte first, while openssl prints the most
  // significant first: 01 02 03 becomes 03 02 01.
  const std::vector<uint8_t> serial_le(serial.rbegin(), serial.rend());
  // 2 is not a valid index and stands for not found, which the assertion after the loop catches.
  DWORD ann = 2;
  for (DWORD i = 0; i < 2; ++i) {
    std::vector<uint8_t> candidate = RecipientInfo(msg, i);
    const auto* c = reinterpret_cast<const CERT_INFO*>(candidate.data());
    // The lengths are compared first so that memcmp does not read past the shorter serial number.
    if (c->SerialNumber.cbData == serial_le.size() &&
        memcmp(c->SerialNumber.pbData, serial_le.data(), serial_le.size()) == 0)
      ann = i;
  }
  ASSERT_LT(ann, 2u);
  // With two recipients the other index is 1 - ann, valid only after the assertion above.
  const DWORD ben = 1 - ann;
  std::vector<uint8_t> info = RecipientInfo(msg, ann);
  const auto* ci = reinterpret_cast<const CERT_INFO*>(info.data());

  // A buffer one byte short fails and reports the size.
  DWORD small = static_cast<DWORD>(info.size()) - 1;
  std::vector<uint8_t> too_small(small);
  // The size is read as the buffer's capacity and overwritten with the size needed, even though
  // the call fails.
  EXPECT_FALSE(api_.GetParam(msg, CMSG_RECIPIENT_INFO_PARAM, ann, too_small.data(), &small));
  EXPECT_EQ(small, info.size());
  EXPECT_FALSE(api_.GetParam(msg, CMSG_RECIPIENT_INFO_PARAM, 2, nullptr, &small));

  HCERTSTORE store = api_.OpenSystemStore(0, "MY");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT cert = api_.GetSubject(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        const_cast<CERT_INFO*>(ci));
  ASSERT_NE(cert, nullptr);
  const auto der = dir_->Read("ann.cer");
  ASSERT_EQ(cert->cbCertEncoded, der.size());
  EXPECT_EQ(memcmp(cert->pbCertEncoded, der.data(), der.size()), 0);
  EXPECT_EQ(cert->pCertInfo->Issuer.cbData, ci->Issuer.cbData);
  // The temporary vector lives until the end of the full expression, so the CERT_INFO stays valid
  // during the call.
  EXPECT_EQ(api_.GetSubject(store, X509_ASN_ENCODING, const_cast<CERT_INFO*>(
                reinterpret_cast<const CERT_INFO*>(RecipientInfo(msg, ben).data()))),
            nullptr);  // Ben is not in the store

  // The store outlives a forced close while a context is held.
  EXPECT_TRUE(api_.CloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  // Starts as FALSE so that the check below proves it was set. TRUE obliges the caller to release
  // the key, done at the end.
  BOOL caller_free = FALSE;
  ASSERT_TRUE(api_.AcquireKey(cert, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &key, &spec,
                              &caller_free));
  // The flag also allows an NCrypt key, but this spec marks a provider handle, the kind that
  // CryptReleaseContext releases.
  EXPECT_EQ(spec, static_cast<DWORD>(AT_KEYEXCHANGE));
  EXPECT_TRUE(caller_free);

  EXPECT_FALSE(api_.GetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &size));  // not decrypted
  CMSG_CTRL_DECRYPT_PARA para;
  memset(&para, 0, sizeof(para));
  para.cbSize = sizeof(para);
  para.hCryptProv = key;
  para.dwKeySpec = spec;
  // Tried before the right index on purpose: a failed attempt must leave the message undecrypted
  // and open to another try.
  para.dwRecipientIndex = ben;  // the key does not fit Ben's slot
  EXPECT_FALSE(api_.Control(msg, 0, CMSG_CTRL_DECRYPT, &para));
  para.dwRecipientIndex = ann;
  ASSERT_TRUE(api_.Control(msg, 0, CMSG_CTRL_DECRYPT, &para));
  EXPECT_FALSE(api_.Control(msg, 0, CMSG_CTRL_DECRYPT, &para));  // already decrypted

  DWORD content_size = 0;
  ASSERT_TRUE(api_.GetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &content_size));
  EXPECT_EQ(content_size, kContent.size());
  char buf[32];
  // 8 bytes are too few for 16, so the call fails and short_size becomes 16.
  DWORD short_size = 8;
  EXPECT_FALSE(api_.GetParam(msg, CMSG_CONTENT_PARAM, 0, buf, &short_size));
  EXPECT_EQ(short_size, kContent.size());
  DWORD full = sizeof(buf);
  ASSERT_TRUE(api_.GetParam(msg, CMSG_CONTENT_PARAM, 0, buf, &full));
  // The content has no terminator, so the string is built from the length that the call wrote
  // back.
  EXPECT_EQ(std::string(buf, full), kContent);

  EXPECT_TRUE(api_.ReleaseKey(key, 0));
  EXPECT_TRUE(api_.FreeCert(cert));
  EXPECT_TRUE(api_.Close(msg));
}

TEST_F(Crypt32, PfxImport) {
  const auto pfx = dir_->Read("ann.pfx");
  // The blob only points at the bytes of pfx and owns nothing, so pfx has to outlive the imports.
  CRYPT_DATA_BLOB blob = {static_cast<DWORD>(pfx.size()), const_cast<BYTE*>(pfx.data())};
  EXPECT_EQ(api_.PfxImport(&blob, u"wrong", CRYPT_EXPORTABLE), nullptr);
  EXPECT_EQ(api_.PfxImport(&blob, u"", CRYPT_EXPORTABLE), nullptr);
  HCERTSTORE store = api_.PfxImport(&blob, u"pw", CRYPT_EXPORTABLE);
  ASSERT_NE(store, nullptr);

  HCRYPTMSG msg = Decode(dir_->Read("two.der"));
  PCCERT_CONTEXT cert = nullptr;
  int found = 0;
  // Looks up both recipients in the imported store, which is how a reader finds the one whose
  // certificate it holds.
  for (DWORD i = 0; i < 2; ++i) {
    std::vector<uint8_t> info = RecipientInfo(msg, i);
    PCCERT_CONTEXT c = api_.GetSubject(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                       reinterpret_cast<CERT_INFO*>(info.data()));
    if (c) {
      ++found;
      cert = c;
    }
  }
  ASSERT_EQ(found, 1);  // Ann, not Ben
  // The certificate is freed before its store here, the reverse of the order in the MY store test.
  EXPECT_TRUE(api_.FreeCert(cert));
  EXPECT_TRUE(api_.CloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));
  EXPECT_TRUE(api_.Close(msg));

  std::vector<uint8_t> truncated(pfx.begin(), pfx.begin() + static_cast<long>(pfx.size() / 2));
  CRYPT_DATA_BLOB cut = {static_cast<DWORD>(truncated.size()), truncated.data()};
  EXPECT_EQ(api_.PfxImport(&cut, u"pw", 0), nullptr);
  EXPECT_EQ(api_.PfxImport(nullptr, u"pw", 0), nullptr);
}

TEST_F(Crypt32, BadInputFailsCleanly) {
  EXPECT_EQ(api_.Open(X509_ASN_ENCODING, 0, 0, 0, nullptr, nullptr), nullptr);
  // A missing folder would give an empty store, as shown below, so a null result means that the
  // name itself was refused.
  EXPECT_EQ(api_.OpenSystemStore(0, "../MY"), nullptr);
  EXPECT_EQ(api_.OpenSystemStore(0, ""), nullptr);
  // A store folder that does not exist is an empty store.
  HCERTSTORE empty = api_.OpenSystemStore(0, "Root");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(api_.CloseStore(empty, 0));

  const auto data = dir_->Read("two.der");
  // From no data at all to a message that lacks only its last byte.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{40}, data.size() - 1}) {
    HCRYPTMSG msg = api_.Open(PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(msg, nullptr);
    EXPECT_FALSE(api_.Update(msg, data.data(), static_cast<DWORD>(cut), TRUE)) << cut;
    DWORD count = 0, size = sizeof(count);
    EXPECT_FALSE(api_.GetParam(msg, CMSG_RECIPIENT_COUNT_PARAM, 0, &count, &size));
    // A failed final update still ends the input, so the handle cannot be fed again and is only
    // good for closing.
    EXPECT_FALSE(api_.Update(msg, data.data(), 4, TRUE));  // already final
    EXPECT_TRUE(api_.Close(msg));
  }
  // A certificate (DER, not a message) is refused.
  const auto cer = dir_->Read("ann.cer");
  HCRYPTMSG msg = api_.Open(PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_FALSE(api_.Update(msg, cer.data(), static_cast<DWORD>(cer.size()), TRUE));
  EXPECT_TRUE(api_.Close(msg));
  // Closing a null message counts as success.
  EXPECT_TRUE(api_.Close(nullptr));
}
