#include "apps/tarvek/report_protocol.h"

#include <windows.h>
#include <nb30.h>

#include <cstdio>
#include <cstring>

#include "apps/tarvek/tarvek_strings.h"
#include "desktop/ui/lang_module.h"
#include "desktop/ui/ui_utils.h"

const char16_t kReportPath[] = u"/app_crash/app_up.php";
const char16_t kSessionPath[] = u"/app_crash/app_up.php?do=first";
const char16_t kServiceKey[] = u"Software\\Ondrel Software\\Tarvek";
const char16_t kServiceValue[] = u"ServiceUrl";

namespace {

const char kCrLf[] = "\r\n";

bool IsHostNameUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.';
}

bool IsIpv6Unit(char16_t c) {
  return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || (c >= u'0' && c <= u'9') ||
         c == u':' || c == u'.';
}

CZR_ByteString CutAtZero(const CZR_ByteString& s) {
  const int32_t zero = s.Find('\0');
  return zero < 0 ? s : CZR_ByteString(s.c_str(), zero);
}

}  // namespace

bool ParseServiceUrl(const CZR_WideString& url, ServiceAddress* out) {
  ServiceAddress a;
  CZR_WideString rest;
  if (url.Left(7).CompareNoCase(u"http://") == 0) {
    rest = url.Mid(7);
  } else if (url.Left(8).CompareNoCase(u"https://") == 0) {
    rest = url.Mid(8);
    a.secure = true;
    a.port = 443;
  } else {
    return false;
  }
  if (!rest.IsEmpty() && rest[rest.GetLength() - 1] == u'/') rest = rest.Left(rest.GetLength() - 1);
  int32_t host_end = 0;
  if (!rest.IsEmpty() && rest[0] == u'[') {
    const int32_t close = rest.Find(u']');
    if (close < 2) return false;
    for (int32_t i = 1; i < close; ++i)
      if (!IsIpv6Unit(rest[i])) return false;
    host_end = close + 1;
  } else {
    while (host_end < rest.GetLength() && IsHostNameUnit(rest[host_end])) ++host_end;
    if (host_end == 0 || rest[0] == u'-' || rest[0] == u'.') return false;
  }
  a.host = rest.Left(host_end);
  if (host_end < rest.GetLength()) {
    if (rest[host_end] != u':' || host_end + 1 == rest.GetLength()) return false;
    uint32_t port = 0;
    for (int32_t i = host_end + 1; i < rest.GetLength(); ++i) {
      if (rest[i] < u'0' || rest[i] > u'9') return false;
      port = port * 10 + (rest[i] - u'0');
      if (port > 65535) return false;
    }
    if (port == 0) return false;
    a.default_port = port == a.port;
    a.port = static_cast<uint16_t>(port);
  }
  *out = a;
  return true;
}

bool ReadServiceAddress(ServiceAddress* out) {
  HKEY key = nullptr;
  CZR_WideString url = u"http://127.0.0.1";
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kServiceKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, kServiceValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      url.Empty();
      if ((type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= 4096) {
        std::u16string units(size / 2 + 1, u'\0');
        if (RegQueryValueExW(key, kServiceValue, nullptr, &type,
                             reinterpret_cast<BYTE*>(&units[0]), &size) == ERROR_SUCCESS) {
          units.resize(size / 2);
          const size_t zero = units.find(u'\0');
          if (zero != std::u16string::npos) units.resize(zero);
          url = CZR_WideString(units.c_str(), static_cast<int32_t>(units.size()));
        }
      }
    }
    RegCloseKey(key);
  }
  return ParseServiceUrl(url, out);
}

void SplitSessionReply(const CZR_ByteString& reply, CZR_ByteString* id, CZR_ByteString* key) {
  const int32_t lf = reply.Find('\n');
  *id = lf < 0 ? CZR_ByteString() : CZR_ByteString(reply.c_str(), lf);
  CZR_ByteString rest = lf < 0 ? reply : CZR_ByteString(reply.c_str() + lf + 1,
                                                          reply.GetLength() - lf - 1);
  rest.Remove('\r');
  rest.Remove('\n');
  *key = rest;
}

CZR_ByteString BuildMultipartBoundary() {
  CZR_ByteString b;
  for (int i = 0; i < 27; ++i) b += '-';
  b += "D514116929C24f35";
  return b;
}

CZR_ByteString BuildFormPart(const CZR_ByteString& boundary, const CZR_ByteString& name,
                             const CZR_ByteString& value) {
  CZR_ByteString part = kCrLf;
  part += "--";
  part += boundary;
  part += kCrLf;
  part += "Content-Disposition: form-data; name=\"";
  part += name;
  part += "\"";
  part += kCrLf;
  part += kCrLf;
  part += value;
  return part;
}

CZR_ByteString EncryptFieldHex(const CZR_ByteString& key, const CZR_ByteString& text) {
  return CipherStringHex(8, CutAtZero(key), CutAtZero(text));
}

CZR_ByteString BuildEncryptedFormPart(const CZR_ByteString& key, const CZR_ByteString& boundary,
                                      const CZR_ByteString& name, const CZR_WideString& value) {
  if (value.IsEmpty()) return CZR_ByteString();
  return BuildFormPart(boundary, name, EncryptFieldHex(key, value.ToUTF8()));
}

CZR_ByteString BuildFormFieldsFrom(const CZR_ByteString& key, const CZR_ByteString& id,
                                   const CZR_ByteString& mac, const TarvekOptionsRecord& options) {
  const CZR_ByteString boundary = BuildMultipartBoundary();
  CZR_ByteString fields = kCrLf;
  fields += BuildFormPart(boundary, "id", id);
  if (!mac.IsEmpty()) fields += BuildFormPart(boundary, "mac", EncryptFieldHex(key, mac));
  const struct {
    const char* name;
    const CZR_WideString& value;
  } parts[] = {
      {"comment", options.comment}, {"email", options.email},     {"product", options.product},
      {"language", options.language}, {"os", options.os},         {"version", options.version},
      {"edition", options.edition},
  };
  for (const auto& p : parts) fields += BuildEncryptedFormPart(key, boundary, p.name, p.value);
  return fields;
}

CZR_ByteString BuildFormFields(const CZR_ByteString& key, const CZR_ByteString& id) {
  return BuildFormFieldsFrom(key, id, GetMacAddress(), TarvekOptions);
}

CZR_ByteString BuildFilePartHeader(const CZR_WideString& archive_path,
                                   const CZR_ByteString& boundary) {
  int32_t start = 0;
  for (int32_t i = archive_path.GetLength() - 1; i >= 0; --i) {
    if (archive_path[i] == u'\\' || archive_path[i] == u'/') {
      start = i + 1;
      break;
    }
  }
  CZR_ByteString header = kCrLf;
  header += "--";
  header += boundary;
  header += kCrLf;
  header += "Content-Disposition: form-data; name=\"upload_file\"; filename=\"";
  header += archive_path.Mid(start).ToUTF8();
  header += "\"";
  header += kCrLf;
  header += "Content-Type: application/zip";
  header += kCrLf;
  header += "Content-Transfer-Encoding: binary";
  header += kCrLf;
  header += kCrLf;
  return header;
}

CZR_ByteString BuildMultipartTrailer(const CZR_ByteString& boundary) {
  CZR_ByteString trailer = kCrLf;
  trailer += "--";
  trailer += boundary;
  trailer += "----";
  trailer += "\r\n\r\n\r\n";
  return trailer;
}

CZR_ByteString BuildRequestHeaders(const CZR_ByteString& boundary, const CZR_WideString& host) {
  CZR_ByteString headers = "Accept:*/*\r\n";
  headers += "Content-Type: multipart/form-data; boundary=";
  headers += boundary;
  headers += kCrLf;
  headers += "Host: ";
  headers += host.ToUTF8();
  headers += kCrLf;
  headers += "Connection: Keep-Alive\r\n";
  return headers;
}

CZR_WideString ReplaceFirstNumberField(const CZR_WideString& text, int64_t number) {
  const int32_t at = text.Find(u"%d");
  if (at < 0) return text;
  CZR_WideString digits;
  digits.Format(u"%lld", static_cast<long long>(number));
  CZR_WideString out = text.Left(at);
  out += digits;
  out += text.Mid(at + 2);
  return out;
}

CZR_WideString UploadReplyMessage(uint32_t status, const CZR_WideString& body) {
  if (status != 200) return ReplaceFirstNumberField(TarvekString(12014), status);
  static const struct {
    const char16_t* reply;
    uint32_t id;
  } kReplies[] = {
      {u"OK", 12002},     {u"ERR001", 12003}, {u"ERR002", 12004}, {u"ERR003", 12009},
      {u"ERR004", 12006}, {u"ERR005", 12007}, {u"ERR006", 12005},
  };
  for (const auto& r : kReplies)
    if (body.Equal(r.reply)) return TarvekString(r.id);
  if (body.GetLength() == 6) {
    CZR_WideString message = TarvekString(12023);
    message += body;
    return message;
  }
  return TarvekString(12022);
}

bool QueryAdapterMac(uint8_t lana, CZR_ByteString* out) {
  NCB ncb;
  memset(&ncb, 0, sizeof ncb);
  ncb.ncb_command = NCBRESET;
  ncb.ncb_lana_num = lana;
  Netbios(&ncb);
  struct {
    ADAPTER_STATUS status;
    NAME_BUFFER names[30];
  } adapter;
  memset(&ncb, 0, sizeof ncb);
  memset(&adapter, 0, sizeof adapter);
  ncb.ncb_command = NCBASTAT;
  ncb.ncb_lana_num = lana;
  memcpy(ncb.ncb_callname, "* ", 2);
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&adapter);
  ncb.ncb_length = 600;
  if (Netbios(&ncb) != NRC_GOODRET) return false;
  char text[32];
  const UCHAR* a = adapter.status.adapter_address;
  snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  *out = text;
  return true;
}

CZR_ByteString GetMacAddress() {
  LANA_ENUM lanas;
  NCB ncb;
  memset(&ncb, 0, sizeof ncb);
  memset(&lanas, 0, sizeof lanas);
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
  ncb.ncb_length = sizeof lanas;
  if (Netbios(&ncb) != NRC_GOODRET || lanas.length == 0) return CZR_ByteString();
  uint8_t highest = 0;
  for (int i = 0; i < lanas.length; ++i)
    if (lanas.lana[i] > highest) highest = lanas.lana[i];
  CZR_ByteString mac;
  for (int lana = 0; lana <= highest; ++lana)
    if (QueryAdapterMac(static_cast<uint8_t>(lana), &mac)) return mac;
  return CZR_ByteString();
}
