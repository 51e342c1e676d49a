// Decryption of PKCS#7 (CMS) enveloped data whose content key was encrypted
// for an RSA certificate, through the platform's CryptoAPI (crypt32, loaded
// at run time) or the optional outside libraries "jrsysCryptoDll" and
// "jrsysMSCryptoDll" next to the program.
//
// The decrypted content must fit the caller's buffer of
// ZR_PKCS7_CONTENT_SIZE bytes; longer content is a failure. On success the
// output length holds the content's size.
#pragma once

#include <cstdint>

#include <windows.h>

class IZR_FileRead;

constexpr uint32_t ZR_PKCS7_CONTENT_SIZE = 24;

// Decrypts with the outside libraries when both are present in the
// program's folder, else with the current user's "MY" certificate store.
bool ZR_DecryptPKCS7Envelope(const uint8_t* data, uint32_t length, uint8_t* output,
                             uint32_t* output_length);

// Decrypts with the certificates and keys of a PFX (PKCS#12) file; the
// password is a NUL-terminated string in the system code page (null is
// taken as empty).
bool ZR_DecryptPKCS7EnvelopeWithPFX(IZR_FileRead* pfx, const char* password,
                                    const uint8_t* data, uint32_t length, uint8_t* output,
                                    uint32_t* output_length);

// The two entry points as a table.
struct ZR_PKCS7Functions {
  bool (*DecryptEnvelope)(const uint8_t*, uint32_t, uint8_t*, uint32_t*);
  bool (*DecryptEnvelopeWithPFX)(IZR_FileRead*, const char*, const uint8_t*, uint32_t, uint8_t*,
                                 uint32_t*);
};
const ZR_PKCS7Functions* ZR_GetPKCS7Functions();

// Contract of the outside library's decoder: 0 on success with the result
// buffer and its length; the buffer is released with its CryptoFree.
typedef int (*ZR_DecodeRSAP7EnvelopedDataFunc)(const uint8_t* data, uint32_t length,
                                               uint8_t** result, uint32_t* result_length);
typedef void (*ZR_CryptoFreeFunc)(void* result);
