// Certificate stores: the user's system stores as folders of PEM files, and
// stores imported from PFX (PKCS#12) data.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "crypt_objects.h"

namespace zr_crypt {

// Builds certificate stores in memory and hands out Windows-style handles to them. A store comes
// either from the PEM files of a system store folder or from a PFX blob; both paths gather raw
// OpenSSL certificates and keys and pass them to MakeStore, which pairs them into entries that the
// store owns. Lookups return contexts that point into an entry's bytes instead of copying them, so
// each context holds a reference on its store. Handles are checked by a magic number before use,
// and only the store directory setting is shared between calls, under its own lock.
Entry::~Entry() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

Store::~Store() {
  for (Entry* e : entries) delete e;
}

// fetch_sub returns the count before the decrement, so the caller that sees 1 held the last
// reference and destroys the store with its entries. Don't touch the store after calling this.
void Store::Release() {
  if (refs.fetch_sub(1) == 1) {
    magic = 0;
    delete this;
  }
}

// OpenSSL keeps the serial's bytes most significant first, while the Windows blob is least
// significant first, so they are copied backwards: 01 02 03 becomes 03 02 01. A null serial gives
// an empty vector.
std::vector<BYTE> SerialLE(const ASN1_INTEGER* serial) {
  std::vector<BYTE> out;
  if (!serial) return out;
  const unsigned char* p = ASN1_STRING_get0_data(serial);
  const int n = ASN1_STRING_length(serial);
  for (int i = n - 1; i >= 0; --i) out.push_back(p[i]);
  return out;
}

std::vector<BYTE> NameDER(const X509_NAME* name) {
  std::vector<BYTE> out;
  const unsigned char* der = nullptr;
  size_t len = 0;
  // The DER pointer still belongs to the name, hence a copy and no free.
  if (name && X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &len) == 1)
    out.assign(der, der + len);
  return out;
}

// Caches the encoded forms that lookups compare and contexts point at. Returns false if the
// certificate can't be encoded or its issuer yields no bytes, so an entry accepted into a store
// has a non-empty issuer.
bool FillEntry(Entry* entry) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(entry->cert, &der);
  if (n <= 0) return false;
  entry->der.assign(der, der + n);
  OPENSSL_free(der);
  entry->issuer = NameDER(X509_get_issuer_name(entry->cert));
  entry->subject = NameDER(X509_get_subject_name(entry->cert));
  entry->serial_le = SerialLE(X509_get0_serialNumber(entry->cert));
  return !entry->issuer.empty();
}

Store* ToStore(HCERTSTORE handle) {
  auto* s = static_cast<Store*>(handle);
  return s && s->magic == Store::kMagic ? s : nullptr;
}

CertContext* ToContext(PCCERT_CONTEXT handle) {
  if (!handle) return nullptr;
  // The cast works only while `pub` sits at the very start of CertContext, because callers are
  // given the address of that member.
  auto* c = reinterpret_cast<CertContext*>(const_cast<CERT_CONTEXT*>(handle));
  return c->magic == CertContext::kMagic ? c : nullptr;
}

KeyHandle* ToKey(ULONG_PTR handle) {
  auto* k = reinterpret_cast<KeyHandle*>(handle);
  return k && k->magic == KeyHandle::kMagic ? k : nullptr;
}

}  // namespace zr_crypt

using namespace zr_crypt;

namespace {

std::mutex g_dir_lock;
std::string* g_store_dir = nullptr;

// The first source that is set wins: the explicit directory, ZR_CERT_STORE_DIR, XDG_DATA_HOME,
// then HOME, or the current directory without HOME. Empty ZR_CERT_STORE_DIR and XDG_DATA_HOME
// count as unset. The result is a copy made under the lock, so a later change of directory can't
// pull the string away from a reader.
std::string StoreRoot() {
  std::lock_guard<std::mutex> hold(g_dir_lock);
  if (g_store_dir) return *g_store_dir;
  const char* env = getenv("ZR_CERT_STORE_DIR");
  if (env && *env) return env;
  const char* data = getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + "/zr_platform/certstores";
  const char* home = getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/zr_platform/certstores";
}

// A store name becomes a folder name: letters, digits, '_' and '-' only,
// upper-cased (store names do not depend on case).
bool StoreFolderName(const char* name, std::string* out) {
  if (!name || !*name) return false;
  out->clear();
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Refusing '.' and '/' also keeps the name from leading out of the store root. "My" becomes
    // "MY"; "../x" is rejected.
    if (!isalnum(c) && c != '_' && c != '-') return false;
    out->push_back(static_cast<char>(toupper(c)));
    // Checked after the append, so 64 characters pass and the 65th fails.
    if (out->size() > 64) return false;
  }
  return true;
}

constexpr off_t kMaxPemFile = 1 << 20;

bool ReadSmallFile(int fd, const struct stat& st, std::vector<unsigned char>* out) {
  if (st.st_size <= 0 || st.st_size > kMaxPemFile) return false;
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = read(fd, out->data() + got, out->size() - got);
    // A result of 0 means the file shrank after fstat; a partial file is refused, not parsed.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Certificates and unencrypted private keys of one PEM file. Keys are taken
// only from a file that its owner alone may read.
void LoadPemFile(int dir_fd, const char* name, std::vector<X509*>* certs,
                 std::vector<EVP_PKEY*>* keys) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. The later checks use fstat on
  // this descriptor, so they describe the same file that is read.
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  std::vector<unsigned char> bytes;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadSmallFile(fd, st, &bytes);
  close(fd);
  if (!ok) return;
  // Mode 0600 passes; 0640 leaves 040 after the mask and fails. Certificates are still loaded from
  // such a file, but its keys are skipped.
  const bool private_file = (st.st_mode & 077) == 0 && st.st_uid == geteuid();

  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (!bio) return;
  for (;;) {
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &type, &header, &data, &len) != 1) break;
    // d2i functions advance the pointer they are given, so a copy is passed and `data` stays valid
    // for the free below.
    const unsigned char* p = data;
    if (strcmp(type, "CERTIFICATE") == 0) {
      if (X509* x = d2i_X509(nullptr, &p, len)) certs->push_back(x);
    } else if (private_file &&
               (strcmp(type, "PRIVATE KEY") == 0 || strcmp(type, "RSA PRIVATE KEY") == 0)) {
      if (EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, len)) keys->push_back(k);
    }
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<size_t>(len));
  }
  // The loop normally ends with a "no start line" error at the end of the data; clearing it keeps
  // it from showing up in later OpenSSL calls.
  ERR_clear_error();
  BIO_free(bio);
  // The BIO reads straight from `bytes` without copying, so the wipe comes after it is freed.
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool EndsWithPem(const char* name) {
  const size_t n = strlen(name);
  // Needs at least one character before the suffix: "a.PEM" passes, ".pem" alone does not.
  return n > 4 && strcasecmp(name + n - 4, ".pem") == 0;
}

// Builds store entries from certificates and keys; each certificate gets the
// key that matches its public key. Takes ownership of everything passed.
Store* MakeStore(std::vector<X509*>& certs, std::vector<EVP_PKEY*>& keys) {
  Store* store = new (std::nothrow) Store;
  bool failed = store == nullptr;
  for (X509* cert : certs) {
    // After a failure the loop carries on only to free the remaining certificates, which this
    // function owns.
    if (failed) {
      X509_free(cert);
      continue;
    }
    Entry* e = new (std::nothrow) Entry;
    if (!e) {
      X509_free(cert);
      failed = true;
      continue;
    }
    // From here the entry owns the certificate, so deleting the entry is enough to free it.
    e->cert = cert;
    for (EVP_PKEY* key : keys) {
      if (key && X509_check_private_key(cert, key) == 1) {
        // The entry takes its own reference because the loop at the end drops the one held by
        // `keys`. Several certificates may thus share one key.
        EVP_PKEY_up_ref(key);
        e->key = key;
        break;
      }
    }
    ERR_clear_error();
    try {
      // A certificate that can't be described is left out without failing the whole store.
      if (!FillEntry(e)) {
        delete e;
        continue;
      }
      store->entries.push_back(e);
    } catch (...) {
      delete e;
      failed = true;
    }
  }
  for (EVP_PKEY* key : keys) EVP_PKEY_free(key);
  certs.clear();
  keys.clear();
  if (failed && store) {
    delete store;
    return nullptr;
  }
  return store;
}

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(LPCWSTR text) {
  std::string out;
  for (const WCHAR* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600, written as F0
      // 9F 98 80. Reading p[1] stays in bounds because the terminator is at worst the next unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// Affects only stores opened afterwards. Null goes back to the environment lookup.
ZR_CRYPT_EXPORT void WINAPI ZRPlatform_SetCertStoreDirectory(const char* path) {
  std::lock_guard<std::mutex> hold(g_dir_lock);
  delete g_store_dir;
  g_store_dir = nullptr;
  if (path) g_store_dir = new (std::nothrow) std::string(path);
}

ZR_CRYPT_EXPORT HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY, LPCSTR szSubsystemProtocol) {
  try {
    std::string folder;
    if (!StoreFolderName(szSubsystemProtocol, &folder)) return nullptr;
    const std::string path = StoreRoot() + "/" + folder;
    std::vector<X509*> certs;
    std::vector<EVP_PKEY*> keys;
    // A store that does not exist yet is empty.
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* de = readdir(dir)) {
        if (EndsWithPem(de->d_name)) LoadPemFile(dirfd(dir), de->d_name, &certs, &keys);
      }
      closedir(dir);
    }
    // Pairing waits until the whole folder is read, so a key may sit in a different file from its
    // certificate.
    return MakeStore(certs, keys);
  } catch (...) {
    return nullptr;
  }
}

ZR_CRYPT_EXPORT HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD) {
  // The upper limit keeps the length positive even where long has 32 bits.
  if (!pPFX || !pPFX->pbData || pPFX->cbData == 0 || pPFX->cbData > 0x7FFFFFFF) return nullptr;
  const unsigned char* p = pPFX->pbData;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pPFX->cbData));
  if (!p12) {
    ERR_clear_error();
    return nullptr;
  }
  std::string password;
  try {
    // A null password is treated like an empty one.
    if (szPassword) password = Utf16ToUtf8(szPassword);
  } catch (...) {
    PKCS12_free(p12);
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca);
  OPENSSL_cleanse(&password[0], password.size());
  PKCS12_free(p12);
  ERR_clear_error();
  if (!ok) return nullptr;

  std::vector<X509*> certs;
  std::vector<EVP_PKEY*> keys;
  try {
    if (cert) certs.push_back(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) certs.push_back(sk_X509_value(ca, i));
    if (key) keys.push_back(key);
  } catch (...) {
    // The vectors hold bare pointers and free nothing themselves, so each object is released here
    // through its original owner.
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(ca, X509_free);
    return nullptr;
  }
  sk_X509_free(ca);  // the certificates now belong to `certs`
  return MakeStore(certs, keys);
}

ZR_CRYPT_EXPORT BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD) {
  // With or without CERT_CLOSE_STORE_FORCE_FLAG the store lives on until its
  // last certificate context is freed, so no context is left dangling.
  Store* store = ToStore(hCertStore);
  if (!store) return FALSE;
  store->Release();
  return TRUE;
}

ZR_CRYPT_EXPORT PCCERT_CONTEXT WINAPI CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD,
                                                                  PCERT_INFO pCertId) {
  Store* store = ToStore(hCertStore);
  if (!store || !pCertId) return nullptr;
  const CRYPT_INTEGER_BLOB& serial = pCertId->SerialNumber;
  const CERT_NAME_BLOB& issuer = pCertId->Issuer;
  // A null pointer is accepted only with a zero length.
  if ((serial.cbData && !serial.pbData) || (issuer.cbData && !issuer.pbData)) return nullptr;
  for (Entry* e : store->entries) {
    // Equal sizes come first, which bounds the memcmp calls. The issuer needs no zero-length guard
    // like the serial's, since stored issuers are never empty. Names match byte for byte in DER,
    // and the first match wins.
    if (e->issuer.size() != issuer.cbData || e->serial_le.size() != serial.cbData) continue;
    if (memcmp(e->issuer.data(), issuer.pbData, issuer.cbData) != 0) continue;
    if (serial.cbData && memcmp(e->serial_le.data(), serial.pbData, serial.cbData) != 0) continue;
    auto* ctx = new (std::nothrow) CertContext;
    if (!ctx) return nullptr;
    memset(&ctx->info, 0, sizeof(ctx->info));
    // OpenSSL's version is zero-based, so an X.509 v3 certificate gives 2.
    ctx->info.dwVersion = static_cast<DWORD>(X509_get_version(e->cert));
    ctx->info.SerialNumber = {static_cast<DWORD>(e->serial_le.size()), e->serial_le.data()};
    ctx->info.Issuer = {static_cast<DWORD>(e->issuer.size()), e->issuer.data()};
    ctx->info.Subject = {static_cast<DWORD>(e->subject.size()), e->subject.data()};
    ctx->pub.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    ctx->pub.pbCertEncoded = e->der.data();
    ctx->pub.cbCertEncoded = static_cast<DWORD>(e->der.size());
    ctx->pub.pCertInfo = &ctx->info;
    ctx->pub.hCertStore = store;
    ctx->store = store;
    ctx->entry = e;
    // Keeps the entry's buffers alive for this context even after CertCloseStore;
    // CertFreeCertificateContext gives the reference back.
    store->AddRef();
    return &ctx->pub;
  }
  return nullptr;
}

ZR_CRYPT_EXPORT BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return TRUE;
  CertContext* ctx = ToContext(pCertContext);
  if (!ctx) return FALSE;
  // Saved before the context is deleted. The release comes last since it may destroy the store and
  // the entry the context pointed into.
  Store* store = ctx->store;
  ctx->magic = 0;
  delete ctx;
  store->Release();
  return TRUE;
}

ZR_CRYPT_EXPORT BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD, void*,
                                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phKey,
                                                       DWORD* pdwKeySpec, BOOL* pfCallerFree) {
  CertContext* ctx = ToContext(pCert);
  if (!ctx || !phKey || !ctx->entry->key) return FALSE;
  auto* handle = new (std::nothrow) KeyHandle;
  if (!handle) return FALSE;
  // The handle gets its own key reference, so it doesn't depend on the context or store staying
  // open.
  EVP_PKEY_up_ref(ctx->entry->key);
  handle->key = ctx->entry->key;
  *phKey = reinterpret_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(handle);
  if (pdwKeySpec) *pdwKeySpec = AT_KEYEXCHANGE;
  // Each call creates a new handle, which the caller must pass to CryptReleaseContext.
  if (pfCallerFree) *pfCallerFree = TRUE;
  return TRUE;
}

// Unlike CertFreeCertificateContext, a null handle is reported as a failure.
ZR_CRYPT_EXPORT BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD) {
  KeyHandle* key = ToKey(hProv);
  if (!key) return FALSE;
  key->magic = 0;
  delete key;
  return TRUE;
}
