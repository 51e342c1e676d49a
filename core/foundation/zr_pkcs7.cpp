/*
 * Decrypts a PKCS#7 envelope into a 24-byte buffer by one of two routes. The certificate-store
 * route asks the outside libraries first and turns to crypt32 if they are absent; the PFX route
 * imports the file into a store of its own and uses crypt32 directly. With crypt32, the library is
 * loaded first, then the decoder's store is set, and DecryptWithStore opens the message and tries
 * its recipients in turn until one decrypts. The decoder owns the library, message and store
 * handles until its clean-up.
 */
#include "core/foundation/zr_pkcs7.h"

#include <wincrypt.h>

#include <cstring>
#include <string>

#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"

namespace {

// Clears memory that held key material or a password, in a way the
// compiler does not drop.
void Wipe(void* p, size_t n) {
  // Writes through a volatile pointer count as observable behaviour, so they stay even when the
  // buffer is freed right afterwards.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

template <typename F>
F Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The CryptoAPI functions the decoder calls, resolved from crypt32.
struct CryptApi {
  PFN_CryptMsgOpenToDecode open_to_decode = nullptr;
  PFN_CryptMsgUpdate update = nullptr;
  PFN_CryptMsgGetParam get_param = nullptr;
  PFN_CryptMsgControl control = nullptr;
  PFN_CryptMsgClose close = nullptr;
  PFN_CertOpenSystemStoreA open_system_store = nullptr;
  PFN_CertCloseStore close_store = nullptr;
  PFN_CertGetSubjectCertificateFromStore get_subject_certificate = nullptr;
  PFN_CertFreeCertificateContext free_certificate = nullptr;
  PFN_CryptAcquireCertificatePrivateKey acquire_private_key = nullptr;
  PFN_CryptReleaseContext release_context = nullptr;
  PFN_PFXImportCertStore pfx_import = nullptr;

  bool Load(HMODULE m) {
    open_to_decode = Resolve<PFN_CryptMsgOpenToDecode>(m, "CryptMsgOpenToDecode");
    update = Resolve<PFN_CryptMsgUpdate>(m, "CryptMsgUpdate");
    get_param = Resolve<PFN_CryptMsgGetParam>(m, "CryptMsgGetParam");
    control = Resolve<PFN_CryptMsgControl>(m, "CryptMsgControl");
    close = Resolve<PFN_CryptMsgClose>(m, "CryptMsgClose");
    open_system_store = Resolve<PFN_CertOpenSystemStoreA>(m, "CertOpenSystemStoreA");
    close_store = Resolve<PFN_CertCloseStore>(m, "CertCloseStore");
    get_subject_certificate =
        Resolve<PFN_CertGetSubjectCertificateFromStore>(m, "CertGetSubjectCertificateFromStore");
    free_certificate = Resolve<PFN_CertFreeCertificateContext>(m, "CertFreeCertificateContext");
    acquire_private_key =
        Resolve<PFN_CryptAcquireCertificatePrivateKey>(m, "CryptAcquireCertificatePrivateKey");
    release_context = Resolve<PFN_CryptReleaseContext>(m, "CryptReleaseContext");
    pfx_import = Resolve<PFN_PFXImportCertStore>(m, "PFXImportCertStore");
    // release_context is left out of this test: loading succeeds without it, and TryRecipient
    // checks that pointer before calling it.
    return open_to_decode && update && get_param && control && close && open_system_store &&
           close_store && get_subject_certificate && free_certificate && acquire_private_key &&
           pfx_import;
  }
};

}  // namespace

// The handles of one decryption; the clean-up closes what is open and lets
// the library go.
struct ZR_PKCS7Decoder {
  HMODULE crypt32 = nullptr;
  HCRYPTMSG message = nullptr;
  HCERTSTORE store = nullptr;
  // Stays 0 for the system store; the PFX route sets the force flag before its store is closed.
  DWORD store_close_flags = 0;
  CryptApi api;

  ~ZR_PKCS7Decoder() { Cleanup(); }

  // When a function is missing, crypt32 stays set so that Cleanup still frees the library. No
  // message or store is open at that point, so no unresolved pointer gets called.
  bool LoadCrypt32() {
    crypt32 = LoadLibraryA("crypt32.dll");
    return crypt32 && api.Load(crypt32);
  }

  void Cleanup() {
    if (!crypt32) return;
    // Message and store must be closed before FreeLibrary, because the close functions live inside
    // the library being released.
    if (message) api.close(message);
    if (store) api.close_store(store, store_close_flags);
    message = nullptr;
    store = nullptr;
    FreeLibrary(crypt32);
    crypt32 = nullptr;
  }

  bool DecryptWithStore(const uint8_t* data, uint32_t length, uint8_t* output,
                        uint32_t* output_length);
  bool TryRecipient(DWORD index, uint8_t* output, uint32_t* output_length);
};

// Tries one recipient: its identity from the message selects a certificate in the store, that
// certificate gives the private key, and the key decrypts the content. Needs an open, fully fed
// message and a store. False means this recipient did not work out, and the caller goes on to the
// next.
bool ZR_PKCS7Decoder::TryRecipient(DWORD index, uint8_t* output, uint32_t* output_length) {
  DWORD size = 0;
  // A null buffer asks for the size alone; the second query below fills a block of that size.
  if (!api.get_param(message, CMSG_RECIPIENT_INFO_PARAM, index, nullptr, &size) || size == 0)
    return false;
  void* info = ZR_MemAlloc(size, 1, 0);
  if (!info) return false;
  PCCERT_CONTEXT cert = nullptr;
  if (api.get_param(message, CMSG_RECIPIENT_INFO_PARAM, index, info, &size)) {
    cert = api.get_subject_certificate(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                       static_cast<PCERT_INFO>(info));
  }
  ZR_MemFree(info, 0);
  if (!cert) return false;

  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD key_spec = 0;
  BOOL caller_free = FALSE;
  bool ok = false;
  if (api.acquire_private_key(cert, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &key,
                              &key_spec, &caller_free)) {
    CMSG_CTRL_DECRYPT_PARA para;
    memset(&para, 0, sizeof(para));
    para.cbSize = sizeof(para);
    para.hCryptProv = key;
    para.dwKeySpec = key_spec;
    para.dwRecipientIndex = index;
    // This decrypts the content inside the message handle; the plaintext is then fetched with the
    // content query.
    if (api.control(message, 0, CMSG_CTRL_DECRYPT, &para)) {
      // The content query fails when the content does not fit the buffer.
      DWORD content_size = ZR_PKCS7_CONTENT_SIZE;
      ok = api.get_param(message, CMSG_CONTENT_PARAM, 0, output, &content_size) &&
           content_size <= ZR_PKCS7_CONTENT_SIZE;
      // The caller's length is written on success alone, so after a failure it keeps its former
      // value.
      if (ok) *output_length = content_size;
    }
    if (caller_free && key_spec != CERT_NCRYPT_KEY_SPEC && api.release_context)
      api.release_context(key, 0);
  }
  api.free_certificate(cert);
  return ok;
}

// Requires the functions to be loaded and the store to be set. The message handle is kept in the
// decoder on each exit, also after a failure, and is closed by Cleanup.
bool ZR_PKCS7Decoder::DecryptWithStore(const uint8_t* data, uint32_t length, uint8_t* output,
                                       uint32_t* output_length) {
  message = api.open_to_decode(PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  if (!message) return false;
  // TRUE marks this as the final piece: the whole envelope is passed in one call.
  if (!api.update(message, data, length, TRUE)) return false;
  DWORD count = 0;
  DWORD size = sizeof(count);
  if (!api.get_param(message, CMSG_RECIPIENT_COUNT_PARAM, 0, &count, &size) || count == 0)
    return false;
  for (DWORD i = 0; i < count; ++i) {
    if (TryRecipient(i, output, output_length)) return true;
  }
  return false;
}

namespace {

// The program's folder with a trailing separator, in the system code page.
std::string ProgramFolder() {
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  // A return value equal to the buffer size means the path was cut short, so it is refused rather
  // than used as a wrong folder.
  if (n == 0 || n >= sizeof(path)) return std::string();
  std::string folder(path, n);
  const size_t cut = folder.find_last_of("\\/");
  if (cut == std::string::npos) return std::string();
  // The separator itself is cut off too: "C:\app\run.exe" gives "C:\app", which is why the callers
  // add their own backslash.
  folder.resize(cut);
  return folder;
}

// Outcome of the outside libraries: not present, or a final result.
enum class Outside { kAbsent, kFailed, kDecrypted };

// kAbsent lets the caller fall back to crypt32, while kFailed ends the decryption. Both libraries
// must load to count as present; a single one is unloaded again.
Outside DecryptWithOutsideLibraries(const uint8_t* data, uint32_t length, uint8_t* output,
                                    uint32_t* output_length) {
  // Only the program's own folder is searched, never the current directory.
  const std::string folder = ProgramFolder();
  if (folder.empty()) return Outside::kAbsent;
  HMODULE first = LoadLibraryA((folder + "\\jrsysCryptoDll.dll").c_str());
  HMODULE second = LoadLibraryA((folder + "\\jrsysMSCryptoDll.dll").c_str());
  if (!first || !second) {
    if (first) FreeLibrary(first);
    if (second) FreeLibrary(second);
    return Outside::kAbsent;
  }
  auto decode = Resolve<ZR_DecodeRSAP7EnvelopedDataFunc>(second, "DecodeRSAP7EnvelopedData");
  auto release = Resolve<ZR_CryptoFreeFunc>(second, "CryptoFree");
  Outside outcome = Outside::kFailed;
  // Libraries that load but lack one of these exports give kFailed, so there is no fallback in
  // that case.
  if (decode && release) {
    uint8_t* result = nullptr;
    uint32_t result_length = 0;
    // Success takes status 0, a buffer and a length from 1 to 24; empty content is therefore a
    // failure on this route.
    if (decode(data, length, &result, &result_length) == 0 && result && result_length != 0 &&
        result_length <= ZR_PKCS7_CONTENT_SIZE) {
      memcpy(output, result, result_length);
      *output_length = result_length;
      outcome = Outside::kDecrypted;
    }
    // The buffer is released even after a failed decode if the library set the pointer. A reported
    // length above 24 is treated as 0 for the wipe.
    if (result) {
      Wipe(result, result_length <= ZR_PKCS7_CONTENT_SIZE ? result_length : 0);
      release(result);
    }
  }
  // Unloading comes last, since release is code inside the second library.
  FreeLibrary(first);
  FreeLibrary(second);
  return outcome;
}

bool DecryptEnvelope(const uint8_t* data, uint32_t length, uint8_t* output,
                     uint32_t* output_length) {
  if (!data || !output || !output_length) return false;
  switch (DecryptWithOutsideLibraries(data, length, output, output_length)) {
    case Outside::kDecrypted:
      return true;
    case Outside::kFailed:
      return false;
    case Outside::kAbsent:
      break;
  }
  ZR_PKCS7Decoder decoder;
  if (!decoder.LoadCrypt32()) return false;
  decoder.store = decoder.api.open_system_store(0, "MY");
  if (!decoder.store) return false;
  return decoder.DecryptWithStore(data, length, output, output_length);
}

// Largest PFX file read.
constexpr int64_t kMaxPfxSize = 16 << 20;

bool DecryptEnvelopeWithPFX(IZR_FileRead* pfx, const char* password, const uint8_t* data,
                            uint32_t length, uint8_t* output, uint32_t* output_length) {
  if (!pfx || !data || !output || !output_length) return false;
  ZR_PKCS7Decoder decoder;
  if (!decoder.LoadCrypt32()) return false;

  const int64_t pfx_size = pfx->GetSize();
  // The limits also keep the later casts to size_t and DWORD from losing bits.
  if (pfx_size <= 0 || pfx_size > kMaxPfxSize) return false;
  auto* bytes = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(pfx_size), 1, 0));
  if (!bytes) return false;
  const size_t read = pfx->ReadBlock(bytes, static_cast<size_t>(pfx_size));

  // The password in UTF-16: the length first, then into a zeroed buffer.
  const char* text = password ? password : "";
  // Length -1 makes the count include the terminator, so an empty password still gives 1 unit, and
  // 0 means that the conversion failed. With a single-byte code page "abc" gives 4 units, or 8
  // bytes.
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  WCHAR* wide =
      units > 0 ? static_cast<WCHAR*>(ZR_MemAlloc(static_cast<size_t>(units), sizeof(WCHAR), 0))
                : nullptr;
  // From here on there is no early return: the file bytes and the password must both reach the
  // wipes below.
  bool ok = false;
  if (read != 0 && wide) {
    memset(wide, 0, static_cast<size_t>(units) * sizeof(WCHAR));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, units);
    CRYPT_DATA_BLOB blob;
    // The blob covers the bytes actually read, which may be fewer than the stream's size.
    blob.cbData = static_cast<DWORD>(read);
    blob.pbData = bytes;
    decoder.store = decoder.api.pfx_import(&blob, wide, CRYPT_EXPORTABLE);
    decoder.store_close_flags = CERT_CLOSE_STORE_FORCE_FLAG;
    if (decoder.store) ok = decoder.DecryptWithStore(data, length, output, output_length);
  }
  if (wide) {
    Wipe(wide, static_cast<size_t>(units) * sizeof(WCHAR));
    ZR_MemFree(wide, 0);
  }
  // Wipes the full allocation, whatever the read count was.
  Wipe(bytes, static_cast<size_t>(pfx_size));
  ZR_MemFree(bytes, 0);
  // Closes everything now; the destructor's second call then finds crypt32 null and does nothing.
  decoder.Cleanup();
  return ok;
}

}  // namespace

bool ZR_DecryptPKCS7Envelope(const uint8_t* data, uint32_t length, uint8_t* output,
                             uint32_t* output_length) {
  return DecryptEnvelope(data, length, output, output_length);
}

bool ZR_DecryptPKCS7EnvelopeWithPFX(IZR_FileRead* pfx, const char* password,
                                    const uint8_t* data, uint32_t length, uint8_t* output,
                                    uint32_t* output_length) {
  return DecryptEnvelopeWithPFX(pfx, password, data, length, output, output_length);
}

const ZR_PKCS7Functions* ZR_GetPKCS7Functions() {
  // The table is static, so the returned pointer stays valid between calls and is not the caller's
  // to free.
  static const ZR_PKCS7Functions kFunctions = {ZR_DecryptPKCS7Envelope,
                                               ZR_DecryptPKCS7EnvelopeWithPFX};
  return &kFunctions;
}
