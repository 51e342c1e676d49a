// The objects behind crypt32's handles: certificate stores, certificate
// contexts, private-key handles and messages. Internal to the library.
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <wincrypt.h>

#define ZR_CRYPT_EXPORT extern "C" __attribute__((visibility("default")))

namespace zr_crypt {

// One certificate of a store and its private key, when the store has it.
struct Entry {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::vector<BYTE> der;
  std::vector<BYTE> issuer;     // DER of the issuer name
  std::vector<BYTE> subject;    // DER of the subject name
  std::vector<BYTE> serial_le;  // serial number, little-endian
  ~Entry();
};

struct Store {
  static constexpr uint32_t kMagic = 0x5A435354;  // "ZCST"
  uint32_t magic = kMagic;
  std::atomic<int> refs{1};  // the opener's, plus one per certificate context
  std::vector<Entry*> entries;
  ~Store();
  void AddRef() { refs.fetch_add(1); }
  void Release();
};

struct CertContext {
  static constexpr uint32_t kMagic = 0x5A434354;  // "ZCCT"
  CERT_CONTEXT pub;  // first: the handle is a pointer to it
  uint32_t magic = kMagic;
  CERT_INFO info;
  Store* store = nullptr;
  Entry* entry = nullptr;
};

struct KeyHandle {
  static constexpr uint32_t kMagic = 0x5A4B4559;  // "ZKEY"
  uint32_t magic = kMagic;
  EVP_PKEY* key = nullptr;
  ~KeyHandle() { EVP_PKEY_free(key); }
};

// Fills an entry's encodings from its certificate; false on failure.
bool FillEntry(Entry* entry);

// Little-endian bytes of an ASN.1 integer's magnitude.
std::vector<BYTE> SerialLE(const ASN1_INTEGER* serial);

// DER of a name.
std::vector<BYTE> NameDER(const X509_NAME* name);

Store* ToStore(HCERTSTORE handle);
CertContext* ToContext(PCCERT_CONTEXT handle);
KeyHandle* ToKey(ULONG_PTR handle);

}  // namespace zr_crypt
