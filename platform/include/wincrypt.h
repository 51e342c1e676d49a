// CryptoAPI: the message, certificate-store and key calls of the platform's
// crypt32 library. The library is loaded at run time (LoadLibraryA
// "crypt32.dll") and its functions are reached through GetProcAddress; the
// PFN_ types below are the pointer types for that.
//
// The current user's system stores ("MY", ...) are folders of PEM files,
// each holding certificates and, for certificates with a key, the
// unencrypted private key; a file with a private key must be readable by its
// owner only, or its keys are ignored. The folders lie under the setting
// ZRPlatform_SetCertStoreDirectory (exported by crypt32), else the
// environment variable ZR_CERT_STORE_DIR, else
// $XDG_DATA_HOME/zr_platform/certstores ($HOME/.local/share/... without it).
#pragma once

#include <windows.h>

#include "zr_win/time.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CERT_NAME_BLOB,
    *PCERT_NAME_BLOB, CRYPT_OBJID_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

// Integers (SerialNumber) are little-endian byte strings; names are the DER
// encoding of the X.500 name.
typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CMSG_STREAM_INFO CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

typedef struct _CMSG_CTRL_DECRYPT_PARA {
  DWORD cbSize;
  union {
    HCRYPTPROV hCryptProv;
    NCRYPT_KEY_HANDLE hNCryptKey;
  };
  DWORD dwKeySpec;
  DWORD dwRecipientIndex;
} CMSG_CTRL_DECRYPT_PARA, *PCMSG_CTRL_DECRYPT_PARA;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CMSG_DATA 1
#define CMSG_ENVELOPED 3

#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_RECIPIENT_COUNT_PARAM 17
#define CMSG_RECIPIENT_INDEX_PARAM 18
#define CMSG_RECIPIENT_INFO_PARAM 19

#define CMSG_CTRL_DECRYPT 2

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define CERT_NCRYPT_KEY_SPEC 0xFFFFFFFF

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040
#define CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG 0x00010000

#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_USER_PROTECTED 0x00000002

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#ifdef __cplusplus
extern "C" {
#endif

typedef HCRYPTMSG(WINAPI* PFN_CryptMsgOpenToDecode)(DWORD dwMsgEncodingType, DWORD dwFlags,
                                                    DWORD dwMsgType,
                                                    HCRYPTPROV_LEGACY hCryptProv,
                                                    PCERT_INFO pRecipientInfo,
                                                    PCMSG_STREAM_INFO pStreamInfo);
typedef BOOL(WINAPI* PFN_CryptMsgUpdate)(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                         BOOL fFinal);
typedef BOOL(WINAPI* PFN_CryptMsgGetParam)(HCRYPTMSG hCryptMsg, DWORD dwParamType,
                                           DWORD dwIndex, void* pvData, DWORD* pcbData);
typedef BOOL(WINAPI* PFN_CryptMsgControl)(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                          const void* pvCtrlPara);
typedef BOOL(WINAPI* PFN_CryptMsgClose)(HCRYPTMSG hCryptMsg);
typedef HCERTSTORE(WINAPI* PFN_CertOpenSystemStoreA)(HCRYPTPROV_LEGACY hProv,
                                                     LPCSTR szSubsystemProtocol);
typedef BOOL(WINAPI* PFN_CertCloseStore)(HCERTSTORE hCertStore, DWORD dwFlags);
typedef PCCERT_CONTEXT(WINAPI* PFN_CertGetSubjectCertificateFromStore)(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, PCERT_INFO pCertId);
typedef BOOL(WINAPI* PFN_CertFreeCertificateContext)(PCCERT_CONTEXT pCertContext);
typedef BOOL(WINAPI* PFN_CryptAcquireCertificatePrivateKey)(
    PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
    BOOL* pfCallerFreeProvOrNCryptKey);
typedef BOOL(WINAPI* PFN_CryptReleaseContext)(HCRYPTPROV hProv, DWORD dwFlags);
typedef HCERTSTORE(WINAPI* PFN_PFXImportCertStore)(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword,
                                                   DWORD dwFlags);
typedef void(WINAPI* PFN_ZRPlatform_SetCertStoreDirectory)(const char* path);

#ifdef __cplusplus
}
#endif
