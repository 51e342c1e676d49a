// Cryptographic messages: decoding of PKCS#7 / CMS enveloped data and its
// decryption with a recipient's private key.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <new>

#include "crypt_objects.h"

using namespace zr_crypt;

namespace {

// Messages larger than this are refused.
constexpr size_t kMaxMessage = 64u << 20;

struct Message {
  static constexpr uint32_t kMagic = 0x5A4D5347;  // "ZMSG"
  uint32_t magic = kMagic;
  std::vector<BYTE> data;
  bool finished = false;
  CMS_ContentInfo* cms = nullptr;
  bool decrypted = false;
  std::vector<BYTE> content;
  ~Message() {
    CMS_ContentInfo_free(cms);
    OPENSSL_cleanse(content.data(), content.size());
  }
};

Message* ToMessage(HCRYPTMSG handle) {
  auto* m = static_cast<Message*>(handle);
  return m && m->magic == Message::kMagic ? m : nullptr;
}

// Copies a result out with the CryptoAPI size contract: a null buffer asks
// for the size; a buffer that is too small fails and reports the size.
BOOL CopyOut(const void* src, size_t size, void* pvData, DWORD* pcbData) {
  if (!pcbData || size > 0xFFFFFFFFu) return FALSE;
  if (!pvData) {
    *pcbData = static_cast<DWORD>(size);
    return TRUE;
  }
  if (*pcbData < size) {
    *pcbData = static_cast<DWORD>(size);
    return FALSE;
  }
  if (size) memcpy(pvData, src, size);
  *pcbData = static_cast<DWORD>(size);
  return TRUE;
}

CMS_RecipientInfo* Recipient(Message* msg, DWORD index) {
  STACK_OF(CMS_RecipientInfo)* ris = CMS_get0_RecipientInfos(msg->cms);
  if (!ris || index >= static_cast<DWORD>(sk_CMS_RecipientInfo_num(ris))) return nullptr;
  return sk_CMS_RecipientInfo_value(ris, static_cast<int>(index));
}

// CERT_INFO of a key-transport recipient (issuer and serial number), with its
// blobs in the same buffer after the record.
BOOL RecipientInfo(Message* msg, DWORD index, void* pvData, DWORD* pcbData) {
  CMS_RecipientInfo* ri = Recipient(msg, index);
  if (!ri || CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) return FALSE;
  ASN1_OCTET_STRING* keyid = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyid, &issuer, &serial) != 1 || !issuer)
    return FALSE;
  const std::vector<BYTE> name = NameDER(issuer);
  const std::vector<BYTE> sn = SerialLE(serial);
  const size_t size = sizeof(CERT_INFO) + name.size() + sn.size();
  if (!pvData) {
    *pcbData = static_cast<DWORD>(size);
    return TRUE;
  }
  if (*pcbData < size) {
    *pcbData = static_cast<DWORD>(size);
    return FALSE;
  }
  auto* info = static_cast<CERT_INFO*>(pvData);
  memset(info, 0, sizeof(CERT_INFO));
  BYTE* extra = static_cast<BYTE*>(pvData) + sizeof(CERT_INFO);
  memcpy(extra, name.data(), name.size());
  info->Issuer = {static_cast<DWORD>(name.size()), extra};
  memcpy(extra + name.size(), sn.data(), sn.size());
  info->SerialNumber = {static_cast<DWORD>(sn.size()), extra + name.size()};
  *pcbData = static_cast<DWORD>(size);
  return TRUE;
}

BOOL Decrypt(Message* msg, const CMSG_CTRL_DECRYPT_PARA* para) {
  if (!para || para->cbSize < sizeof(CMSG_CTRL_DECRYPT_PARA) || msg->decrypted) return FALSE;
  KeyHandle* key = ToKey(para->hCryptProv);
  CMS_RecipientInfo* ri = Recipient(msg, para->dwRecipientIndex);
  if (!key || !ri || CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) return FALSE;

  // The recipient info owns the key it is given (and frees it when it gets
  // another), so it gets a reference of its own.
  if (EVP_PKEY_up_ref(key->key) != 1) return FALSE;
  CMS_RecipientInfo_set0_pkey(ri, key->key);
  int ok = CMS_RecipientInfo_decrypt(msg->cms, ri);
  CMS_RecipientInfo_set0_pkey(ri, nullptr);
  BIO* out = ok == 1 ? BIO_new(BIO_s_mem()) : nullptr;
  // With the content-encryption key set, the content decrypts without a key.
  ok = out && CMS_decrypt(msg->cms, nullptr, nullptr, nullptr, out, CMS_BINARY) == 1;
  ERR_clear_error();
  if (ok) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(out, &mem);
    try {
      msg->content.assign(reinterpret_cast<BYTE*>(mem->data),
                          reinterpret_cast<BYTE*>(mem->data) + mem->length);
      msg->decrypted = true;
    } catch (...) {
      ok = false;
    }
    OPENSSL_cleanse(mem->data, mem->length);
  }
  BIO_free(out);
  return ok ? TRUE : FALSE;
}

}  // namespace

ZR_CRYPT_EXPORT HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD, DWORD,
                                                      HCRYPTPROV_LEGACY, PCERT_INFO,
                                                      PCMSG_STREAM_INFO pStreamInfo) {
  // Only whole PKCS#7 messages are decoded (no streaming).
  if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || pStreamInfo) return nullptr;
  return new (std::nothrow) Message;
}

ZR_CRYPT_EXPORT BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                           BOOL fFinal) {
  Message* msg = ToMessage(hCryptMsg);
  if (!msg || msg->finished || (cbData && !pbData)) return FALSE;
  if (cbData > kMaxMessage - msg->data.size()) return FALSE;
  try {
    msg->data.insert(msg->data.end(), pbData, pbData + cbData);
  } catch (...) {
    return FALSE;
  }
  if (!fFinal) return TRUE;
  msg->finished = true;
  const unsigned char* p = msg->data.data();
  msg->cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(msg->data.size()));
  ERR_clear_error();
  if (!msg->cms || OBJ_obj2nid(CMS_get0_type(msg->cms)) != NID_pkcs7_enveloped) {
    CMS_ContentInfo_free(msg->cms);
    msg->cms = nullptr;
    return FALSE;
  }
  return TRUE;
}

ZR_CRYPT_EXPORT BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                             void* pvData, DWORD* pcbData) {
  Message* msg = ToMessage(hCryptMsg);
  if (!msg || !msg->cms || !pcbData) return FALSE;
  switch (dwParamType) {
    case CMSG_TYPE_PARAM: {
      const DWORD type = CMSG_ENVELOPED;
      return CopyOut(&type, sizeof(type), pvData, pcbData);
    }
    case CMSG_RECIPIENT_COUNT_PARAM: {
      STACK_OF(CMS_RecipientInfo)* ris = CMS_get0_RecipientInfos(msg->cms);
      const DWORD count = ris ? static_cast<DWORD>(sk_CMS_RecipientInfo_num(ris)) : 0;
      return CopyOut(&count, sizeof(count), pvData, pcbData);
    }
    case CMSG_RECIPIENT_INFO_PARAM:
      return RecipientInfo(msg, dwIndex, pvData, pcbData);
    case CMSG_CONTENT_PARAM:
      if (!msg->decrypted) return FALSE;
      return CopyOut(msg->content.data(), msg->content.size(), pvData, pcbData);
    default:
      return FALSE;
  }
}

ZR_CRYPT_EXPORT BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD, DWORD dwCtrlType,
                                            const void* pvCtrlPara) {
  Message* msg = ToMessage(hCryptMsg);
  if (!msg || !msg->cms || dwCtrlType != CMSG_CTRL_DECRYPT) return FALSE;
  return Decrypt(msg, static_cast<const CMSG_CTRL_DECRYPT_PARA*>(pvCtrlPara));
}

ZR_CRYPT_EXPORT BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg) {
  if (!hCryptMsg) return TRUE;
  Message* msg = ToMessage(hCryptMsg);
  if (!msg) return FALSE;
  msg->magic = 0;
  delete msg;
  return TRUE;
}
